// The program-wide handle, title and nearest screen that the device libraries are handed.

#include "desktop/ApplicationWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QtTest>

// The handle and the title are program-wide state that outlives a test, so the order of the slots
// matters: Qt Test runs them as declared, and the zero handle is checked before anything has set
// it.
class tst_ApplicationWindow : public QObject {
    Q_OBJECT

private slots:
    void handleIsZeroUntilSet()
    {
        QCOMPARE(ApplicationHandle(), HWND(0));
        SetApplicationHandle(HWND(0x1234));
        QCOMPARE(ApplicationHandle(), HWND(0x1234));
        // Zero again, so that later slots do not start with a made-up handle.
        SetApplicationHandle(0);
    }

    void titleFollowsTheDisplayNameUntilSet()
    {
        QGuiApplication::setApplicationDisplayName(QStringLiteral("Orvix próba"));
        QCOMPARE(ApplicationTitle(), QStringLiteral("Orvix próba"));
        SetApplicationTitle(QStringLiteral("Maldren"));
        // The display name changes once more after the title is set: the set title has to win.
        QGuiApplication::setApplicationDisplayName(QStringLiteral("other"));
        QCOMPARE(ApplicationTitle(), QStringLiteral("Maldren"));
    }

    // A splash window goes by itself soon: it never stands for the program, active or not.
    void splashWindowIsPassedOver()
    {
        QWidget splash(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint);
        splash.show();
        QApplication::setActiveWindow(&splash);
        // Activation may arrive through the event loop, so the comparison is retried.
        QTRY_COMPARE(QApplication::activeWindow(), &splash);
        QCOMPARE(ApplicationWindow(), nullptr);
        QWidget window;
        window.show();
        // Showing the second window may activate it. The splash is made active again, so the
        // answer cannot simply be the active window.
        QApplication::setActiveWindow(&splash);
        QTRY_COMPARE(QApplication::activeWindow(), &splash);
        QCOMPARE(ApplicationWindow(), &window);
    }

    // A corner off every screen still gets a work area to lay windows out in.
    void screenNearestAPointOffEveryScreen()
    {
        QScreen *primary = QGuiApplication::primaryScreen();
        QVERIFY(primary);
        const QRect g = primary->geometry();
        QCOMPARE(ScreenNearest(g.center()), primary);
        QCOMPARE(ScreenNearest(g.bottomRight() + QPoint(5000, 5000)), primary);
        QCOMPARE(ScreenNearest(QPoint(g.left() - 100, g.top())), primary);
    }

    // Stored bounds come back where the window can be reached, on the offscreen platform's
    // one screen of 800 by 800 pixels.
    void fitToWorkArea_data()
    {
        QTest::addColumn<QRect>("stored");
        QTest::addColumn<QSize>("least");
        QTest::addColumn<QRect>("fitted");
        // A default QSize is invalid, -1 by -1: no least size is asked for.
        const QSize none;
        QTest::newRow("inside") << QRect(100, 100, 300, 200) << none << QRect(100, 100, 300, 200);
        // 700 + 300 reaches 1000, 200 past the edge: the left moves to 500 and the width stays.
        QTest::newRow("beyond the right edge")
            << QRect(700, 100, 300, 200) << none << QRect(500, 100, 300, 200);
        QTest::newRow("beyond the bottom, shortened")
            << QRect(100, 700, 300, 200) << none << QRect(100, 700, 300, 100);
        // From 760 only 40 pixels remain, less than 150, so the top rises to 800 - 150 = 650.
        QTest::newRow("shortened no further than the least height")
            << QRect(100, 760, 300, 200) << QSize(0, 150) << QRect(100, 650, 300, 150);
        // With the top itself out of reach the full height is kept: 800 - 200 = 600.
        QTest::newRow("top below the bottom")
            << QRect(100, 900, 300, 200) << none << QRect(100, 600, 300, 200);
        QTest::newRow("both, below the bottom")
            << QRect(750, 850, 300, 200) << QSize(0, 150) << QRect(500, 600, 300, 200);
        // The rectangle (1, 2, 3, 4) is the fallback handed in, returned untouched.
        QTest::newRow("on no screen") << QRect(-5000, -5000, 300, 200) << none << QRect(1, 2, 3, 4);
        QTest::newRow("no size") << QRect(100, 100, 0, 200) << none << QRect(1, 2, 3, 4);
    }
    void fitToWorkArea()
    {
        QFETCH(QRect, stored);
        QFETCH(QSize, least);
        QFETCH(QRect, fitted);
        // The rows' numbers hold for this work area alone.
        QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 800, 800));
        QCOMPARE(FitToWorkArea(stored, least, QRect(1, 2, 3, 4)), fitted);
    }
};

QTEST_MAIN(tst_ApplicationWindow)
#include "tst_ApplicationWindow.moc"
