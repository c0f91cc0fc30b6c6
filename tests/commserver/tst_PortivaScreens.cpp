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
#include "support/OutsideTools.h"
#include "support/PrivateBus.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <unistd.h>

class tst_PortivaScreens : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void logWindow();
    void diagnosticWindow();
    void programWithoutTray();
    void programMenuWithoutTray();
    void windowNames_data();
    void windowNames();

private:
    // A window that drew nothing is one colour.
    static bool Drawn(const QPixmap &Shot)
    {
        const QImage image = Shot.toImage();
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4)
                colours.insert(image.pixel(x, y));
        return colours.size() > 2;
    }
    static void SaveShot(const QPixmap &Shot, const QString &Name)
    {
        const QString folder = QStringLiteral(ORVIX_BINARY_DIR "/tests/images");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(Shot.save(folder + QLatin1Char('/') + Name));
    }
    static void Save(QWidget *Window, const QString &Name)
    {
        QVERIFY(QTest::qWaitForWindowExposed(Window, 30000));
        // What the X server shows, not what the widget would paint on its own.
        const QPixmap shot = Window->screen()->grabWindow(Window->winId());
        QVERIFY(!shot.isNull());
        QCOMPARE(shot.size(), Window->size() * shot.devicePixelRatio());
        SaveShot(shot, Name);
        QVERIFY(Drawn(shot));
    }
    // Output of an X tool; empty when it fails.
    static QString XTool(const QString &Program, const QStringList &Arguments)
    {
        QProcess p;
        // Window names in UTF-8, not in escapes.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        p.setProcessEnvironment(env);
        p.start(Program, Arguments);
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            return QString();
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    // The viewable windows of process Pid.
    static QList<WId> ProcessWindows(qint64 Pid)
    {
        QList<WId> windows;
        const QString ids = XTool(QStringLiteral("xdotool"),
                                  {"search", "--onlyvisible", "--pid", QString::number(Pid)});
        for (const QString &id : ids.split(u'\n', Qt::SkipEmptyParts))
            windows << id.toULongLong();
        return windows;
    }
    static QString Property(WId Window, const QString &Name)
    {
        return XTool(QStringLiteral("xprop"), {"-id", QString::number(Window), Name}).trimmed();
    }
    // A viewable window of process Pid whose _NET_WM_WINDOW_TYPE names Type (or, with Title,
    // whose WM_NAME begins with it); 0 while there is none.
    static WId WindowOfType(qint64 Pid, const QString &Type, const QString &Title = QString())
    {
        for (WId window : ProcessWindows(Pid)) {
            if (!Property(window, QStringLiteral("_NET_WM_WINDOW_TYPE")).contains(Type))
                continue;
            if (!Title.isEmpty() &&
                !Property(window, QStringLiteral("WM_NAME")).contains(QStringLiteral("\"") + Title))
                continue;
            return window;
        }
        return 0;
    }
    // The open popup menu of process Pid: its viewable window that the window manager
    // leaves alone; 0 while there is none.
    static WId OpenMenu(qint64 Pid)
    {
        for (WId window : ProcessWindows(Pid))
            if (XTool(QStringLiteral("xwininfo"), {"-id", QString::number(window)})
                    .contains(QStringLiteral("Override Redirect State: yes")))
                return window;
        return 0;
    }
    static bool Xdo(const QStringList &Arguments)
    {
        QProcess p;
        p.start(QStringLiteral("xdotool"), Arguments);
        return p.waitForFinished(60000) && p.exitCode() == 0;
    }
    // Opens the menu with the right button at (X, Y) of Window (negative: from the far
    // edge) and chooses its entry Index (separators not counted) with the keyboard.
    static void ChooseFromMenu(qint64 Pid, WId Window, int X, int Y, int Index)
    {
        const QString geometry =
            XTool(QStringLiteral("xwininfo"), {"-id", QString::number(Window)});
        const auto value = [&](const char *Name) {
            const QRegularExpression re(QStringLiteral("%1:\\s+(\\d+)").arg(QLatin1String(Name)));
            return re.match(geometry).captured(1).toInt();
        };
        const int x = X >= 0 ? X : value("Width") + X;
        const int y = Y >= 0 ? Y : value("Height") + Y;
        QVERIFY(Xdo({"mousemove", "--window", QString::number(Window), QString::number(x),
                     QString::number(y), "click", "3"}));
        QTRY_VERIFY_WITH_TIMEOUT(OpenMenu(Pid) != 0, 60000);
        QStringList keys{"key", "--delay", "100"};
        for (int i = 0; i <= Index; ++i)
            keys << QStringLiteral("Down");
        keys << QStringLiteral("Return");
        QVERIFY(Xdo(keys));
        QTRY_VERIFY_WITH_TIMEOUT(OpenMenu(Pid) == 0, 60000);
    }

    // The program itself on the X server, serving on Bus; false when it does not start.
    static bool StartServer(const TPrivateBus &Bus, QProcess &Server)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), Bus.Address);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        Server.setProcessEnvironment(env);
        Server.start(QStringLiteral(ORVIX_BINARY_DIR "/bin/portiva"), {});
        return Server.waitForStarted(30000);
    }

    // The mapped top-level window of process Pid titled Title; 0 while there is none.
    static WId ProcessWindow(qint64 Pid, const QString &Title)
    {
        const QString tree = XTool(QStringLiteral("xwininfo"), {"-root", "-tree"});
        static const QRegularExpression line(QStringLiteral("^\\s*(0x[0-9a-f]+) \"([^\"]*)\""),
                                             QRegularExpression::MultilineOption);
        for (auto it = line.globalMatch(tree); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            if (m.captured(2) != Title)
                continue;
            const QString id = m.captured(1);
            if (!XTool(QStringLiteral("xprop"), {"-id", id, "_NET_WM_PID"})
                     .contains(QStringLiteral("= %1").arg(Pid)))
                continue;
            if (!XTool(QStringLiteral("xwininfo"), {"-id", id})
                     .contains(QStringLiteral("Map State: IsViewable")))
                continue;
            return id.toULongLong(nullptr, 16);
        }
        return 0;
    }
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
    form.AddLines(lines);
    form.show();
    Save(&form, QStringLiteral("portiva-log-window.png"));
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

void tst_PortivaScreens::programWithoutTray()
{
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

void tst_PortivaScreens::programMenuWithoutTray()
{
    // Every entry of the menu, "Zakończ" last, reached from the log window.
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
    QCOMPARE(XTool(QStringLiteral("xprop"), {"-id", QString::number(window), "-notype", "WM_NAME"})
                 .trimmed(),
             QStringLiteral("WM_NAME = \"%1\"").arg(name));
    if (type == QStringLiteral("DIALOG")) {
        QVERIFY(Xdo({"key", "Escape"}));
        QTRY_VERIFY_WITH_TIMEOUT(WindowOfType(pid, type) == 0, 60000);
    }
    server.terminate();
    QVERIFY(server.waitForFinished(60000));
}

int main(int argc, char *argv[])
{
    // The run needs its own X server: the test starts again under xvfb-run, which picks a
    // free display, and uses the X platform in place of the offscreen one of the other tests.
    if (!qEnvironmentVariableIsSet("ORVIX_UNDER_XVFB")) {
        qputenv("ORVIX_UNDER_XVFB", "1");
        std::vector<char *> args{const_cast<char *>("xvfb-run"), const_cast<char *>("-a"),
                                 const_cast<char *>("-s"),
                                 const_cast<char *>("-screen 0 1280x1024x24 -nolisten tcp")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
        std::fprintf(stderr, "%s\n", qPrintable(MissingOutsideTools({QStringLiteral("xvfb-run")})));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    tst_PortivaScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_PortivaScreens.moc"
