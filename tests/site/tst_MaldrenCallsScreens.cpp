// The site manager's automation object under several clients at once while a box or the editor
// waits for the user: the real program on a real X server (Xvfb), once more under a window
// manager, its clients GLib's D-Bus library in processes of their own
// (tests/commserver/bus_client.py). Other clients' calls go on meanwhile; none of them frees the
// box, undoes the decision of the read that shows it, or opens the editor a second time.

#include "CommonNetUnit.h"
#include "ContainerNet.h"
#include "support/BusClient.h"
#include "support/IniSections.h"
#include "support/PrivateBus.h"
#include "support/ServerProcess.h"
#include "support/XScreen.h"
#include "vcl/IniFiles.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>

using namespace XScreen;

namespace {

const QString Service = QStringLiteral("pl.kolmar.Orvix.Maldren");
const QString Intf = QStringLiteral("pl.kolmar.Orvix.Maldren.IGetRefCommIntf");
// The program under test; the run under AddressSanitizer names its own build.
const QString Maldren =
    qEnvironmentVariable("ORVIX_TEST_MALDREN", QStringLiteral(ORVIX_BINARY_DIR "/bin/maldren"));
const QString ListCaption = QStringLiteral("Orvix; Lista urządzeń");
const QString EditorCaption = QStringLiteral("Orvix; Ustawienia komunikacji");
// The caption of the box of a read that failed.
const QString BoxCaption = QStringLiteral("Ustawienia komunikacji");
const QString Guid = QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}");

QString DefaultFile()
{
    TContainerNet net;
    net.SetRegistrySoftKey(OrvixRegistryKey);
    return net.DefaultFileName();
}

// A device at a site named SiteName, without interfaces; with Counted devices counted, more
// than the one the file holds, the read fails and shows its box.
void WriteDefaultFile(const QString &SiteName, int Counted = 1)
{
    QVERIFY(QDir().mkpath(QFileInfo(DefaultFile()).absolutePath()));
    QVERIFY(WriteIniSections(DefaultFile(),
                             {{"Device0", {"GUID", Guid, "Name", "Pole 1", "DeviceCode", "80"}},
                              {"Site0", {"Name", SiteName}},
                              {"NetConfiguration",
                               {"CountInterface", "0", "CountDevice", QString::number(Counted),
                                "CountSite", "1", "DICountConcat", "0", "DSCountConcat", "1",
                                "DSDeviceIndex0", "0", "DSSiteIndex0", "0"}}}));
}

void DamageDefaultFile()
{
    WriteDefaultFile(QStringLiteral("Stacja"), 3);
}

QByteArray ReadBytes(const QString &Path)
{
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Members of the automation object as one outside client calls them.
class TClient : public TBusClient {
public:
    QString Path;
    bool Make()
    {
        Path = Create(Service, QStringLiteral("GetRefCommIntf"));
        return !Path.isEmpty();
    }
    // On the object at On (by default the client's own), waiting for the answer.
    QJsonObject Call(const QString &Member, const QJsonArray &Args = {},
                     const QString &On = QString(), int Ms = 60000)
    {
        QJsonObject command{
            {"op", "call"},      {"service", Service}, {"path", On.isEmpty() ? Path : On},
            {"interface", Intf}, {"member", Member},   {"timeout", Ms}};
        if (!Args.isEmpty()) {
            command.insert(QStringLiteral("signature"), QStringLiteral("(s)"));
            command.insert(QStringLiteral("args"), Args);
        }
        return Send(command);
    }
    // Sent without waiting for the answer; Answered tells when it has come.
    void Post(const QString &Member)
    {
        QCOMPARE(Send({{"op", "flood"},
                       {"service", Service},
                       {"path", Path},
                       {"interface", Intf},
                       {"member", Member},
                       {"count", 1}})
                     .value(QStringLiteral("sent"))
                     .toInt(),
                 1);
    }
    QJsonObject Answered() { return Send({{"op", "flooded"}}); }
};

bool Succeeded(const QJsonObject &Answer)
{
    return Answer.contains(QStringLiteral("result"));
}

QString ErrorOf(const QJsonObject &Answer)
{
    return Answer.value(QStringLiteral("message")).toString();
}

// The program's windows titled Title.
int WindowsTitled(qint64 Pid, const QString &Title)
{
    int count = 0;
    for (const WId window : ProcessWindows(Pid))
        if (WindowName(window) == QStringLiteral("WM_NAME = \"%1\"").arg(Title))
            ++count;
    return count;
}

} // namespace

class tst_MaldrenCallsScreens : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void boxOutlivesOtherClientsWindows_data();
    void boxOutlivesOtherClientsWindows();
    void failedReadHoldsThroughItsBox();
    void secondEditorIsRefused();

private:
    // The program on the X server, serving once it owns its name.
    bool Start();
    // The box of the read that failed, once it shows; 0 after a minute.
    WId Box();
    // Answers the box with the key that its only button answers to.
    void Answer(WId Box);
    void End();

    TPrivateBus FBus;
    QProcess FMaldren;
};

void tst_MaldrenCallsScreens::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY2(FBus.StartWithPortiva(), qPrintable(FBus.Error));
}

void tst_MaldrenCallsScreens::cleanup()
{
    if (FMaldren.state() != QProcess::NotRunning) {
        FMaldren.kill();
        FMaldren.waitForFinished(60000);
    }
}

bool tst_MaldrenCallsScreens::Start()
{
    FMaldren.setProcessChannelMode(QProcess::ForwardedChannels);
    if (!StartOnXServer(FBus, FMaldren, Maldren, {QStringLiteral("/DEBUG")}))
        return false;
    return QTest::qWaitFor([&] { return ServerPid(Service) == uint(FMaldren.processId()); }, 60000);
}

WId tst_MaldrenCallsScreens::Box()
{
    WId box = 0;
    if (!QTest::qWaitFor(
            [&] {
                return FMaldren.state() != QProcess::Running ||
                       (box = ProcessWindow(FMaldren.processId(), BoxCaption)) != 0;
            },
            60000))
        qWarning().noquote() << "No box; the X server shows:\n"
                             << XTool(QStringLiteral("xwininfo"), {"-root", "-tree"});
    return box;
}

void tst_MaldrenCallsScreens::Answer(WId Box)
{
    QVERIFY(Box);
    // A click on its one button, bottom right, where the keyboard may be another window's.
    const QString geometry = XTool(QStringLiteral("xwininfo"), {"-id", QString::number(Box)});
    const auto value = [&](const char *Name) {
        const QRegularExpression re(QStringLiteral("%1:\\s+(\\d+)").arg(QLatin1String(Name)));
        return re.match(geometry).captured(1).toInt();
    };
    QVERIFY(
        Xdo({"mousemove", "--window", QString::number(Box), QString::number(value("Width") - 50),
             QString::number(value("Height") - 24), "click", "1"}));
    QTRY_VERIFY_WITH_TIMEOUT(ProcessWindow(FMaldren.processId(), BoxCaption) == 0, 60000);
}

void tst_MaldrenCallsScreens::End()
{
    QCOMPARE(FMaldren.state(), QProcess::Running);
    ::kill(pid_t(FMaldren.processId()), SIGTERM);
    QVERIFY(FMaldren.waitForFinished(60000));
    QCOMPARE(FMaldren.exitStatus(), QProcess::NormalExit);
    QCOMPARE(FMaldren.exitCode(), 0);
}

void tst_MaldrenCallsScreens::boxOutlivesOtherClientsWindows_data()
{
    // What another client does while one client's read shows its box: a save, whose wait
    // window goes when it ends, or leaving, which takes its device list with its object.
    QTest::addColumn<bool>("leaves");
    QTest::newRow("another client saves") << false;
    QTest::newRow("another client's device list goes") << true;
}

void tst_MaldrenCallsScreens::boxOutlivesOtherClientsWindows()
{
    QFETCH(bool, leaves);
    WriteDefaultFile(QStringLiteral("Stacja"));
    QVERIFY(Start());
    // Rounds, since which window is active when the box shows is the window system's choice.
    for (int round = 0; round < 3; ++round) {
        WriteDefaultFile(QStringLiteral("Stacja"));
        TClient reader;
        QVERIFY(reader.Make());
        QVERIFY(Succeeded(reader.Call(QStringLiteral("Restore"))));
        auto other = std::make_unique<TClient>();
        QVERIFY(other->Make());
        QVERIFY(Succeeded(other->Call(QStringLiteral("Restore"))));
        if (leaves) {
            QVERIFY(Succeeded(other->Call(QStringLiteral("ShowManager"))));
            QTRY_VERIFY_WITH_TIMEOUT(WindowsTitled(FMaldren.processId(), ListCaption) == 2, 60000);
        }
        DamageDefaultFile();
        reader.Post(QStringLiteral("Restore"));
        const WId box = Box();
        QVERIFY2(box, QJsonDocument(reader.Answered()).toJson().constData());
        if (leaves) {
            other.reset();
            QTRY_VERIFY_WITH_TIMEOUT(FMaldren.state() != QProcess::Running ||
                                         WindowsTitled(FMaldren.processId(), ListCaption) == 1,
                                     60000);
        } else {
            const QJsonObject saved = other->Call(QStringLiteral("Save"));
            QVERIFY2(Succeeded(saved), QJsonDocument(saved).toJson().constData());
        }
        QCOMPARE(FMaldren.state(), QProcess::Running);
        QVERIFY(Viewable(box));
        Answer(box);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(
            reader.Answered().value(QStringLiteral("results")).toObject().value("ok").toInt(), 1,
            60000);
    }
    End();
}

void tst_MaldrenCallsScreens::failedReadHoldsThroughItsBox()
{
    // While a read's box waits, the file is put right and another connection reads it on the
    // same object: refused, so that the first read's decision stands and no save writes the
    // emptied configuration over the file.
    WriteDefaultFile(QStringLiteral("Stacja"));
    QVERIFY(Start());
    TClient reader;
    QVERIFY(reader.Make());
    QVERIFY(Succeeded(reader.Call(QStringLiteral("Restore"))));
    DamageDefaultFile();
    reader.Post(QStringLiteral("Restore"));
    const WId box = Box();
    QVERIFY(box);
    WriteDefaultFile(QStringLiteral("Stacja po naprawie"));
    const QByteArray mended = ReadBytes(DefaultFile());
    TClient other;
    const QJsonObject nested = other.Call(QStringLiteral("Restore"), {}, reader.Path);
    QVERIFY(!Succeeded(nested));
    QVERIFY2(ErrorOf(nested).contains(
                 QStringLiteral(u"Błąd odczytu konfiguracji czeka na potwierdzenie; odczyt "
                                u"pominięty")),
             QJsonDocument(nested).toJson().constData());
    // Reads go on.
    QCOMPARE(other.Call(QStringLiteral("GetSiteName"), {Guid}, reader.Path)
                 .value(QStringLiteral("result"))
                 .toArray(),
             QJsonArray{QStringLiteral("Stacja")});
    Answer(box);
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE_WITH_TIMEOUT(reader.Answered().value(QStringLiteral("answered")).toInt(), 1,
                              60000);
    QCOMPARE(reader.Call(QStringLiteral("GetSiteName"), {Guid}).value(QStringLiteral("result")),
             QJsonValue(QJsonArray{QString()}));
    const QJsonObject saved = reader.Call(QStringLiteral("Save"));
    QVERIFY2(ErrorOf(saved).contains(QStringLiteral(u"Odczyt konfiguracji nie powiódł się")),
             QJsonDocument(saved).toJson().constData());
    QCOMPARE(ReadBytes(DefaultFile()), mended);
    // Read again, the mended file is the configuration.
    QVERIFY(Succeeded(reader.Call(QStringLiteral("Restore"))));
    QCOMPARE(reader.Call(QStringLiteral("GetSiteName"), {Guid}).value(QStringLiteral("result")),
             QJsonValue(QJsonArray{QStringLiteral("Stacja po naprawie")}));
    End();
}

void tst_MaldrenCallsScreens::secondEditorIsRefused()
{
    // One client's editor is open; another connection asks for the editor of the same object:
    // refused, one editor stays, and so does its busy state, which refuses a read.
    WriteDefaultFile(QStringLiteral("Stacja"));
    QVERIFY(Start());
    TClient editing;
    QVERIFY(editing.Make());
    editing.Post(QStringLiteral("ShowConfig"));
    QTRY_VERIFY_WITH_TIMEOUT(WindowsTitled(FMaldren.processId(), EditorCaption) == 1, 60000);
    TClient other;
    // A second editor would not answer until it is closed.
    const QJsonObject second = other.Call(QStringLiteral("ShowConfig"), {}, editing.Path, 20000);
    QVERIFY2(ErrorOf(second).contains(
                 QStringLiteral(u"Konfiguracja jest edytowana; edytor nie został otwarty")),
             QJsonDocument(second).toJson().constData());
    QCOMPARE(WindowsTitled(FMaldren.processId(), EditorCaption), 1);
    const QJsonObject read = other.Call(QStringLiteral("Restore"), {}, editing.Path);
    QVERIFY2(
        ErrorOf(read).contains(QStringLiteral(u"Konfiguracja jest edytowana; odczyt pominięty")),
        QJsonDocument(read).toJson().constData());
    QCOMPARE(other.Call(QStringLiteral("GetSiteName"), {Guid}, editing.Path)
                 .value(QStringLiteral("result"))
                 .toArray(),
             QJsonArray{QStringLiteral("Stacja")});
    QCOMPARE(editing.Answered().value(QStringLiteral("answered")).toInt(), 0);
    End();
}

int main(int argc, char *argv[])
{
    RunUnderXvfb(argc, argv);
    QApplication app(argc, argv);
    tst_MaldrenCallsScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_MaldrenCallsScreens.moc"
