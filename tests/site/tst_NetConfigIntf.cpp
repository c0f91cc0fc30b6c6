/*
 * Drives the configuration object over D-Bus and checks its replies against the bytes of the
 * default file, the TContainerNet the object hands to its editor, and the journal of the recording
 * host. initTestCase starts the bus and the server and creates one long-lived object. Before each
 * test or data row, init rewrites the file and calls ShowConfig, which also refreshes FNet. The
 * tests then change the file or the net, call members such as Restore and Save, and compare. An
 * object that a test creates itself must be released there, since other tests wait for a count of
 * one.
 */
#include "NetConfigIntf.h"

#include "CommonNetUnit.h"
#include "Portiva_TLB.h"
#include "bravel/BravelServer.h"
#include "codepage/CodePage1250.h"
#include "com/ComClient.h"
#include "desktop/ApplicationWindow.h"
#include "support/BusClient.h"
#include "support/FifoWatch.h"
#include "support/GdbusRun.h"
#include "support/IniSections.h"
#include "support/NetSnapshot.h"
#include "support/OtherHost.h"
#include "support/OutsideTools.h"
#include "support/PrivateBus.h"
#include "support/RecordingHost.h"
#include "support/ScriptedQuillet.h"
#include "support/SimulatedRelay.h"
#include "vcl/IniFiles.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

// The automation object served on the test's own bus by this process, whose main thread keeps
// its loop running while gdbus (the independent client) runs as a process of its own: the
// members run on that thread, so a blocking wait there would never see them answer. The
// configuration comes from the default file, read on the real device-library and communication
// servers, with two TCP/IP interfaces on simulated relays.

namespace {

const QString Service = QStringLiteral("pl.kolmar.Orvix.Maldren");
const QString Factory = QStringLiteral("/pl/kolmar/Orvix/Maldren");
const QString Intf = QStringLiteral("pl.kolmar.Orvix.Maldren.IGetRefCommIntf");
const QString Portiva = QStringLiteral("pl.kolmar.Orvix.Portiva");
const QString Custom = QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMCustomModbus");
const QString SoftKey = OrvixRegistryKey + QStringLiteral("\\Maldren");
const QString Props = QStringLiteral("org.freedesktop.DBus.Properties");
const QString Clsid = QStringLiteral("{B79E2C91-E342-48BC-863F-0862F689B6AC}");

// Device A: linked to interfaces A and then B, at the site. B: no interface link. C: linked
// to an interface without channel, which the editor adds.
const QString GuidA = QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
const QString GuidB = QStringLiteral("{0E984725-C51C-4BF4-9960-E1C80E27ABA0}");
// The default file does not hold this GUID. It exists in the net only after init's editor has
// added device C, and RestoreTheFile drops it again.
const QString GuidC = QStringLiteral("{3C2D5A10-77E1-4B0B-9A55-6E1D2F0A9B31}");
const QString SiteName = QStringLiteral(u"Rozdzielnia Śródmieście");

// The Text compared by the tests is what gdbus prints, a tuple in GVariant notation: "()" for no
// result, "('',)" for one empty string, "(false,)" for a boolean. An error reply leaves Ok false
// and its message in Text.
TGdbus CallMember(const QString &Path, const QString &Member, const QStringList &Args = {})
{
    return GdbusCall(Service, Path, Intf, Member, Args);
}

// A call of this process's own client, answered while this thread's events are served.
QDBusMessage Served(const QDBusConnection &Bus, const QString &Path, const QString &Interface,
                    const QString &Member, const QVariantList &Args = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, Member);
    call.setArguments(Args);
    // The call's own timeout and the wait below have the same 60 seconds. If the wait gives up
    // first, the caller gets an error message made here, so a missing reply looks like any other
    // error reply.
    QDBusPendingCall pending = Bus.asyncCall(call, 60000);
    if (!QTest::qWaitFor([&pending] { return pending.isFinished(); }, 60000))
        return QDBusMessage::createError(QDBusError::Timeout, QStringLiteral("no reply"));
    return pending.reply();
}

// A file that cannot be opened gives an empty array, the same as an empty file. Tests that care
// about the difference also ask QFileInfo whether the file exists.
QByteArray ReadBytes(const QString &Path)
{
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The bytes go to the file as they are, without any conversion, and replace its former content. A
// short write counts as failure.
bool WriteBytes(const QString &Path, const QByteArray &Bytes)
{
    QFile file(Path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(Bytes) == Bytes.size();
}

// Backups are named after the file's modification time, so the tests set that time instead of
// waiting for a minute to pass. The file has to be open for setFileTime; ReadWrite keeps its
// content, where WriteOnly would truncate it.
bool SetModified(const QString &Path, const QDateTime &Time)
{
    QFile file(Path);
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(Time, QFileDevice::FileModificationTime);
}

// Builds the whole entry that Boxes() gives for a failed read: the text, the title and a number,
// separated by bars. Only the reason varies. For the reason Brak sekcji "Device2", the second line
// of the text becomes - Brak sekcji "Device2"; with the dash before it and the semicolon after it.
QString ReadBox(const QString &Error)
{
    return QStringLiteral(u"Wystąpił błąd odczytu ustawień konfiguracji:\n- %1;\nSpróbuj ponownie "
                          u"uruchomić program lub zaimportować konfigurację "
                          u"archiwalną|Ustawienia komunikacji|16")
        .arg(Error);
}

} // namespace

class tst_NetConfigIntf : public QObject {
    Q_OBJECT

private:
    TPrivateBus FBus;
    // QDBusConnection has no default constructor, so this starts as an unconnected one with an
    // empty name. initTestCase assigns the real connection once the bus runs.
    QDBusConnection FClient{QString()};
    // Both relays live as long as the test object, and WriteDefaultFile asks each for its port, so
    // the addresses in the file lead to them in every test.
    TSimulatedRelay FRelayA{TRelayFraming::MBAP};
    TSimulatedRelay FRelayB{TRelayFraming::MBAP};
    TRecordingHost FHost;
    // Set from initTestCase until cleanupTestCase. Boxes() and init use it without a check, so
    // they may run only in between.
    std::unique_ptr<TScriptedQuillet> FBoxes;
    // The object this test's client holds, its configuration as the editor last saw it, and
    // the configuration's default file.
    QString FPath;
    // Borrowed from the object behind FPath, not owned. It is null until the first ShowConfig, and
    // each editor function here that receives the net sets it again.
    TContainerNet *FNet = nullptr;
    QString FFile;

    // A new object of this test's client, its registry key set.
    QString Create(const QString &CoClass = QStringLiteral("GetRefCommIntf"))
    {
        const QDBusMessage reply =
            Served(FClient, Factory, QStringLiteral("pl.kolmar.Orvix.ClassFactory"),
                   QStringLiteral("CreateInstance"), {CoClass});
        // An error reply has no object path as its first argument, so the cast gives an empty path
        // and Create returns an empty string. It does not fail the test itself; the caller has to
        // check.
        const QString path = qdbus_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
        // Properties.Set takes the value as a variant, hence the QDBusVariant around the string.
        // The key must be set before the object reads or saves, because the default file is found
        // through it.
        if (!path.isEmpty())
            Served(FClient, path, Props, QStringLiteral("Set"),
                   {Intf, QStringLiteral("RegistrySoftKey"),
                    QVariant::fromValue(QDBusVariant(SoftKey))});
        return path;
    }
    // Gives back the reference that CreateInstance gave this client. The tests then wait until
    // ObjectCount is 1 again, which is the object behind FPath alone.
    void Release(const QString &Path)
    {
        Served(FClient, Path, QStringLiteral("pl.kolmar.Orvix.IUnknown"),
               QStringLiteral("Release"));
    }
    // Only for an interface that has a channel. The one that init adds has none, so it has no path
    // to give.
    QString ChannelPath(int Interface) const
    {
        return FNet->Interface(Interface)->Channel()->ObjectPath();
    }
    // The default file: interfaces A and B on the two relays, devices A and B, the site.
    void WriteDefaultFile()
    {
        // Each list alternates keys and values. The DI pairs link devices to interfaces: pair 0
        // joins device 0 to interface 0, pair 1 joins device 0 to interface 1. The DS pair joins
        // device 0 to site 0. Device 1 therefore has neither an interface nor a site. A QVERIFY
        // that fails in a helper returns from the helper only; the calling test goes on, already
        // marked as failed.
        QVERIFY(WriteIniSections(
            FFile, {{"Interface0",
                     {"TypeI", "2", "Name", "Sieć A", "Address", "127.0.0.1", "Port",
                      QString::number(FRelayA.Port())}},
                    {"Interface1",
                     {"TypeI", "2", "Name", "Sieć B", "Address", "127.0.0.1", "Port",
                      QString::number(FRelayB.Port())}},
                    {"Device0",
                     {"GUID", GuidA, "Name", "Zabezpieczenie pola", "DeviceCode", "1",
                      "ModbusAddress", "1"}},
                    {"Device1", {"GUID", GuidB, "Name", "Sterownik", "DeviceCode", "80"}},
                    {"Site0", {"Name", SiteName}},
                    {"NetConfiguration",
                     {"CountInterface", "2", "CountDevice",       "2", "CountSite",         "1",
                      "DICountConcat",  "2", "DIDeviceIndex0",    "0", "DIInterfaceIndex0", "0",
                      "DIDeviceIndex1", "0", "DIInterfaceIndex1", "1", "DSCountConcat",     "1",
                      "DSDeviceIndex0", "0", "DSSiteIndex0",      "0"}}}));
    }
    // Gives the boxes shown since init cleared the calls, so they add up over a test. A size still
    // at 1 after a second Restore means that the second one showed nothing.
    QStringList Boxes() const { return FBoxes->MessageBoxes(); }
    // The backups lie in a folder beside the default file. init removes it, so a test that finds
    // it absent knows that no save in that test got as far as keeping a backup.
    QString BackupFolder() const
    {
        return QFileInfo(FFile).absolutePath() + QStringLiteral("/@@Orvix_net.ini");
    }
    // Changes the default file as WriteDefaultFile left it: each change a section, a key and a
    // value, or no value to delete the key.
    void ChangeDefaultFile(const QStringList &Changes)
    {
        TMemIniFile ini(FFile);
        for (const QString &change : Changes) {
            // Empty parts are kept by split, and this decides the case. "Site0|Name" has two parts
            // and deletes the key; "Interface1|Device|" has three, the last one empty, and writes
            // the key with an empty value. A value that itself holds a bar would be cut at it.
            const QStringList parts = change.split(u'|');
            if (parts.size() == 2)
                ini.DeleteKey(parts[0], parts[1]);
            else
                ini.WriteString(parts[0], parts[1], parts[2]);
        }
        // The changes above are made in memory; this one call writes them, so the file never holds
        // only some of them.
        ini.UpdateFile();
    }
    void ExpectSaveRefused(const QString &Path, const QString &Why)
    {
        // gdbus puts its own words before the message, so the test looks for the code, the reason
        // and the closing words as one run inside the text.
        const TGdbus refused = CallMember(Path, "Save");
        QVERIFY(!refused.Ok);
        QVERIFY2(refused.Text.contains(QStringLiteral("0x8000FFFF: ") + Why +
                                       QStringLiteral(u"; zapis pominięty")),
                 qPrintable(refused.Text));
    }
    // The program's object reads the default file again, without the editor's additions
    // (device C and an interface without channel, which no save would write).
    void RestoreTheFile()
    {
        QVERIFY(CallMember(FPath, "Restore").Ok);
        QCOMPARE(Boxes(), QStringList());
        // Devices A and B are left and C is gone. FNet is used here without a new ShowConfig,
        // because Restore refills the same net. Pointers to its devices or interfaces taken
        // earlier should not be kept across the call.
        QCOMPARE(FNet->DeviceCount(), 2);
    }
    // The program's object holds the default file's configuration as written.
    void ExpectConfigurationOfTheFile()
    {
        // These two answers cover both kinds of link: the site name needs the DS pair of device A,
        // and Get needs its DI pair.
        QCOMPARE(CallMember(FPath, "GetSiteName", {GuidA}).Text,
                 QStringLiteral("('%1',)").arg(SiteName));
        QVERIFY(CallMember(FPath, "Get", {GuidA}).Ok);
    }

private slots:
    void initTestCase()
    {
        // Fixes the default locale, so that the results do not depend on the settings of the
        // machine that runs the tests.
        QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland));
        QVERIFY2(FBus.StartWithPortiva(), qPrintable(FBus.Error));
        RegisterBravelServer();
        // The devices by their GUIDs, and only what the automation members drive.
        FHost.DeviceLabel = [](const TContainerDevice &Device) { return Device.GUID(); };
        // Many tests compare the whole journal, not only single entries. Another name in this list
        // would add entries there and break those comparisons.
        FHost.Kept = {"List", "FillTree", "CloseList", "OfflineChanged", "RunEditor"};
        // The host is set before the first object is created. inProcess checks that the net of a
        // new object refers to this same host.
        SetNetConfigHost(&FHost);
        RegisterGetRefCommIntf();
        QString error;
        // The server and the test's client have separate connections, so calls between them cross
        // the bus although both ends are in this process.
        QVERIFY2(ComServer().Start(FBus.Connect(QStringLiteral("maldren")), &error),
                 qPrintable(error));
        FClient = FBus.Connect(QStringLiteral("client"));
        // The two relays hold different values, so the value read tells which of them answered.
        // endToEnd expects the one of relay A.
        FRelayA.SetObject(1, QByteArray::fromHex("1234"));
        FRelayB.SetObject(1, QByteArray::fromHex("5678"));
        FBoxes = std::make_unique<TScriptedQuillet>();
        FPath = Create();
        QVERIFY(!FPath.isEmpty());
        {
            // A net of its own, used only to ask for the name. With the same key as the objects
            // made by Create it gives the file that they will read, and it is gone before any test
            // runs.
            TContainerNet net;
            net.SetRegistrySoftKey(SoftKey);
            FFile = net.DefaultFileName();
        }
        // init writes the file directly, before any save of the program, so its folder has to
        // exist already.
        QVERIFY(QDir().mkpath(QFileInfo(FFile).absolutePath()));
    }

    // Every test starts from the default file, read again by the editor, which adds device C
    // on an interface without channel; the device list is then shown.
    void init()
    {
        FBoxes->Calls.clear();
        // Backups left by an earlier test would spoil the exact lists and the checks that the
        // folder is absent.
        QDir(BackupFolder()).removeRecursively();
        WriteDefaultFile();
        FHost.OnEditor = [this](TContainerNet &Net) {
            FNet = &Net;
            // The index -1 makes an interface without a channel. Linking device C to it gives the
            // case where Get finds an interface but has no object to return.
            TContainerInterface *none = Net.AddInterface(-1);
            TContainerDevice *c = Net.AddDevice(80);
            c->SetGUID(GuidC);
            Net.AddInterfaceLink(c, none);
        };
        // ShowConfig reads the file before the editor function runs, so the additions come on top
        // of the two devices just written, whatever the test before left in the net.
        QCOMPARE(CallMember(FPath, QStringLiteral("ShowConfig")).Text, QStringLiteral("()"));
        // Taken out at once, so that a later ShowConfig in a test does not add device C a second
        // time.
        FHost.OnEditor = nullptr;
        QVERIFY(FNet);
        QCOMPARE(FNet->DeviceCount(), 3);
        // Cleared last, because the ShowConfig above leaves entries of its own in the journal.
        FHost.Journal.clear();
    }

    void cleanupTestCase()
    {
        Release(FPath);
        // The server is stopped only when no object is left. This also catches a test that made an
        // object and did not release it.
        QTRY_COMPARE(ComServer().ObjectCount(), 0);
        ComServer().Stop();
        // FHost is a member of this test, so the program must let go of it before the test object
        // is destroyed.
        SetNetConfigHost(nullptr);
        FBoxes.reset();
    }

    void typeLibrary()
    {
        // An outside parser reads the identities from the file itself.
        QVERIFY_OUTSIDE_TOOLS({QStringLiteral("xmllint")});
        const QString file = QStringLiteral(ORVIX_SOURCE_DIR "/site/Maldren.xml");
        // Evaluates one XPath expression in a process of its own. Its output ends with a line
        // break, which trimmed() removes. A failed run gives a marker that equals none of the
        // expected texts, so it fails the comparison instead of passing as an empty result.
        const auto xpath = [&file](const QString &Path) {
            QProcess lint;
            lint.start(QStringLiteral("xmllint"),
                       {QStringLiteral("--nonet"), QStringLiteral("--xpath"), Path, file});
            lint.waitForFinished(60000);
            return lint.exitCode() == 0 ? QString::fromUtf8(lint.readAllStandardOutput()).trimmed()
                                        : QStringLiteral("<xmllint failed>");
        };
        // The first place takes the interface's name, the second the end of the annotation's name.
        // With the factory and "LIBID" it asks for the annotation pl.kolmar.Orvix.LIBID of the
        // class factory.
        const QString note = QStringLiteral("string(//interface[@name='%1']/annotation[@name='"
                                            "pl.kolmar.Orvix.%2']/@value)");
        const QString factory = QStringLiteral("pl.kolmar.Orvix.ClassFactory");
        QCOMPARE(xpath(note.arg(factory, "LIBID")),
                 QStringLiteral("{835B24A7-DD4A-4622-82FF-3A967165CC00}"));
        QCOMPARE(xpath(note.arg(factory, "CoClass.GetRefCommIntf.CLSID")), Clsid);
        QCOMPARE(xpath(note.arg(factory, "CoClass.GetRefCommIntf.ThreadingModel")),
                 QStringLiteral("Single"));
        QCOMPARE(xpath(note.arg(Intf, "IID")),
                 QStringLiteral("{A81A3EC2-9276-4DD8-B43B-13EEEAB098DB}"));
        // Counts the direct children of the interface that carry a DispId annotation. A member
        // added to or removed from the type library changes this number, and the 17 below has to
        // follow.
        QCOMPARE(xpath(QStringLiteral("count(//interface[@name='%1']/*[annotation[@name='pl."
                                      "kolmar.Orvix.DispId']])")
                           .arg(Intf)),
                 QStringLiteral("17"));

        // The program carries the same file, and every member of it has its binding.
        QFile source(file);
        QVERIFY(source.open(QIODevice::ReadOnly));
        // Compared byte for byte, so a program built from an older copy of the file fails here,
        // even where the identities are the same.
        QCOMPARE(MaldrenTypeLibrary(), source.readAll());
        const TComTypeLibrary &library = ComServer().TypeLibrary();
        QCOMPARE(library.FindCoClass(QStringLiteral("Maldren.GetRefCommIntf"))->CLSID, Clsid);
        // An empty list means that each member described for the class can be reached on the
        // object given. A failure names the members that cannot.
        QCOMPARE(ComServer().MissingBindings(QStringLiteral("GetRefCommIntf"), TGetRefCommIntf()),
                 QStringList());
    }

    void introspection()
    {
        const TGdbus factory = Gdbus(
            {"introspect", "--xml", "--session", "--dest", Service, "--object-path", Factory});
        QVERIFY2(factory.Ok, qPrintable(factory.Text));
        // The descriptions seen by an outside client must carry the identities and help texts as
        // well, not only the names of the members.
        for (const QString &part :
             {QStringLiteral("{835B24A7-DD4A-4622-82FF-3A967165CC00}"), Clsid,
              QStringLiteral("Net Library"), QStringLiteral("COMNetConfig Object")})
            QVERIFY2(factory.Text.contains(part), qPrintable(part));
        const TGdbus object =
            Gdbus({"introspect", "--xml", "--session", "--dest", Service, "--object-path", FPath});
        QVERIFY2(object.Ok, qPrintable(object.Text));
        // The quotes around 217 belong to the text searched for, so a longer number that contains
        // these digits does not match.
        for (const QString &part :
             {Intf, QStringLiteral("pl.kolmar.Orvix.IUnknown"),
              QStringLiteral("{A81A3EC2-9276-4DD8-B43B-13EEEAB098DB}"),
              QStringLiteral("Dispatch interface for COMNetConfig Object"),
              QStringLiteral("pl.kolmar.Orvix.DispId"), QStringLiteral("\"217\"")})
            QVERIFY2(object.Text.contains(part), qPrintable(part));
    }

    void creation_data()
    {
        QTest::addColumn<QString>("coclass");
        // The rows name one class in three ways: by its bare name, by its CLSID and by library and
        // class together. The rows in other letters show that case does not matter for the latter
        // two.
        QTest::newRow("class name") << "GetRefCommIntf";
        QTest::newRow("CLSID in small letters") << Clsid.toLower();
        QTest::newRow("program identifier") << "Maldren.GetRefCommIntf";
        QTest::newRow("program identifier in other letters") << "maldren.GETREFCOMMINTF";
    }
    void creation()
    {
        QFETCH(QString, coclass);
        const TGdbus made =
            Gdbus({"call", "--session", "--dest", Service, "--object-path", Factory, "--method",
                   "pl.kolmar.Orvix.ClassFactory.CreateInstance", coclass});
        QVERIFY2(made.Ok, qPrintable(made.Text));
        // Only the start of the path is checked; what follows the underscore belongs to the single
        // object.
        QVERIFY2(made.Text.contains(Factory + QStringLiteral("/GetRefCommIntf_")),
                 qPrintable(made.Text));
        // gdbus has left and its object with it; one of this client's own has an empty
        // configuration and no device list.
        const QString path = Create(coclass);
        // A factory that handed out the object already there would show its configuration to a
        // second client, so the path must be a new one.
        QVERIFY(!path.isEmpty() && path != FPath);
        QCOMPARE(CallMember(path, "GetSiteName", {GuidA}).Text, QStringLiteral("('',)"));
        QVERIFY(!CallMember(path, "Get", {GuidA}).Ok);
        QCOMPARE(CallMember(path, "GetFreeBounds").Text, QStringLiteral("(-1, -1, 0, 0)"));
        // The object of the program is not touched by it.
        QCOMPARE(CallMember(FPath, "GetSiteName", {GuidA}).Text,
                 QStringLiteral("('%1',)").arg(SiteName));
        Release(path);
        // Counts down to the object behind FPath. Two others have to go: the one released here,
        // and the one gdbus made, which nobody released and which goes with the client's
        // connection.
        QTRY_COMPARE(ComServer().ObjectCount(), 1);
    }

    void inProcess()
    {
        // The class registry's road: each object is new, owns its configuration and raises
        // what the bus turns into an error reply.
        const std::shared_ptr<IGetRefCommIntf> a = CoGetRefCommIntf::Create();
        const std::shared_ptr<IGetRefCommIntf> b = CoGetRefCommIntf::Create();
        QVERIFY(a && b && a != b);
        // The net is no part of the interface, so the test casts to the implementing class to
        // reach it.
        const auto *object = dynamic_cast<TGetRefCommIntf *>(a.get());
        QVERIFY(object && object->Net());
        // The net refers back to its object through a weak pointer, which must lock to this very
        // object. A shared pointer there would form a cycle and keep both alive.
        QVERIFY(object->Net()->Owner().lock() == a);
        QCOMPARE(object->Net()->Host(), &FHost);
        QCOMPARE(object->Net()->DeviceCount(), 0);
        // The three calls fail for different reasons: the device is unknown, no configuration was
        // read, and the powers are negative.
        QVERIFY_THROWS_EXCEPTION(Exception, a->Get(GuidA));
        QVERIFY_THROWS_EXCEPTION(Exception, a->Save());
        QVERIFY_THROWS_EXCEPTION(Exception, a->SetUser(QString(), QString(), -1));
        // Each start value differs from the one expected, so the comparison also proves that all
        // four are written when no list is shown.
        int left = 0, top = 0, width = 1, height = 1;
        a->GetFreeBounds(left, top, width, height);
        QCOMPARE(QList<int>({left, top, width, height}), QList<int>({-1, -1, 0, 0}));
        // The key comes before Restore, since it leads to the file to read.
        a->Set_RegistrySoftKey(SoftKey);
        a->Restore();
        QCOMPARE(a->GetSiteName(GuidA.toLower()), SiteName);
        QVERIFY(std::dynamic_pointer_cast<IDCOMCustomModbus>(a->Get(GuidA)));
        // The other object is asked after the first one has read the file. An empty answer shows
        // that the two share no configuration.
        QCOMPARE(b->GetSiteName(GuidA), QString());
    }

    void members_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("ok");
        // %A and %B: the paths of the channels of interfaces A and B.
        QTest::addColumn<QString>("result");
        // Device A is linked to two interfaces; the channel of the first link is the one returned.
        QTest::newRow("Get: first interface")
            << "Get" << QStringList{GuidA} << true << "('', objectpath '%A')";
        QTest::newRow("Get: unknown device")
            << "Get" << QStringList{"{00000000-0000-0000-0000-000000000000}"} << false
            << "pl.kolmar.Orvix.Error: 0x8000FFFF: ";
        QTest::newRow("Get: device without link")
            << "Get" << QStringList{GuidB} << false << "pl.kolmar.Orvix.Error: 0x8000FFFF: ";
        // A D-Bus object path cannot be empty, so the path "/" stands for no object. An interface
        // without a channel is therefore a successful answer, unlike a device without a link.
        QTest::newRow("Get: interface without channel")
            << "Get" << QStringList{GuidC} << true << "('', objectpath '/')";
        QTest::newRow("GetSiteName: small letters")
            << "GetSiteName" << QStringList{GuidA.toLower()} << true
            << QStringLiteral("('%1',)").arg(SiteName);
        // GetSiteName does not tell a device without a site from an unknown device: both give an
        // empty text and no error. Get reports an error for an unknown device.
        QTest::newRow("GetSiteName: no site")
            << "GetSiteName" << QStringList{GuidB} << true << "('',)";
        QTest::newRow("GetSiteName: unknown device")
            << "GetSiteName" << QStringList{"x"} << true << "('',)";
        QTest::newRow("GetParentOffline: small letters")
            << "GetParentOffline" << QStringList{GuidA.toLower()} << true << "(false,)";
        QTest::newRow("GetParentOffline: unknown device")
            << "GetParentOffline" << QStringList{"x"} << true << "(false,)";
        // An unknown GUID is accepted without an error, and the checks in members() see to it that
        // no notice goes out for it.
        QTest::newRow("ConfigChanged: unknown device")
            << "ConfigChanged" << QStringList{"x"} << true << "()";
        QTest::newRow("SetParentOffline: unknown device")
            << "SetParentOffline" << QStringList{"x", "true"} << true << "()";
        QTest::newRow("SetUser: negative powers")
            << "SetUser" << QStringList{"jan", "tajne", "int32 -1"} << false
            << "pl.kolmar.Orvix.Error: 0x8000FFFF: ";
        QTest::newRow("Login") << "Login" << QStringList{} << true << "()";
    }
    void members()
    {
        QFETCH(QString, member);
        QFETCH(QStringList, args);
        QFETCH(bool, ok);
        QFETCH(QString, result);
        // The channel's path is known only while the test runs, so the table holds a placeholder
        // that is replaced here.
        result.replace(QStringLiteral("%A"), ChannelPath(0));
        const TGdbus reply = CallMember(FPath, member, args);
        QCOMPARE(reply.Ok, ok);
        // A successful reply is compared whole. For an error only the name and the code are given
        // in the table, and they are looked for inside the text.
        if (ok)
            QCOMPARE(reply.Text, result);
        else
            QVERIFY2(reply.Text.contains(result), qPrintable(reply.Text));
        // Nothing changed: no notice to the list, and the user is as it was.
        QCOMPARE(FHost.Journal.filter(QStringLiteral("OfflineChanged")), QStringList());
        // The powers are 4 and the name is empty as long as no SetUser has succeeded on this
        // object. user() sets other values on the same object and init does not call SetUser, so a
        // new test that relies on these values has to stand before it.
        QCOMPARE(FNet->UserPowers(), 4);
        QCOMPARE(FNet->UserName(), QString());
    }

    void getFollowsInterfaceOrder()
    {
        QCOMPARE(CallMember(FPath, "Get", {GuidA}).Text,
                 QStringLiteral("('', objectpath '%1')").arg(ChannelPath(0)));
        // The arguments are places in the list of links, not interfaces. The second link of device
        // A moves before the first, so Get must now answer with the channel of interface B, whose
        // own index stays 1.
        FNet->MoveInterfaceLink(1, 0);
        QCOMPARE(CallMember(FPath, "Get", {GuidA}).Text,
                 QStringLiteral("('', objectpath '%1')").arg(ChannelPath(1)));
    }

    void getOnAnotherHost()
    {
        // A channel on another host is named by that host and its path on that host's bus,
        // which the client reaches itself.
        TOtherHost host(QDir::homePath() + QStringLiteral("/host"),
                        QStringLiteral(ORVIX_BINARY_DIR "/bin/portiva"));
        QVERIFY2(host.Start(), qPrintable(host.Error));
        // Copied, so that the function below holds the text itself and no reference into the host.
        const QString address = host.Bus.Address;
        // Replaces the way a host name becomes a bus address, for the whole process. Whatever the
        // name, the new function starts a bridge process that leads to the other host's bus. The
        // former function is returned and has to be put back.
        const TComRemoteAddress road = SetComRemoteAddress([address](const QString &) {
            return ComExecAddress(
                {QStringLiteral("systemd-stdio-bridge"), QStringLiteral("--bus-path=") + address});
        });
        // Declared after the host, so it runs before the host is destroyed, also when a check
        // fails half-way.
        const auto restore = qScopeGuard([&] {
            // The remote channel goes before the host does.
            CallMember(FPath, "Restore");
            SetComRemoteAddress(road);
        });
        FHost.OnEditor = [this](TContainerNet &Net) {
            FNet = &Net;
            // ShowConfig has read the file again by now, and device B has no link there. The
            // remote interface is thus its first link, the one that Get uses.
            TContainerInterface *remote = Net.AddInterface(-1);
            remote->CreateChannel(2, QStringLiteral("stacja-7"));
            Net.AddInterfaceLink(Net.Device(Net.IndexOfDeviceGUID(GuidB)), remote);
        };
        QVERIFY(CallMember(FPath, "ShowConfig").Ok);
        FHost.OnEditor = nullptr;
        const TGdbus got = CallMember(FPath, "Get", {GuidB});
        const QString prefix = QStringLiteral("('stacja-7', objectpath '");
        QVERIFY2(got.Ok && got.Text.startsWith(prefix), qPrintable(got.Text));
        // The prefix ends just before the path, and the closing quote and bracket after it are the
        // two characters cut off.
        const QString channel = got.Text.mid(prefix.size()).chopped(2);
        QDBusConnection there = host.Bus.Connect(QStringLiteral("there"));
        // A blocking call is possible here: the service answering it belongs to the other host's
        // bus and does not need this thread.
        const QDBusMessage reply = there.call(QDBusMessage::createMethodCall(
            Portiva, channel, QStringLiteral("org.freedesktop.DBus.Introspectable"),
            QStringLiteral("Introspect")));
        QVERIFY2(reply.arguments().value(0).toString().contains(Custom),
                 qPrintable(reply.errorMessage()));
    }

    void offlineFlag()
    {
        // Kept to show at the end that the flag lives in the configuration only and that setting
        // it does not write the file.
        const QByteArray file = ReadBytes(FFile);
        QVERIFY(CallMember(FPath, "SetParentOffline", {GuidA.toLower(), "true"}).Ok);
        QCOMPARE(CallMember(FPath, "GetParentOffline", {GuidA}).Text, QStringLiteral("(true,)"));
        QVERIFY(CallMember(FPath, "SetParentOffline", {GuidA, "true"}).Ok);
        // Two calls but one notice: the second set the value that was already there. The notice
        // names the device by its own GUID, although the first call used small letters.
        QCOMPARE(FHost.Journal, QStringList{QStringLiteral("OfflineChanged ") + GuidA});
        QCOMPARE(ReadBytes(FFile), file);
    }

    void user()
    {
        // Name and password are valid here and only the powers are not. The call has to be refused
        // as a whole, before anything is set.
        QVERIFY(!CallMember(FPath, "SetUser", {"jan", "tajne", "int32 -1"}).Ok);
        QCOMPARE(FHost.Journal, QStringList());
        QCOMPARE(FNet->UserPowers(), 4);
        QVERIFY(CallMember(FPath, "SetUser", {"jan", "tajne", "2"}).Ok);
        QCOMPARE(FNet->UserName(), QStringLiteral("jan"));
        QCOMPARE(FNet->UserPassword(), QStringLiteral("tajne"));
        QCOMPARE(FNet->UserPowers(), 2);
        // One entry for two calls, so the refused one did not refresh the list. "null" is recorded
        // where no single device is meant.
        QCOMPARE(FHost.Journal, QStringList{"FillTree null"});
    }

    void writeOnlyProperties_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("value");
        // Backslashes escape in gdbus's value text.
        QTest::newRow("RegistrySoftKey") << "RegistrySoftKey"
                                         << "<'" + QString(SoftKey).replace("\\", "\\\\") + "'>";
        // The angle brackets mark a variant in the text form that gdbus reads, which is the type
        // Properties.Set takes.
        QTest::newRow("AppHandle") << "AppHandle"
                                   << "<int32 77>";
        QTest::newRow("AppTitle") << "AppTitle"
                                  << "<'Orvix: zarządca'>";
    }
    void writeOnlyProperties()
    {
        QFETCH(QString, property);
        QFETCH(QString, value);
        // The full name of Properties.Set is passed as the member, since the call goes to the
        // properties interface and not to the object's own.
        QVERIFY(CallMember(FPath, Props + ".Set", {Intf, property, value}).Ok);
        const TGdbus read = CallMember(FPath, Props + ".Get", {Intf, property});
        QVERIFY(!read.Ok);
        QVERIFY2(read.Text.contains(QStringLiteral("AccessDenied")), qPrintable(read.Text));
        // The bus refuses to read these properties, so their effect is looked up inside the
        // process. The handle and the title belong to the application, the key to the net. The key
        // is set to the value it already had, so the later tests keep their file.
        if (property == QLatin1String("AppHandle"))
            QCOMPARE(ApplicationHandle(), HWND(77));
        else if (property == QLatin1String("AppTitle"))
            QCOMPARE(ApplicationTitle(), QStringLiteral(u"Orvix: zarządca"));
        else
            QCOMPARE(FNet->RegistrySoftKey(), SoftKey);
    }

    void saveOfANewObject()
    {
        const QString path = Create();
        const QByteArray file = ReadBytes(FFile);
        // The object has read nothing yet. A save would replace the file with an empty
        // configuration, so it is refused until Restore has succeeded.
        ExpectSaveRefused(path, QStringLiteral(u"Konfiguracja nie została wczytana"));
        QCOMPARE(ReadBytes(FFile), file);
        QVERIFY(CallMember(path, "Restore").Ok);
        QCOMPARE(CallMember(path, "GetSiteName", {GuidA}).Text,
                 QStringLiteral("('%1',)").arg(SiteName));
        const TGdbus saved = CallMember(path, "Save");
        QVERIFY2(saved.Ok, qPrintable(saved.Text));
        // Read from the file itself, to show that the save wrote the configuration and did not
        // merely answer without an error.
        const TMemIniFile ini(FFile);
        QCOMPARE(ini.ReadString("Device0", "GUID", QString()), GuidA);
        QCOMPARE(ini.ReadString("Site0", "Name", QString()), SiteName);
        Release(path);
        QTRY_COMPARE(ComServer().ObjectCount(), 1);
    }

    void configChanged()
    {
        // Holds the sections in memory, so it still gives the old content after the program has
        // written the file.
        const TMemIniFile before(FFile);
        FNet->Device(0)->SetName(QStringLiteral("Pole 7"));
        // A second change that must not reach the file: ConfigChanged names the device, and the
        // site's new name stays in memory until a full save.
        FNet->Site(0)->SetName(QStringLiteral("Nie zapisana"));
        QVERIFY(CallMember(FPath, "ConfigChanged", {GuidA.toLower()}).Ok);
        QCOMPARE(FHost.Journal, QStringList{QStringLiteral("FillTree ") + GuidA});
        const TMemIniFile after(FFile);
        QStringList sections;
        before.ReadSections(sections);
        for (const QString &section : sections) {
            QStringList was;
            QStringList now;
            before.ReadSectionValues(section, was);
            after.ReadSectionValues(section, now);
            // The device's section is written whole from the item.
            if (section != QLatin1String("Device0"))
                QCOMPARE(now, was);
        }
        QCOMPARE(after.ReadString("Device0", "Name", QString()), QStringLiteral("Pole 7"));
        QCOMPARE(after.ReadString("Device0", "GUID", QString()), GuidA);
        QCOMPARE(after.ReadString("Site0", "Name", QString()), SiteName);
    }

    void restoreOfADamagedFile()
    {
        const QString path = Create();
        {
            TMemIniFile ini(FFile);
            // The file has sections Device0 and Device1 only, so the reader misses Device2 when it
            // comes to the third device.
            ini.WriteInteger("NetConfiguration", "CountDevice", 3);
            ini.UpdateFile();
        }
        // Restore answers without an error although the read failed; the failure reaches the user
        // through the box alone. A client cannot tell from the reply that the configuration is
        // empty.
        const TGdbus restored = CallMember(path, "Restore");
        QVERIFY2(restored.Ok, qPrintable(restored.Text));
        QCOMPARE(Boxes(), QStringList{QStringLiteral(
                              u"Wystąpił błąd odczytu ustawień konfiguracji:\n- Brak sekcji "
                              u"\"Device2\";\nSpróbuj ponownie uruchomić program lub zaimportować "
                              u"konfigurację archiwalną|Ustawienia komunikacji|16")});
        // The two devices that were read before the missing one are dropped again, so no half-read
        // configuration remains.
        QVERIFY(!CallMember(path, "Get", {GuidA}).Ok);
        QCOMPARE(CallMember(path, "GetSiteName", {GuidA}).Text, QStringLiteral("('',)"));
        Release(path);
        QTRY_COMPARE(ComServer().ObjectCount(), 1);
    }

    // A read that failed emptied the configuration: Save writes nothing, however often, until
    // the file reads again.
    void saveAfterAFailedRead_data()
    {
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QString>("error");
        const QString reference = QStringLiteral(u"Błędne odwołanie do %1 w konfiguracji połączeń");
        QTest::newRow("more devices counted than present")
            << QStringList{"NetConfiguration|CountDevice|3"} << "Brak sekcji \"Device2\"";
        QTest::newRow("negative link index") << QStringList{"NetConfiguration|DIDeviceIndex1|-1"}
                                             << reference.arg(u"urządzenia (DIDeviceIndex 1)");
        // 4294967296 is 2 to the power of 32. Cut to 32 bits it would become 0, a valid index, and
        // the link would silently lead to interface 0. The reader has to refuse the number as it
        // stands in the file.
        QTest::newRow("overflowing link index")
            << QStringList{"NetConfiguration|DIInterfaceIndex0|4294967296"}
            << reference.arg("interfejsu (DIInterfaceIndex 0)");
        // The file holds one site, so 0 is the only valid index and 1 is the first one beyond the
        // end.
        QTest::newRow("link to an absent site") << QStringList{"NetConfiguration|DSSiteIndex0|1"}
                                                << reference.arg("lokalizacji (DSSiteIndex 0)");
        // Two parts only, so ChangeDefaultFile deletes the key. A missing index is an error and
        // does not count as 0.
        QTest::newRow("missing link key") << QStringList{"NetConfiguration|DSDeviceIndex0"}
                                          << reference.arg(u"urządzenia (DSDeviceIndex 0)");
    }
    void saveAfterAFailedRead()
    {
        QFETCH(QStringList, changes);
        QFETCH(QString, error);
        ChangeDefaultFile(changes);
        const QByteArray damaged = ReadBytes(FFile);
        QVERIFY(CallMember(FPath, "Restore").Ok);
        QCOMPARE(Boxes(), QStringList{ReadBox(error)});
        QCOMPARE(CallMember(FPath, "GetSiteName", {GuidA}).Text, QStringLiteral("('',)"));
        // Two saves within one minute, as a client that saves on a timer makes them.
        for (int i = 0; i < 2; ++i)
            ExpectSaveRefused(FPath, QStringLiteral(u"Odczyt konfiguracji nie powiódł się"));
        QCOMPARE(ReadBytes(FFile), damaged);
        // The refusal comes before the backup step, which would otherwise have made the folder.
        QVERIFY(!QFileInfo::exists(BackupFolder()));
        // Mended, the file reads and saves again.
        WriteDefaultFile();
        QVERIFY(CallMember(FPath, "Restore").Ok);
        // Still the one box of the failed read; the good read after it added none.
        QCOMPARE(Boxes().size(), 1);
        ExpectConfigurationOfTheFile();
        QVERIFY(CallMember(FPath, "Save").Ok);
        QCOMPARE(TMemIniFile(FFile).ReadString("Device0", "GUID", QString()), GuidA);
    }

    // The editor's reload fails as well; once the user changed the configuration there, it is
    // theirs to save.
    void saveAfterTheUserChangedIt()
    {
        // Two sites counted and one present: the read fails at Site1, after the devices have been
        // read.
        ChangeDefaultFile({"NetConfiguration|CountSite|2"});
        FHost.OnEditor = [this](TContainerNet &Net) {
            FNet = &Net;
            // No devices although the file holds two: the failed read left the net empty before
            // the editor ran.
            QCOMPARE(Net.DeviceCount(), 0);
            TContainerDevice *device = Net.AddDevice(80);
            device->SetName(QStringLiteral("Nowe pole"));
            // Marks the change as the user's. This sets the case apart from saveAfterAFailedRead,
            // where the same emptied configuration must not be saved.
            Net.NoteUserChange();
        };
        QVERIFY(CallMember(FPath, "ShowConfig").Ok);
        FHost.OnEditor = nullptr;
        QCOMPARE(Boxes(), QStringList{ReadBox(QStringLiteral("Brak sekcji \"Site1\""))});
        const TGdbus saved = CallMember(FPath, "Save");
        QVERIFY2(saved.Ok, qPrintable(saved.Text));
        // The new device takes section Device0, where the file had device A: the save wrote the
        // user's configuration and not the file's.
        QCOMPARE(TMemIniFile(FFile).ReadString("Device0", "Name", QString()),
                 QStringLiteral("Nowe pole"));
    }

    // Saves within one minute keep a backup of every content the file had: a second one of
    // the same stamp gets a number.
    void backupsOfOneMinute()
    {
        RestoreTheFile();
        const QByteArray original = ReadBytes(FFile);
        // The stamp in a backup's name goes down to the minute, so 23:59:05 gives 202612162359 and
        // the times set below fall under the same stamp.
        const QDateTime minute(QDate(2026, 12, 16), QTime(23, 59, 5));
        QVERIFY(SetModified(FFile, minute));
        QVERIFY(CallMember(FPath, "Save").Ok);
        const QByteArray first = ReadBytes(FFile);
        // The save lays the file out in its own way, so its content differs from what
        // WriteDefaultFile wrote. Without this difference the next save would have nothing new to
        // keep.
        QVERIFY(first != original);
        QVERIFY(SetModified(FFile, minute.addSecs(30)));
        FNet->Device(0)->SetName(QStringLiteral("Pole 9"));
        QVERIFY(CallMember(FPath, "Save").Ok);
        const QByteArray second = ReadBytes(FFile);
        QVERIFY(second != first);
        // A third of the same content as one already kept adds none.
        QVERIFY(SetModified(FFile, minute.addSecs(50)));
        QVERIFY(CallMember(FPath, "Save").Ok);
        QCOMPARE(ReadBytes(FFile), second);
        // 54 seconds after 23:59:05 is 23:59:59, the last second that still has this stamp.
        QVERIFY(SetModified(FFile, minute.addSecs(54)));
        FNet->Device(0)->SetName(QStringLiteral("Pole 10"));
        QVERIFY(CallMember(FPath, "Save").Ok);
        const QDir folder(BackupFolder());
        // Each backup holds what a save found, not what it wrote: the original without a number,
        // then first as 1 and second as 2. The name Pole 10 is in the file only. In the sorted
        // list the numbered names come first, since a digit sorts before the i of ini.
        QCOMPARE(folder.entryList(QDir::Files, QDir::Name),
                 (QStringList{"Orvix_net.202612162359.1.ini", "Orvix_net.202612162359.2.ini",
                              "Orvix_net.202612162359.ini"}));
        QCOMPARE(ReadBytes(folder.filePath("Orvix_net.202612162359.ini")), original);
        QCOMPARE(ReadBytes(folder.filePath("Orvix_net.202612162359.1.ini")), first);
        QCOMPARE(ReadBytes(folder.filePath("Orvix_net.202612162359.2.ini")), second);
    }

    // A client that saves in a loop: the minute keeps its first backup, the file as it was
    // before the burst, and at most nine more, the newest replaced by each further save.
    void backupsOfABurst()
    {
        RestoreTheFile();
        const QByteArray original = ReadBytes(FFile);
        const QDateTime minute(QDate(2026, 12, 17), QTime(8, 15, 0));
        QByteArray lastFound;
        for (int i = 0; i < 15; ++i) {
            FNet->Device(0)->SetName(QStringLiteral("Pole %1").arg(i));
            QVERIFY(SetModified(FFile, minute.addSecs(i)));
            // Read just before the save, so after the loop it is the content that the last save
            // found, with the name Pole 13 of the round before.
            lastFound = ReadBytes(FFile);
            const TGdbus saved = CallMember(FPath, "Save");
            QVERIFY2(saved.Ok, qPrintable(saved.Text));
        }
        const QDir folder(BackupFolder());
        QStringList expected{QStringLiteral("Orvix_net.202612170815.ini")};
        // Fifteen saves find fifteen contents. The first goes to the name without a number, the
        // next nine to 1 to 9, and the last five replace number 9 one after the other. Ten files
        // remain.
        for (int i = 1; i < 10; ++i)
            expected << QStringLiteral("Orvix_net.202612170815.%1.ini").arg(i);
        QStringList kept = folder.entryList(QDir::Files);
        // Both lists are sorted in the same way here, so the result does not depend on the order
        // in which the folder gives its entries.
        kept.sort();
        expected.sort();
        QCOMPARE(kept, expected);
        QCOMPARE(ReadBytes(folder.filePath("Orvix_net.202612170815.ini")), original);
        QCOMPARE(ReadBytes(folder.filePath("Orvix_net.202612170815.9.ini")), lastFound);
        // The next minute has backups of its own.
        FNet->Device(0)->SetName(QStringLiteral("Pole X"));
        // 60 seconds after 8:15:00 is 8:16:00, the first moment with a new stamp. The limit counts
        // per stamp, so the ten older backups stay and the folder holds eleven.
        QVERIFY(SetModified(FFile, minute.addSecs(60)));
        const QByteArray beforeNext = ReadBytes(FFile);
        QVERIFY(CallMember(FPath, "Save").Ok);
        QCOMPARE(folder.entryList(QDir::Files).size(), 11);
        QCOMPARE(ReadBytes(folder.filePath("Orvix_net.202612170816.ini")), beforeNext);
    }

    // A file as editors save it is read as the text it holds and written in the code page of
    // the configuration; a text that the code page cannot hold is refused, and the file stays.
    void textsInEveryEncoding_data()
    {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("siteName");
        QTest::newRow("Windows-1250") << "1250" << QStringLiteral(u"Łódź Główna ĘŃ");
        QTest::newRow("UTF-8 without mark") << "utf8" << QStringLiteral(u"Łódź Główna ĘŃ");
        QTest::newRow("UTF-8 with mark") << "mark" << QStringLiteral(u"Łódź Główna ĘŃ");
        QTest::newRow("UTF-8 with mark, beyond the code page")
            << "mark" << QStringLiteral(u"Київ Ω-1");
        QTest::newRow("UTF-8 without mark, beyond the code page")
            << "utf8" << QStringLiteral(u"Київ Ω-1");
    }
    void textsInEveryEncoding()
    {
        QFETCH(QString, encoding);
        QFETCH(QString, siteName);
        QString text = Windows1250ToUnicode(ReadBytes(FFile));
        // Makes sure that the replacement below has something to replace. Otherwise the test would
        // go on with the old name and prove nothing.
        QVERIFY(text.contains(SiteName));
        text.replace(SiteName, siteName);
        // The whole file is converted, not only the site's name, so a wrong guess of the encoding
        // also spoils the names of interfaces and devices.
        const QByteArray bytes = encoding == "1250"   ? UnicodeToWindows1250(text)
                                 : encoding == "utf8" ? text.toUtf8()
                                                      : "\xEF\xBB\xBF" + text.toUtf8();
        QVERIFY(WriteBytes(FFile, bytes));
        QVERIFY(CallMember(FPath, "Restore").Ok);
        QCOMPARE(Boxes(), QStringList());
        QCOMPARE(CallMember(FPath, "GetSiteName", {GuidA}).Text,
                 QStringLiteral("('%1',)").arg(siteName));
        const TGdbus saved = CallMember(FPath, "Save");
        // Gives the place of the first character that Windows-1250 lacks, or a negative number if
        // there is none. The Cyrillic name has one at place 0, and the expected message names that
        // character.
        if (FirstOutsideWindows1250(siteName) >= 0) {
            QVERIFY(!saved.Ok);
            const QString why = QStringLiteral(
                u"Nie można zapisać konfiguracji: lokalizacja \"%1\" (sekcja \"Site0\"), klucz "
                u"\"Name\": znaku \"К\" nie ma w stronie kodowej Windows-1250");
            QVERIFY2(saved.Text.contains(why.arg(siteName)), qPrintable(saved.Text));
            // Nor does a device's change write the file, which holds the site as well.
            const TGdbus changed = CallMember(FPath, "ConfigChanged", {GuidA});
            QVERIFY(!changed.Ok);
            QVERIFY2(changed.Text.contains(why.arg(siteName)), qPrintable(changed.Text));
            // The file is still the UTF-8 one, byte for byte, with its mark where it had one.
            // Neither refused call touched it or made a backup.
            QCOMPARE(ReadBytes(FFile), bytes);
            QVERIFY(!QFileInfo::exists(BackupFolder()));
            return;
        }
        QVERIFY2(saved.Ok, qPrintable(saved.Text));
        const QByteArray written = ReadBytes(FFile);
        QVERIFY(!written.startsWith("\xEF\xBB\xBF"));
        // Looked for as raw bytes, since reading the file back through the program would accept
        // UTF-8 as well. The interface's name below was not replaced, and it must be in the code
        // page too.
        QVERIFY(written.contains("Name=" + UnicodeToWindows1250(siteName) + "\r\n"));
        QVERIFY(written.contains("Name=" + UnicodeToWindows1250(u"Sieć A") + "\r\n"));
        QVERIFY(CallMember(FPath, "Restore").Ok);
        QCOMPARE(CallMember(FPath, "GetSiteName", {GuidA}).Text,
                 QStringLiteral("('%1',)").arg(siteName));
        QCOMPARE(Boxes(), QStringList());
    }

    // A default file that is no regular file is refused by its kind, without being opened:
    // the box at once, the configuration as it was; nothing is written over it.
    void notARegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("folder") << "folder";
        QTest::newRow("link to a device") << "device";
    }
    void notARegularFile()
    {
        QFETCH(QString, kind);
        RestoreTheFile();
        // The path has to be free before something else can take the name of the default file.
        QVERIFY(QFile::remove(FFile));
        std::unique_ptr<TFifoWatch> fifo;
        // Clears the path however the test ends, so that init can write a regular file there
        // again. The watch goes before its FIFO is removed. QFile::remove does not remove a
        // folder, which is left to rmdir; for a link it removes the link and not the device behind
        // it.
        const auto removed = qScopeGuard([&] {
            fifo.reset();
            if (!QFile::remove(FFile))
                QDir().rmdir(FFile);
        });
        if (kind == "fifo") {
            // Opening a FIFO for reading blocks until a writer comes, which would halt this
            // thread. The watch tells at the end whether anybody opened it.
            fifo = std::make_unique<TFifoWatch>(FFile);
            QVERIFY(fifo->Made());
        } else if (kind == "folder") {
            QVERIFY(QDir().mkdir(FFile));
        } else {
            QVERIFY(QFile::link(QStringLiteral("/dev/null"), FFile));
        }
        const QString why = QStringLiteral(u"\"%1\" nie jest zwykłym plikiem").arg(FFile);
        QVERIFY(CallMember(FPath, "Restore").Ok);
        QCOMPARE(Boxes(), QStringList{ReadBox(why)});
        // The kind is checked before the net is emptied, so both the site and the channel of
        // device A are still there.
        ExpectConfigurationOfTheFile();
        const TGdbus saved = CallMember(FPath, "Save");
        QVERIFY(!saved.Ok);
        QVERIFY2(saved.Text.contains(why), qPrintable(saved.Text));
        // The test fails if this warning does not come. ConfigChanged answers without an error
        // here and leaves the reason in the log, while Save above returns it to the client.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Device section not written to")));
        QVERIFY(CallMember(FPath, "ConfigChanged", {GuidA}).Ok);
        QVERIFY(QFileInfo::exists(FFile));
        // QFileInfo follows a link, so for the device both questions are about /dev/null. What was
        // put at the path is still there, and no save has replaced it with a regular file.
        QVERIFY(!QFileInfo(FFile).isFile());
        QVERIFY(!QFileInfo::exists(BackupFolder()));
        if (fifo)
            QVERIFY(!fifo->Opened());
    }

    // A client beyond the bound of clients' connections is refused with its own error: no
    // box for the user, and its configuration as it was.
    void clientBeyondTheBoundShowsNoBox()
    {
        // A connection of its own makes this a separate client. Its object belongs to it, so the
        // calls below go through Served on this connection and not through gdbus.
        QDBusConnection late = FBus.Connect(QStringLiteral("late"));
        const QDBusMessage made =
            Served(late, Factory, QStringLiteral("pl.kolmar.Orvix.ClassFactory"),
                   QStringLiteral("CreateInstance"), {QStringLiteral("GetRefCommIntf")});
        const QString path = qdbus_cast<QDBusObjectPath>(made.arguments().value(0)).path();
        QVERIFY(!path.isEmpty());
        Served(
            late, path, Props, QStringLiteral("Set"),
            {Intf, QStringLiteral("RegistrySoftKey"), QVariant::fromValue(QDBusVariant(SoftKey))});
        // Other accounts hold every connection the program may have.
        std::vector<TComConnectionShare> held;
        // Makes one attempt more than there are accounts allowed, so the bound must be reached
        // within the loop. The scope ends with each round, but the share taken in it stays in held
        // and keeps its place occupied.
        for (int i = 0; i <= TComAccountScope::MaxAccounts; ++i) {
            const TComAccountScope scope(QStringLiteral("other-%1").arg(i));
            try {
                held.push_back(ComConnectionShare());
            } catch (const EOleSysError &error) {
                QCOMPARE(error.ErrorCode, TComAccountScope::Exhausted);
                break;
            }
        }
        // Fewer shares than attempts means that one attempt was refused. Without this check the
        // Restore below could succeed simply because there was still room.
        QVERIFY(held.size() < std::size_t(TComAccountScope::MaxAccounts) + 1);
        const QDBusMessage refused = Served(late, path, Intf, QStringLiteral("Restore"));
        QCOMPARE(refused.type(), QDBusMessage::ErrorMessage);
        QVERIFY2(refused.errorMessage().contains(u"Zbyt wiele połączeń klientów"),
                 qPrintable(refused.errorMessage()));
        QCOMPARE(Boxes(), QStringList());
        // The object had read nothing before, and the refused Restore must not have left anything
        // in it either.
        QVERIFY(Served(late, path, Intf, QStringLiteral("Get"), {GuidA}).type() ==
                QDBusMessage::ErrorMessage);
        // With room again the same client reads the file.
        held.clear();
        QCOMPARE(Served(late, path, Intf, QStringLiteral("Restore")).type(),
                 QDBusMessage::ReplyMessage);
        QCOMPARE(Boxes(), QStringList());
        QCOMPARE(Served(late, path, Intf, QStringLiteral("GetSiteName"), {GuidA}).arguments(),
                 QVariantList{SiteName});
        Served(late, path, QStringLiteral("pl.kolmar.Orvix.IUnknown"), QStringLiteral("Release"));
        QDBusConnection::disconnectFromBus(QStringLiteral("late"));
        QTRY_COMPARE(ComServer().ObjectCount(), 1);
    }

    // kept: the box, and the configuration as it was, which a save then puts back; else no
    // box, and the configuration the file holds.
    void damagedFiles_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("siteName");
        // Without the section of counts the reader does not start on the configuration at all.
        // That is why these rows keep the old one, while a missing device section, as in
        // saveAfterAFailedRead, leaves it empty.
        const QString noCounts = QStringLiteral("Brak sekcji \"NetConfiguration\"");
        QTest::newRow("cut short") << "cut" << noCounts << SiteName;
        QTest::newRow("random bytes") << "random" << noCounts << SiteName;
        QTest::newRow("a device section alone") << "device" << noCounts << SiteName;
        // A file without any content is a valid, empty configuration: no box, and device A has no
        // site because it is no longer there.
        QTest::newRow("empty file") << "empty" << QString() << QString();
        QTest::newRow("blank lines") << "blank" << QString() << QString();
        QTest::newRow("UTF-8 with byte-order mark") << "utf8" << QString() << SiteName;
        QTest::newRow("byte-order mark alone") << "mark" << QString() << QString();
    }
    void damagedFiles()
    {
        QFETCH(QString, damage);
        QFETCH(QString, error);
        QFETCH(QString, siteName);
        RestoreTheFile();
        const QByteArray whole = ReadBytes(FFile);
        // Stays empty for the damage "empty", which needs no branch of its own below.
        QByteArray bytes;
        if (damage == "cut") {
            // Cuts ten bytes before the header of the counts. The sections of the interfaces and
            // devices are mostly still there, but nothing says how many of them to read.
            bytes = whole.left(whole.indexOf("[NetConfiguration]") - 10);
        } else if (damage == "random") {
            // The fixed seed gives the same bytes in every run, so a failure can be repeated.
            // 16384 bytes are filled as 4096 numbers of four bytes each.
            QRandomGenerator random(37);
            bytes.resize(16384);
            random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        } else if (damage == "device") {
            bytes = "[Device0]\r\nOffline=1\r\n\r\n";
        } else if (damage == "blank") {
            bytes = "\r\n  \r\n";
        } else if (damage == "utf8") {
            bytes = "\xEF\xBB\xBF" + Windows1250ToUnicode(whole).toUtf8();
        } else if (damage == "mark") {
            bytes = "\xEF\xBB\xBF";
        }
        QVERIFY(WriteBytes(FFile, bytes));
        QVERIFY(CallMember(FPath, "Restore").Ok);
        QCOMPARE(Boxes(), error.isEmpty() ? QStringList() : QStringList{ReadBox(error)});
        QCOMPARE(CallMember(FPath, "GetSiteName", {GuidA}).Text,
                 QStringLiteral("('%1',)").arg(siteName));
        // Reading must not write: a damaged file stays as it is until somebody asks for a save.
        QCOMPARE(ReadBytes(FFile), bytes);
        if (error.isEmpty())
            return;
        // The configuration in memory comes from the good read before, so saving it is allowed and
        // mends the file. After a read that emptied the configuration the same call is refused.
        QVERIFY(CallMember(FPath, "Save").Ok);
        QCOMPARE(TMemIniFile(FFile).ReadString("Site0", "Name", QString()), SiteName);
    }

    // Files beyond the bounds are refused before any of them is read, the configuration left
    // as it was; at the bounds they read.
    void boundedFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("error");
        const QString tooLarge = QStringLiteral(u"Plik konfiguracji jest większy niż 4 MiB");
        // This file breaks two bounds, its size and its count of devices. The size is expected in
        // the message, as it is checked before the content is looked at.
        QTest::newRow("100000 device sections, just as many counted") << "devices" << tooLarge;
        QTest::newRow("a site name of 5 MiB") << "longest" << tooLarge;
        QTest::newRow("a million devices counted")
            << "count"
            << QStringLiteral(u"Nieprawidłowa wartość CountDevice w sekcji \"NetConfiguration\": "
                              u"1000000 (dozwolona od 0 do 10000)");
        QTest::newRow("negative count")
            << "negative"
            << QStringLiteral(u"Nieprawidłowa wartość CountSite w sekcji \"NetConfiguration\": "
                              u"-1 (dozwolona od 0 do 10000)");
        QTest::newRow("2001 interfaces counted")
            << "interfaces"
            << QStringLiteral(u"Nieprawidłowa wartość CountInterface w sekcji "
                              u"\"NetConfiguration\": 2001 (dozwolona od 0 do 2000)");
        QTest::newRow("a site name of 4097 characters")
            << "long"
            << QStringLiteral(u"Wartość \"Name\" w sekcji \"Site0\" jest dłuższa niż 4096 znaków");
        // The longest name allowed. Together with the row above it fixes the bound exactly: 4096
        // characters read, 4097 do not.
        QTest::newRow("a site name of 4096 characters") << "limit" << QString();
    }
    void boundedFiles()
    {
        QFETCH(QString, file);
        QFETCH(QString, error);
        RestoreTheFile();
        if (file == "devices") {
            QByteArray bytes = "[NetConfiguration]\r\nCountDevice=100000\r\n\r\n";
            // Each section has between 41 and 49 bytes, which makes about 4.88 million bytes in
            // all, more than the 4194304 of the bound. The check below guards this in case the
            // text of a section is shortened.
            for (int i = 0; i < 100000; ++i)
                bytes += "[Device" + QByteArray::number(i) + "]\r\nName=Pole " +
                         QByteArray::number(i) + "\r\nDeviceCode=80\r\n\r\n";
            QVERIFY(bytes.size() > 4 * 1024 * 1024);
            QVERIFY(WriteBytes(FFile, bytes));
        } else if (file == "longest") {
            // The long name comes in a second Site0 section at the end of an otherwise good file,
            // so its size is the first thing wrong with it.
            QVERIFY(WriteBytes(FFile, ReadBytes(FFile) + "[Site0]\r\nName=" +
                                          QByteArray(5 * 1024 * 1024, 'x') + "\r\n"));
        } else if (file == "count") {
            ChangeDefaultFile({"NetConfiguration|CountDevice|1000000"});
        } else if (file == "negative") {
            ChangeDefaultFile({"NetConfiguration|CountSite|-1"});
        } else if (file == "interfaces") {
            ChangeDefaultFile({"NetConfiguration|CountInterface|2001"});
        } else {
            ChangeDefaultFile({"Site0|Name|" + QString(file == "long" ? 4097 : 4096, u'x')});
        }
        QVERIFY(CallMember(FPath, "Restore").Ok);
        QCOMPARE(Boxes(), error.isEmpty() ? QStringList() : QStringList{ReadBox(error)});
        if (error.isEmpty()) {
            // The name comes back in full length, so a value at the bound is not cut.
            QCOMPARE(CallMember(FPath, "GetSiteName", {GuidA}).Text,
                     QStringLiteral("('%1',)").arg(QString(4096, u'x')));
            return;
        }
        ExpectConfigurationOfTheFile();
        QCOMPARE(FNet->DeviceCount(), 2);
    }

    // What the reader would refuse is not written: the file stays as it was.
    void valuesBeyondTheBoundsAreNotWritten()
    {
        RestoreTheFile();
        const QByteArray file = ReadBytes(FFile);
        const QString tooLong = QStringLiteral(u"Wartość \"Name\" w sekcji \"%1\" jest dłuższa niż "
                                               u"4096 znaków");
        // Set in memory, where no bound applies; the length is checked when the file is to be
        // written.
        FNet->Site(0)->SetName(QString(4097, u's'));
        const TGdbus save = CallMember(FPath, "Save");
        QVERIFY(!save.Ok);
        QVERIFY2(save.Text.contains(tooLong.arg("Site0")), qPrintable(save.Text));
        QVERIFY(!QFileInfo::exists(BackupFolder()));
        // Put back so that the site is valid again and the next refusal can only come from the
        // device.
        FNet->Site(0)->SetName(SiteName);
        FNet->Device(0)->SetName(QString(4097, u'd'));
        const TGdbus changed = CallMember(FPath, "ConfigChanged", {GuidA});
        QVERIFY(!changed.Ok);
        QVERIFY2(changed.Text.contains(tooLong.arg("Device0")), qPrintable(changed.Text));
        QCOMPARE(ReadBytes(FFile), file);
    }

    // A partial write finds the device's section by its GUID, in a file that another program
    // saved since it was read; one that the file does not hold is left out.
    void configChangedAfterAnotherSave()
    {
        // The devices in the other order, as another program's Save left them.
        ChangeDefaultFile(
            {"Device0|GUID|" + GuidB, "Device0|Name|Sterownik", "Device0|DeviceCode|80",
             "Device0|ModbusAddress", "Device1|GUID|" + GuidA, "Device1|Name|Zabezpieczenie pola",
             "Device1|DeviceCode|1", "Device1|ModbusAddress|1", "NetConfiguration|DIDeviceIndex0|1",
             "NetConfiguration|DIDeviceIndex1|1", "NetConfiguration|DSDeviceIndex0|1"});
        // Taken after the sections were exchanged, so it shows the file as the other program left
        // it. Device1, which now holds device A, is compared on its own further down.
        QMap<QString, QStringList> expected = IniSections(FFile);
        expected.remove("Device1");
        // The net has not read the exchanged file: device A is still first in memory but second in
        // the file. A write by index would land in Device0 and overwrite device B.
        FNet->Device(FNet->IndexOfDeviceGUID(GuidA))->SetName(QStringLiteral("Pole 7"));
        QVERIFY(CallMember(FPath, "ConfigChanged", {GuidA}).Ok);
        QMap<QString, QStringList> now = IniSections(FFile);
        // Takes the section out of the map, so the rest can be compared with the expected file as
        // a whole, the section of device B and the links included.
        const QStringList device = now.take("Device1");
        QVERIFY2(device.contains("GUID=" + GuidA) && device.contains("Name=Pole 7"),
                 qPrintable(device.join(u',')));
        QCOMPARE(now, expected);
        // Device C was added in the editor and never saved.
        const QByteArray file = ReadBytes(FFile);
        // The start of device C's GUID is part of the pattern, so a warning about another device
        // does not satisfy it.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Device section not written: .* "
                                                               "holds no device \\{3C2D5A10")));
        QVERIFY(CallMember(FPath, "ConfigChanged", {GuidC}).Ok);
        QCOMPARE(ReadBytes(FFile), file);
    }

    // A partial write to a file that is not there makes none; the log says why.
    void configChangedWithoutAFile()
    {
        QVERIFY(QFile::remove(FFile));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral(
                                 "^Device section not written: there is no configuration file")));
        QVERIFY(CallMember(FPath, "ConfigChanged", {GuidA}).Ok);
        QVERIFY(!QFileInfo::exists(FFile));
        // The list is refreshed even though nothing could be written, since the change in memory
        // is valid all the same.
        QCOMPARE(FHost.Journal, QStringList{QStringLiteral("FillTree ") + GuidA});
    }

    // A serial line whose device is not set yet saves as it stands.
    void serialLineWithoutDevice()
    {
        // Turns interface B into a serial line. The bar at the end of the second change gives the
        // key Device an empty value instead of deleting it.
        ChangeDefaultFile(
            {"Interface1|TypeI|0", "Interface1|Device|", "Interface1|Baudrate|19200"});
        RestoreTheFile();
        const TGdbus saved = CallMember(FPath, "Save");
        QVERIFY2(saved.Ok, qPrintable(saved.Text));
        const TMemIniFile ini(FFile);
        QVERIFY(ini.ValueExists("Interface1", "Device"));
        QCOMPARE(ini.ReadString("Interface1", "Device", "<none>"), QString());
        QCOMPARE(ini.ReadString("Interface1", "Baudrate", QString()), QStringLiteral("19200"));
        QCOMPARE(ini.ReadString("Interface1", "TypeI", QString()), QStringLiteral("0"));
    }

    // An outage of the interface's host gives it a channel here meanwhile; the file keeps
    // the host.
    void unreachableHostIsKept()
    {
        // The program false ends at once with a failure, so a connection to any other host breaks
        // down without a wait. Only the address function is replaced; the channels on this machine
        // work as before.
        const TComRemoteAddress road = SetComRemoteAddress(
            [](const QString &) { return ComExecAddress({QStringLiteral("false")}); });
        const auto restore = qScopeGuard([&] { SetComRemoteAddress(road); });
        ChangeDefaultFile({"Interface1|Host|stacja-9"});
        // The helper also checks that no box was shown, so an unreachable host does not count as
        // an error in the file.
        RestoreTheFile();
        QVERIFY(CallMember(FPath, "Get", {GuidA}).Ok);
        const TGdbus saved = CallMember(FPath, "Save");
        QVERIFY2(saved.Ok, qPrintable(saved.Text));
        const TMemIniFile ini(FFile);
        // The channel made here for the time being must not turn the entry into a local one, or
        // the host would be lost with the first save during an outage. Interface A, which has no
        // host in the file, is written as localhost.
        QCOMPARE(ini.ReadString("Interface1", "Host", QString()), QStringLiteral("stacja-9"));
        QCOMPARE(ini.ReadString("Interface0", "Host", QString()), QStringLiteral("localhost"));
        QCOMPARE(ini.ReadString("Interface1", "Address", QString()), QStringLiteral("127.0.0.1"));
    }

    // Channel values in hexadecimal read as the file's own integers do; a value that is no
    // number is named in Polish.
    void channelIntegerTexts_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("error");
        // Hexadecimal 1F6 is 256 + 240 + 6 = 502. The save writes the number in decimal, whichever
        // way it was read.
        QTest::newRow("dollar") << "$1F6"
                                << "502" << QString();
        QTest::newRow("0x") << "0x1f6"
                            << "502" << QString();
        QTest::newRow("decimal") << "1502"
                                 << "1502" << QString();
        // The middle character is a letter o, not a zero. The value must not be read up to that
        // letter as 5.
        QTest::newRow("no number")
            << "5o2" << QString() << QStringLiteral(u"'5o2' nie jest poprawną liczbą całkowitą");
    }
    void channelIntegerTexts()
    {
        QFETCH(QString, port);
        QFETCH(QString, saved);
        QFETCH(QString, error);
        ChangeDefaultFile({"Interface1|Port|" + port});
        QVERIFY(CallMember(FPath, "Restore").Ok);
        if (!error.isEmpty()) {
            QCOMPARE(Boxes().size(), 1);
            // Only the reason is looked for, between the dash and the semicolon that the box puts
            // around it.
            QVERIFY2(Boxes().value(0).contains(QStringLiteral("- ") + error + u';'),
                     qPrintable(Boxes().value(0)));
            return;
        }
        QCOMPARE(Boxes(), QStringList());
        QVERIFY(CallMember(FPath, "Save").Ok);
        QCOMPARE(TMemIniFile(FFile).ReadString("Interface1", "Port", QString()), saved);
    }

    void callsDuringTheEditor()
    {
        // The editor runs its own loop, as a modal window does, until another client's call
        // has been answered: that call is served while ShowConfig still runs.
        TGdbus second;
        bool editorSawAnswer = false;
        FHost.OnEditor = [&](TContainerNet &Net) {
            FNet = &Net;
            // The net counts as busy while its editor runs; the journal entry "RunEditor busy=1"
            // below shows the same from the host's side.
            QCOMPARE(Net.Busy(), true);
            second = CallMember(FPath, "GetParentOffline", {GuidA});
            editorSawAnswer = second.Ok;
        };
        // Sent without blocking, so that this thread is free to run the member and, inside it, the
        // editor.
        QDBusPendingCall config = FClient.asyncCall(
            QDBusMessage::createMethodCall(Service, FPath, Intf, QStringLiteral("ShowConfig")),
            60000);
        QVERIFY(QTest::qWaitFor([&config] { return config.isFinished(); }, 60000));
        FHost.OnEditor = nullptr;
        QCOMPARE(config.reply().type(), QDBusMessage::ReplyMessage);
        QVERIFY(editorSawAnswer);
        QCOMPARE(second.Text, QStringLiteral("(false,)"));
        // The whole course of ShowConfig in order: the list is closed, the editor runs, and the
        // list is filled again after it. The call served in between leaves no entry.
        QCOMPARE(FHost.Journal, (QStringList{"CloseList", "RunEditor busy=1", "FillTree null"}));
    }

    void queuedCallsTakeTurns_data()
    {
        QTest::addColumn<bool>("leaves");
        QTest::newRow("the flooding client stays") << false;
        QTest::newRow("the flooding client leaves") << true;
    }
    void queuedCallsTakeTurns()
    {
        // One outside client queues more calls than it may have under way while this thread
        // serves nothing; then another client's call comes. Its place among the flood's in the
        // journal is its wait: a call of each other client at most.
        QFETCH(bool, leaves);
        // The flood goes to an object of its own, made by this test's client. It therefore does
        // not vanish when the flooding client leaves, and it is released at the end.
        const QString path = Create();
        QVERIFY(!path.isEmpty());
        TBusClient flooder;
        const QString flooderName = flooder.Name;
        // Six calls more than one client may have under way, so the refusal of the surplus can be
        // counted exactly.
        constexpr int Sent = TComServer::MaxCallsPerClient + 6;
        QCOMPARE(flooder
                     .Send({{"op", "flood"},
                            {"service", Service},
                            {"path", path},
                            {"interface", Intf},
                            {"member", "ShowManager"},
                            {"count", Sent}})
                     .value(QStringLiteral("sent"))
                     .toInt(),
                 Sent);
        // Answered on the server's bus thread, after every call sent before it on the same
        // connection has been taken in.
        const auto barrier = [](TBusClient &Client) {
            return Client.Send({{"op", "call"},
                                {"service", Service},
                                {"path", Factory},
                                {"interface", Props},
                                {"member", "GetAll"},
                                {"signature", "(s)"},
                                {"args", QJsonArray{""}},
                                {"reply", "(a{sv})"}});
        };
        // Until this answer comes, some of the flood might still be on its way, and the other
        // client's call could overtake it for that reason alone.
        QVERIFY(barrier(flooder).contains(QStringLiteral("result")));
        if (leaves) {
            flooder.Quit();
            QDeadlineTimer deadline(60000);
            // Sleeps instead of waiting in the event loop. The loop would begin to run the queued
            // calls, and they must still be waiting when their client is gone.
            while (ComServer().Serves(flooderName) && !deadline.hasExpired())
                QThread::msleep(5);
            QVERIFY(!ComServer().Serves(flooderName));
        }
        QDBusPendingCall other = FClient.asyncCall(
            QDBusMessage::createMethodCall(Service, FPath, Intf, QStringLiteral("ConfigChanged"))
                << GuidA,
            60000);
        // A blocking call works here because the server's bus thread answers it without this
        // thread. It was sent after ConfigChanged on the same connection, so once it is answered
        // that call is in the queue too.
        QCOMPARE(FClient
                     .call(QDBusMessage::createMethodCall(Service, Factory, Props,
                                                          QStringLiteral("GetAll"))
                               << QString(),
                           QDBus::Block, 60000)
                     .type(),
                 QDBusMessage::ReplyMessage);
        // The queued members begin to run only here, where this thread serves its events again.
        QVERIFY(QTest::qWaitFor([&other] { return other.isFinished(); }, 60000));
        QCOMPARE(other.reply().type(), QDBusMessage::ReplyMessage);
        const QString mark = QStringLiteral("FillTree ") + GuidA;
        QVERIFY2(FHost.Journal.contains(mark), qPrintable(FHost.Journal.join(u',')));
        // The number of journal entries before the other client's own, that is, what ran ahead of
        // it.
        const qsizetype before = FHost.Journal.indexOf(mark);
        if (leaves) {
            // The departed client's calls go without running, also those left behind.
            QCOMPARE(CallMember(FPath, "GetSiteName", {GuidA}).Text,
                     QStringLiteral("('%1',)").arg(SiteName));
            // The call above made another round through the queue, so members left over from the
            // departed client would have had their chance to run and to leave an entry.
            QCOMPARE(FHost.Journal, QStringList{mark});
        } else {
            // The other client came last, behind a full queue, and still waits for one call of the
            // flood at most. In plain order of arrival all of them would stand before it.
            QVERIFY2(before <= 1, qPrintable(QString::number(before)));
            // Beyond the calls one client may have under way, its calls are refused at once.
            QJsonObject flooded;
            // Asked again and again until all calls have an answer. The waits in between serve
            // events, which lets the rest of the flood run.
            QTRY_VERIFY_WITH_TIMEOUT((flooded = flooder.Send({{"op", "flooded"}}))
                                             .value(QStringLiteral("answered"))
                                             .toInt() == Sent,
                                     60000);
            const QJsonObject results = flooded.value(QStringLiteral("results")).toObject();
            // Each call is accounted for: as many as a client may have under way succeed, and the
            // six beyond that come back as errors.
            QCOMPARE(results.value(QStringLiteral("ok")).toInt(), TComServer::MaxCallsPerClient);
            QCOMPARE(results.value(QStringLiteral("pl.kolmar.Orvix.Error")).toInt(),
                     Sent - TComServer::MaxCallsPerClient);
        }
        Release(path);
        QTRY_COMPARE(ComServer().ObjectCount(), 1);
    }

    void endToEnd()
    {
        // An outside client gets the device's channel from the site manager and reads the
        // relay's object through it at the communication server.
        const TGdbus got = CallMember(FPath, "Get", {GuidA});
        QVERIFY2(got.Ok, qPrintable(got.Text));
        const QString prefix = QStringLiteral("('', objectpath '");
        QVERIFY2(got.Text.startsWith(prefix), qPrintable(got.Text));
        // The path is what remains between the prefix and the closing quote and bracket.
        const QString channel = got.Text.mid(prefix.size()).chopped(2);
        QVERIFY2(channel.startsWith(QStringLiteral("/pl/kolmar/Orvix/Portiva/DCOMModbusOnTCP_")),
                 qPrintable(channel));
        const QStringList getObject = {
            "call",          "--session", "--dest",   Portiva,
            "--object-path", channel,     "--method", Custom + ".GetObject",
            "gdbus",         "int32 1",   "int32 1",  "@ay [0x00, 0x00, 0x00, 0x00]",
            "int32 4",       "int32 1"};
        const TGdbus read = Gdbus(getObject);
        QVERIFY2(read.Ok, qPrintable(read.Text));
        // The relay holds the bytes 12 34; they come back as 0x34, 0x12, lower byte first, at the
        // start of the four-byte buffer, and the 2 after it fits their number. Relay B would have
        // given 0x78, 0x56, so the answer came through interface A.
        QCOMPARE(read.Text, QStringLiteral("([byte 0x34, 0x12, 0x00, 0x00], 2, uint32 0)"));

        // A client of its own takes a reference and lets it go; the site manager's stays.
        {
            QDBusConnection holder = FBus.Connect(QStringLiteral("holder"));
            QCOMPARE(ComCheck(holder.call(QDBusMessage::createMethodCall(
                                  Portiva, channel, QStringLiteral("pl.kolmar.Orvix.IUnknown"),
                                  QStringLiteral("AddRef"))))
                         .type(),
                     QDBusMessage::ReplyMessage);
            QCOMPARE(ComCheck(holder.call(QDBusMessage::createMethodCall(
                                  Portiva, channel, QStringLiteral("pl.kolmar.Orvix.IUnknown"),
                                  QStringLiteral("Release"))))
                         .type(),
                     QDBusMessage::ReplyMessage);
        }
        // The client leaves the bus altogether, so that whatever the server does for a departed
        // client has its occasion before the second read.
        QDBusConnection::disconnectFromBus(QStringLiteral("holder"));
        // The same call once more. It would fail if the other client's Release or departure had
        // taken the channel away from the site manager.
        const TGdbus again = Gdbus(getObject);
        QVERIFY2(again.Ok, qPrintable(again.Text));
        // Both reads went out to the relay; an answer kept from the first one would have left a
        // single frame.
        QCOMPARE(FRelayA.Frames().size() >= 2, true);
    }
};

int main(int argc, char *argv[])
{
    // Comes before the test object and is therefore destroyed after it, so the test's connections
    // and relays have an application for their whole life.
    QApplication app(argc, argv);
    tst_NetConfigIntf test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_NetConfigIntf.moc"
