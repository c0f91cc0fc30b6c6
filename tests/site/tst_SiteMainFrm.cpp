// The site manager's main form in the test's own process: what it starts in which order,
// how the switches change that, how a failed start ends, and how long the shutdown waits for
// the communication server. The automation object is a recording class registered in front of
// the program's own; the communication server is the real one on a private bus.

#include "CommonNetUnit.h"
#include "Maldren_TLB.h"
#include "NetConfigFrm.h"
#include "NetConfigIntf.h"
#include "Portiva_TLB.h"
#include "SiteListFrm.h"
#include "SiteMainFrm.h"
#include "Welcome.h"
#include "bravel/BravelServer.h"
#include "com/ClassRegistry.h"
#include "com/ComClient.h"
#include "desktop/ApplicationWindow.h"
#include "registry/Registry.h"
#include "support/EditorRows.h"
#include "support/NetSnapshot.h"
#include "support/PrivateBus.h"
#include "support/ScriptedQuillet.h"
#include "vcl/AppException.h"
#include "vcl/IniFiles.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool PortivaRuns()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(PortivaService);
}

// Every call of the main form on the automation object, in order, and what else the start
// touched in between.
QStringList Log;

class TRecordingManager : public IGetRefCommIntf {
public:
    TRecordingManager()
    {
        Log << (PortivaRuns() ? "DCOMInfoKV" : "no DCOMInfoKV") << "GetRefCommIntf";
    }
    ~TRecordingManager() override { Log << QStringLiteral("released"); }
    QString GetSiteName(const QString &) override { return QString(); }
    WordBool GetParentOffline(const QString &) override { return WordFalse; }
    void ConfigChanged(const QString &) override {}
    void Set_RegistrySoftKey(const QString &Value) override { Log << "RegistrySoftKey " + Value; }
    void Set_AppHandle(int Value) override { Log << "AppHandle " + QString::number(Value); }
    void Set_AppTitle(const QString &Value) override { Log << "AppTitle " + Value; }
    void Save() override { Log << QStringLiteral("Save"); }
    void Restore() override
    {
        Log << QStringLiteral("Restore");
        if (OnRestore)
            OnRestore();
    }
    void ShowConfig() override { Log << QStringLiteral("ShowConfig"); }
    void ShowManager() override
    {
        Log << QStringLiteral("ShowManager");
        if (FailShowManager)
            throw EOleException(QStringLiteral("Biblioteki urządzeń nie zostały zainstalowane"),
                                E_FAIL, QString(), QString(), 0);
    }
    std::shared_ptr<IUnknown> Get(const QString &) override { return nullptr; }
    void CloseDevice() override { Log << QStringLiteral("CloseDevice"); }
    void SetParentOffline(const QString &, WordBool) override {}
    void Login() override {}
    void Logout() override { Log << QStringLiteral("Logout"); }
    void GetFreeBounds(int &ALeft, int &ATop, int &AWidth, int &AHeight) override
    {
        ALeft = ATop = -1;
        AWidth = AHeight = 0;
    }
    void SetUser(const QString &, const QString &, int) override {}

    static inline bool FailShowManager = false;
    // Runs inside Restore, as the events its wait window serves.
    static inline std::function<void()> OnRestore;
};

// A communication server whose counts the test sets, and which drops them all once it has
// been asked GoneAt times (0: never); Asks counts how often it was asked.
class TCountingInfo : public IDCOMInfoKV {
public:
    TCountingInfo(int Intf, int COM, bool Fails, int GoneAt, int &Asks)
        : FIntf(Intf), FCOM(COM), FFails(Fails), FGoneAt(GoneAt), FAsks(Asks)
    {}
    int Get_IntfCount() override
    {
        ++FAsks;
        if (FFails)
            throw EOleSysError(QStringLiteral("Serwer RPC jest niedostępny"),
                               RPC_S_SERVER_UNAVAILABLE);
        return Gone() ? 0 : FIntf;
    }
    int Get_COMCount() override { return Gone() ? 0 : FCOM; }

private:
    bool Gone() const { return FGoneAt > 0 && FAsks >= FGoneAt; }
    int FIntf, FCOM;
    bool FFails;
    int FGoneAt;
    int &FAsks;
};

// Standard error of the calls in between, as text.
class TCapturedStderr {
public:
    TCapturedStderr()
    {
        FFile.open();
        std::fflush(stderr);
        FSaved = ::dup(2);
        ::dup2(FFile.handle(), 2);
    }
    QString Text()
    {
        std::fflush(stderr);
        if (FSaved >= 0) {
            ::dup2(FSaved, 2);
            ::close(FSaved);
            FSaved = -1;
        }
        FFile.seek(0);
        return QString::fromLocal8Bit(FFile.readAll());
    }
    ~TCapturedStderr() { Text(); }

private:
    QTemporaryFile FFile;
    int FSaved = -1;
};

bool AnyWindowShown()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->isVisible())
            return true;
    return false;
}

template <class T> T *ShownWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<T *>(widget); window && window->isVisible())
            return window;
    return nullptr;
}

// Runs Step inside the editor's modal loop once the editor is shown (null when none was shown
// within a minute), and closes the editor after it whatever Step did, so that the caller of the
// editor never waits for ever. Nothing runs once Context is gone.
void WhenEditorShown(QObject *Context, const std::function<void(TNetConfigForm *)> &Step,
                     int Tries = 600)
{
    QTimer::singleShot(100, Context, [Context, Step, Tries] {
        TNetConfigForm *editor = ShownWindow<TNetConfigForm>();
        if (!editor && Tries > 0) {
            WhenEditorShown(Context, Step, Tries - 1);
            return;
        }
        Step(editor);
        if (editor && editor->isVisible())
            editor->close();
    });
}

// The main form's shutdown ends the loop also when none runs (after a start that failed before
// it): Qt keeps that end for the thread's next loop, which then returns at once. A loop of the
// application's own, run and ended here, takes it.
void TakePendingEnd()
{
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
}

// The default configuration file of the program's own key, as the test writes it.
QString DefaultFile()
{
    TContainerNet net;
    net.SetRegistrySoftKey(OrvixRegistryKey);
    return net.DefaultFileName();
}

} // namespace

using SiteMainFrm::TMainForm;

class tst_SiteMainFrm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    // Before the communication server can be activated at all.
    void withoutCommServerTheStartFails();
    void theForm();
    void switches_data();
    void switches();
    void startOrder();
    void infoShowsOnlyTheAboutBox();
    void welcomeFormUnlessDebug_data();
    void welcomeFormUnlessDebug();
    void failedShowManagerEndsTheStart();
    void shutdownWaitsForTheServer_data();
    void shutdownWaitsForTheServer();
    void shutdownWithAChannelHeldElsewhere();
    void shutdownWithTheServerKilled();
    void signalClosesTheForm_data();
    void signalClosesTheForm();
    void signalDuringTheStartUp();
    void endWritesPendingFlags_data();
    void endWritesPendingFlags();
    void configEditorRoundTrip();
    void errorHandler();

private:
    void EnsurePortiva();
    // Runs Form, ending its loop after Ms if nothing else does; Probe runs in the loop then.
    int RunFor(TMainForm &Form, int Ms, const std::function<void()> &Probe = {});

    TPrivateBus FBus;
    std::unique_ptr<TScriptedQuillet> FQuillet;
    std::unique_ptr<TClassRegistration> FManagerClass;
};

void tst_SiteMainFrm::initTestCase()
{
    QVERIFY2(FBus.Start(), qPrintable(FBus.Error));
    FBus.UseAsSessionBus();
    // The recording class stands in front of the program's own.
    RegisterGetRefCommIntf();
}

void tst_SiteMainFrm::init()
{
    Log.clear();
    TRecordingManager::FailShowManager = false;
    TRecordingManager::OnRestore = nullptr;
    FQuillet = std::make_unique<TScriptedQuillet>();
    FQuillet->OnCall = [](const TScriptedCall &Call) {
        QString line = Call.Interface;
        for (const QVariant &arg : Call.Args)
            line += u' ' + arg.toString();
        Log << line;
    };
    FManagerClass = std::make_unique<TClassRegistration>(
        CLASS_GetRefCommIntf, [] { return std::make_shared<TRecordingManager>(); });
}

void tst_SiteMainFrm::cleanup()
{
    FManagerClass.reset();
    FQuillet.reset();
    QCOMPARE(WelcomeForm, nullptr);
}

void tst_SiteMainFrm::EnsurePortiva()
{
    FBus.WriteService(PortivaService, {QStringLiteral(ORVIX_BINARY_DIR "/bin/portiva"),
                                       QStringLiteral("EMBEDDING")});
}

// Runs Step once the loop runs: the start-up's wait window serves events before that.
static void OnceTheLoopRuns(const std::function<void()> &Step)
{
    QTimer::singleShot(100, [Step] {
        if (QThread::currentThread()->loopLevel() == 0) {
            OnceTheLoopRuns(Step);
            return;
        }
        Step();
    });
}

int tst_SiteMainFrm::RunFor(TMainForm &Form, int Ms, const std::function<void()> &Probe)
{
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, [&] {
        // A start-up that took longer than Ms may have handled the timer before the loop.
        if (QThread::currentThread()->loopLevel() == 0) {
            timer.start(10);
            return;
        }
        if (Probe)
            Probe();
        QCoreApplication::exit(0);
    });
    timer.start(Ms);
    return Form.Run();
}

void tst_SiteMainFrm::withoutCommServerTheStartFails()
{
    TMainForm form({});
    TCapturedStderr err;
    QCOMPARE(RunFor(form, 30000), 1);
    const QString text = err.Text();
    QVERIFY2(text.startsWith(QStringLiteral("maldren: ")), qPrintable(text));
    QVERIFY2(text.contains(PortivaService), qPrintable(text));
    QCOMPARE(Log, QStringList{QStringLiteral("ICheckUpdate 0")});
    QVERIFY(!AnyWindowShown());
}

void tst_SiteMainFrm::theForm()
{
    const QString displayName = QGuiApplication::applicationDisplayName();
    TMainForm form({});
    QCOMPARE(form.windowTitle(), QStringLiteral("Orvix; Menedżer aplikacji"));
    QCOMPARE(form.font(), QApplication::font("QMenu"));
    QCOMPARE(ApplicationTitle(), QStringLiteral("Orvix"));
    QCOMPARE(QGuiApplication::applicationDisplayName(), displayName);
    QVERIFY(form.AppHandle() != 0);
    QCOMPARE(ApplicationHandle(), form.AppHandle());
    QVERIFY(!form.isVisible());
    // The host runs the editor on the configuration given, modally, under the program's
    // title; the call returns once the editor is closed, and the editor is gone then.
    TakePendingEnd();
    TContainerNet net;
    TContainerNet *edited = nullptr;
    bool modal = false;
    QString title;
    WhenEditorShown(&form, [&](TNetConfigForm *Editor) {
        if (!Editor)
            return;
        edited = Editor->Model;
        modal = QApplication::activeModalWidget() == Editor;
        title = Editor->windowTitle();
    });
    form.RunEditor(net);
    QCOMPARE(edited, &net);
    QVERIFY(modal);
    QCOMPARE(title, QStringLiteral("Orvix; Ustawienia komunikacji"));
    QVERIFY(!AnyWindowShown());
    for (QWidget *window : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<TNetConfigForm *>(window));
}

void tst_SiteMainFrm::switches_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("info");
    QTest::addColumn<bool>("debug");
    QTest::newRow("/INFO") << QStringList{"/INFO"} << true << false;
    QTest::newRow("-info") << QStringList{"-info"} << true << false;
    QTest::newRow("/Debug") << QStringList{"/Debug"} << false << true;
    QTest::newRow("bare INFO") << QStringList{"INFO"} << false << false;
    QTest::newRow("/INFOX") << QStringList{"/INFOX"} << false << false;
    QTest::newRow("two dashes") << QStringList{"--debug"} << false << false;
    QTest::newRow("among others") << QStringList{"EMBEDDING", "-DEBUG", "x"} << false << true;
    QTest::newRow("none") << QStringList{} << false << false;
}

void tst_SiteMainFrm::switches()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, info);
    QFETCH(bool, debug);
    QCOMPARE(FindCmdLineSwitch(QStringLiteral("INFO"), arguments), info);
    QCOMPARE(FindCmdLineSwitch(QStringLiteral("DEBUG"), arguments), debug);
}

void tst_SiteMainFrm::startOrder()
{
    EnsurePortiva();
    TMainForm form({});
    form.StartUp();
    QCOMPARE(Log,
             (QStringList{"ICheckUpdate 0", "DCOMInfoKV", "GetRefCommIntf",
                          "AppHandle " + QString::number(form.AppHandle()), "AppTitle Orvix",
                          "RegistrySoftKey \\Software\\Kolmar\\Orvix", "Restore", "ShowManager"}));
    QVERIFY(form.InfoServer);
    QVERIFY(form.Manager);
    Log.clear();
    form.Shutdown();
    QCOMPARE(Log, (QStringList{"CloseDevice", "released"}));
    QVERIFY(!form.InfoServer);
    QVERIFY(!form.Manager);
}

void tst_SiteMainFrm::infoShowsOnlyTheAboutBox()
{
    // Whatever runs from an earlier test has ended: nothing may start the server now.
    QTRY_VERIFY_WITH_TIMEOUT(!PortivaRuns(), 60000);
    TMainForm form({QStringLiteral("/INFO")});
    QCOMPARE(RunFor(form, 30000), 0);
    QCOMPARE(Log, QStringList{QStringLiteral("IAboutIntf")});
    QVERIFY(FQuillet->Calls.size() == 1);
    QVERIFY(!PortivaRuns());
    QVERIFY(!AnyWindowShown());
}

void tst_SiteMainFrm::welcomeFormUnlessDebug_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("welcome");
    QTest::newRow("no switch") << QStringList{} << true;
    QTest::newRow("-debug") << QStringList{"-debug"} << false;
    QTest::newRow("/DEBUG") << QStringList{"/DEBUG"} << false;
}

void tst_SiteMainFrm::welcomeFormUnlessDebug()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, welcome);
    EnsurePortiva();
    TMainForm form(arguments);
    bool shown = false;
    QCOMPARE(RunFor(form, 300, [&] { shown = WelcomeForm && WelcomeForm->isVisible(); }), 0);
    QCOMPARE(shown, welcome);
    QCOMPARE(Log.mid(Log.size() - 3), (QStringList{"ShowManager", "CloseDevice", "released"}));
}

void tst_SiteMainFrm::failedShowManagerEndsTheStart()
{
    EnsurePortiva();
    TRecordingManager::FailShowManager = true;
    TMainForm form({});
    TCapturedStderr err;
    QCOMPARE(RunFor(form, 30000), 1);
    QCOMPARE(err.Text(),
             QStringLiteral("maldren: Biblioteki urządzeń nie zostały zainstalowane\n"));
    QCOMPARE(Log.mid(Log.size() - 3), (QStringList{"ShowManager", "CloseDevice", "released"}));
    QVERIFY(!form.InfoServer);
    QVERIFY(!AnyWindowShown());
}

void tst_SiteMainFrm::shutdownWaitsForTheServer_data()
{
    QTest::addColumn<int>("intf");
    QTest::addColumn<int>("com");
    QTest::addColumn<bool>("fails");
    // The ask at which the server has let the channels go; 0: they stay.
    QTest::addColumn<int>("goneAt");
    // How often the server is asked; 0: more than once, until the shutdown gives up waiting.
    QTest::addColumn<int>("asks");
    QTest::newRow("channels stay") << 1 << 0 << false << 0 << 0;
    QTest::newRow("a port stays") << 0 << 2 << false << 0 << 0;
    QTest::newRow("channels go meanwhile") << 1 << 0 << false << 3 << 3;
    QTest::newRow("a port goes meanwhile") << 0 << 2 << false << 2 << 2;
    QTest::newRow("nothing left") << 0 << 0 << false << 0 << 1;
    QTest::newRow("below 0") << -1 << -1 << false << 0 << 1;
    QTest::newRow("the server is gone") << 1 << 1 << true << 0 << 1;
}

void tst_SiteMainFrm::shutdownWaitsForTheServer()
{
    QFETCH(int, intf);
    QFETCH(int, com);
    QFETCH(bool, fails);
    QFETCH(int, goneAt);
    QFETCH(int, asks);
    TMainForm form({});
    int asked = 0;
    auto info = std::make_shared<TCountingInfo>(intf, com, fails, goneAt, asked);
    const std::weak_ptr<TCountingInfo> held = info;
    form.InfoServer = info;
    info.reset();
    // The shutdown ends whatever the server holds: it waits while channels stay, stops asking
    // once they have gone, and lets the server go.
    form.Shutdown();
    if (asks > 0)
        QCOMPARE(asked, asks);
    else
        QVERIFY2(asked > 1, qPrintable(QString::number(asked)));
    QVERIFY(held.expired());
    QVERIFY(!form.InfoServer);
}

void tst_SiteMainFrm::shutdownWithAChannelHeldElsewhere()
{
    EnsurePortiva();
    TMainForm form({});
    form.InfoServer = CoDCOMInfoKV::Create();
    const IDCOMModbusOnTCPPtr other =
        CoDCOMModbusOnTCP::Create(FBus.Connect(QStringLiteral("other")));
    QCOMPARE(form.InfoServer->Get_IntfCount(), 1);
    // Another client's channel never goes: the shutdown ends all the same and lets the server
    // go, which goes on serving that client.
    form.Shutdown();
    QVERIFY(!form.InfoServer);
    QCOMPARE(other->Get_TypeInterface(), 2);
}

void tst_SiteMainFrm::shutdownWithTheServerKilled()
{
    EnsurePortiva();
    TMainForm form({});
    form.InfoServer = CoDCOMInfoKV::Create();
    const IDCOMModbusOnTCPPtr channel = CoDCOMModbusOnTCP::Create();
    QCOMPARE(form.InfoServer->Get_IntfCount(), 1);
    const uint pid = QDBusConnection::sessionBus().interface()->servicePid(PortivaService);
    QVERIFY(pid != 0);
    ::kill(pid_t(pid), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(!PortivaRuns(), 60000);
    form.Shutdown();
    QVERIFY(!form.InfoServer);
}

void tst_SiteMainFrm::signalClosesTheForm_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void tst_SiteMainFrm::signalClosesTheForm()
{
    QFETCH(int, signal);
    EnsurePortiva();
    TMainForm form({QStringLiteral("/DEBUG")});
    form.CloseOnSignals();
    OnceTheLoopRuns([signal] { ::raise(signal); });
    QCOMPARE(RunFor(form, 30000), 0);
    QCOMPARE(Log.mid(Log.size() - 4),
             (QStringList{"ShowManager", "Logout", "CloseDevice", "released"}));
}

void tst_SiteMainFrm::signalDuringTheStartUp()
{
    // The signal comes while the configuration is read: the logout follows the start-up.
    EnsurePortiva();
    TMainForm form({QStringLiteral("/DEBUG")});
    form.CloseOnSignals();
    TRecordingManager::OnRestore = [] {
        ::raise(SIGTERM);
        QTest::qWait(50);
    };
    QCOMPARE(RunFor(form, 30000), 0);
    QCOMPARE(Log.mid(Log.size() - 5),
             (QStringList{"Restore", "ShowManager", "Logout", "CloseDevice", "released"}));
}

void tst_SiteMainFrm::endWritesPendingFlags_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("busLost");
    QTest::newRow("SIGTERM") << SIGTERM << false;
    // The terminal closed, the session's hang-up.
    QTest::newRow("SIGHUP") << SIGHUP << false;
    QTest::newRow("the bus gone") << 0 << true;
}

void tst_SiteMainFrm::endWritesPendingFlags()
{
    // The program's own automation object, list and file: a device object set a flag, and a
    // signal, or the end of the bus the program serves on, ends the program in order, the
    // flag written at the list's close and the list's settings saved.
    QFETCH(int, signal);
    QFETCH(bool, busLost);
    EnsurePortiva();
    const QString listKey = OrvixRegistryKey + QStringLiteral("\\SiteList");
    {
        TRegistry registry;
        registry.RootKey = HKEY_CURRENT_USER;
        if (registry.KeyExists(listKey))
            QVERIFY(registry.DeleteKey(listKey));
    }
    FManagerClass.reset();
    RegisterBravelServer();
    const QString guid = QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
    QString file;
    {
        TContainerNet net;
        net.SetRegistrySoftKey(OrvixRegistryKey);
        file = net.DefaultFileName();
    }
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    {
        QFile::remove(file);
        TMemIniFile ini(file);
        ini.WriteString("Interface0", "TypeI", "2");
        ini.WriteString("Interface0", "Name", "Sieć A");
        ini.WriteString("Interface0", "Address", "127.0.0.1");
        ini.WriteString("Interface0", "Port", "5020");
        ini.WriteString("Device0", "GUID", guid);
        ini.WriteString("Device0", "Name", "Zabezpieczenie pola");
        ini.WriteString("Device0", "DeviceCode", "80");
        ini.WriteString("Device0", "Offline", "0");
        for (const auto &[key, value] : {std::pair{"CountInterface", "1"},
                                         {"CountDevice", "1"},
                                         {"DICountConcat", "1"},
                                         {"DIDeviceIndex0", "0"},
                                         {"DIInterfaceIndex0", "0"}})
            ini.WriteString("NetConfiguration", key, value);
        ini.UpdateFile();
    }
    TMainForm form({QStringLiteral("/DEBUG")});
    SetNetConfigHost(&form);
    const auto forget = qScopeGuard([] { SetNetConfigHost(nullptr); });
    form.CloseOnSignals();
    // A bus of its own stands for the one the program serves on.
    auto served = std::make_unique<TPrivateBus>();
    QVERIFY2(served->Start(), qPrintable(served->Error));
    form.CloseOnBusLoss(served->Connect(QStringLiteral("served")));
    OnceTheLoopRuns([&] {
        form.Manager->SetParentOffline(guid, WordTrue);
        if (busLost)
            served.reset();
        else
            ::raise(signal);
    });
    QCOMPARE(RunFor(form, 30000), 0);
    QVERIFY(!form.Manager);
    QVERIFY(!AnyWindowShown());
    const TMemIniFile ini(file);
    QCOMPARE(ini.ReadBool("Device0", "Offline", false), true);
    TRegistry registry(KEY_READ);
    registry.RootKey = HKEY_CURRENT_USER;
    QVERIFY(registry.OpenKeyReadOnly(listKey));
    QVERIFY(registry.ValueExists(QStringLiteral("SiteListWidth")));
}

void tst_SiteMainFrm::configEditorRoundTrip()
{
    // The program's own automation object, device list and editor on the default file:
    // "Konfiguracja sieci" hides the list while the editor runs; a device added there and saved
    // is in the list shown again and in the file, and the program's loop goes on until the list
    // closes for good.
    EnsurePortiva();
    FManagerClass.reset();
    RegisterBravelServer();
    QStringList errors;
    SetApplicationErrorBox([&](const QString &Text) { errors << Text; });
    // As the program sets it: no window is the main one, so hiding the list for the editor
    // leaves the program running.
    QApplication::setQuitOnLastWindowClosed(false);
    const auto restore = qScopeGuard([] {
        SetApplicationErrorBox({});
        QApplication::setQuitOnLastWindowClosed(true);
    });
    const QString file = DefaultFile();
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    {
        TContainerNet net;
        TContainerInterface *tcp = net.AddInterface(2);
        tcp->SetName(QStringLiteral("Sieć stacji"));
        TContainerDevice *device = net.AddDevice(80);
        device->SetName(QStringLiteral("Zabezpieczenie pola 1"));
        TContainerSite *site = net.AddSite();
        site->SetName(QStringLiteral("Rozdzielnia Północ"));
        net.AddInterfaceLink(device, tcp);
        net.AddSiteLink(device, site);
        net.WriteConfiguration(file);
    }
    TMainForm form({QStringLiteral("/DEBUG")});
    SetNetConfigHost(&form);
    const auto forget = qScopeGuard([] { SetNetConfigHost(nullptr); });
    bool listHidden = false, editorModal = false, listBack = false, rowBack = false;
    bool runsOn = false, timedOut = false;
    QString added;
    QStringList listed;
    OnceTheLoopRuns([&] {
        auto *list = ShownWindow<TSiteListForm>();
        if (!list)
            return;
        WhenEditorShown(list, [&, list](TNetConfigForm *Editor) {
            if (!Editor)
                return;
            listHidden = !list->isVisible();
            editorModal = QApplication::activeModalWidget() == Editor;
            Editor->ActionAtDevice->trigger();
            Editor->ElTree->SetItemFocused(
                RowAt(Editor->ElTree, {QStringLiteral("Zabezpieczenie pola 1")}));
            Editor->ActionNewDevice->trigger();
            if (TElTreeItem *row = Editor->ElTree->ItemFocused())
                added = row->Text();
            Editor->ActionSave->trigger();
            Editor->ActionClose->trigger();
        });
        list->ActionConfig->trigger();
        listBack = list->isVisible() && !list->ConfigRunning;
        rowBack = RowAt(list->ElTree1, {added}) != nullptr;
        listed = Snapshot(*list->Net);
        // Two rounds of the loop later it still runs: an end asked for meanwhile, which the
        // loop takes at the end of a round, would have ended it before the second. Then it is
        // ended as the user ends it.
        QTimer::singleShot(0, list, [&, list] {
            QTimer::singleShot(0, list, [&, list] {
                runsOn = QThread::currentThread()->loopLevel() == 1;
                if (runsOn)
                    list->ActionClose->trigger();
            });
        });
    });
    QCOMPARE(RunFor(form, 60000, [&] { timedOut = true; }), 0);
    QVERIFY(!timedOut);
    QVERIFY(listHidden);
    QVERIFY(editorModal);
    QCOMPARE(added, QStringLiteral("Zabezpieczenie pola 1(kopia)"));
    QVERIFY(listBack);
    QVERIFY(rowBack);
    const QStringList expected{"I Sieć stacji", "D Zabezpieczenie pola 1",
                               "D " + added,    "S Rozdzielnia Północ",
                               "DI 0 0",        "DS 0 0"};
    QCOMPARE(listed, expected);
    QVERIFY(runsOn);
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
    QVERIFY(!form.Manager);
    QVERIFY(!AnyWindowShown());
    TContainerNet read;
    read.ReadConfiguration(file, false);
    QCOMPARE(Snapshot(read), expected);
}

void tst_SiteMainFrm::errorHandler()
{
    QStringList boxes;
    SetApplicationErrorBox([&](const QString &Text) { boxes << Text; });
    SiteManagerException(QStringLiteral("TSiteListForm"), EAbort(QStringLiteral("cicho")));
    SiteManagerException(QStringLiteral("TSiteListForm"), Exception(QStringLiteral("głośno")));
    SetApplicationErrorBox({});
    QCOMPARE(boxes, QStringList{QStringLiteral("głośno")});
}

QTEST_MAIN(tst_SiteMainFrm)
#include "tst_SiteMainFrm.moc"
