// The log and diagnostics windows on a real X server (Xvfb): they open, draw their controls,
// and leave screenshots under build/tests/images for a look by eye.

#include "DiagnosticFrm.h"
#include "ModbusDiagnostic.h"
#include "TestFrm.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QtTest>
#include <unistd.h>

class tst_PortivaScreens : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void logWindow();
    void diagnosticWindow();

private:
    static void Save(QWidget *Window, const QString &Name)
    {
        QVERIFY(QTest::qWaitForWindowExposed(Window, 30000));
        // What the X server shows, not what the widget would paint on its own.
        const QPixmap shot = Window->screen()->grabWindow(Window->winId());
        QVERIFY(!shot.isNull());
        QCOMPARE(shot.size(), Window->size() * shot.devicePixelRatio());
        const QString folder = QStringLiteral(ORVIX_BINARY_DIR "/tests/images");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(shot.save(folder + QLatin1Char('/') + Name));
        // A window that drew nothing is one colour.
        const QImage image = shot.toImage();
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4)
                colours.insert(image.pixel(x, y));
        QVERIFY(colours.size() > 2);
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
        perror("xvfb-run");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    tst_PortivaScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_PortivaScreens.moc"
