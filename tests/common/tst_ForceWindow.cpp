/*
 * Checks that BringWindowToForeground restores and activates a window from three starting states,
 * and that it returns false for a null window. Each row first makes the window active, then may
 * activate a second window or minimise the first, so the call starts from a known state.
 */
#include "ForceWindow.h"

#include <QApplication>
#include <QWidget>
#include <QtTest>

class TestForceWindow : public QObject {
    Q_OBJECT

private slots:
    void bringsWindowToFront_data();
    void bringsWindowToFront();
    void noWindowIsNotInFront();
};

void TestForceWindow::bringsWindowToFront_data()
{
    QTest::addColumn<bool>("minimised");
    QTest::addColumn<bool>("otherActive");
    QTest::newRow("minimised") << true << false;
    QTest::newRow("behind another") << false << true;
    QTest::newRow("in front already") << false << false;
}

void TestForceWindow::bringsWindowToFront()
{
    QFETCH(bool, minimised);
    QFETCH(bool, otherActive);
    QWidget window;
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Declared outside the if, because it has to stay on screen until after the call.
    QWidget other;
    if (otherActive) {
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
    }
    if (minimised) {
        window.showMinimized();
        QTRY_VERIFY(window.isMinimized());
    }

    QVERIFY(BringWindowToForeground(&window));
    QVERIFY(!window.isMinimized());
    QVERIFY(window.isActiveWindow());
}

void TestForceWindow::noWindowIsNotInFront()
{
    QVERIFY(!BringWindowToForeground(nullptr));
}

QTEST_MAIN(TestForceWindow)
#include "tst_ForceWindow.moc"
