/*
 * Saves and loads network configurations through real files, then checks the outcome as raw bytes,
 * as parsed sections or as a snapshot of the items in memory. A test fills a TContainerNet from a
 * small text or with MakeDevices, acts on it, and looks at the result or exception, the message
 * boxes recorded and the configuration left behind. One private bus and one temporary folder serve
 * the whole run, while the recorder of boxes is new for each test and the default file is removed
 * after each. The program is also its own helper: main looks at an environment variable first and,
 * when it is set, becomes a writer process that the tests of failed and killed saves start and
 * inspect.
 */
#include "CommonNetUnit.h"
#include "ContainerNet.h"
#include "ContainerNetForms.h"
#include "Portiva_TLB.h"
#include "bravel/BravelServer.h"
#include "registry/Registry.h"
#include "support/FifoWatch.h"
#include "support/NetSnapshot.h"
#include "support/PrivateBus.h"
#include "support/ScriptedQuillet.h"
#include "support/ToolRun.h"
#include "vcl/IniFiles.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

// The configuration file on the real device-library and communication servers (activated on
// the test's own bus): the golden file byte for byte, reading rules and faults as a table of
// small files, import and append that fail, the dated backup, the partial writes, and writers
// that fail or are killed in a process of their own.

namespace {

// The default file's path is worked out from this key, so a test and the writer process it starts
// must use the same one to meet at the same file.
const QString SoftKey = OrvixRegistryKey + QStringLiteral("\\Maldren");
// The test program started again as a writer of the default file (see main).
const char *WriterMode = "ORVIX_TEST_WRITER";

// A file that cannot be opened gives the same empty array as an empty file. A comparison of two
// results therefore needs a check that one of them is not empty, as goldenFile does with the
// fixture.
QByteArray ReadBytes(const QString &Path)
{
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed check in here returns from this helper only; the calling test is marked as failed but
// runs on.
void WriteBytes(const QString &Path, const QByteArray &Bytes)
{
    // The default file's folder need not exist yet when a test plants a file there before any
    // save.
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile file(Path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(Bytes), Bytes.size());
}

// Text of the table's files: lines by "\n", written with CR LF.
QByteArray IniText(const QString &Text)
{
    // Latin-1 has no room for most Polish letters and would turn them into question marks, so the
    // texts given to this helper keep to plain letters. Names with Polish letters are tested
    // through the golden file instead.
    QByteArray bytes = Text.toLatin1();
    bytes.replace("\n", "\r\n");
    return bytes;
}

// Devices only, so that no channel (and no bus) is needed: Count devices named Prefix<i>, two
// sites, every device at one of them.
void MakeDevices(TContainerNet &Net, int Count, const QString &Prefix)
{
    // Starting from an empty configuration lets the writer's loop call this again and again on one
    // object without the devices piling up.
    Net.Clear();
    TContainerSite *sites[2] = {Net.AddSite(), Net.AddSite()};
    sites[0]->SetName(QStringLiteral("Rozdzielnia A"));
    sites[1]->SetName(QStringLiteral("Rozdzielnia B"));
    for (int i = 0; i < Count; ++i) {
        TContainerDevice *device = Net.AddDevice(80);
        device->SetName(Prefix + QString::number(i));
        device->SetDescription(QStringLiteral("Opis urządzenia numer %1 w rozdzielni").arg(i));
        // Devices alternate between the sites: 0, 2, 4 go to the first and 1, 3, 5 to the second.
        Net.AddSiteLink(device, sites[i % 2]);
    }
}

// The device names of a file as it parses, and its count key.
QStringList DeviceNamesInFile(const QString &Path)
{
    // Only the count and the names are taken, so a file cut short shows up as a wrong count or as
    // "<missing>" entries rather than as an error.
    const TMemIniFile ini(Path);
    QStringList names;
    const int count =
        ini.ReadInteger(QStringLiteral("NetConfiguration"), QStringLiteral("CountDevice"), -1);
    // The count leads the list, so two devices U0 and U1 give "2", "U0", "U1". Without the key the
    // count is -1, the loop does not run and the list is just "-1".
    names << QString::number(count);
    for (int i = 0; i < count; ++i)
        names << ini.ReadString(QStringLiteral("Device%1").arg(i), QStringLiteral("Name"),
                                QStringLiteral("<missing>"));
    return names;
}

// Builds the list in the same form as DeviceNamesInFile, count first, so that the two can be
// compared directly.
QStringList ExpectedNames(int Count, const QString &Prefix)
{
    QStringList names{QString::number(Count)};
    for (int i = 0; i < Count; ++i)
        names << Prefix + QString::number(i);
    return names;
}

// Large enough that the new file far exceeds the size limit failedWriter sets, and that a save in
// the loop takes long enough to be a target for killedWriter.
constexpr int WriterDevices = 3000;

// The writer process: "fail" saves once, "loop" saves two configurations in turn for ever.
int RunWriter(const QByteArray &Mode)
{
    // The process gets here without a test object, hence with no private bus of its own; devices
    // and sites alone do not need one.
    TContainerNet net;
    net.SetRegistrySoftKey(SoftKey);
    if (Mode == "fail") {
        MakeDevices(net, WriterDevices, QStringLiteral("Nowe "));
        try {
            // An empty name stands for the default file, here and in the loads below.
            net.SaveToFile(QString());
        } catch (const std::exception &error) {
            fprintf(stdout, "raised: %s\n", error.what());
            // Exit code 3 means that the save raised, which failedWriter expects; 0 means that it
            // went through. The reason goes to standard output, where the test reads it.
            return 3;
        }
        return 0;
    }
    // Round 0 saves the "A " names, round 1 the "B " names, and so on. The loop has no exit of its
    // own: the parent ends it by killing the process.
    for (int round = 0;; ++round) {
        MakeDevices(net, WriterDevices, round % 2 ? QStringLiteral("B ") : QStringLiteral("A "));
        net.WriteConfiguration(net.DefaultFileName());
        // Reported after the second save, so from then on a complete file is in place and each
        // further save replaces one configuration with the other.
        if (round == 1) {
            fprintf(stdout, "saving\n");
            // Standard output is a pipe here and would be buffered; without the flush the parent
            // would wait for a line that stays in this process.
            fflush(stdout);
        }
    }
}

} // namespace

// Qt Test calls the private slots: initTestCase once, then init and cleanup around every test and
// every row of a data table. A slot whose name ends in _data only fills the rows for the test of
// the same name.
class tst_ContainerNetFile : public QObject {
    Q_OBJECT

private:
    // Started once in initTestCase and kept until the test object goes, since interfaces read from
    // files get their channels from servers on this bus.
    TPrivateBus FBus;
    // Shared by all tests and not emptied between them. Tests that reuse a name such as small.ini
    // overwrite it with WriteBytes.
    QTemporaryDir FDir;
    // Records the message boxes instead of leaving them to a user. It is replaced for each test,
    // so Boxes() holds only what the current test or row has caused.
    std::unique_ptr<TScriptedQuillet> FBoxes;

    // Asks a throwaway configuration for the path, so the tests follow the program's own rule for
    // it; only defaultFileName spells the path out.
    QString DefaultFile() const
    {
        TContainerNet net;
        net.SetRegistrySoftKey(SoftKey);
        return net.DefaultFileName();
    }
    QString TempFile(const QString &Name) const { return FDir.filePath(Name); }
    QString Fixture(const QString &Name) const
    {
        return QStringLiteral(ORVIX_SOURCE_DIR "/tests/site/fixtures/") + Name;
    }
    QStringList Boxes() const { return FBoxes->MessageBoxes(); }
    // Builds the single string a box is recorded as: its text, its caption and a number, separated
    // by bars. Error fills the one line that differs between failures.
    static QString Box(const QString &Error)
    {
        return QStringLiteral(u"Wystąpił błąd odczytu ustawień konfiguracji:\n- %1;\nSpróbuj "
                              u"ponownie uruchomić program lub zaimportować konfigurację "
                              u"archiwalną|Ustawienia komunikacji|16")
            .arg(Error);
    }
    // Reads Text as the whole configuration, which must succeed.
    void LoadText(TContainerNet &Net, const QString &Text)
    {
        // A file in the temporary folder, not the default one, so loading the starting state
        // neither creates the default file nor counts as having read it.
        const QString path = TempFile(QStringLiteral("base.ini"));
        WriteBytes(path, IniText(Text));
        QVERIFY(LoadFromFileShown(Net, path, false));
        // Makes sure that no box is on record yet, so a later comparison of Boxes() concerns only
        // the read under test.
        QCOMPARE(Boxes(), QStringList());
    }

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland));
        // When a check in initTestCase fails, Qt Test runs none of the tests, so no later test has
        // to ask whether the bus is there.
        QVERIFY2(FBus.StartWithPortiva(), qPrintable(FBus.Error));
        RegisterBravelServer();
        QVERIFY(FDir.isValid());
    }

    void init() { FBoxes = std::make_unique<TScriptedQuillet>(); }

    void cleanup()
    {
        // The recorder goes first, together with any OnCall handler, which may hold references to
        // local variables of the test that has just ended.
        FBoxes.reset();
        // The file, what a killed writer left beside it, and the backups.
        const QFileInfo file(DefaultFile());
        // The star after the file's name also takes in leftovers with something added to it, and
        // hidden ones. Tests such as missingDefaultFile rely on starting without a default file.
        QDir folder = file.absoluteDir();
        for (const QString &name :
             folder.entryList({file.fileName() + u'*'}, QDir::Files | QDir::Hidden))
            folder.remove(name);
        // The backups lie in a folder beside the file, named "@@" plus the file's name; removing
        // files by pattern does not reach them.
        QDir(file.absolutePath() + QStringLiteral("/@@") + file.fileName()).removeRecursively();
    }

    void defaultFileName()
    {
        QCOMPARE(DefaultFile(), qEnvironmentVariable("XDG_DOCUMENTS_DIR") +
                                    QStringLiteral("/Orvix/app_data/Orvix_net.ini"));
    }

    // Read from a file of the items' own keys, written, compared with the golden file; the
    // golden file read into a new configuration and written again gives the same bytes.
    void goldenFile()
    {
        const QString source = TempFile(QStringLiteral("source.ini"));
        {
            // The block ends the ini object's life after UpdateFile has put its contents on disk,
            // before the configuration reads the file.
            TMemIniFile ini(source);
            // The list holds keys and values in turn, so the loop goes by two; the bound i + 1
            // leaves out a key at the end that has no value.
            const auto write = [&](const char *section, const QStringList &pairs) {
                for (qsizetype i = 0; i + 1 < pairs.size(); i += 2)
                    ini.WriteString(QLatin1String(section), pairs[i], pairs[i + 1]);
            };
            write("Interface0", {"TypeI", "0", "Name", "Łącze szeregowe", "Device", "/dev/ttyUSB7",
                                 "Baudrate", "19200"});
            write("Interface1", {"TypeI", "1", "Name", "Modem stacji", "Device", "/dev/ttyACM3",
                                 "DialNumber", "0586781234"});
            write("Interface2",
                  {"TypeI", "2", "Name", "Sieć żółta", "Address", "192.168.10.20", "Port", "5020"});
            write("Device0", {"GUID", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}", "Name",
                              "Zabezpieczenie pola źródłowego", "Description", "Gdańsk, ul. Łąkowa",
                              "DeviceID", "12345", "DeviceCode", "80", "ModbusAddress", "17"});
            write("Device1", {"GUID", "{0E984725-C51C-4BF4-9960-E1C80E27ABA0}", "Name", "Sterownik",
                              "DeviceCode", "81", "Offline", "1"});
            write("Site0", {"Name", "Rozdzielnia Śródmieście", "Description", "Pole 3"});
            // The links are stored as pairs of positions. Link 0 joins device 0 with interface 2
            // and link 2 joins device 0 with interface 1, so one device has two interfaces, and
            // their order must survive.
            write("NetConfiguration",
                  {"CountInterface",    "3", "CountDevice",       "2", "CountSite",         "1",
                   "DICountConcat",     "3", "DIDeviceIndex0",    "0", "DIInterfaceIndex0", "2",
                   "DIDeviceIndex1",    "1", "DIInterfaceIndex1", "0", "DIDeviceIndex2",    "0",
                   "DIInterfaceIndex2", "1", "DSCountConcat",     "2", "DSDeviceIndex0",    "0",
                   "DSSiteIndex0",      "0", "DSDeviceIndex1",    "1", "DSSiteIndex1",      "0"});
            ini.UpdateFile();
        }
        TContainerNet net;
        QVERIFY(LoadFromFileShown(net, source, false));
        QCOMPARE(Boxes(), QStringList());
        // The order here is interfaces, devices, sites, then both kinds of links. "DI 0 2" is
        // device position and interface position, "DS 1 0" device position and site position.
        QCOMPARE(Snapshot(net), (QStringList{"I Łącze szeregowe", "I Modem stacji", "I Sieć żółta",
                                             "D Zabezpieczenie pola źródłowego", "D Sterownik",
                                             "S Rozdzielnia Śródmieście", "DI 0 2", "DI 1 0",
                                             "DI 0 1", "DS 0 0", "DS 1 0"}));

        const QString written = TempFile(QStringLiteral("golden.ini"));
        net.SaveToFile(written);
        const QByteArray golden = ReadBytes(Fixture(QStringLiteral("Orvix_net.ini")));
        // ReadBytes gives an empty array for a fixture that cannot be read, and the comparison
        // after it would then say little about the cause.
        QVERIFY(!golden.isEmpty());
        QCOMPARE(ReadBytes(written), golden);
        // A save under a name of its own must not start a backup folder the way a save of the
        // default file does.
        QVERIFY(!QDir(FDir.filePath(QStringLiteral("@@golden.ini"))).exists());
        // Another reader of ini files, strict about duplicates, takes it as it stands.
        const QString script =
            QStringLiteral("import configparser, sys\n"
                           "c = configparser.ConfigParser(strict=True, interpolation=None)\n"
                           "c.optionxform = str\n"
                           "c.read(sys.argv[1], encoding='cp1250')\n"
                           "print(','.join(c.sections()))\n"
                           "print(c['Device0']['Name'] + '|' + c['Interface2']['Name'])\n"
                           "print(c['NetConfiguration']['DIInterfaceIndex0'])\n");
        // The section order is part of the check: interfaces, devices, sites, and the counts and
        // links last. The final 2 is the interface position of link 0.
        QCOMPARE(
            RunTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, written}),
            QStringLiteral(u"Interface0,Interface1,Interface2,Device0,Device1,Site0,"
                           u"NetConfiguration\nZabezpieczenie pola źródłowego|Sieć żółta\n2\n"));

        // The second half starts from the fixture, not from the file just written, so reading is
        // tested against fixed bytes as well. Equal bytes after the rewrite show that nothing is
        // lost, reordered or added on the way.
        TContainerNet again;
        QVERIFY(LoadFromFileShown(again, Fixture(QStringLiteral("Orvix_net.ini")), false));
        QCOMPARE(Boxes(), QStringList());
        QCOMPARE(Snapshot(again), Snapshot(net));
        QCOMPARE(again.Device(0)->Description(), QStringLiteral("Gdańsk, ul. Łąkowa"));
        // The address of the network interface has to turn up among the hosts, which shows that it
        // was read as more than a text to be written back.
        QStringList hosts;
        again.GetHosts(hosts);
        QVERIFY(hosts.contains(QStringLiteral("192.168.10.20")));
        const QString rewritten = TempFile(QStringLiteral("again.ini"));
        again.SaveToFile(rewritten);
        QCOMPARE(ReadBytes(rewritten), golden);
    }

    void emptyConfiguration()
    {
        TContainerNet net;
        const QString path = TempFile(QStringLiteral("empty.ini"));
        net.SaveToFile(path);
        // All five counts are written even when they are zero. That matters because a
        // NetConfiguration section without keys is refused as if it were absent, as a row of
        // smallFiles_data shows.
        QCOMPARE(ReadBytes(path), QByteArray("[NetConfiguration]\r\nCountInterface=0\r\n"
                                             "CountDevice=0\r\nCountSite=0\r\nDICountConcat=0\r\n"
                                             "DSCountConcat=0\r\n\r\n"));
    }

    // base: read first (empty: nothing); file: read with append, or as the default file;
    // box: the error the box names (empty: no box); expected: the configuration after.
    void smallFiles_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QStringList>("expected");
        // The test functions compare the column with plain numbers, 1 for append and 2 for the
        // default file, so the order of these names must stay.
        enum { Import, Append, Default };
        // The usual starting state. Its links use the last device and the middle one, so a shift
        // or a mix-up of positions changes the snapshot.
        const QString threeDevices = QStringLiteral(
            "[Interface0]\nTypeI=2\nName=Siec\n[Device0]\nName=A\n[Device1]\nName=B\n"
            "[Device2]\nName=C\n[Site0]\nName=Stara\n[NetConfiguration]\nCountInterface=1\n"
            "CountDevice=3\nCountSite=1\nDICountConcat=1\nDIDeviceIndex0=2\nDIInterfaceIndex0=0\n"
            "DSCountConcat=1\nDSDeviceIndex0=1\nDSSiteIndex0=0\n");
        // What threeDevices looks like once read. A row that expects this list says that the
        // refused file changed nothing.
        const QStringList threeSnapshot = {"I Siec",  "D A",    "D B",   "D C",
                                           "S Stara", "DI 2 0", "DS 1 0"};
        // One device, one interface and one site, linked by position 0 each.
        const QString oneDevice = QStringLiteral(
            "[Interface0]\nTypeI=2\nName=Nowa siec\n[Device0]\nName=D\n[Site0]\nName=Nowa\n"
            "[NetConfiguration]\nCountInterface=1\nCountDevice=1\nCountSite=1\nDICountConcat=1\n"
            "DIDeviceIndex0=0\nDIInterfaceIndex0=0\nDSCountConcat=1\nDSDeviceIndex0=0\n"
            "DSSiteIndex0=0\n");
        // Has no interface at all and one device and one site, so 0 is the only position in the
        // file that a site link may name for either.
        const auto oneWithLinks = [](const QString &links) {
            return QStringLiteral("[Device0]\nName=D\n[Site0]\nName=Nowa\n[NetConfiguration]\n"
                                  "CountInterface=0\nCountDevice=1\nCountSite=1\n") +
                   links;
        };
        // The argument names the kind of item, then the key and the number of the link in
        // brackets; that number counts from 0 within the file.
        const QString reference = QStringLiteral(u"Błędne odwołanie do %1 w konfiguracji połączeń");
        // The text behind a comment line that makes the file Size bytes long.
        const auto ofSize = [](const QString &Text, qint64 Size) {
            // The comment line costs four bytes beside the filling: semicolon, blank, CR and LF.
            // The text is measured after IniText because each line end grows to two bytes there,
            // so the written file comes out at exactly Size bytes.
            const qint64 fill = Size - IniText(Text).size() - qint64(sizeof "; \r\n" - 1);
            return QStringLiteral("; ") + QString(qsizetype(fill), u'x') + u'\n' + Text;
        };

        // Positions in the file count from 0 and are moved past what is already there: with three
        // devices, one interface and one site, device 0 becomes 3 and interface 0 and site 0
        // become 1, hence "DI 3 1" and "DS 3 1".
        QTest::newRow("one device appended to three")
            << threeDevices << oneDevice << int(Append) << QString()
            << QStringList{"I Siec",  "I Nowa siec", "D A",    "D B",    "D C",    "D D",
                           "S Stara", "S Nowa",      "DI 2 0", "DI 3 1", "DS 1 0", "DS 3 1"};
        QTest::newRow("import replaces")
            << threeDevices << oneDevice << int(Import) << QString()
            << QStringList{"I Nowa siec", "D D", "S Nowa", "DI 0 0", "DS 0 0"};
        // The section with the counts is in order, so the read gets as far as Device1 and fails
        // there. For the default file this leaves an empty configuration, not the three devices.
        QTest::newRow("CountDevice 2 with one section")
            << threeDevices
            << QStringLiteral("[Device0]\nName=D\n[NetConfiguration]\nCountDevice=2\n")
            << int(Default) << QStringLiteral("Brak sekcji \"Device1\"") << QStringList();
        // With one interface the only valid position is 0, and link 3 names 1. The three good
        // links before it must not remain: the import counts as a whole or not at all.
        QTest::newRow("fourth link's interface past the list")
            << threeDevices
            << QStringLiteral("[Interface0]\nTypeI=2\n[Device0]\n Name=D\n[NetConfiguration]\n"
                              "CountInterface=1\nCountDevice=1\nCountSite=0\nDICountConcat=4\n"
                              "DIDeviceIndex0=0\nDIInterfaceIndex0=0\nDIDeviceIndex1=0\n"
                              "DIInterfaceIndex1=0\nDIDeviceIndex2=0\nDIInterfaceIndex2=0\n"
                              "DIDeviceIndex3=0\nDIInterfaceIndex3=1\nDSCountConcat=0\n")
            << int(Import) << reference.arg("interfejsu (DIInterfaceIndex 3)") << threeSnapshot;
        // Section and key names match in any case, blanks around names and values are dropped, and
        // a key ahead of the first section is passed over. The site position written as $0 reads
        // as 0. CountInterface is absent and no interfaces come of it.
        QTest::newRow("keys in another case, blanks around =")
            << QString()
            << QStringLiteral(
                   "; komentarz\nklucz=przed sekcjami\n[ device0 ]\n  NAME = Ala ma kota "
                   "\n\n[site0]\nname=S\n[netconfiguration]\ncountdevice = 1\n"
                   "COUNTSITE= 1\ndscountconcat =1\nDsDeviceIndex0 = 0\n"
                   "dssiteindex0=$0\n")
            << int(Import) << QString() << QStringList{"D Ala ma kota", "S S", "DS 0 0"};
        // A link without its device key must not be taken for position 0, which would quietly tie
        // the site to the first appended device.
        QTest::newRow("link device missing on append")
            << threeDevices << oneWithLinks("DICountConcat=0\nDSCountConcat=1\nDSSiteIndex0=0\n")
            << int(Append) << reference.arg(u"urządzenia (DSDeviceIndex 0)") << threeSnapshot;
        // Moved past the three devices already there, -1 would become 2 and name device C of the
        // old configuration. The refusal therefore has to look at the position as it stands in the
        // file.
        QTest::newRow("link device negative on append")
            << threeDevices
            << oneWithLinks("DICountConcat=0\nDSCountConcat=1\nDSDeviceIndex0=-1\nDSSiteIndex0=0\n")
            << int(Append) << reference.arg(u"urządzenia (DSDeviceIndex 0)") << threeSnapshot;
        // The same trap for interfaces: -1 plus the one already there gives 0, which is the old
        // interface Siec.
        QTest::newRow("link interface negative on append")
            << threeDevices
            << oneWithLinks("DICountConcat=1\nDIDeviceIndex0=0\nDIInterfaceIndex0=-1\n"
                            "DSCountConcat=0\n")
            << int(Append) << reference.arg("interfejsu (DIInterfaceIndex 0)") << threeSnapshot;
        // And for sites: -1 plus one gives 0, the old site Stara.
        QTest::newRow("link site negative on append")
            << threeDevices
            << oneWithLinks("DICountConcat=0\nDSCountConcat=1\nDSDeviceIndex0=0\nDSSiteIndex0=-1\n")
            << int(Append) << reference.arg("lokalizacji (DSSiteIndex 0)") << threeSnapshot;
        // The first link is good and the second names site 1 where only site 0 exists; the box
        // gives the number of the link at fault, 1.
        QTest::newRow("site link past the sites")
            << QString()
            << oneWithLinks("DICountConcat=0\nDSCountConcat=2\nDSDeviceIndex0=0\nDSSiteIndex0=0\n"
                            "DSDeviceIndex1=0\nDSSiteIndex1=1\n")
            << int(Default) << reference.arg("lokalizacji (DSSiteIndex 1)") << QStringList();
        QTest::newRow("no NetConfiguration on import")
            << threeDevices << QStringLiteral("[Device0]\nName=D\n") << int(Import)
            << QStringLiteral("Brak sekcji \"NetConfiguration\"") << threeSnapshot;
        // A file refused whole leaves even the default file's configuration as it was.
        QTest::newRow("no NetConfiguration in the default file")
            << threeDevices << QStringLiteral("[Interface0]\nTypeI=2\n[Device0]\nName=D\n")
            << int(Default) << QStringLiteral("Brak sekcji \"NetConfiguration\"") << threeSnapshot;
        // A header with no keys under it counts as no section, and the box is the same as for a
        // file without the header.
        QTest::newRow("empty NetConfiguration")
            << threeDevices << QStringLiteral("[Device0]\nName=D\n[NetConfiguration]\n")
            << int(Import) << QStringLiteral("Brak sekcji \"NetConfiguration\"") << threeSnapshot;
        QTest::newRow("comments only")
            << threeDevices << QStringLiteral("; nic\n") << int(Import)
            << QStringLiteral("Brak sekcji \"NetConfiguration\"") << threeSnapshot;
        // The base already has one interface, and the range in the box ends at 1999. Giving
        // threeDevices another number of interfaces can therefore change this text.
        QTest::newRow("appended interfaces beyond the bound")
            << threeDevices << QStringLiteral("[NetConfiguration]\nCountInterface=2000\n")
            << int(Append)
            << QStringLiteral(u"Nieprawidłowa wartość CountInterface w sekcji "
                              u"\"NetConfiguration\": 2000 (dozwolona od 0 do 1999)")
            << threeSnapshot;
        // A count out of range is refused before anything is replaced, so even the default file
        // leaves the old configuration here, unlike a section found missing later on.
        QTest::newRow("links beyond the bound")
            << threeDevices << QStringLiteral("[NetConfiguration]\nDSCountConcat=100001\n")
            << int(Default)
            << QStringLiteral(u"Nieprawidłowa wartość DSCountConcat w sekcji "
                              u"\"NetConfiguration\": 100001 (dozwolona od 0 do 100000)")
            << threeSnapshot;
        // The limit itself is still allowed; this row and the next one fix the boundary to the
        // byte. The filling is a comment, so the result equals that of the plain import.
        QTest::newRow("the largest file allowed")
            << threeDevices << ofSize(oneDevice, MaxConfigurationFileSize) << int(Import)
            << QString() << QStringList{"I Nowa siec", "D D", "S Nowa", "DI 0 0", "DS 0 0"};
        QTest::newRow("a byte more than the largest file allowed")
            << threeDevices << ofSize(oneDevice, MaxConfigurationFileSize + 1) << int(Import)
            << QStringLiteral(u"Plik konfiguracji jest większy niż 4 MiB") << threeSnapshot;
        // One character past the limit of 4096. The box shows only the first 64 characters and an
        // ellipsis, so a damaged file cannot fill the screen with its text.
        QTest::newRow("a key longer than 4096")
            << threeDevices
            << QStringLiteral("[NetConfiguration]\nCountDevice=0\n") + QString(4097, u'k') +
                   QStringLiteral("=1\n")
            << int(Import)
            << QStringLiteral(u"Wartość \"") + QString(64, u'k') +
                   QStringLiteral(u"…\" w sekcji \"NetConfiguration\" jest dłuższa niż 4096 znaków")
            << threeSnapshot;
        // Each absent count is taken from the configuration appended to: one interface, three
        // devices, one site and one link of each kind. So Device0 to Device2 are read, and the
        // links become 1 + 3 = 4 with 0 + 1 = 1, and 2 + 3 = 5 with 0 + 1 = 1.
        QTest::newRow("counts missing on append: those appended to")
            << threeDevices
            << QStringLiteral("[Interface0]\nTypeI=2\nName=X\n[Device0]\nName=E\n[Device1]\n"
                              "Name=F\n[Device2]\nName=G\n[Site0]\nName=Y\n[NetConfiguration]\n"
                              "DIDeviceIndex0=1\nDIInterfaceIndex0=0\nDSDeviceIndex0=2\n"
                              "DSSiteIndex0=0\n")
            << int(Append) << QString()
            << QStringList{"I Siec", "I X",     "D A", "D B",    "D C",    "D E",    "D F",
                           "D G",    "S Stara", "S Y", "DI 2 0", "DI 4 1", "DS 1 0", "DS 5 1"};
    }

    void smallFiles()
    {
        QFETCH(QString, base);
        QFETCH(QString, file);
        QFETCH(int, mode);
        QFETCH(QString, box);
        QFETCH(QStringList, expected);
        TContainerNet net;
        net.SetRegistrySoftKey(SoftKey);
        if (!base.isEmpty())
            LoadText(net, base);
        // The default file is written after the base has been loaded from another file, so its
        // contents cannot have influenced the base.
        const QString path = mode == 2 ? DefaultFile() : TempFile(QStringLiteral("small.ini"));
        WriteBytes(path, IniText(file));
        // Append is asked for with the default file too, yet its rows expect an emptied
        // configuration after a missing section: the request does not turn that read into an
        // append.
        const bool read = mode == 2 ? LoadFromFileShown(net, QString(), true)
                                    : LoadFromFileShown(net, path, mode == 1);
        QCOMPARE(read, box.isEmpty());
        // Exactly one box for a failure and none for a success; a second box for the same error
        // would fail here too.
        QCOMPARE(Boxes(), box.isEmpty() ? QStringList() : QStringList{Box(box)});
        QCOMPARE(Snapshot(net), expected);
    }

    // A damaged import or append keeps the configuration and its channels; the default file
    // leaves it empty once the box is gone, and as a read that failed, which Save refuses.
    void damagedFile_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("import") << 0;
        QTest::newRow("append") << 1;
        QTest::newRow("default file") << 2;
    }
    void damagedFile()
    {
        QFETCH(int, mode);
        TContainerNet net;
        net.SetRegistrySoftKey(SoftKey);
        LoadText(net, QStringLiteral("[Interface0]\nTypeI=2\nName=Siec\n[Device0]\nName=A\n"
                                     "[NetConfiguration]\nCountInterface=1\nCountDevice=1\n"
                                     "DICountConcat=1\nDIDeviceIndex0=0\nDIInterfaceIndex0=0\n"));
        const QStringList before = Snapshot(net);
        // Holding the channel keeps it alive, so a channel made anew could not appear at the same
        // address and pass the comparison at the end.
        const std::shared_ptr<IDCOMCustomModbus> channel = net.Interface(0)->Channel();
        const QString path = mode == 2 ? DefaultFile() : TempFile(QStringLiteral("damaged.ini"));
        WriteBytes(path,
                   IniText(QStringLiteral("[Interface0]\nTypeI=2\nName=Inna\n[Device0]\nName=X\n"
                                          "[NetConfiguration]\nCountInterface=1\n"
                                          "CountDevice=2\n")));
        QStringList seenDuringBox;
        // Takes a snapshot at the moment the box is up. In all three modes the old configuration
        // must still be there then; the default file's emptying comes only after the box is
        // closed.
        FBoxes->OnCall = [&](const TScriptedCall &) { seenDuringBox = Snapshot(net); };
        // The base came from an ordinary file, and such a read does not count as having read the
        // configuration.
        QVERIFY(!net.ConfigurationRead());
        QVERIFY(!LoadFromFileShown(net, mode == 2 ? QString() : path, mode == 1));
        QCOMPARE(Boxes(), QStringList{Box(QStringLiteral("Brak sekcji \"Device1\""))});
        QCOMPARE(seenDuringBox, before);
        QVERIFY(!net.ConfigurationRead());
        // Both sides are yes or no: the state must be ReadFailed for the default file and must not
        // be for an import or append.
        QCOMPARE(net.DefaultFileState() == TContainerNet::TDefaultFileState::ReadFailed, mode == 2);
        if (mode == 2) {
            QCOMPARE(Snapshot(net), QStringList());
            return;
        }
        QCOMPARE(Snapshot(net), before);
        QVERIFY(net.Interface(0)->Channel() == channel);
        // The damaged file calls its first interface Inna and comes to that section before the
        // missing device. The old name shows that the kept channel was not renamed on the way.
        QCOMPARE(channel->Get_InterfaceName(), QStringLiteral("Siec"));
    }

    // The configuration itself only reports a read that failed, showing nothing: until the
    // report is settled it stays as it was and refuses another read or the editor; settling
    // (at the report's end) then empties it for the default file.
    void failedReadIsReportedUntilSettled_data() { damagedFile_data(); }
    // Works on LoadFromFile itself, where the other tests go through LoadFromFileShown, which adds
    // the box. The rows are those of damagedFile.
    void failedReadIsReportedUntilSettled()
    {
        QFETCH(int, mode);
        TContainerNet net;
        net.SetRegistrySoftKey(SoftKey);
        LoadText(net, QStringLiteral("[Device0]\nName=A\n[NetConfiguration]\nCountDevice=1\n"));
        const QStringList before = Snapshot(net);
        const QString path = mode == 2 ? DefaultFile() : TempFile(QStringLiteral("damaged.ini"));
        WriteBytes(path, IniText(QStringLiteral("[Device0]\nName=X\n[NetConfiguration]\n"
                                                "CountDevice=2\n")));
        {
            // The inner block sets how long the report lives: its end is what settles the failure.
            TConfigurationLoad load = net.LoadFromFile(mode == 2 ? QString() : path, mode == 1);
            QVERIFY(!load.Succeeded());
            QCOMPARE(load.Failure(), QStringLiteral("Brak sekcji \"Device1\""));
            // Moving hands the duty to settle over to held. Settling the emptied load must then do
            // nothing, which the pending failure on the following line confirms.
            const TConfigurationLoad held = std::move(load);
            load.Settle();
            QVERIFY(net.ReadFailurePending());
            // While the report is open the configuration counts as in use, and this call raises;
            // after the block the same call has to pass.
            QVERIFY_THROWS_EXCEPTION(Exception, net.CheckNotInUse(QStringLiteral("pominięty")));
            QCOMPARE(Snapshot(net), before);
        }
        // No call settled the failure by name: held did so when it went out of scope.
        QVERIFY(!net.ReadFailurePending());
        net.CheckNotInUse(QStringLiteral("pominięty"));
        QCOMPARE(Snapshot(net), mode == 2 ? QStringList() : before);
        // The failure was reported through the returned object alone, so no box may have come up.
        QCOMPARE(Boxes(), QStringList());
    }

    // An import, append or export of a name that is no regular file is refused by its kind
    // alone, never opened: the configuration and its channels stay.
    void notARegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("mode");
        QTest::newRow("FIFO imported") << "fifo" << 0;
        QTest::newRow("FIFO appended") << "fifo" << 1;
        QTest::newRow("folder imported") << "folder" << 0;
        QTest::newRow("FIFO exported") << "fifo" << 3;
    }
    void notARegularFile()
    {
        QFETCH(QString, kind);
        QFETCH(int, mode);
        TContainerNet net;
        net.SetRegistrySoftKey(SoftKey);
        LoadText(net, QStringLiteral("[Interface0]\nTypeI=2\nName=Siec\n[Device0]\nName=A\n"
                                     "[NetConfiguration]\nCountInterface=1\nCountDevice=1\n"
                                     "DICountConcat=1\nDIDeviceIndex0=0\nDIInterfaceIndex0=0\n"));
        const QStringList before = Snapshot(net);
        const QString path = TempFile(QStringLiteral("none.ini"));
        std::unique_ptr<TFifoWatch> fifo;
        // Runs on every way out, also when a failed check returns early, because the next row
        // makes its own FIFO or folder under the same name. QFile::remove does not remove a
        // folder, hence the second attempt with rmdir.
        const auto removed = qScopeGuard([&] {
            fifo.reset();
            if (!QFile::remove(path))
                QDir().rmdir(path);
        });
        if (kind == "fifo") {
            // Opening a FIFO for reading normally waits until somebody opens it for writing, so a
            // read that tried it could hang the program. The watch records whether an opening took
            // place.
            fifo = std::make_unique<TFifoWatch>(path);
            QVERIFY(fifo->Made());
        } else {
            QVERIFY(QDir().mkdir(path));
        }
        const QString why = QStringLiteral(u"\"%1\" nie jest zwykłym plikiem").arg(path);
        // Mode 3 is the export. It reports by an exception with the bare reason, while a read puts
        // the same reason into the usual box.
        if (mode == 3) {
            try {
                net.SaveToFile(path);
                QFAIL("the export went through");
            } catch (const Exception &error) {
                QCOMPARE(error.Message, why);
            }
            QCOMPARE(Boxes(), QStringList());
        } else {
            QVERIFY(!LoadFromFileShown(net, path, mode == 1));
            QCOMPARE(Boxes(), QStringList{Box(why)});
        }
        QCOMPARE(Snapshot(net), before);
        // A save that wrote a new file and moved it over the name would leave a regular file here
        // and so destroy the FIFO.
        QVERIFY(!QFileInfo(path).isFile());
        if (fifo)
            QVERIFY(!fifo->Opened());
    }

    // One file appended twice: the second copy's devices get GUIDs of their own, and each
    // device's first link leads to its own interface.
    void appendedTwiceGetsNewGUIDs()
    {
        // Both devices in the file carry the same GUID, so a clash arises within the first read
        // already and not only between the two copies.
        const QString path = TempFile(QStringLiteral("twice.ini"));
        WriteBytes(path,
                   IniText(QStringLiteral(
                       "[Interface0]\nTypeI=2\nName=Siec\n[Device0]\n"
                       "GUID={11111111-2222-3333-4444-555555555555}\nName=A\n[Device1]\n"
                       "GUID={11111111-2222-3333-4444-555555555555}\nName=B\n[NetConfiguration]\n"
                       "CountInterface=1\nCountDevice=2\nDICountConcat=2\nDIDeviceIndex0=0\n"
                       "DIInterfaceIndex0=0\nDIDeviceIndex1=1\nDIInterfaceIndex1=0\n")));
        TContainerNet net;
        // The first append goes to an empty configuration and gives devices 0 and 1 with interface
        // 0; the second adds devices 2 and 3 with interface 1.
        QVERIFY(LoadFromFileShown(net, path, true));
        QVERIFY(LoadFromFileShown(net, path, true));
        QCOMPARE(net.DeviceCount(), 4);
        // The first device to claim the GUID keeps it; the other three have to get new ones.
        QCOMPARE(net.Device(0)->GUID(), QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
        for (int i = 0; i < 4; ++i) {
            const QString guid = net.Device(i)->GUID();
            QVERIFY(IsGUIDText(guid));
            // If two devices shared a GUID, the search would give the same position for both and
            // fail for one of them. The lower-case text shows that case does not matter.
            QCOMPARE(net.IndexOfDeviceGUID(guid.toLower()), i);
            int link = 0;
            const TContainerInterface *interface = net.NextInterfaceOfDevice(net.Device(i), link);
            // Division by two gives 0 for devices 0 and 1 and 1 for devices 2 and 3, the interface
            // that came with each copy.
            QCOMPARE(net.IndexOfInterface(interface), i / 2);
        }
        QVERIFY(net.Interface(0)->Channel() != net.Interface(1)->Channel());
    }

    void backup()
    {
        TContainerNet net;
        net.SetRegistrySoftKey(SoftKey);
        const QString file = DefaultFile();
        const QByteArray old = IniText(QStringLiteral("[Device0]\nName=Stare\n"));
        WriteBytes(file, old);
        {
            // The modification time is set by hand because the backup's name is made from it. The
            // file is closed at the end of the block, before the save replaces it.
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime(QDate(2026, 12, 14), QTime(18, 30, 40)),
                                  QFileDevice::FileModificationTime));
        }
        MakeDevices(net, 2, QStringLiteral("U"));
        net.SaveToFile(QString());
        const QString folder = QFileInfo(file).absolutePath() + QStringLiteral("/@@Orvix_net.ini");
        // The backup's name takes the file's own time down to the minute and drops the seconds, so
        // 18:30:40 ends in 1830. Its contents are the old bytes unchanged.
        QCOMPARE(ReadBytes(folder + QStringLiteral("/Orvix_net.202612141830.ini")), old);
        QCOMPARE(DeviceNamesInFile(file), ExpectedNames(2, QStringLiteral("U")));
        // Twice within one minute: one backup, of the file as the save before left it.
        const auto stampFile = [&](QTime Time) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime(QDate(2026, 12, 15), Time),
                                  QFileDevice::FileModificationTime));
        };
        const QByteArray first = ReadBytes(file);
        // Both stamps, 9:05:10 and 9:05:50, shorten to 0905, so the two saves want the same backup
        // name.
        stampFile(QTime(9, 5, 10));
        net.SaveToFile(QString());
        stampFile(QTime(9, 5, 50));
        // Changes the name in memory only. The bytes read next are still those of the previous
        // save, which is why second equals first.
        net.Device(0)->SetName(QStringLiteral("Drugi"));
        const QByteArray second = ReadBytes(file);
        net.SaveToFile(QString());
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name),
                 (QStringList{QStringLiteral("Orvix_net.202612141830.ini"),
                              QStringLiteral("Orvix_net.202612150905.ini")}));
        QCOMPARE(ReadBytes(folder + QStringLiteral("/Orvix_net.202612150905.ini")), second);
        QCOMPARE(second, first);
        QCOMPARE(DeviceNamesInFile(file), (QStringList{"2", "Drugi", "U1"}));
        // An exported file makes no backup.
        const QString exported = TempFile(QStringLiteral("x.ini"));
        net.SaveToFile(exported);
        // The second save is the one that matters: only now is there an earlier x.ini that could
        // have been backed up.
        net.SaveToFile(exported);
        QVERIFY(!QFileInfo::exists(FDir.filePath(QStringLiteral("@@x.ini"))));
    }

    void missingDefaultFile()
    {
        TContainerNet net;
        net.SetRegistrySoftKey(SoftKey);
        MakeDevices(net, 2, QStringLiteral("M"));
        const QStringList before = Snapshot(net);
        QVERIFY(!QFileInfo::exists(DefaultFile()));
        // No default file is a success and not an error: nothing is shown, the configuration in
        // memory stays as it was, and it counts as read.
        QVERIFY(LoadFromFileShown(net, QString(), false));
        QVERIFY(net.ConfigurationRead());
        QCOMPARE(Snapshot(net), before);
        net.SaveToFile(QString());
        QCOMPARE(DeviceNamesInFile(DefaultFile()), ExpectedNames(2, QStringLiteral("M")));
        const QFileInfo file(DefaultFile());
        // There was no earlier file to keep, so the first save must not make a backup folder.
        QVERIFY(!QFileInfo::exists(file.absolutePath() + QStringLiteral("/@@Orvix_net.ini")));
        QCOMPARE(Boxes(), QStringList());
        // The editor's reload counts as well.
        TContainerNet shown;
        shown.SetRegistrySoftKey(SoftKey);
        QVERIFY(!shown.ConfigurationRead());
        ShowConfig(shown);
        QVERIFY(shown.ConfigurationRead());
        QCOMPARE(shown.DeviceCount(), 2);
    }

    void rootFolderGivesNoFile()
    {
        // A key of its own, so that the unusual path does not reach the tests that use SoftKey.
        const QString key = OrvixRegistryKey + QStringLiteral("\\Elsewhere");
        {
            TRegistry reg;
            QVERIFY(reg.OpenKey(key, true));
            reg.WriteString(QStringLiteral("AppDataPath"), QStringLiteral("/"));
        }
        TContainerNet net;
        net.SetRegistrySoftKey(key);
        // A data folder at the root gives an empty name, which means that there is no default file
        // at all.
        QCOMPARE(net.DefaultFileName(), QString());
        MakeDevices(net, 1, QStringLiteral("R"));
        // Without a file name the read succeeds and changes nothing, and the three writes after it
        // return without raising or creating anything at the root.
        QVERIFY(LoadFromFileShown(net, QString(), false));
        QCOMPARE(net.DeviceCount(), 1);
        net.SaveToFile(QString());
        net.SaveDeviceSection(0);
        net.StoreOfflineFlags();
        QVERIFY(!QFileInfo::exists(QStringLiteral("/Orvix_net.ini")));
        QCOMPARE(Boxes(), QStringList());
    }

    void partialWrites_data()
    {
        QTest::addColumn<bool>("section");
        QTest::newRow("SaveDeviceSection") << true;
        QTest::newRow("StoreOfflineFlags") << false;
    }
    void partialWrites()
    {
        QFETCH(bool, section);
        TContainerNet net;
        net.SetRegistrySoftKey(SoftKey);
        MakeDevices(net, 3, QStringLiteral("P"));
        net.SaveToFile(QString());
        // The sections as saved are the yardstick: each partial write may change only the lines
        // edited into the expected copy below.
        const QMap<QString, QStringList> before = IniSections(DefaultFile());
        net.Device(1)->SetName(QStringLiteral("Zmieniony"));
        net.Device(1)->SetOffline(true);
        net.Device(2)->SetOffline(true);
        // Changed in memory but written by neither partial save, so its appearance in the file
        // would show that too much was written.
        net.Site(0)->SetName(QStringLiteral("Nie zapisana"));
        QMap<QString, QStringList> expected = before;
        if (section) {
            // Writes everything about device 1, its name and its flag. Device 2 is off-line in
            // memory as well, but its section must keep Offline=0.
            net.SaveDeviceSection(1);
            QStringList &lines = expected[QStringLiteral("Device1")];
            lines.replaceInStrings(QStringLiteral("Name=P1"), QStringLiteral("Name=Zmieniony"));
            lines.replaceInStrings(QStringLiteral("Offline=0"), QStringLiteral("Offline=1"));
        } else {
            // Writes the flag of both changed devices and nothing else, so the new name of device
            // 1 must not reach the file.
            net.StoreOfflineFlags();
            for (const char *name : {"Device1", "Device2"})
                expected[QLatin1String(name)].replaceInStrings(QStringLiteral("Offline=0"),
                                                               QStringLiteral("Offline=1"));
        }
        QCOMPARE(IniSections(DefaultFile()), expected);
        // An empty name writes nothing here. In the first row this can be seen, as the flag of
        // device 2 is still unsaved and has to stay so.
        net.SaveOfflineFlags(QString());
        QCOMPARE(IniSections(DefaultFile()), expected);
    }

    // The off-line flags go to each device's own section in a file that another program saved
    // since it was read: its devices in another order, one of them gone. None goes to a file
    // that is not there.
    void offlineFlagsFindTheirSections()
    {
        TContainerNet net;
        net.SetRegistrySoftKey(SoftKey);
        MakeDevices(net, 3, QStringLiteral("P"));
        net.SaveToFile(QString());
        {
            TContainerNet other;
            other.SetRegistrySoftKey(SoftKey);
            QVERIFY(LoadFromFileShown(other, QString(), false));
            // Deleting P1 leaves P0 and P2, and moving the second to the front gives P2, P0. In
            // the file P0 is now Device1, although it is still device 0 in net.
            other.DeleteDevice(1);
            other.MoveDevice(1, 0);
            other.SaveToFile(QString());
        }
        QCOMPARE(DeviceNamesInFile(DefaultFile()), (QStringList{"2", "P2", "P0"}));
        QMap<QString, QStringList> expected = IniSections(DefaultFile());
        // Only the section of P0 is expected to change. Writing by position would have marked
        // Device0, which now belongs to P2.
        expected[QStringLiteral("Device1")].replaceInStrings(QStringLiteral("Offline=0"),
                                                             QStringLiteral("Offline=1"));
        net.Device(0)->SetOffline(true);
        net.Device(1)->SetOffline(true);
        // P1 is off-line in memory but has no section any more, hence the count of one in the
        // warning. The expected message has to be announced before the call, and Qt Test fails the
        // test if it does not come.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Offline flags of 1 devices not "
                                                               "written: the configuration file")));
        net.StoreOfflineFlags();
        QCOMPARE(IniSections(DefaultFile()), expected);

        QVERIFY(QFile::remove(DefaultFile()));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral(
                                 "^Offline flags not written: there is no configuration file")));
        net.StoreOfflineFlags();
        // A file made just for the flags would hold no configuration, so the missing file has to
        // stay missing.
        QVERIFY(!QFileInfo::exists(DefaultFile()));
    }

    void interfaceWithoutChannelLeavesTheFile()
    {
        TContainerNet net;
        net.SetRegistrySoftKey(SoftKey);
        MakeDevices(net, 2, QStringLiteral("K"));
        net.SaveToFile(QString());
        const QByteArray before = ReadBytes(DefaultFile());
        // This interface ends up without a channel, and the save cannot write it. Both the default
        // file and an existing export have to come through the failed attempt byte for byte.
        net.AddInterface(-1);
        const QString exported = TempFile(QStringLiteral("nochannel.ini"));
        WriteBytes(exported, before);
        // The empty name is the default file, the other an ordinary export, so both ways of saving
        // are tried.
        for (const QString &name : {QString(), exported}) {
            try {
                net.SaveToFile(name);
                QFAIL("the save went through");
            } catch (const Exception &error) {
                QCOMPARE(error.Message, SChannelUnavailable);
            }
        }
        QCOMPARE(ReadBytes(DefaultFile()), before);
        QCOMPARE(ReadBytes(exported), before);
    }

    // A host read with control characters is the host a save writes for it: one of nothing
    // else is this machine's from the first read, where a channel type that the server lacks
    // refuses the file at once (not the file the save makes of it); the saved file reads back
    // as the same interface on the same host, and saves as itself.
    void hostWithControlCharacters_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("here");
        // A zero byte ends a plain string literal when it is converted, so it is added as an array
        // of its own.
        const QByteArray zero(1, '\0');
        // The length is given because the text holds a zero byte: 13 + 7 + 9 + 20 + 16 = 65 bytes,
        // line by line. The mixed line ends and the form feed after the header are part of the
        // input, so IniText is not used.
        QTest::newRow("zero byte, a type the server lacks")
            << QByteArray(
                   "[Interface0]\nHost=\0\nTypeI=4\r\n[NetConfiguration]\f\nCountInterface=1", 65)
            << SChannelUnavailable << QString() << true;
        QTest::newRow("zero byte, a serial line")
            << IniText("[Interface0]\nHost=") + zero +
                   IniText("\nTypeI=0\nName=Z\n[NetConfiguration]\nCountInterface=1\n")
            << QString() << QString() << true;
        // The tab inside the name becomes a blank, and the zero byte at its end becomes one that
        // is trimmed away, which leaves "stacja 2".
        QTest::newRow("tab and zero byte in another host's name")
            << IniText("[Interface0]\nHost=stacja\t2") + zero +
                   IniText("\nTypeI=2\nName=Z\n[NetConfiguration]\nCountInterface=1\n")
            << QString() << QStringLiteral("stacja 2") << false;
    }
    void hostWithControlCharacters()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, box);
        QFETCH(QString, host);
        QFETCH(bool, here);
        const QString path = TempFile(QStringLiteral("host.ini"));
        WriteBytes(path, file);
        TContainerNet net;
        QCOMPARE(LoadFromFileShown(net, path, false), box.isEmpty());
        QCOMPARE(Boxes(), box.isEmpty() ? QStringList() : QStringList{Box(box)});
        if (!box.isEmpty()) {
            // The refused file leaves no half-made interface behind.
            QCOMPARE(net.InterfaceCount(), 0);
            return;
        }
        QCOMPARE(net.InterfaceCount(), 1);
        QCOMPARE(net.Interface(0)->HostName(), host);
        // For this machine the channel is there as soon as the read returns; for another host it
        // may still be pending, so nothing is claimed about it.
        if (here)
            QCOMPARE(net.ChannelsPending(), 0);
        const QString saved = TempFile(QStringLiteral("host-saved.ini"));
        net.SaveToFile(saved);
        // The host is expected as the first line of the section. The value calls give an empty
        // text when the section or line is absent, so the comparison fails instead of reaching
        // past the list.
        QCOMPARE(IniSections(saved).value(QStringLiteral("Interface0")).value(0),
                 QStringLiteral("Host=") + host);

        TContainerNet again;
        QVERIFY(LoadFromFileShown(again, saved, false));
        QCOMPARE(Boxes(), QStringList());
        QCOMPARE(Snapshot(again), Snapshot(net));
        QCOMPARE(again.Interface(0)->HostName(), host);
        QCOMPARE(again.Interface(0)->TypeI(), net.Interface(0)->TypeI());
        const QString resaved = TempFile(QStringLiteral("host-resaved.ini"));
        again.SaveToFile(resaved);
        // Once the host has been cleaned of control characters, further rounds of reading and
        // saving must not change the file again.
        QCOMPARE(ReadBytes(resaved), ReadBytes(saved));
    }

    // A key of an interface's section that would read as a section's header once its value's
    // control characters are blanks is no key of the interface: the save, which writes the
    // section of an unreachable host's interface as it was read, leaves it out rather than
    // being refused, and the saved file reads back as the same configuration.
    void keyInHeaderForm_data()
    {
        QTest::addColumn<QByteArray>("line");
        // Read as it stands, this is a key "[Klucz" with a value that ends in a bracket and a
        // control character. With that character as a blank and trimmed off, the line would be
        // "[Klucz=Z]", a section header.
        QTest::newRow("control character after the bracket") << QByteArray("[Klucz=Z]\x05");
        // The lengths here and in the next row count the zero bytes, which would otherwise cut the
        // text short: nine visible characters, two zero bytes and one delete make twelve.
        QTest::newRow("zero bytes and a delete after it") << QByteArray("[Klucz=Z]\0\0\x7f", 12);
        QTest::newRow("blanks inside the value") << QByteArray("[Klucz=\0Z\0]\x01", 12);
    }
    void keyInHeaderForm()
    {
        QFETCH(QByteArray, line);
        const QString path = TempFile(QStringLiteral("header-key.ini"));
        WriteBytes(path, IniText("[Interface0]\nHost=stacja2\nTypeI=2\nName=Z\n") + line +
                             IniText("\nInny=1\n[NetConfiguration]\nCountInterface=1\n"));
        TContainerNet net;
        QVERIFY(LoadFromFileShown(net, path, false));
        QCOMPARE(Boxes(), QStringList());
        const QString saved = TempFile(QStringLiteral("header-key-saved.ini"));
        net.SaveToFile(saved);
        const QStringList lines = IniSections(saved).value(QStringLiteral("Interface0"));
        QVERIFY2(!lines.join(u'|').contains(QLatin1String("Klucz")), qPrintable(lines.join(u'|')));
        // This key stands after the odd line, so finding it shows that the rest of the section was
        // neither cut off nor moved into another section.
        QVERIFY(lines.contains(QStringLiteral("Inny=1")));

        TContainerNet again;
        QVERIFY(LoadFromFileShown(again, saved, false));
        QCOMPARE(Boxes(), QStringList());
        QCOMPARE(Snapshot(again), Snapshot(net));
        const QString resaved = TempFile(QStringLiteral("header-key-resaved.ini"));
        again.SaveToFile(resaved);
        QCOMPARE(ReadBytes(resaved), ReadBytes(saved));
    }

    // A writer whose file size limit is below the new file's size: the save raises, and the
    // old file is whole.
    void failedWriter()
    {
        TContainerNet net;
        net.SetRegistrySoftKey(SoftKey);
        MakeDevices(net, 5, QStringLiteral("Stare "));
        net.SaveToFile(QString());
        const QByteArray old = ReadBytes(DefaultFile());
        QProcess writer;
        writer.setProgram(QCoreApplication::applicationFilePath());
        // The child gets the whole environment of this process and so works out the same default
        // file; only the mode is added.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(WriterMode), QStringLiteral("fail"));
        writer.setProcessEnvironment(env);
        // Four times the file of five devices, far less than 3000 devices take, so the limit is
        // hit in the middle of the write.
        const rlim_t limit = rlim_t(old.size()) * 4;
        // Runs in the child before the program starts. Going over the limit would kill the process
        // by SIGXFSZ; ignored, which lasts into the started program, the write fails with an error
        // that the save can report.
        writer.setChildProcessModifier([limit] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit size{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &size);
        });
        writer.start();
        QVERIFY(writer.waitForFinished(60000));
        const QByteArray output = writer.readAllStandardOutput();
        // Tells a save that raised from a process that died: it has to end by itself, and with the
        // code RunWriter uses for an exception.
        QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
        QVERIFY2(writer.exitCode() == 3, output.constData());
        // In Polish, as every error the user sees.
        QVERIFY2(
            output.startsWith(
                "raised: " +
                QStringLiteral(u"Nie można zapisać pliku \"%1\": ").arg(DefaultFile()).toUtf8()),
            output.constData());
        QCOMPARE(ReadBytes(DefaultFile()), old);
        // Looks for names with anything before or after the file's own, hidden ones too, so an
        // unfinished temporary file would be found. Backup folders are not files and do not count.
        const QDir folder(QFileInfo(DefaultFile()).absolutePath());
        // Nothing left beside it either.
        QCOMPARE(folder.entryList({QStringLiteral("*Orvix_net*")}, QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("Orvix_net.ini")});
    }

    // A writer killed while it saves two configurations in turn: the file is one of them.
    void killedWriter()
    {
        // Three tries with waits of 50, 120 and 190 ms, so that the kill falls at different points
        // of a save. The file of one attempt stays in place for the next.
        for (int attempt = 0; attempt < 3; ++attempt) {
            QProcess writer;
            writer.setProgram(QCoreApplication::applicationFilePath());
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QLatin1String(WriterMode), QStringLiteral("loop"));
            writer.setProcessEnvironment(env);
            writer.start();
            // Output means that both configurations have been saved once, so a complete file is
            // there whatever the moment of the kill.
            QVERIFY(writer.waitForReadyRead(60000));
            QTest::qWait(50 + 70 * attempt);
            writer.kill();
            QVERIFY(writer.waitForFinished(10000));
            // kill leaves the process no chance to tidy up, and Qt reports such an end as a crash;
            // any other status would mean that the loop ended by itself.
            QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
            // The count and all 3000 names must belong to one configuration, so a mixture of the
            // two, or a file cut short, fails. Only the first three entries are printed then.
            const QStringList names = DeviceNamesInFile(DefaultFile());
            QVERIFY2(names == ExpectedNames(WriterDevices, QStringLiteral("A ")) ||
                         names == ExpectedNames(WriterDevices, QStringLiteral("B ")),
                     qPrintable(names.mid(0, 3).join(u',')));
        }
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Looked up before the test object is made, so the writer sets up neither a bus nor a
    // temporary folder and runs no tests.
    const QByteArray mode = qgetenv(WriterMode);
    if (!mode.isEmpty())
        return RunWriter(mode);
    tst_ContainerNetFile test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ContainerNetFile.moc"
