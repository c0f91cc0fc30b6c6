/*
 * Checks when a TContainerDevice creates its device object, what it passes to it, when it drops
 * it, and how its values travel through an ini section. Where objects are needed, a
 * TScriptedDeviceLibrary supplies them, with a Journal of their calls and a count of live ones;
 * several tests clear the journal after the setup so that it shows just the step in question. The
 * library is declared before the item, so the item is destroyed while the library still exists.
 */
#include "ContainerDevice.h"
#include "ContainerInterface.h"

#include "desktop/ApplicationWindow.h"
#include "support/ScriptedDevices.h"
#include "vcl/IniFiles.h"

#include <QtTest>

// Device items on a scripted device library whose device objects record every call: what the
// item hands its object and in which order, when it lets the object go, and how it reads and
// writes its section.

namespace {

const QString Section = QStringLiteral("Device0");

// ReadSection delivers the keys in the order of the section, and sectionWrittenAndReadBack
// compares that order.
QStringList SectionKeys(const TMemIniFile &ini)
{
    QStringList keys;
    ini.ReadSection(Section, keys);
    return keys;
}

} // namespace

class tst_ContainerDevice : public QObject {
    Q_OBJECT

private:
    // Qt Test runs all test functions on one object and the items are locals, so this owner
    // outlives each of them.
    std::shared_ptr<TIdleRefCommIntf> m_owner = std::make_shared<TIdleRefCommIntf>();

private slots:
    void newItem()
    {
        // No scripted library exists in this test: building an item must neither need one nor
        // create a device object.
        TContainerDevice device(80, m_owner);
        QVERIFY(IsGUIDText(device.GUID()));
        QCOMPARE(device.GUID(), device.GUID().toUpper());
        QVERIFY(TContainerDevice(80, m_owner).GUID() != device.GUID());
        QCOMPARE(device.DeviceCode(), 80);
        // The address of a new item is also what sectionReads expects when the section has no
        // ModbusAddress.
        QCOMPARE(device.ModbusAddress(), 248);
        QVERIFY(!device.Offline());
        QVERIFY(!device.HasDeviceObject());
    }

    void guidText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("guid");
        QTest::newRow("capitals") << QStringLiteral("{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}")
                                  << true;
        QTest::newRow("small letters")
            << QStringLiteral("{0a1b2c3d-4e5f-6789-abcd-ef0123456789}") << true;
        QTest::newRow("no braces")
            << QStringLiteral("0A1B2C3D-4E5F-6789-ABCD-EF0123456789") << false;
        // Moving one digit across the first dash keeps the length at 38 characters, so checking
        // the length alone would accept it.
        QTest::newRow("dash moved")
            << QStringLiteral("{0A1B2C3-D4E5F-6789-ABCD-EF0123456789}") << false;
        QTest::newRow("no hex digit")
            << QStringLiteral("{0A1B2C3D-4E5F-6789-ABCD-EF012345678G}") << false;
        // In many regular expression dialects $ also matches before a final line break; here the
        // whole text has to match.
        QTest::newRow("line break after")
            << QStringLiteral("{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}\n") << false;
        QTest::newRow("one digit short")
            << QStringLiteral("{0A1B2C3D-4E5F-6789-ABCD-EF012345678}") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void guidText()
    {
        QFETCH(QString, text);
        QFETCH(bool, guid);
        QCOMPARE(IsGUIDText(text), guid);
    }

    void putsInOrderWithTheParentLast()
    {
        TScriptedDeviceLibrary library;
        TContainerDevice device(80, m_owner);
        device.SetRegistrySoftKey(QStringLiteral("\\Software\\Kolmar\\Orvix"));
        device.SetName(QStringLiteral("Pole 3"));
        device.SetDescription(QStringLiteral("Odpływ"));
        device.SetDeviceID(QStringLiteral("12345"));
        device.SetModbusAddress(17);
        // Without an object the setters only store their values in the item; SetActive(true)
        // creates the object and passes them on.
        QVERIFY(library.Journal.isEmpty());
        device.SetActive(true);
        // Compared as one list, so the order counts: application values first, then the item's
        // own, and SetParent once the object has them all.
        QCOMPARE(
            library.Journal,
            (QStringList{
                QStringLiteral("Set_AppHandle %1").arg(int(ApplicationHandle())),
                QStringLiteral("Set_AppTitle ") + ApplicationTitle(),
                QStringLiteral("Set_RegistrySoftKey \\Software\\Kolmar\\Orvix"),
                QStringLiteral("Set_GUID ") + device.GUID(), QStringLiteral("Set_Name Pole 3"),
                QStringLiteral(u"Set_Description Odpływ"), QStringLiteral("Set_DeviceID 12345"),
                QStringLiteral("Set_ModbusAddress 17"), QStringLiteral("SetParent object")}));
        QVERIFY(library.LastDevice()->Parent == m_owner);
        QCOMPARE(device.DeviceObject(), library.LastDevice());
        device.SetActive(true);
        // Still the nine entries listed above: activating an active item puts nothing again.
        QCOMPARE(library.Journal.size(), 9);
    }

    void anEmptyGUIDIsNotPut()
    {
        TScriptedDeviceLibrary library;
        TContainerDevice device(80, m_owner);
        device.SetGUID(QString());
        device.SetActive(true);
        QVERIFY(!library.Journal.join(u'\n').contains(QStringLiteral("Set_GUID")));
        // The second path: the object exists by now, and a setter would pass its value straight on
        // to it.
        device.SetGUID(QString());
        QVERIFY(!library.Journal.join(u'\n').contains(QStringLiteral("Set_GUID")));
    }

    void readsAndWritesGoThroughTheObject()
    {
        TScriptedDeviceLibrary library;
        TContainerDevice device(80, m_owner);
        device.SetActive(true);
        const std::shared_ptr<TRecordingDevice> object = library.LastDevice();
        // Changes the object without telling the item. While an object exists the getters must
        // answer from it and not from the values the item stored.
        object->Name = QStringLiteral("Nazwa z urządzenia");
        object->ModbusAddress = 5;
        object->DeviceID = QStringLiteral("999");
        QCOMPARE(device.Name(), QStringLiteral(u"Nazwa z urządzenia"));
        QCOMPARE(device.ModbusAddress(), 5);
        QCOMPARE(device.DeviceID(), QStringLiteral("999"));
        library.Journal.clear();
        device.SetDescription(QStringLiteral("Nowy"));
        device.SetRegistrySoftKey(QStringLiteral("\\K"));
        device.SetOffline(true);
        device.SetLocation(QStringLiteral("Stacja"));
        // Offline and Location leave no entry: the item keeps these two to itself even while it
        // has an object.
        QCOMPARE(library.Journal, (QStringList{QStringLiteral("Set_Description Nowy"),
                                               QStringLiteral("Set_RegistrySoftKey \\K")}));
        QVERIFY(device.Offline());
    }

    void deviceCode()
    {
        TScriptedDeviceLibrary library;
        TContainerDevice device(80, m_owner);
        device.SetActive(true);
        library.Journal.clear();
        // Setting the code the item already has must keep the object; only a different code
        // releases it.
        device.SetDeviceCode(80);
        QVERIFY(device.HasDeviceObject());
        QCOMPARE(library.LiveDevices, 1);
        // Unlike SetActive(false) or the end of the item, a change of code drops the object
        // without a SetParent call.
        device.SetDeviceCode(1);
        QVERIFY(!device.HasDeviceObject());
        QCOMPARE(library.LiveDevices, 0);
        QVERIFY(library.Journal.isEmpty()); // no SetParent
        QCOMPARE(device.DeviceCode(), 1);
        // The type name is answered although the item has no object left, so it depends on the
        // code and not on a live object.
        QCOMPARE(device.TypeName(), QStringLiteral("Zabezpieczenie A"));
    }

    void inactiveReleasesAfterDetaching()
    {
        TScriptedDeviceLibrary library;
        TContainerDevice device(80, m_owner);
        device.SetActive(false); // nothing to release
        device.SetActive(true);
        library.Journal.clear();
        device.SetActive(false);
        // The object records the call itself, so it must lose its parent before it is released.
        QCOMPARE(library.Journal, QStringList{QStringLiteral("SetParent null")});
        QCOMPARE(library.LiveDevices, 0);
        // GetDeviceObject creates an object on demand, even for an item that was set inactive.
        const std::shared_ptr<ICustomDevice> again = device.GetDeviceObject();
        QCOMPARE(again, library.LastDevice());
        QCOMPARE(library.LiveDevices, 1);
    }

    void freeingTheItemReleases()
    {
        TScriptedDeviceLibrary library;
        {
            // The inner block ends the item's life while the library is still there to record it.
            TContainerDevice device(80, m_owner);
            device.SetActive(true);
            library.Journal.clear();
        }
        QCOMPARE(library.Journal, QStringList{QStringLiteral("SetParent null")});
        QCOMPARE(library.LiveDevices, 0);
    }

    void aCodeNoLibraryHandles()
    {
        TScriptedDeviceLibrary library;
        TContainerDevice device(7, m_owner);
        // The library is present but does not know code 7. That gives a null object and an empty
        // name, not the exception that missingLibraries expects.
        QVERIFY(!device.GetDeviceObject());
        device.SetActive(true);
        QVERIFY(!device.HasDeviceObject());
        QVERIFY(device.TypeName().isEmpty());
    }

    void sectionReads_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("address");
        QTest::addColumn<bool>("offline");
        // Empty: the item's own GUID stays.
        QTest::addColumn<QString>("guid");
        // Only the low byte of the address is kept: 300 - 256 = 44, and in the next row -1 becomes
        // 255.
        QTest::newRow("address 300") << QStringList{"ModbusAddress=300"} << 80 << 44 << false << "";
        QTest::newRow("address -1") << QStringList{"ModbusAddress=-1"} << 80 << 255 << false << "";
        // The Pascal form $10 and the C form 0x10 are both read as hexadecimal, giving 16.
        QTest::newRow("address $10") << QStringList{"ModbusAddress=$10"} << 80 << 16 << false << "";
        QTest::newRow("address 0x10")
            << QStringList{"ModbusAddress=0x10"} << 80 << 16 << false << "";
        // Code 240 ignores Offline=1, while the same line takes code 80 off line in the next row.
        QTest::newRow("concentrator stays on line")
            << QStringList{"DeviceCode=240", "Offline=1"} << 240 << 248 << false << "";
        QTest::newRow("other device off line")
            << QStringList{"DeviceCode=80", "Offline=1"} << 80 << 248 << true << "";
        QTest::newRow("GUID empty") << QStringList{"GUID="} << 80 << 248 << false << "";
        // A value that is not GUID text is dropped and the item keeps the GUID it was built with,
        // so path parts never get into it.
        QTest::newRow("GUID with a path")
            << QStringList{"GUID=x\\..\\y"} << 80 << 248 << false << "";
        // The case stays as written, although a new item's own GUID is in capitals.
        QTest::newRow("GUID lower case")
            << QStringList{"GUID={0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}"} << 80 << 248 << false
            << "{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}";
        QTest::newRow("GUID without braces")
            << QStringList{"GUID=0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"} << 80 << 248 << false << "";
    }
    void sectionReads()
    {
        QFETCH(QStringList, lines);
        QFETCH(int, code);
        QFETCH(int, address);
        QFETCH(bool, offline);
        QFETCH(QString, guid);
        // The braces matter: with parentheses this line would declare a function instead of an
        // object.
        TMemIniFile ini{QString()};
        for (const QString &line : lines)
            ini.WriteString(Section, line.section(u'=', 0, 0), line.section(u'=', 1));
        TContainerDevice device(80, m_owner);
        // Taken before loading, since it is the expected GUID in the rows that leave the guid
        // column empty.
        const QString own = device.GUID();
        device.LoadFromIni(ini, Section);
        QCOMPARE(device.DeviceCode(), code);
        QCOMPARE(device.ModbusAddress(), address);
        QCOMPARE(device.Offline(), offline);
        QCOMPARE(device.GUID(), guid.isEmpty() ? own : guid);
    }

    void sectionWrittenAndReadBack()
    {
        TContainerDevice device(160, m_owner);
        device.SetName(QStringLiteral("Pole\r\n3"));
        device.SetDescription(QStringLiteral(u"Odpływ\tpółnocny"));
        device.SetDeviceID(QStringLiteral("A-1"));
        device.SetModbusAddress(3);
        device.SetOffline(true);
        device.SetLocation(QStringLiteral("nie w pliku"));
        TMemIniFile ini{QString()};
        // A key the item does not know. It must be gone after saving, which shows that the section
        // is replaced and not merely added to.
        ini.WriteString(Section, QStringLiteral("Stale"), QStringLiteral("x"));
        device.SaveToIni(ini, Section);
        QCOMPARE(SectionKeys(ini), (QStringList{"GUID", "Name", "Description", "DeviceID",
                                                "DeviceCode", "ModbusAddress", "Offline"}));
        // An entry has to fit on one line, so each control character becomes one space: carriage
        // return and line feed give two, the tab in the description gives one.
        QCOMPARE(ini.ReadString(Section, "Name", QString()), QStringLiteral("Pole  3"));
        QCOMPARE(ini.ReadString(Section, "Description", QString()),
                 QStringLiteral(u"Odpływ północny"));
        QCOMPARE(ini.ReadString(Section, "DeviceCode", QString()), QStringLiteral("160"));
        QCOMPARE(ini.ReadString(Section, "Offline", QString()), QStringLiteral("1"));

        // Built with code 0, so the 160 checked below can only come from the section.
        TContainerDevice back(0, m_owner);
        back.LoadFromIni(ini, Section);
        QCOMPARE(back.GUID(), device.GUID());
        QCOMPARE(back.Name(), QStringLiteral("Pole  3"));
        QCOMPARE(back.DeviceID(), device.DeviceID());
        QCOMPARE(back.DeviceCode(), 160);
        QCOMPARE(back.ModbusAddress(), 3);
        QVERIFY(back.Offline());
        // Location is not among the saved keys, so it does not survive the round trip.
        QVERIFY(back.Location().isEmpty());
    }

    void aSectionWrittenFromTheObject()
    {
        TScriptedDeviceLibrary library;
        TContainerDevice device(80, m_owner);
        device.SetActive(true);
        // Only the object knows this name, so finding it in the section shows that saving reads
        // through the object.
        library.LastDevice()->Name = QStringLiteral("Zmieniona przez urządzenie");
        TMemIniFile ini{QString()};
        device.SaveToIni(ini, Section);
        QCOMPARE(ini.ReadString(Section, "Name", QString()),
                 QStringLiteral(u"Zmieniona przez urządzenie"));
    }

    void missingLibraries_data()
    {
        QTest::addColumn<bool>("registered");
        QTest::newRow("class nobody registered") << false;
        QTest::newRow("class that fails") << true;
    }
    void missingLibraries()
    {
        QFETCH(bool, registered);
        // Holds the registrations until the end of the test, so that they are in force during all
        // the calls below.
        std::vector<std::unique_ptr<TClassRegistration>> failing;
        // Two causes, one result: in the first row no class is registered, in the second creating
        // one raises a system error. The caller must get the same message for both.
        if (registered)
            for (const QUuid &clsid : {CLASS_BravelIntf, CLASS_DeviceType})
                failing.push_back(
                    std::make_unique<TClassRegistration>(clsid, []() -> std::shared_ptr<IUnknown> {
                        throw EOleSysError(QString(), CO_E_SERVER_EXEC_FAILURE);
                    }));
        TContainerDevice device(80, m_owner);
        const auto expectMissing = [](const std::function<void()> &call) {
            try {
                call();
                // QFAIL and QCOMPARE return from the lambda only, so after a failure the remaining
                // calls are still tried.
                QFAIL("no error");
            } catch (const Exception &error) {
                QCOMPARE(error.Message, SDeviceLibrariesMissing);
            }
        };
        expectMissing([&] { device.SetActive(true); });
        expectMissing([&] { device.TypeName(); });
        expectMissing([&] {
            TEditorCombo combo;
            device.FillEditor(4, combo);
        });
        expectMissing([] { TContainerInterface(0, QString()); });
        // The failed activation above must leave the item without an object.
        QVERIFY(!device.HasDeviceObject());
    }
};

QTEST_MAIN(tst_ContainerDevice)
#include "tst_ContainerDevice.moc"
