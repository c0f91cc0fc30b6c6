#pragma once
// An XML data file that says whose data it holds: a "Device" element below the root with the
// product, serial number, name, location and description of a relay.

#include "qxXMLVORN.h"

#include <QUuid>
#include <cstdint>

// A parent that knows the sites of its devices, named by their identifiers: the site
// manager's automation object answers that through its GetSiteName.
class ISiteNameSource {
public:
    virtual ~ISiteNameSource() = default;
    // Raises the call's error when it fails.
    virtual QString GetSiteName(const QString &ASource) = 0;
};

// A relay's device object, as far as its data file describes it.
class IXMLDeviceObject {
public:
    virtual ~IXMLDeviceObject() = default;
    virtual QString ProductName() const = 0;
    virtual QString SerialNumber() const = 0;
    virtual QString Name() const = 0;
    virtual QString Description() const = 0;
    virtual std::uint32_t DeviceCode() const = 0;
    virtual QUuid GUID() const = 0;
    // The parent's answer about sites; nullptr when the parent gives none.
    virtual ISiteNameSource *Parent() const = 0;
};

class TqxXMLDevice : public TqxXMLVORN {
public:
    using TqxXMLVORN::TqxXMLVORN;

    // The "Device" element that can belong to the device (the first one without a device
    // object), appended when there is none, with its five description elements present and,
    // for a device object, filled.
    TXMLNode FindOrAddDeviceNode(const IXMLDeviceObject *Device);
    // Whether the element's "Product" (or "SerialNumber") text equals the device's, ignoring
    // case; true without a device object or without such a text. Text gets the compared text.
    bool DeviceMatchesProduct(const TXMLNode &DeviceNode, const IXMLDeviceObject *Device,
                              QString &Text);
    bool DeviceMatchesSerial(const TXMLNode &DeviceNode, const IXMLDeviceObject *Device,
                             QString &Text);

    static QString GetDeviceName(const IXMLDeviceObject *Device);
    // The identifier as braced GUID text in capitals.
    static QString GetDeviceGuid(const IXMLDeviceObject *Device);
    // The name of the device's site as its parent reports it; '' without such a parent.
    static QString GetDeviceLocation(const IXMLDeviceObject *Device);

private:
    bool DeviceMatches(const TXMLNode &DeviceNode, const QString &Element, const QString &Value,
                       QString &Text);
};
