/*
 * Checks that an interface item's type, name, host and channel settings survive the way from the
 * channel into an ini section and back. The round-trip tests save an item or write a section by
 * hand, load it into an item made with type -1 and compare channel, item and file. initTestCase
 * starts the bus and registers the server once, ahead of the tests that use real channels. Where a
 * scripted library is used it is created before the item, because the item asks for its channel
 * while it is being constructed.
 */
#include "ContainerInterface.h"

#include "Portiva_TLB.h"
#include "bravel/BravelServer.h"
#include "support/PrivateBus.h"
#include "support/ScriptedDevices.h"
#include "vcl/CommaText.h"
#include "vcl/IniFiles.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

// Interface items on the real device-library server and communication server (activated on
// the test's own bus): sections written key by key and read back, legacy and damaged values,
// hosts that cannot be reached; and, on a scripted device library, the retry on this machine
// and the change of type.

namespace {

const QString Section = QStringLiteral("Interface0");

QStringList SectionLines(const TMemIniFile &ini, const QString &section)
{
    QStringList lines;
    ini.ReadSectionValues(section, lines);
    return lines;
}

// The text of the channel's current item of a property.
QString PropertyText(const TContainerInterface &interface, int index)
{
    // GetProperty hands back the whole choice list as comma text, with the current index beside
    // it. value() yields an empty string for an index outside the list, such as -1, where at()
    // would assert.
    QString list;
    int item = 0;
    int style = 0;
    interface.Channel()->GetProperty(index, list, item, style);
    return CommaTextToStrings(list).value(item);
}

} // namespace

class tst_ContainerInterface : public QObject {
    Q_OBJECT

private:
    TPrivateBus FBus;
    QTemporaryDir FDir;

private slots:
    void initTestCase()
    {
        QVERIFY2(FBus.StartWithPortiva(), qPrintable(FBus.Error));
        RegisterBravelServer();
    }

    void newInterfaceWrittenAndReadBack_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("typeText");
        // The keys common to all three types. The whole list is compared, so the order of the keys
        // is part of the expectation and a misplaced key fails just as a missing one does.
        const QStringList head = {"Host", "TypeI", "Type", "Name"};
        QTest::newRow("serial") << 0
                                << head + QStringList{"Device",   "Baudrate", "Databits", "Parity",
                                                      "Stopbits", "Mode",     "Timeout"}
                                << "RS232/RS485";
        QTest::newRow("modem") << 1 << head + QStringList{"Device",   "Baudrate",      "Mode",
                                                          "Timeout",  "InitModem",     "DialNumber",
                                                          "DialType", "AutoDisconnect"}
                               << "MODEM";
        QTest::newRow("TCP/IP") << 2 << head + QStringList{"Address", "Port", "Timeout"}
                                << "TCP/IP";
    }
    void newInterfaceWrittenAndReadBack()
    {
        QFETCH(int, type);
        QFETCH(QStringList, keys);
        QFETCH(QString, typeText);
        TContainerInterface interface(type, QString());
        interface.SetName(QStringLiteral("Linia 1"));
        TMemIniFile ini{QString()};
        interface.SaveToIni(ini, Section);
        QStringList written;
        ini.ReadSection(Section, written);
        QCOMPARE(written, keys);
        QCOMPARE(ini.ReadString(Section, "TypeI", QString()), QString::number(type));
        QCOMPARE(ini.ReadString(Section, "Type", QString()), typeText);
        QCOMPARE(ini.ReadString(Section, "Name", QString()), QStringLiteral("Linia 1"));
        // Every setting is the server's default, as the channel gives it.
        for (int i = 4; i < keys.size(); ++i) {
            // The loop starts at 4, past the common keys. Timeout is property 14 for TCP/IP and 11
            // for the other two types, Device is property 5. The remaining keys give -1 and are
            // skipped; their values are covered only by the comparison of the two sections below.
            const int index = keys[i] == u"Timeout"  ? (type == 2 ? 14 : 11)
                              : keys[i] == u"Device" ? 5
                                                     : -1;
            if (index > 0)
                QCOMPARE(ini.ReadString(Section, keys[i], QStringLiteral("?")),
                         PropertyText(interface, index));
        }

        // Type -1 makes an item without a channel, so whatever it reports after loading must come
        // from the section.
        TContainerInterface back(-1, QString());
        back.LoadFromIni(ini, Section);
        QCOMPARE(back.TypeI(), type);
        QCOMPARE(back.Name(), QStringLiteral("Linia 1"));
        // Saving the loaded item under a second section name compares all lines at once, including
        // keys such as InitModem that were not looked at one by one.
        back.SaveToIni(ini, QStringLiteral("Interface1"));
        QCOMPARE(SectionLines(ini, QStringLiteral("Interface1")), SectionLines(ini, Section));
    }

    // Without the number TypeI the type comes from the text Type: MODEM in either case gives 1,
    // TCP/IP gives 2, and an unknown text such as X or no Type at all falls back to 0. When both
    // keys are there the number decides, so Type=MODEM with TypeI=2 gives 2.
    void legacyType_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("type");
        QTest::newRow("MODEM") << QStringList{"Type=MODEM"} << 1;
        QTest::newRow("modem") << QStringList{"Type=modem"} << 1;
        QTest::newRow("TCP/IP") << QStringList{"Type=TCP/IP"} << 2;
        QTest::newRow("X") << QStringList{"Type=X"} << 0;
        QTest::newRow("missing") << QStringList{"Name=A"} << 0;
        QTest::newRow("TypeI wins") << QStringList{"Type=MODEM", "TypeI=2"} << 2;
    }
    void legacyType()
    {
        QFETCH(QStringList, lines);
        QFETCH(int, type);
        TMemIniFile ini{QString()};
        for (const QString &line : lines)
            ini.WriteString(Section, line.section(u'=', 0, 0), line.section(u'=', 1));
        TContainerInterface interface(-1, QString());
        interface.LoadFromIni(ini, Section);
        QCOMPARE(interface.TypeI(), type);
    }

    void fixedListValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("expected"); // empty: the channel's own value stays
        QTest::newRow("Parity=Foo") << "Parity"
                                    << "Foo" << 8 << "";
        QTest::newRow("Parity=even") << "Parity"
                                     << "even" << 8 << "Even";
        QTest::newRow("Baudrate=9600") << "Baudrate"
                                       << "9600" << 6 << "9600";
        // An adapter unplugged at start keeps its device.
        QTest::newRow("Device absent") << "Device"
                                       << "/dev/ttyUSB9" << 5 << "/dev/ttyUSB9";
    }
    // An item that loads nothing supplies the channel's own value of the property, which replaces
    // an empty expectation as for Parity=Foo. The text even must come back as Even, the spelling
    // of the list. Both the channel and a newly saved section are checked, so a refused text
    // cannot linger in the file.
    void fixedListValues()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(int, index);
        QFETCH(QString, expected);
        TContainerInterface fresh(0, QString());
        const QString own = PropertyText(fresh, index);
        TMemIniFile ini{QString()};
        ini.WriteInteger(Section, QStringLiteral("TypeI"), 0);
        ini.WriteString(Section, key, value);
        TContainerInterface interface(-1, QString());
        interface.LoadFromIni(ini, Section);
        QCOMPARE(PropertyText(interface, index), expected.isEmpty() ? own : expected);
        TMemIniFile out{QString()};
        interface.SaveToIni(out, Section);
        QCOMPARE(out.ReadString(Section, key, QString()), expected.isEmpty() ? own : expected);
    }

    void namesAndHostsRoundTrip()
    {
        // Quotes, a comma and spaces are what comma text has to quote, so a name split or joined
        // without quoting would come back altered.
        const QString name = QStringLiteral("Linia \"A\", 2");
        TContainerInterface interface(2, QString());
        interface.SetName(name);
        TMemIniFile ini{QString()};
        interface.SaveToIni(ini, Section);
        QCOMPARE(ini.ReadString(Section, "Name", QString()), name);
        TContainerInterface back(-1, QString());
        back.LoadFromIni(ini, Section);
        QCOMPARE(back.Name(), name);

        // The host list is comma text as every other: a host text is written whole.
        interface.Channel()->Set_ServerName(QStringLiteral("host a,b"));
        interface.SaveToIni(ini, Section);
        QCOMPARE(ini.ReadString(Section, "Host", QString()), QStringLiteral("host a,b"));
    }

    void anUnreachableHostEndsOnThisMachine()
    {
        // Listening without a port number lets the system pick a free one. After close() a
        // connection to it is refused, unless another process takes the port in between.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        QVERIFY(FDir.isValid());
        const QString config = FDir.filePath(QStringLiteral("ssh_config"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("Host unreachable\n  HostName 127.0.0.1\n  Port %1\n")
                       .arg(port)
                       .toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        qputenv("ORVIX_SSH_CONFIG", config.toLocal8Bit());

        TMemIniFile ini{QString()};
        ini.WriteString(Section, QStringLiteral("Host"), QStringLiteral("unreachable"));
        ini.WriteInteger(Section, QStringLiteral("TypeI"), 2);
        TContainerInterface interface(-1, QString());
        interface.LoadFromIni(ini, Section);
        QCOMPARE(interface.TypeI(), 2);
        QCOMPARE(interface.Channel()->Get_ServerName(), QStringLiteral("localhost"));
        // The host stays the interface's own, for the file and for a channel of another type.
        interface.SaveToIni(ini, Section);
        QCOMPARE(ini.ReadString(Section, QStringLiteral("Host"), QString()),
                 QStringLiteral("unreachable"));
        // The variable stays set until after this call, because the change of type makes another
        // channel for the same unreachable host.
        interface.SetTypeI(0);
        qunsetenv("ORVIX_SSH_CONFIG");
        QCOMPARE(interface.TypeI(), 0);
        QCOMPARE(interface.HostName(), QStringLiteral("unreachable"));
    }

    // Each attempt is logged as type and host. A host that gives no channel is followed by a
    // second attempt on localhost, as alpha shows. LocalHost gets one attempt only, so the test
    // for this machine has to ignore case.
    void noChannelOnThisMachine_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("LocalHost") << "LocalHost" << QStringList{"0 LocalHost"};
        QTest::newRow("empty") << "" << QStringList{"0 "};
        QTest::newRow("other host") << "alpha" << QStringList{"0 alpha", "0 localhost"};
    }
    void noChannelOnThisMachine()
    {
        QFETCH(QString, host);
        QFETCH(QStringList, calls);
        TScriptedDeviceLibrary library;
        library.OnCreateInterface = [](int, const QString &) { return nullptr; };
        try {
            TContainerInterface interface(0, host);
            QFAIL("no error");
        } catch (const Exception &error) {
            QCOMPARE(error.Message, SChannelUnavailable);
        }
        QCOMPARE(library.InterfaceCalls, calls);
    }

    // An item of type -1 can hold a name but has no type to report and nothing to save. The last
    // check makes sure that SaveToIni raises before it writes its first key, which would otherwise
    // leave half a section.
    void withoutChannel()
    {
        TContainerInterface interface(-1, QString());
        interface.SetName(QStringLiteral("Bez kanału"));
        QCOMPARE(interface.Name(), QStringLiteral(u"Bez kanału"));
        TMemIniFile ini{QString()};
        QVERIFY_THROWS_EXCEPTION(Exception, interface.SaveToIni(ini, Section));
        QVERIFY_THROWS_EXCEPTION(Exception, interface.TypeI());
        QVERIFY(!ini.SectionExists(Section));
    }

    void typeChangeKeepsHostAndName()
    {
        TScriptedDeviceLibrary library;
        TContainerInterface interface(0, QStringLiteral("alpha"));
        interface.SetName(QStringLiteral("Linia 1"));
        // The cast shares ownership, so this pointer and the item both hold the channel. A use
        // count of 1 at the end therefore proves that the item has dropped its reference.
        const auto old = std::dynamic_pointer_cast<TFakeChannel>(interface.Channel());
        // Setting the type the item already has must not replace the channel, or its settings
        // would be lost.
        interface.SetTypeI(0);
        QCOMPARE(interface.Channel(), std::static_pointer_cast<IDCOMCustomModbus>(old));
        interface.SetTypeI(2);
        QCOMPARE(interface.TypeI(), 2);
        QCOMPARE(interface.Name(), QStringLiteral("Linia 1"));
        QCOMPARE(interface.Channel()->Get_ServerName(), QStringLiteral("alpha"));
        QCOMPARE(library.InterfaceCalls.last(), QStringLiteral("2 alpha"));
        QCOMPARE(old.use_count(), 1); // let go
    }

    void refusedTypeKeepsTheOldChannel()
    {
        TScriptedDeviceLibrary library;
        TContainerInterface interface(0, QStringLiteral("alpha"));
        interface.SetName(QStringLiteral("Linia 1"));
        const auto old = std::dynamic_pointer_cast<TFakeChannel>(interface.Channel());
        // Item index 1 marks the channel's state, so an untouched channel can be told from one
        // that was reset.
        old->Properties[6] = {{"9600", "19200"}, 1, 2};
        // SetTypeI must have its new channel in hand before it gives up the old one; otherwise
        // this failure would leave the item with no channel or with a changed type.
        QVERIFY_THROWS_EXCEPTION(Exception, interface.SetTypeI(3));
        QCOMPARE(interface.Channel(), std::static_pointer_cast<IDCOMCustomModbus>(old));
        QCOMPARE(interface.TypeI(), 0);
        QCOMPARE(old->Properties[6].ItemIndex, 1);
        QCOMPARE(interface.Name(), QStringLiteral("Linia 1"));
    }

    // Repeats the change from type 0 to 1 on the real server, where there is no journal and only
    // type and name are compared.
    void realTypeChange()
    {
        TContainerInterface interface(0, QString());
        interface.SetName(QStringLiteral("Linia 2"));
        interface.SetTypeI(1);
        QCOMPARE(interface.TypeI(), 1);
        QCOMPARE(interface.Name(), QStringLiteral("Linia 2"));
    }
};

QTEST_MAIN(tst_ContainerInterface)
#include "tst_ContainerInterface.moc"
