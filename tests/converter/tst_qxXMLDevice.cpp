// The "Device" element: taken or added, matched against a device object by product or serial
// number, and filled from it, with the site asked of the device's parent.

#include "qxXMLDevice.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Answers each request with the same site name and records the argument, so a test can check both
// what was asked and how often.
class TSites : public ISiteNameSource {
public:
    QString GetSiteName(const QString &ASource) override
    {
        Asked.append(ASource);
        return QStringLiteral("GPZ Północ");
    }
    QStringList Asked;
};

// A device whose product, serial number and parent can be set by the test, while its other
// properties are fixed. Without Sites its Parent is null, and the device element then gets an
// empty location.
class TDevice : public IXMLDeviceObject {
public:
    QString Product = QStringLiteral("VORN-3");
    QString Serial = QStringLiteral("S-0002");
    ISiteNameSource *Sites = nullptr;

    QString ProductName() const override { return Product; }
    QString SerialNumber() const override { return Serial; }
    QString Name() const override { return QStringLiteral("Pole 7"); }
    QString Description() const override { return QStringLiteral("Linia odpływowa"); }
    std::uint32_t DeviceCode() const override { return 0xA0B1; }
    QUuid GUID() const override { return QUuid("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}"); }
    ISiteNameSource *Parent() const override { return Sites; }
};

// Flattens the child elements into "name=text" strings in document order, so one comparison covers
// presence, order and content. Attributes do not appear and need a check of their own.
QStringList Texts(const TXMLNode &Device)
{
    QStringList texts;
    for (TXMLNode child = Device.FirstChild(); !child.IsNull(); child = child.NextSibling())
        texts.append(child.NodeName() + QLatin1Char('=') + child.Text());
    return texts;
}

// The first device differs from TDevice in product and serial number. The second has the same
// product in lower case but another serial number, so it can be found only by a product comparison
// that ignores case. The element between them helps to tell the positions apart.
const QByteArray TwoDevices = "<VORN><Header/>"
                              "<Device><Product>VORN-1</Product><SerialNumber>S-0001</SerialNumber>"
                              "<Events/></Device>"
                              "<Other/>"
                              "<Device><Product>vorn-3</Product><SerialNumber>X</SerialNumber>"
                              "<DeviceName>old</DeviceName></Device>"
                              "</VORN>";

} // namespace

// The tests call FindOrAddDeviceNode with and without a device object and look at the element it
// returns. With an object, an element that matches is taken and filled, or a new one is appended;
// with null the first one is used. The two matching methods are also called directly, since they
// hand back the text they read from the element.
class tst_qxXMLDevice : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString Write(const QByteArray &Bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("d.xml"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(Bytes) != Bytes.size())
            qFatal("cannot write fixture");
        return path;
    }

private slots:
    void newDocumentGetsEmptyDevice()
    {
        TqxXMLDevice xml(m_dir.filePath(QStringLiteral("new.xml")));
        const TXMLNode device = xml.FindOrAddDeviceNode(nullptr);
        QCOMPARE(Texts(device), (QStringList{"Product=", "SerialNumber=", "DeviceName=",
                                             "DeviceLocation=", "Description="}));
        // A second call must find the element added by the first, not add another beside it.
        QCOMPARE(xml.FindOrAddDeviceNode(nullptr), device);
        QVERIFY(device.NextSibling().IsNull());
    }

    void withoutDeviceTheFirstIsTakenUnchanged()
    {
        TqxXMLDevice xml(Write(TwoDevices), false, false);
        // Existing texts stay as they are; the child elements that are missing are added empty
        // behind "Events".
        const TXMLNode device = xml.FindOrAddDeviceNode(nullptr);
        QCOMPARE(Texts(device), (QStringList{"Product=VORN-1", "SerialNumber=S-0001", "Events=",
                                             "DeviceName=", "DeviceLocation=", "Description="}));
    }

    void deviceMatchedByProductAndFilled()
    {
        TSites sites;
        TDevice relay;
        relay.Sites = &sites;
        TqxXMLDevice xml(Write(TwoDevices), false, false);
        QString text;
        const TXMLNode first = xml.Document->DocumentElement().ChildNode("Device");
        QVERIFY(!xml.DeviceMatchesProduct(first, &relay, text));
        // The text found in the element is handed back even when it does not match.
        QCOMPARE(text, QStringLiteral("VORN-1"));
        QVERIFY(!xml.DeviceMatchesSerial(first, &relay, text));
        QCOMPARE(text, QStringLiteral("S-0001"));

        // "vorn-3" matches the product "VORN-3" although the serial number "X" differs. Filling
        // then replaces both texts as well as the old device name.
        const TXMLNode device = xml.FindOrAddDeviceNode(&relay);
        QCOMPARE(xml.Document->DocumentElement().ChildNode("Other").NextSibling(), device);
        QCOMPARE(Texts(device),
                 (QStringList{"Product=VORN-3", "SerialNumber=S-0002", "DeviceName=Pole 7",
                              QString::fromUtf8("DeviceLocation=GPZ Północ"),
                              QStringLiteral("Description=Linia odpływowa")}));
        // The device code 0xA0B1 is written as upper-case hexadecimal, padded with zeros to 8
        // digits.
        QCOMPARE(device.ChildNode("Product").Attribute("code"), QStringLiteral("0000A0B1"));
        // Comparing the whole list also proves that the site was asked for only once, with the
        // GUID in braces and upper case.
        QCOMPARE(sites.Asked, QStringList{"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"});
    }

    // A relay that matches no "Device" gets one of its own; an element of another name is
    // never taken for it.
    void unmatchedDeviceIsAppended()
    {
        TDevice relay;
        relay.Product = QStringLiteral("VORN-9");
        relay.Serial = QStringLiteral("S-0009");
        TqxXMLDevice xml(Write(TwoDevices), false, false);
        const TXMLNode device = xml.FindOrAddDeviceNode(&relay);
        // Having no next sibling means the new element stands last, behind the two existing
        // devices.
        QVERIFY(device.NextSibling().IsNull());
        QCOMPARE(Texts(device).first(), QStringLiteral("Product=VORN-9"));
        // This relay has no parent to ask, so the location is present but empty.
        QCOMPARE(Texts(device).at(3), QStringLiteral("DeviceLocation="));
        QVERIFY(xml.Document->DocumentElement().ChildNode("Other").FirstChild().IsNull());
    }

    void emptyProductMatchesAnyDevice()
    {
        TDevice relay;
        TqxXMLDevice xml(Write("<VORN><Device><Product/><SerialNumber>other</SerialNumber>"
                               "</Device></VORN>"),
                         false, false);
        QString text = "x";
        const TXMLNode device = xml.Document->DocumentElement().ChildNode("Device");
        QVERIFY(xml.DeviceMatchesProduct(device, &relay, text));
        QCOMPARE(text, QString());
        // With an empty product in the element, even a null device counts as a match.
        QVERIFY(xml.DeviceMatchesProduct(device, nullptr, text));
        // The serial numbers differ, but the empty product alone is enough, so the existing
        // element is taken.
        QCOMPARE(xml.FindOrAddDeviceNode(&relay), device);
    }
};

QTEST_GUILESS_MAIN(tst_qxXMLDevice)
#include "tst_qxXMLDevice.moc"
