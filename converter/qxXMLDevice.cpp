/*
 * Finds or creates the "Device" element below the document's root that describes a relay, and
 * writes the relay's details into it. FindOrAddDeviceNode tests candidates with
 * DeviceMatchesProduct and DeviceMatchesSerial, which share DeviceMatches, and takes name and
 * location from the static getters. A null device is allowed throughout: it matches the first
 * candidate and writes no texts.
 */
#include "qxXMLDevice.h"

namespace {
const QString DeviceName = QStringLiteral("Device");
const QString ProductName = QStringLiteral("Product");
const QString SerialNumberName = QStringLiteral("SerialNumber");
} // namespace

TXMLNode TqxXMLDevice::FindOrAddDeviceNode(const IXMLDeviceObject *Device)
{
    const TXMLNode root = Document->DocumentElement();
    TXMLNode deviceNode;
    // Only "Device" elements are candidates: taking whatever sibling follows a "Device" of
    // another relay would write this relay's description into an unrelated element.
    for (TXMLNode candidate = root.ChildNode(DeviceName); !candidate.IsNull();
         candidate = candidate.NextSibling()) {
        if (candidate.NodeName() != DeviceName)
            continue;
        QString text;
        if (DeviceMatchesProduct(candidate, Device, text) ||
            DeviceMatchesSerial(candidate, Device, text)) {
            deviceNode = candidate;
            break;
        }
    }
    if (deviceNode.IsNull())
        deviceNode = root.AddChild(DeviceName);

    // The position of each name ties it to its case in the switch below, so both must change
    // together.
    const QString names[5] = {ProductName, SerialNumberName, QStringLiteral("DeviceName"),
                              QStringLiteral("DeviceLocation"), QStringLiteral("Description")};
    for (int i = 0; i < 5; ++i) {
        // Children already there are reused, so a repeated call adds no second set.
        TXMLNode child = deviceNode.ChildNode(names[i]);
        if (child.IsNull())
            child = deviceNode.AddChild(names[i]);
        if (!Device)
            continue;
        switch (i) {
        case 0:
            child.SetText(Device->ProductName());
            // The code is written as eight hexadecimal digits padded with zeros: 0x1A2B becomes
            // "00001A2B".
            child.SetAttribute(
                QStringLiteral("code"),
                QStringLiteral("%1").arg(Device->DeviceCode(), 8, 16, QLatin1Char('0')).toUpper());
            break;
        case 1:
            child.SetText(Device->SerialNumber());
            break;
        case 2:
            child.SetText(GetDeviceName(Device));
            break;
        case 3:
            // The parent may raise here, after product, serial number and name have been written;
            // the description step is then not reached.
            child.SetText(GetDeviceLocation(Device));
            break;
        case 4:
            child.SetText(Device->Description());
            break;
        }
    }
    return deviceNode;
}

bool TqxXMLDevice::DeviceMatches(const TXMLNode &DeviceNode, const QString &Element,
                                 const QString &Value, QString &Text)
{
    const TXMLNode node = FindNodeChecked(DeviceNode, Element, true);
    if (node.IsNull() || !node.IsTextElement())
        return true;
    Text = node.Text();
    return Value.compare(Text, Qt::CaseInsensitive) == 0;
}

bool TqxXMLDevice::DeviceMatchesProduct(const TXMLNode &DeviceNode, const IXMLDeviceObject *Device,
                                        QString &Text)
{
    // Cleared first so that a text from an earlier comparison does not linger when this one finds
    // none.
    Text.clear();
    return !Device || DeviceMatches(DeviceNode, ProductName, Device->ProductName(), Text);
}

bool TqxXMLDevice::DeviceMatchesSerial(const TXMLNode &DeviceNode, const IXMLDeviceObject *Device,
                                       QString &Text)
{
    Text.clear();
    return !Device || DeviceMatches(DeviceNode, SerialNumberName, Device->SerialNumber(), Text);
}

QString TqxXMLDevice::GetDeviceName(const IXMLDeviceObject *Device)
{
    return Device ? Device->Name() : QString();
}

QString TqxXMLDevice::GetDeviceGuid(const IXMLDeviceObject *Device)
{
    // QUuid writes its hexadecimal digits in lower case, hence the conversion.
    return Device ? Device->GUID().toString(QUuid::WithBraces).toUpper() : QString();
}

QString TqxXMLDevice::GetDeviceLocation(const IXMLDeviceObject *Device)
{
    ISiteNameSource *parent = Device ? Device->Parent() : nullptr;
    // The parent is asked with the same GUID text that GetDeviceGuid makes; without a device or a
    // parent the result is empty and no call is made.
    return parent ? parent->GetSiteName(GetDeviceGuid(Device)) : QString();
}
