// The program-wide handle, title and nearest screen that the device libraries are handed.

#include "desktop/ApplicationWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QtTest>

class tst_ApplicationWindow : public QObject {
    Q_OBJECT

private slots:
    void handleIsZeroUntilSet()
    {
        QCOMPARE(ApplicationHandle(), HWND(0));
        SetApplicationHandle(HWND(0x1234));
        QCOMPARE(ApplicationHandle(), HWND(0x1234));
        SetApplicationHandle(0);
    }

    void titleFollowsTheDisplayNameUntilSet()
    {
        QGuiApplication::setApplicationDisplayName(QStringLiteral("Orvix próba"));
        QCOMPARE(ApplicationTitle(), QStringLiteral("Orvix próba"));
        SetApplicationTitle(QStringLiteral("Maldren"));
        QGuiApplication::setApplicationDisplayName(QStringLiteral("other"));
        QCOMPARE(ApplicationTitle(), QStringLiteral("Maldren"));
    }

    // A splash window goes by itself soon: it never stands for the program, active or not.
    void splashWindowIsPassedOver()
    {
        QWidget splash(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint);
        splash.show();
        QApplication::setActiveWindow(&splash);
        QTRY_COMPARE(QApplication::activeWindow(), &splash);
        QCOMPARE(ApplicationWindow(), nullptr);
        QWidget window;
        window.show();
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
};

QTEST_MAIN(tst_ApplicationWindow)
#include "tst_ApplicationWindow.moc"
