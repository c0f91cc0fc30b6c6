// The log and diagnostics windows on a real X server (Xvfb): they open, draw their controls,
// and leave screenshots under build/tests/images for a look by eye. The program itself runs
// there too: the X server has no tray, so it shows its log window at start.

#include "DiagnosticFrm.h"
#include "ModbusDiagnostic.h"
#include "TestFrm.h"
#include "support/OutsideTools.h"
#include "support/PrivateBus.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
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
        p.start(Program, Arguments);
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            return QString();
        return QString::fromLocal8Bit(p.readAllStandardOutput());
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
    QApplication::setApplicationDisplayName(QStringLiteral("Serwer komunikacyjny PORTIVA"));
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
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.Address);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    server.setProcessEnvironment(env);
    server.start(QStringLiteral(ORVIX_BINARY_DIR "/bin/portiva"), {});
    QVERIFY(server.waitForStarted(30000));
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
