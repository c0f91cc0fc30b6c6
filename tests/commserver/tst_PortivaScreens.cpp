// The log and diagnostics windows on a real X server (Xvfb): they open, draw their controls,
// and leave screenshots under build/tests/images for a look by eye. The program itself runs
// there too: the X server has no tray, so it shows its log window at start, and the tray's
// menu opens on that window; the test works it as a user would, with the mouse and keys
// (xdotool).

#include "CommonNetUnit.h"
#include "DiagnosticFrm.h"
#include "ModbusDiagnostic.h"
#include "TestFrm.h"
#include "desktop/ApplicationWindow.h"
#include "registry/Registry.h"
#include "support/PrivateBus.h"
#include "support/XScreen.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>

#include <optional>

using namespace XScreen;

static bool StartServer(const TPrivateBus &Bus, QProcess &Server)
{
    return StartOnXServer(Bus, Server, QStringLiteral(ORVIX_BINARY_DIR "/bin/portiva"));
}

// How the user left the log window at the program's last end: shown, minimised, or never
// known (no value).
static void SetLogsShown(std::optional<bool> Shown)
{
    TRegistry reg;
    reg.RootKey = HKEY_CURRENT_USER;
    QVERIFY(reg.OpenKey(PortivaRegistryKey, true));
    if (Shown)
        reg.WriteBool(LogsShownValue, *Shown);
    else if (reg.ValueExists(LogsShownValue))
        QVERIFY(reg.DeleteValue(LogsShownValue));
}

// The log window of process Pid, mapped or minimised; 0 while there is none.
static WId LogWindowOf(qint64 Pid)
{
    const QString ids =
        XTool(QStringLiteral("xdotool"), {"search", "--pid", QString::number(Pid), "--name",
                                          QStringLiteral("^Serwer komunikacyjny PORTIVA$")});
    return ids.split(u'\n', Qt::SkipEmptyParts).value(0).toULongLong();
}

// At the end of the scope: kills Server when a failed check left it running.
static auto KillWhenLeft(QProcess &Server)
{
    return qScopeGuard([&Server] {
        if (Server.state() != QProcess::NotRunning) {
            Server.kill();
            Server.waitForFinished(60000);
        }
    });
}

class tst_PortivaScreens : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void logWindow();
    void diagnosticWindow();
    void storedPlacement_data();
    void storedPlacement();
    void programWithoutTray();
    void logWindowAtStartWithoutTray();
    void programMenuWithoutTray();
    void closedWindowComesBackWithoutTray();
    void windowNames_data();
    void windowNames();
};

void tst_PortivaScreens::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    SetApplicationTitle(QStringLiteral("Serwer komunikacyjny PORTIVA"));
}

void tst_PortivaScreens::logWindow()
{
    TTestForm form;
    QStringList lines;
    for (int i = 0; i < 40; ++i)
        lines << QStringLiteral("Orvix [/dev/ttyS0]; Q:05 08 00 0B 00 00 (%1)").arg(i);
    // The lines come while the window is up, as a server's lines do.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form, 30000));
    form.AddLines(lines);
    Save(&form, QStringLiteral("portiva-log-window.png"));
    // It shows the newest lines: the last one at the foot of the memo, scrolled to its end.
    QPlainTextEdit *memo = form.Memo;
    QCOMPARE(memo->verticalScrollBar()->value(), memo->verticalScrollBar()->maximum());
    QVERIFY(memo->verticalScrollBar()->maximum() > 0);
    const QRect foot = memo->cursorRect(QTextCursor(memo->document()->findBlockByNumber(39)));
    QVERIFY(memo->viewport()->rect().contains(foot));
    QCOMPARE(memo->document()->findBlockByNumber(39).text(), lines.last());
}

void tst_PortivaScreens::diagnosticWindow()
{
    TModbusDiagnostic diag;
    const auto counters = diag.GetCounters(QStringLiteral("/dev/ttyS0"), 5, true);
    counters->IncTotalMessage();
    counters->AddResponseTime(42);
    counters->SetDiagnosticRegister(36);
    counters->SetBusMessage(1234);
    TDiagnosticForm form;
    form.SetDiagnostic(&diag);
    form.cbPorts->setCurrentIndex(0);
    form.cbAddress->setCurrentIndex(0);
    form.show();
    QCOMPARE(form.stDiagnosticRegister->text(), QStringLiteral("0x0024"));
    Save(&form, QStringLiteral("portiva-diagnostic-window.png"));
}

void tst_PortivaScreens::storedPlacement_data()
{
    QTest::addColumn<bool>("diagnostics");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("log window") << false << QStringLiteral("Logs");
    QTest::newRow("diagnostic window") << true << QStringLiteral("Diag");
}

void tst_PortivaScreens::storedPlacement()
{
    // The frame, as the X server shows it, lands on the stored bounds, and the window stores
    // those same bounds again.
    QFETCH(bool, diagnostics);
    QFETCH(QString, prefix);
    // Larger than either window's least size.
    const QRect stored(140, 90, 760, 480);
    const auto value = [&](const char *Name) { return prefix + QLatin1String(Name); };
    // The program's own windows in the later tests open where they do by default.
    const auto forget = qScopeGuard([&] {
        TRegistry reg;
        reg.RootKey = HKEY_CURRENT_USER;
        if (reg.OpenKey(PortivaRegistryKey, false))
            for (const char *name : {"Left", "Top", "Width", "Height"})
                reg.DeleteValue(value(name));
    });
    {
        TRegistry reg;
        reg.RootKey = HKEY_CURRENT_USER;
        QVERIFY(reg.OpenKey(PortivaRegistryKey, true));
        reg.WriteInteger(value("Left"), stored.left());
        reg.WriteInteger(value("Top"), stored.top());
        reg.WriteInteger(value("Width"), stored.width());
        reg.WriteInteger(value("Height"), stored.height());
    }
    {
        // Each window stores its bounds as it goes.
        std::unique_ptr<QWidget> form;
        if (diagnostics) {
            auto diagnostic = std::make_unique<TDiagnosticForm>();
            diagnostic->LoadSettings();
            form = std::move(diagnostic);
        } else {
            form = std::make_unique<TTestForm>();
        }
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get(), 30000));
        QTRY_COMPARE_WITH_TIMEOUT(FrameGeometry(form->winId()), stored, 30000);
    }
    TRegistry reg(KEY_READ);
    reg.RootKey = HKEY_CURRENT_USER;
    QVERIFY(reg.OpenKeyReadOnly(PortivaRegistryKey));
    QCOMPARE(QRect(reg.ReadInteger(value("Left")), reg.ReadInteger(value("Top")),
                   reg.ReadInteger(value("Width")), reg.ReadInteger(value("Height"))),
             stored);
}

void tst_PortivaScreens::programWithoutTray()
{
    // The window as the user left it shown at the last end.
    SetLogsShown(true);
    TPrivateBus bus;
    QVERIFY2(bus.Start(), qPrintable(bus.Error));
    QProcess server;
    QVERIFY(StartServer(bus, server));
    WId window = 0;
    QPixmap shot;
    // Mapped first, drawn a moment later.
    QTRY_VERIFY_WITH_TIMEOUT(
        (window =
             ProcessWindow(server.processId(), QStringLiteral("Serwer komunikacyjny PORTIVA"))) &&
            Drawn(shot = QGuiApplication::primaryScreen()->grabWindow(window)),
        60000);
    SaveShot(shot, QStringLiteral("portiva-program-log-window.png"));
    QCOMPARE(server.state(), QProcess::Running);
    server.terminate();
    QVERIFY(server.waitForFinished(60000));
}

void tst_PortivaScreens::logWindowAtStartWithoutTray()
{
    // Without a notification area (openbox), the log window opens minimised, out of the way
    // of the windows of the programs that use the server, until the user leaves it shown:
    // then the next start shows it.
    if (!UnderWindowManager())
        QSKIP("Only a window manager minimises a window.");
    SetLogsShown(std::nullopt);
    for (int start = 1; start <= 2; ++start) {
        TPrivateBus bus;
        QVERIFY2(bus.Start(), qPrintable(bus.Error));
        QProcess server;
        QVERIFY(StartServer(bus, server));
        const auto stop = KillWhenLeft(server);
        WId log = 0;
        QTRY_VERIFY_WITH_TIMEOUT((log = LogWindowOf(server.processId())) != 0, 60000);
        if (start == 1) {
            QTRY_VERIFY_WITH_TIMEOUT(Minimized(log), 30000);
            // Settled so: not shown for a moment and minimised after.
            QTest::qWait(500);
            QVERIFY(Minimized(log));
            QVERIFY(!Viewable(log));
            SaveShot(QGuiApplication::primaryScreen()->grabWindow(0),
                     QStringLiteral("portiva-desktop-log-window-minimised.png"));
            // The user brings it back from the window list, and leaves it so.
            QVERIFY(Xdo({"windowactivate", "--sync", QString::number(log)}));
            QTRY_VERIFY_WITH_TIMEOUT(Viewable(log) && !Minimized(log), 30000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(Viewable(log), 30000);
            QTest::qWait(500);
            QVERIFY(Viewable(log));
            QVERIFY(!Minimized(log));
        }
        server.terminate();
        QVERIFY(server.waitForFinished(60000));
        QCOMPARE(server.exitCode(), 0);
    }
}

void tst_PortivaScreens::programMenuWithoutTray()
{
    // Every entry of the menu, "Zakończ" last, reached from the log window, which the user
    // left shown at the last end.
    SetLogsShown(true);
    QTemporaryDir appData;
    QVERIFY(appData.isValid());
    {
        TRegistry reg;
        reg.RootKey = HKEY_CURRENT_USER;
        QVERIFY(reg.OpenKey(OrvixRegistryKey, true));
        reg.WriteString(QStringLiteral("AppDataPath"), appData.path());
    }
    const auto forget = qScopeGuard([] {
        TRegistry reg;
        reg.RootKey = HKEY_CURRENT_USER;
        if (reg.OpenKey(OrvixRegistryKey, false))
            reg.DeleteValue(QStringLiteral("AppDataPath"));
    });
    TPrivateBus bus;
    QVERIFY2(bus.Start(), qPrintable(bus.Error));
    QProcess server;
    QVERIFY(StartServer(bus, server));
    const qint64 pid = server.processId();
    WId log = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        (log = ProcessWindow(pid, QStringLiteral("Serwer komunikacyjny PORTIVA"))) != 0, 60000);

    // "Informacje...": the about text in the dialog server's box, closed with its OK.
    ChooseFromMenu(pid, log, 60, 40, 0);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(WindowOfType(pid, QStringLiteral("DIALOG"),
                                          QStringLiteral("Serwer komunikacyjny PORTIVA")) != 0,
                             60000);
    QVERIFY(Xdo({"key", "Return"}));
    QTRY_VERIFY_WITH_TIMEOUT(WindowOfType(pid, QStringLiteral("DIALOG")) == 0, 60000);

    // "Komunikaty modemu" writes its setting, from the status bar this time.
    ChooseFromMenu(pid, log, 20, -8, 1);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(
        [] {
            bool autoShowHide = true;
            return RegReadBool(PortivaRegistryKey, QStringLiteral("AutoShowHideLogs"),
                               autoShowHide) &&
                   !autoShowHide;
        }(),
        60000);

    // "Diagnostyka..." opens the diagnostic window.
    ChooseFromMenu(pid, log, 60, 40, 2);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(
        WindowOfType(pid, QStringLiteral("NORMAL"), QStringLiteral("Diagnostics")) != 0, 60000);

    // "Pokaż komunikaty" keeps the log window up.
    ChooseFromMenu(pid, log, 60, 40, 3);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(ProcessWindows(pid).contains(log));

    // "Zapisuj komunikaty" asks for the file; cancelled, nothing is written.
    ChooseFromMenu(pid, log, 60, 40, 4);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(
        WindowOfType(pid, QStringLiteral("DIALOG"), QStringLiteral("Wybierz nazwę pliku...")) != 0,
        60000);
    QVERIFY(Xdo({"key", "Escape"}));
    QTRY_VERIFY_WITH_TIMEOUT(WindowOfType(pid, QStringLiteral("DIALOG")) == 0, 60000);

    // "Okna transparentne" makes both windows translucent.
    QVERIFY(!Property(log, QStringLiteral("_NET_WM_WINDOW_OPACITY")).contains(QLatin1Char('=')));
    ChooseFromMenu(pid, log, 60, 40, 5);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(
        Property(log, QStringLiteral("_NET_WM_WINDOW_OPACITY")).contains(QLatin1Char('=')), 60000);

    // "Zakończ": the program ends normally after saving its counters.
    ChooseFromMenu(pid, log, 60, 40, 6);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(server.waitForFinished(60000));
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 0);
    QVERIFY(QFile::exists(appData.filePath(QStringLiteral("diagnostic.xml"))));
}

void tst_PortivaScreens::closedWindowComesBackWithoutTray()
{
    // Without a tray the log window is the way to the program: closing it minimises it, and a
    // later start of the program shows it again, as the second start ends.
    if (!UnderWindowManager())
        QSKIP("Only a window manager closes and minimises a window.");
    SetLogsShown(true);
    // The wake-up's socket is named in the runtime folder: the test's own is too deep for a
    // socket address with the program's name in it.
    QTemporaryDir runtime(QStringLiteral("/tmp/orvix-XXXXXX"));
    QVERIFY(runtime.isValid());
    const QByteArray testRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const auto restore = qScopeGuard([&testRuntime] { qputenv("XDG_RUNTIME_DIR", testRuntime); });
    TPrivateBus bus;
    QVERIFY2(bus.Start(), qPrintable(bus.Error));
    QProcess server;
    QVERIFY(StartServer(bus, server));
    const auto stop = KillWhenLeft(server);
    WId log = 0;
    QTRY_VERIFY_WITH_TIMEOUT((log = LogWindowOf(server.processId())) != 0 && Viewable(log), 60000);
    for (int round = 1; round <= 2; ++round) {
        // The window manager's close, as its title bar button gives it.
        QVERIFY(Xdo({"windowactivate", "--sync", QString::number(log)}));
        QTRY_COMPARE_WITH_TIMEOUT(ActiveWindow(), log, 30000);
        QVERIFY(Xdo({"key", "--clearmodifiers", "alt+F4"}));
        QTRY_VERIFY_WITH_TIMEOUT(Minimized(log), 30000);
        QCOMPARE(LogWindowOf(server.processId()), log);
        QCOMPARE(server.state(), QProcess::Running);
        QProcess second;
        QVERIFY(StartServer(bus, second));
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY2_WITH_TIMEOUT(Viewable(log) && !Minimized(log),
                                  qPrintable(QStringLiteral("round %1: %2")
                                                 .arg(round)
                                                 .arg(Property(log, QStringLiteral("WM_STATE")))),
                                  30000);
    }
    SaveShot(QGuiApplication::primaryScreen()->grabWindow(0),
             QStringLiteral("portiva-desktop-log-window-after-second-start.png"));
    server.terminate();
    QVERIFY(server.waitForFinished(60000));
    QCOMPARE(server.exitCode(), 0);
}

void tst_PortivaScreens::windowNames_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("name");
    QTest::newRow("log window") << -1 << "NORMAL" << QStringLiteral("Serwer komunikacyjny PORTIVA");
    QTest::newRow("diagnostic window") << 2 << "NORMAL" << QStringLiteral("Diagnostics");
    QTest::newRow("save dialog") << 4 << "DIALOG" << QStringLiteral("Wybierz nazwę pliku...");
}

void tst_PortivaScreens::windowNames()
{
    // Each window's name is its own caption: the program's title is no suffix of the others.
    QFETCH(int, entry);
    QFETCH(QString, type);
    QFETCH(QString, name);
    SetLogsShown(true);
    TPrivateBus bus;
    QVERIFY2(bus.Start(), qPrintable(bus.Error));
    QProcess server;
    QVERIFY(StartServer(bus, server));
    const qint64 pid = server.processId();
    WId log = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        (log = ProcessWindow(pid, QStringLiteral("Serwer komunikacyjny PORTIVA"))) != 0, 60000);
    WId window = log;
    if (entry >= 0) {
        ChooseFromMenu(pid, log, 60, 40, entry);
        QTRY_VERIFY_WITH_TIMEOUT((window = WindowOfType(pid, type, name)) != 0, 60000);
    }
    QCOMPARE(WindowName(window), QStringLiteral("WM_NAME = \"%1\"").arg(name));
    if (type == QStringLiteral("DIALOG")) {
        QVERIFY(Xdo({"key", "Escape"}));
        QTRY_VERIFY_WITH_TIMEOUT(WindowOfType(pid, type) == 0, 60000);
    }
    server.terminate();
    QVERIFY(server.waitForFinished(60000));
}

int main(int argc, char *argv[])
{
    RunUnderXvfb(argc, argv);
    QApplication app(argc, argv);
    tst_PortivaScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_PortivaScreens.moc"
