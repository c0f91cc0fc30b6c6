// Windows placed by their outer bounds on a real X server (Xvfb), with and without a window
// manager: what the server shows of the window, its manager's frame included, is what the
// bounds say, whether they were set before the window was first shown, while it was hidden
// between two showings, or while it is shown; and the frame geometry the window reports is
// those bounds again, as stored placements read it back.

#include "desktop/ApplicationWindow.h"
#include "support/XScreen.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QtTest>

using namespace XScreen;

class tst_WindowBoundsScreens : public QObject {
    Q_OBJECT

private slots:
    void placements();
};

void tst_WindowBoundsScreens::placements()
{
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Okno")));
    const auto shownAt = [&](const QRect &Bounds) {
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        QTRY_COMPARE_WITH_TIMEOUT(FrameGeometry(window.winId()), Bounds, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(window.frameGeometry(), Bounds, 30000);
    };

    // Before the first showing: no frame is known yet.
    const QRect first(700, 0, 290, 600);
    SetWindowBounds(&window, first);
    window.show();
    shownAt(first);
    if (QTest::currentTestFailed())
        return;

    // While hidden: the window manager frames it anew when it shows.
    window.hide();
    const QRect second(100, 50, 420, 300);
    SetWindowBounds(&window, second);
    window.show();
    shownAt(second);
    if (QTest::currentTestFailed())
        return;

    // While shown.
    const QRect third(200, 120, 500, 400);
    SetWindowBounds(&window, third);
    shownAt(third);
    // Settled: nothing moves it on.
    QTest::qWait(300);
    QCOMPARE(FrameGeometry(window.winId()), third);
}

int main(int argc, char *argv[])
{
    RunUnderXvfb(argc, argv);
    QApplication app(argc, argv);
    tst_WindowBoundsScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_WindowBoundsScreens.moc"
