// The site manager's windows on a real X server (Xvfb), under a window manager as well: the
// welcome form and the device list in each of its three views, as screenshots under
// build/tests/images for a look by eye, and the program itself: its device list, which the X
// server names exactly by its caption, and its device window, whose frames land where their
// bounds say start after start, and a second start, which brings back a minimised program.

#include "CommonNetUnit.h"
#include "ContainerInterface.h"
#include "ContainerNet.h"
#include "Identification.h"
#include "NetConfigIntf.h"
#include "SiteListFrm.h"
#include "SiteMainFrm.h"
#include "Welcome.h"
#include "bravel/BravelServer.h"
#include "com/ComServer.h"
#include "quillet/QuilletServer.h"
#include "qxWaitUnit.h"
#include "registry/Registry.h"
#include "support/IniSections.h"
#include "support/OtherHost.h"
#include "support/PaintWatch.h"
#include "support/PrivateBus.h"
#include "support/SilentHost.h"
#include "support/SimulatedRelay.h"
#include "support/XScreen.h"
#include "vcl/AppException.h"
#include "vcl/IniFiles.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <csignal>

using namespace XScreen;

namespace {

const QString ListCaption = QStringLiteral("Orvix; Lista urządzeń");
const QString DeviceGuid = QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
// The window of the device's function 1, which the program reopens at its start.
const QString DeviceCaption = QStringLiteral("Zabezpieczenie pola 1 - Identyfikator urządzenia");
const QString ListKey = OrvixRegistryKey + QStringLiteral("\\SiteList");
const QString Maldren = QStringLiteral(ORVIX_BINARY_DIR "/bin/maldren");

// Two interfaces, a device on both and a site with a description; the first interface on
// Host.
void WriteDefaultFile(const QString &Host = QStringLiteral("localhost"), int Port = 5020)
{
    TContainerNet net;
    net.SetRegistrySoftKey(OrvixRegistryKey);
    const QString file = net.DefaultFileName();
    QVERIFY(WriteIniSections(
        file, {{"Interface0",
                {"Host", Host, "TypeI", "2", "Name", "Sieć stacji", "Address", "127.0.0.1", "Port",
                 QString::number(Port)}},
               {"Interface1", {"TypeI", "0", "Name", "Łącze szeregowe", "Device", "/dev/null"}},
               {"Device0",
                {"GUID", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}", "Name", "Zabezpieczenie pola 1",
                 "Description", "Pole zasilające", "DeviceCode", "80", "ModbusAddress", "5"}},
               {"Site0", {"Name", "Rozdzielnia Północ", "Description", "Pole 3"}},
               {"NetConfiguration",
                {"CountInterface", "2", "CountDevice",       "1", "CountSite",         "1",
                 "DICountConcat",  "2", "DIDeviceIndex0",    "0", "DIInterfaceIndex0", "0",
                 "DIDeviceIndex1", "0", "DIInterfaceIndex1", "1", "DSCountConcat",     "1",
                 "DSDeviceIndex0", "0", "DSSiteIndex0",      "0"}}}));
}

// The list's stored bounds; none before a first save.
void SetStoredBounds(const QRect &Bounds)
{
    TRegistry registry;
    registry.RootKey = HKEY_CURRENT_USER;
    if (registry.KeyExists(ListKey))
        QVERIFY(registry.DeleteKey(ListKey));
    if (Bounds.isNull())
        return;
    QVERIFY(registry.OpenKey(ListKey, true));
    registry.WriteInteger(QStringLiteral("SiteListLeft"), Bounds.left());
    registry.WriteInteger(QStringLiteral("SiteListTop"), Bounds.top());
    registry.WriteInteger(QStringLiteral("SiteListWidth"), Bounds.width());
    registry.WriteInteger(QStringLiteral("SiteListHeight"), Bounds.height());
}

QRect StoredBounds()
{
    TRegistry registry(KEY_READ);
    registry.RootKey = HKEY_CURRENT_USER;
    if (!registry.OpenKeyReadOnly(ListKey))
        return QRect();
    return QRect(registry.ReadInteger(QStringLiteral("SiteListLeft")),
                 registry.ReadInteger(QStringLiteral("SiteListTop")),
                 registry.ReadInteger(QStringLiteral("SiteListWidth")),
                 registry.ReadInteger(QStringLiteral("SiteListHeight")));
}

// The device window the program opens again at its start: function 1 of the device.
void ReopenDeviceWindow(bool Reopen)
{
    TRegistry registry;
    registry.RootKey = HKEY_CURRENT_USER;
    QVERIFY(registry.OpenKey(OrvixRegistryKey + QStringLiteral("\\DeviceSettings\\") + DeviceGuid,
                             true));
    registry.WriteString(QStringLiteral("ActiveOptions"), Reopen ? QStringLiteral("1") : QString());
}

// The program's window titled Title once the X server shows it; 0 after a minute, with what
// the server shows and what the program said left in the test's output.
WId ShownWindow(QProcess &Program, const QString &Title)
{
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        if (const WId window = ProcessWindow(Program.processId(), Title))
            return window;
        QTest::qWait(200);
    }
    qWarning().noquote() << "No window" << Title << "of" << Program.program()
                         << "\nThe X server shows:\n"
                         << XTool(QStringLiteral("xwininfo"), {"-root", "-tree"})
                         << "\nThe program said:\n"
                         << QString::fromLocal8Bit(Program.readAllStandardError());
    return 0;
}

void EndProgram(QProcess &Program)
{
    ::kill(pid_t(Program.processId()), SIGTERM);
    QVERIFY(Program.waitForFinished(60000));
    QCOMPARE(Program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(Program.exitCode(), 0);
}

QWidget *ShownList()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<TSiteListForm *>(widget) && widget->isVisible())
            return widget;
    return nullptr;
}

// Opens function 1 of the device from the list (by devices): Window once it is shown.
void OpenDeviceWindow(TContainerNet &Net, QWidget *&Window)
{
    Net.SetViewType(1);
    Net.ShowManager(nullptr);
    auto *list = qobject_cast<TSiteListForm *>(ShownList());
    QVERIFY(list);
    TElTreeItem *function = nullptr;
    for (int i = 0; i < list->ElTree1->Count() && !function; ++i)
        if (list->ElTree1->Item(i)->Text() == QStringLiteral(u"Identyfikator urządzenia"))
            function = list->ElTree1->Item(i);
    QVERIFY(function);
    list->ExecuteItem(function);
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (widget->isVisible() && widget->windowTitle() == DeviceCaption)
                    Window = widget;
            return Window != nullptr;
        }(),
        30000);
}

// The texts a window shows, one a line.
QString Texts(const QWidget &Window)
{
    QStringList texts;
    for (QLabel *label : Window.findChildren<QLabel *>())
        texts << label->text();
    return texts.join(u'\n');
}

// The program's main form in this process, started as the program starts it, on the default
// file; shut down at the end.
struct TProgramHere {
    SiteMainFrm::TMainForm Form{QStringList{QStringLiteral("/DEBUG")}};
    TProgramHere()
    {
        SetNetConfigHost(&Form);
        Form.StartUp();
    }
    ~TProgramHere()
    {
        Form.Shutdown();
        SetNetConfigHost(nullptr);
    }
    TContainerNet *Net() const
    {
        return std::dynamic_pointer_cast<TGetRefCommIntf>(Form.Manager)->Net();
    }
};

// The end of a program's main form in this process ends the application's loop
// (QCoreApplication::exit); in a test, which runs no loop of its own, every nested loop after
// it would then return at once. A short application loop clears that.
void NestedLoopsRunAgain()
{
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

// The wait form, while it is shown.
QWidget *ShownWaitForm()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<TqxWaitForm *>(widget) && widget->isVisible())
            return widget;
    return nullptr;
}

const QString SWaiting = QStringLiteral(u"Poczekaj chwilę...");

} // namespace

class tst_MaldrenScreens : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void welcomeForm();
    void deviceListViews();
    void programListName();
    void framesAcrossStarts_data();
    void framesAcrossStarts();
    void framesAcrossTheEditor_data();
    void framesAcrossTheEditor();
    void secondStartRestoresTheProgram();
    void listWhileAHostIsReached();
    void deviceWindowReadsTheRelaysCodePage();
    void deviceWindowTakesTheChannelOnceMade();
    void stoppedHostHoldsNoWindow_data();
    void stoppedHostHoldsNoWindow();
    void aboutBoxEndsWithTheProgram_data();
    void aboutBoxEndsWithTheProgram();

private:
    TPrivateBus FBus;
    // Another host reached over ssh, made at its first use.
    std::unique_ptr<TOtherHost> FHost;
};

void tst_MaldrenScreens::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY2(FBus.StartWithPortiva(), qPrintable(FBus.Error));
    RegisterQuilletServer();
    RegisterBravelServer();
    RegisterGetRefCommIntf();
    WriteDefaultFile();
}

void tst_MaldrenScreens::welcomeForm()
{
    WelcomeForm = new TWelcomeForm;
    WelcomeForm->show();
    WelcomeForm->repaint();
    const auto gone = qScopeGuard([] { delete WelcomeForm; });
    Save(WelcomeForm, QStringLiteral("maldren-welcome-form.png"));
    // It takes the keyboard as it shows, a window manager's splash window too; a key closes it.
    QTRY_VERIFY_WITH_TIMEOUT(WelcomeForm->isActiveWindow(), 30000);
    QVERIFY(Xdo({"key", "Escape"}));
    QTRY_VERIFY_WITH_TIMEOUT(!WelcomeForm, 30000);
}

void tst_MaldrenScreens::deviceListViews()
{
    SiteMainFrm::TMainForm form({QStringLiteral("/DEBUG")});
    SetNetConfigHost(&form);
    const auto forget = qScopeGuard([] { SetNetConfigHost(nullptr); });
    form.StartUp();
    TContainerNet *net = std::dynamic_pointer_cast<TGetRefCommIntf>(form.Manager)->Net();
    QVERIFY(net);
    for (int view = 0; view < 3; ++view) {
        net->SetViewType(view);
        net->ShowManager(nullptr);
        QWidget *list = ShownList();
        QVERIFY(list);
        // In its frame first: its placement is done then.
        QVERIFY(QTest::qWaitForWindowExposed(list, 30000));
        QTRY_COMPARE_WITH_TIMEOUT(FrameGeometry(list->winId()), list->frameGeometry(), 30000);
        list->resize(420, 360);
        Save(list, QStringLiteral("maldren-device-list-view-%1.png").arg(view));
        if (QTest::currentTestFailed())
            break;
    }
    // The list goes with the configuration.
    form.Shutdown();
    QTRY_VERIFY(!ShownList());
}

void tst_MaldrenScreens::programListName()
{
    // The program shows the list under its caption alone: Qt adds no display name to it.
    QProcess maldren;
    QVERIFY(StartOnXServer(FBus, maldren, QStringLiteral(ORVIX_BINARY_DIR "/bin/maldren")));
    WId list = 0;
    QTRY_VERIFY_WITH_TIMEOUT((list = ProcessWindow(maldren.processId(), ListCaption)) != 0, 60000);
    QCOMPARE(WindowName(list), QStringLiteral("WM_NAME = \"%1\"").arg(ListCaption));
    QPixmap shot;
    QTRY_VERIFY_WITH_TIMEOUT(Drawn(shot = QGuiApplication::primaryScreen()->grabWindow(list)),
                             60000);
    SaveShot(shot, QStringLiteral("maldren-program-device-list.png"));
    EndProgram(maldren);
}

void tst_MaldrenScreens::framesAcrossStarts_data()
{
    QTest::addColumn<QRect>("stored"); // null: none
    QTest::addColumn<int>("starts");
    // The default layout: the screen's right edge, 290 pixels wide, the work area high.
    QTest::newRow("first start, then eight more") << QRect() << 9;
    QTest::newRow("stored bounds") << QRect(120, 80, 420, 600) << 3;
}

void tst_MaldrenScreens::framesAcrossStarts()
{
    // What the X server shows of each window, its frame included, is what the bounds say, and
    // the list stores those same bounds: start after start, the windows stay where they are.
    QFETCH(QRect, stored);
    QFETCH(int, starts);
    SetStoredBounds(stored);
    ReopenDeviceWindow(true);
    const auto reopenNone = qScopeGuard([] { ReopenDeviceWindow(false); });
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect list = stored.isNull() ? QRect(area.width() - 290, 0, 290, area.height()) : stored;
    const QRect device = FreeBounds(list, WorkAreaNear(list.topLeft()));
    for (int start = 1; start <= starts; ++start) {
        QProcess maldren;
        QVERIFY(StartOnXServer(FBus, maldren, Maldren));
        const WId listWindow = ShownWindow(maldren, ListCaption);
        QVERIFY(listWindow);
        const WId deviceWindow = ShownWindow(maldren, DeviceCaption);
        QVERIFY(deviceWindow);
        QTRY_COMPARE_WITH_TIMEOUT(FrameGeometry(listWindow), list, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(FrameGeometry(deviceWindow), device, 30000);
        if (start == 1 && UnderWindowManager())
            SaveShot(QGuiApplication::primaryScreen()->grabWindow(0),
                     stored.isNull() ? QStringLiteral("maldren-desktop-first-start.png")
                                     : QStringLiteral("maldren-desktop-stored-bounds.png"));
        EndProgram(maldren);
        QCOMPARE(StoredBounds(), list);
        if (QTest::currentTestFailed())
            return;
    }
}

void tst_MaldrenScreens::framesAcrossTheEditor_data()
{
    QTest::addColumn<QRect>("stored"); // null: none
    QTest::addColumn<int>("rounds");
    QTest::newRow("default place") << QRect() << 3;
    QTest::newRow("stored bounds") << QRect(276, 100, 290, 668) << 3;
}

void tst_MaldrenScreens::framesAcrossTheEditor()
{
    // "Konfiguracja sieci" closes the list while the editor runs and shows it again after,
    // in a window made anew: each return shows the list's frame where it was before, and the
    // list stores those same bounds, round after round.
    QFETCH(QRect, stored);
    QFETCH(int, rounds);
    SetStoredBounds(stored);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect bounds =
        stored.isNull() ? QRect(area.width() - 290, 0, 290, area.height()) : stored;
    const QString editorCaption = QStringLiteral("Orvix; Ustawienia komunikacji");
    QProcess maldren;
    QVERIFY(StartOnXServer(FBus, maldren, Maldren, {QStringLiteral("/DEBUG")}));
    const auto end = qScopeGuard([&maldren] { EndProgram(maldren); });
    WId list = ShownWindow(maldren, ListCaption);
    QVERIFY(list);
    QTRY_COMPARE_WITH_TIMEOUT(FrameGeometry(list), bounds, 30000);
    for (int round = 1; round <= rounds; ++round) {
        // Its pop-up menu over the tree: "Konfiguracja sieci" is its fourth entry.
        ChooseFromMenu(maldren.processId(), list, 100, 300, 3);
        const WId editor = ShownWindow(maldren, editorCaption);
        QVERIFY(editor);
        if (UnderWindowManager())
            QTRY_VERIFY_WITH_TIMEOUT(
                Property(editor, QStringLiteral("_NET_FRAME_EXTENTS")).contains(u'='), 30000);
        if (round == 1 && UnderWindowManager())
            SaveShot(QGuiApplication::primaryScreen()->grabWindow(0),
                     QStringLiteral("maldren-desktop-editor.png"));
        // "Zamknij" of its "Plik" menu, from the keyboard, no change made.
        QVERIFY(Xdo({UnderWindowManager() ? "windowactivate" : "windowfocus", "--sync",
                     QString::number(editor)}));
        QVERIFY(Xdo({"key", "--delay", "200", "alt+p", "z"}));
        QTRY_VERIFY_WITH_TIMEOUT(!ProcessWindow(maldren.processId(), editorCaption), 30000);
        list = ShownWindow(maldren, ListCaption);
        QVERIFY(list);
        QTRY_COMPARE_WITH_TIMEOUT(FrameGeometry(list), bounds, 30000);
        // Settled there: a frame put right only for a moment would show now.
        QTest::qWait(500);
        QCOMPARE(FrameGeometry(list), bounds);
        // Stored as the editor opened: the bounds of the list's last return.
        QCOMPARE(StoredBounds(), bounds);
    }
    if (UnderWindowManager())
        SaveShot(QGuiApplication::primaryScreen()->grabWindow(0),
                 stored.isNull() ? QStringLiteral("maldren-desktop-after-the-editor.png")
                                 : QStringLiteral("maldren-desktop-after-the-editor-stored.png"));
}

void tst_MaldrenScreens::secondStartRestoresTheProgram()
{
    // The list minimised takes the device window along; a second start brings both back,
    // the list in front.
    if (!UnderWindowManager())
        QSKIP("Only a window manager minimises a window.");
    SetStoredBounds(QRect(600, 0, 300, 700));
    ReopenDeviceWindow(true);
    const auto reopenNone = qScopeGuard([] { ReopenDeviceWindow(false); });
    QProcess maldren;
    QVERIFY(StartOnXServer(FBus, maldren, Maldren, {QStringLiteral("/DEBUG")}));
    const WId list = ShownWindow(maldren, ListCaption);
    QVERIFY(list);
    const WId device = ShownWindow(maldren, DeviceCaption);
    QVERIFY(device);
    QTRY_VERIFY_WITH_TIMEOUT(Drawn(QGuiApplication::primaryScreen()->grabWindow(list)), 60000);
    QVERIFY(Xdo({"windowminimize", QString::number(list)}));
    QTRY_VERIFY_WITH_TIMEOUT(Minimized(list) && Minimized(device), 30000);

    QProcess second;
    QVERIFY(StartOnXServer(FBus, second, Maldren, {QStringLiteral("/DEBUG")}));
    QVERIFY(second.waitForFinished(60000));
    QCOMPARE(second.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!Minimized(list) && !Minimized(device), 30000);
    QVERIFY(Viewable(list) && Viewable(device));
    QTRY_COMPARE_WITH_TIMEOUT(ActiveWindow(), list, 30000);
    const QList<WId> stacking = Stacking();
    QVERIFY(stacking.indexOf(list) > stacking.indexOf(device));
    EndProgram(maldren);
}

void tst_MaldrenScreens::listWhileAHostIsReached()
{
    // The first interface of the default file lies on a host that never answers: the program
    // shows its welcome form and its device list while the host is still being reached.
    TSilentHost silent;
    QVERIFY2(silent.Use(), qPrintable(silent.Error));
    WriteDefaultFile(silent.Name);
    const auto fileAsItWas = qScopeGuard([] { WriteDefaultFile(); });
    QProcess maldren;
    QVERIFY(StartOnXServer(FBus, maldren, Maldren));
    const WId list = ShownWindow(maldren, ListCaption);
    QVERIFY(list);
    QVERIFY(SshRunsTo(silent.Name) > 0);
    QPixmap shot;
    QTRY_VERIFY_WITH_TIMEOUT(Drawn(shot = QGuiApplication::primaryScreen()->grabWindow(list)),
                             60000);
    SaveShot(shot, QStringLiteral("maldren-host-being-reached.png"));
    EndProgram(maldren);
}

void tst_MaldrenScreens::deviceWindowReadsTheRelaysCodePage()
{
    // A relay writes its texts in Windows-1250, as identification reads them: its device
    // window shows them as the relay wrote them.
    TSimulatedRelay relay(TRelayFraming::MBAP, {5});
    relay.SetObject(1280, QByteArray("NIE-CZYTA\xC6 \xA3\xB9\xBF\x9F\0\0", 17));
    WriteDefaultFile(QStringLiteral("localhost"), relay.Port());
    const auto fileAsItWas = qScopeGuard([] { WriteDefaultFile(); });
    // The window stays open to the end: the next start would open it again.
    const auto reopenNone = qScopeGuard([] { ReopenDeviceWindow(false); });
    TProgramHere program;
    TContainerNet *net = program.Net();
    QVERIFY(net);
    QWidget *window = nullptr;
    OpenDeviceWindow(*net, window);
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window, 30000));
    const auto shown = [window] { return Texts(*window); };
    QTRY_VERIFY2_WITH_TIMEOUT(shown().contains(QStringLiteral(u"Obiekt 1280: NIE-CZYTAĆ Łążź")),
                              qPrintable(shown()), 30000);
    Save(window, QStringLiteral("maldren-device-window-code-page.png"));
}

void tst_MaldrenScreens::deviceWindowTakesTheChannelOnceMade()
{
    // The device's interface lies on a host that never answers: its window, opened while the
    // channel is being made, says so, and reads the relay once the channel stands in here,
    // without being opened again.
    TSilentHost silent;
    QVERIFY2(silent.Use(), qPrintable(silent.Error));
    TSimulatedRelay relay(TRelayFraming::MBAP, {5});
    relay.SetObject(1280, QByteArray("PRZEKA\xAFNIK\0\0", 10));
    WriteDefaultFile(silent.Name, relay.Port());
    const auto fileAsItWas = qScopeGuard([] { WriteDefaultFile(); });
    const auto reopenNone = qScopeGuard([] { ReopenDeviceWindow(false); });
    TProgramHere program;
    TContainerNet *net = program.Net();
    QVERIFY(net);
    QVERIFY(net->Interface(0)->ChannelPending());
    QWidget *window = nullptr;
    OpenDeviceWindow(*net, window);
    QVERIFY(window);
    const auto shown = [window] { return Texts(*window); };
    QVERIFY2(shown().contains(QStringLiteral(u"jest jeszcze tworzony")), qPrintable(shown()));
    QVERIFY(net->Interface(0)->ChannelPending());
    QTRY_VERIFY2_WITH_TIMEOUT(shown().contains(QStringLiteral(u"Obiekt 1280: PRZEKAŻNIK")),
                              qPrintable(shown()), 90000);
    QCOMPARE(net->Interface(0)->UnreachableHost(), silent.Name);
}

void tst_MaldrenScreens::stoppedHostHoldsNoWindow_data()
{
    QTest::addColumn<QString>("window");
    QTest::newRow("identification") << QStringLiteral("identification");
    QTest::newRow("device window opened") << QStringLiteral("open");
    QTest::newRow("device window refreshed") << QStringLiteral("refresh");
}

// The first interface's channel is made on another host, whose communication server then
// stops (SIGSTOP) with its connection up. What asks the host (identification, a device
// window's read at its opening or at "Odśwież") waits off the user-interface thread: the
// window waiting paints and another client's call is answered before the read fails; then
// the failure names the host.
void tst_MaldrenScreens::stoppedHostHoldsNoWindow()
{
    QFETCH(QString, window);
    if (!FHost) {
        FHost = std::make_unique<TOtherHost>(QDir::homePath() + QStringLiteral("/host"),
                                             QStringLiteral(ORVIX_BINARY_DIR "/bin/portiva"));
        QVERIFY2(FHost->Start() && FHost->StartSsh(), qPrintable(FHost->Error));
        qputenv("ORVIX_SSH_CONFIG", FHost->ClientConfig.toLocal8Bit());
    }
    const QString host = FHost->Alias;
    TSimulatedRelay relay(TRelayFraming::MBAP, {5});
    relay.SetObject(1280, QByteArray("PRZEKA\xAFNIK\0\0", 10));
    WriteDefaultFile(host, relay.Port());
    const auto fileAsItWas = qScopeGuard([] { WriteDefaultFile(); });
    const auto reopenNone = qScopeGuard([] { ReopenDeviceWindow(false); });
    QString failure;
    SetApplicationErrorBox([&failure](const QString &Text) { failure = Text; });
    const auto boxAsItWas = qScopeGuard([] { SetApplicationErrorBox({}); });
    TProgramHere program;
    TContainerNet *net = program.Net();
    QVERIFY(net);
    // Made there, also when the host's server took too long to start at the first attempt
    // and the channel stood in here meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(
        !net->Interface(0)->ChannelPending() && net->Interface(0)->ChannelOnOtherHost(), 120000);
    // This process serves the bus as the program does: another client's call waits for
    // nothing but this thread.
    QString error;
    QVERIFY2(ComServer().Start(FBus.Connect(QStringLiteral("maldren-served")), &error),
             qPrintable(error));
    const auto stopServing = qScopeGuard([] { ComServer().Stop(); });
    QWidget *device = nullptr;
    if (window == QLatin1String("refresh")) {
        OpenDeviceWindow(*net, device);
        QVERIFY(device);
        QTRY_VERIFY2_WITH_TIMEOUT(
            Texts(*device).contains(QStringLiteral(u"Obiekt 1280: PRZEKAŻNIK")),
            qPrintable(Texts(*device)), 30000);
    }

    QDBusConnection probe = FHost->Bus.Connect(QStringLiteral("stopper"));
    const uint server = probe.interface()->servicePid(QStringLiteral("pl.kolmar.Orvix.Portiva"));
    QVERIFY(server != 0);
    QCOMPARE(::kill(pid_t(server), SIGSTOP), 0);
    const auto resume = qScopeGuard([server] { ::kill(pid_t(server), SIGCONT); });
    // What the waiting window shows, or the failure once it came.
    const auto state = [&]() -> QString {
        if (!failure.isEmpty())
            return failure;
        if (device)
            return Texts(*device);
        const QWidget *wait = ShownWaitForm();
        return wait ? Texts(*wait) : QString();
    };
    // A moment into the wait, the waiting window is painted again and another client calls.
    QStringList events;
    TPaintWatch paints([&] { events << QStringLiteral("painted: ") + state(); });
    const QDBusConnection other = FBus.Connect(QStringLiteral("other-client"));
    std::unique_ptr<QDBusPendingCallWatcher> call;
    QTimer look;
    look.setSingleShot(true);
    look.setInterval(1000);
    QObject::connect(&look, &QTimer::timeout, [&] {
        QWidget *waiting = device ? device : ShownWaitForm();
        events << QStringLiteral("looked: ") + state();
        if (waiting) {
            waiting->installEventFilter(&paints);
            waiting->update();
        }
        call = std::make_unique<QDBusPendingCallWatcher>(other.asyncCall(
            QDBusMessage::createMethodCall(QStringLiteral("pl.kolmar.Orvix.Maldren"),
                                           QStringLiteral("/pl/kolmar/Orvix/Maldren"),
                                           QStringLiteral("pl.kolmar.Orvix.ClassFactory"),
                                           QStringLiteral("CreateInstance"))
            << QStringLiteral("GetRefCommIntf")));
        QObject::connect(call.get(), &QDBusPendingCallWatcher::finished, [&] {
            events << (call->isError() ? call->error().message()
                                       : QStringLiteral("answered: ") + state());
        });
    });
    look.start();
    if (window == QLatin1String("identification")) {
        NestedLoopsRunAgain();
        TDeviceIdentification identification(*net);
        // Returns once the read has failed and the error box has come.
        identification.TestConnect(nullptr, nullptr, net->Interface(0), {});
    } else if (window == QLatin1String("open")) {
        OpenDeviceWindow(*net, device);
        QVERIFY(device);
    } else {
        device->findChild<QPushButton *>()->click();
    }
    QTRY_VERIFY2_WITH_TIMEOUT(state().contains(host), qPrintable(events.join(u'|')), 60000);
    const QString waited = QStringLiteral("looked: ") + SWaiting;
    QVERIFY2(events.value(0) == waited, qPrintable(events.join(u'|')));
    QVERIFY2(events.contains(QStringLiteral("painted: ") + SWaiting),
             qPrintable(events.join(u'|')));
    QVERIFY2(events.contains(QStringLiteral("answered: ") + SWaiting),
             qPrintable(events.join(u'|')));
}

void tst_MaldrenScreens::aboutBoxEndsWithTheProgram_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void tst_MaldrenScreens::aboutBoxEndsWithTheProgram()
{
    // "/INFO" shows the about box alone; asked to end while it is up, the program takes the
    // box down and ends in order, as it does from its device list.
    QFETCH(int, signal);
    QProcess maldren;
    QVERIFY(StartOnXServer(FBus, maldren, Maldren, {QStringLiteral("/INFO")}));
    QTRY_VERIFY_WITH_TIMEOUT(WindowOfType(maldren.processId(),
                                          QStringLiteral("_NET_WM_WINDOW_TYPE_DIALOG"),
                                          QStringLiteral("Informacje o programie")) != 0,
                             60000);
    QCOMPARE(maldren.state(), QProcess::Running);
    ::kill(pid_t(maldren.processId()), signal);
    // Gone long before anybody would have answered the box.
    QVERIFY2(maldren.waitForFinished(10000),
             qPrintable(QString::fromLocal8Bit(maldren.readAllStandardError())));
    QCOMPARE(maldren.exitStatus(), QProcess::NormalExit);
    QCOMPARE(maldren.exitCode(), 0);
}

int main(int argc, char *argv[])
{
    RunUnderXvfb(argc, argv);
    QApplication app(argc, argv);
    tst_MaldrenScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_MaldrenScreens.moc"
