// The welcome form on two screens side by side: where it opens, how it looks, what closes it,
// and that a box opened while it shows does not go with it.

#include "GPanel.h"
#include "Welcome.h"
#include "desktop/ApplicationWindow.h"
#include "support/TwoScreens.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

// Each test holds its form in a QPointer, which turns null when the form is deleted, so closing
// can be checked without touching a dead object. init and cleanup run around each test and each
// data row.
class tst_Welcome : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void centredOnTheCursorScreen_data();
    void centredOnTheCursorScreen();
    void looks();
    void closedByItsTimer();
    void closedByAKey();
    void closedByAClick_data();
    void closedByAClick();
    void boxOutlivesIt();

private:
    // A shown form that deletes itself when closed.
    QPointer<TWelcomeForm> Show()
    {
        // The global is overwritten here, so a form shown earlier must be gone by now.
        WelcomeForm = new TWelcomeForm;
        WelcomeForm->show();
        WelcomeForm->repaint();
        return WelcomeForm;
    }
};

void tst_Welcome::init()
{
    QCOMPARE(QGuiApplication::screens().size(), 2);
    // An earlier data row may have left the cursor on the right screen.
    QCursor::setPos(100, 100);
}

void tst_Welcome::cleanup()
{
    // After a test that closed the form this deletes null, which does nothing. Otherwise the
    // delete itself must leave the global null, or the next test would start with a dangling
    // pointer.
    delete WelcomeForm;
    QCOMPARE(WelcomeForm, nullptr);
}

void tst_Welcome::centredOnTheCursorScreen_data()
{
    QTest::addColumn<QPoint>("cursor");
    QTest::addColumn<QRect>("geometry");
    // The left screen is 800 wide, so the form starts at (800 - 553) / 2 = 123.5, cut to 123. The
    // right screen begins at x = 800, which its rows add to the offset within that screen.
    QTest::newRow("left screen") << QPoint(100, 100) << QRect(123, 170, 553, 259);
    QTest::newRow("right screen") << QPoint(1000, 700) << QRect(800 + 235, 254, 553, 259);
    QTest::newRow("off every screen, nearest the right one")
        << QPoint(5000, 300) << QRect(800 + 235, 254, 553, 259);
}

void tst_Welcome::centredOnTheCursorScreen()
{
    QFETCH(QPoint, cursor);
    QFETCH(QRect, geometry);
    QCursor::setPos(cursor);
    const QPointer<TWelcomeForm> form = Show();
    QCOMPARE(form->geometry(), geometry);
    // Equal only when the window system adds no border or title bar around the form.
    QCOMPARE(form->frameGeometry(), geometry);
    QVERIFY(form->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(form->windowType(), Qt::SplashScreen);
}

void tst_Welcome::looks()
{
    const QPointer<TWelcomeForm> form = Show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    const QImage image = form->grab().toImage();
    QVERIFY(QDir().mkpath(QStringLiteral(ORVIX_BINARY_DIR "/tests/images")));
    // Saved before the comparisons, each of which leaves the function on failure, so that a failed
    // run still has its picture to look at.
    QVERIFY(image.save(QStringLiteral(ORVIX_BINARY_DIR "/tests/images/welcome-offscreen.png")));
    // Holds only at a device pixel ratio of 1; the fixed pixel positions below depend on that too.
    QCOMPARE(image.size(), QSize(553, 259));
    // The face in red 0x49, green 0x57, blue 0x78; the band from light grey to the face.
    QCOMPARE(QColor(image.pixel(300, 120)), QColor(0x49, 0x57, 0x78));
    QCOMPARE(QColor(image.pixel(2 + 1, 39 + 30)), QColor(0xF0, 0xF0, 0xF0));
    const QColor end(image.pixel(2 + 548, 39 + 30));
    // The probe lies near the band's end, not on it, so a small distance from the face colour is
    // allowed: red 0x49 is 73, and 70 to 76 passes.
    QVERIFY2(std::abs(end.red() - 0x49) <= 3 && std::abs(end.blue() - 0x78) <= 3,
             qPrintable(end.name()));
    QCOMPARE(form->GPanel1->Percent(), 82);
    QCOMPARE(form->Label1->geometry(), QRect(2, 140, 549, 69));
    QCOMPARE(form->Label1->text().count(u'\n'), 2);
    QVERIFY(!form->Image1->pixmap().isNull());
    QVERIFY(!form->Image2->pixmap().isNull());
    // Showing the form does not start the countdown; that takes a call of StartTimer.
    QVERIFY(!form->Timer1->isActive());
}

void tst_Welcome::closedByItsTimer()
{
    const QPointer<TWelcomeForm> form = Show();
    form->StartTimer(1000);
    // Well inside the 1000 ms, so the form must still be there. The limit of 10 s further down
    // only leaves room for a slow machine.
    QTest::qWait(300);
    QVERIFY(form);
    QVERIFY(form->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!form, 10000);
    QCOMPARE(WelcomeForm, nullptr);
}

void tst_Welcome::closedByAKey()
{
    const QPointer<TWelcomeForm> form = Show();
    QTest::keyClick(form, Qt::Key_Space);
    // Keeps the event loop running until the form is gone, as a deferred deletion needs.
    QTRY_VERIFY(!form);
    QCOMPARE(WelcomeForm, nullptr);
}

void tst_Welcome::closedByAClick_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<bool>("closes");
    // Each point is in the coordinates of the named widget, not of the form.
    QTest::newRow("Panel1") << "Panel1" << QPoint(300, 230) << true;
    QTest::newRow("Label1") << "Label1" << QPoint(270, 30) << true;
    QTest::newRow("Image1") << "Image1" << QPoint(200, 20) << true;
    QTest::newRow("the band beside the logo") << "GPanel1" << QPoint(530, 20) << false;
    QTest::newRow("Panel2") << "Panel2" << QPoint(25, 24) << false;
}

void tst_Welcome::closedByAClick()
{
    QFETCH(QString, widget);
    QFETCH(QPoint, at);
    QFETCH(bool, closes);
    const QPointer<TWelcomeForm> form = Show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    auto *target = form->findChild<QWidget *>(widget);
    QVERIFY(target);
    QTest::mouseClick(target, Qt::LeftButton, {}, at);
    if (closes) {
        QTRY_VERIFY(!form);
    } else {
        // Nothing signals that a click was ignored, so the event loop gets 50 ms in which a wrong
        // close would show.
        QTest::qWait(50);
        QVERIFY(form);
    }
}

void tst_Welcome::boxOutlivesIt()
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("Orvix; Lista urządzeń"));
    window.show();
    const QPointer<TWelcomeForm> form = Show();
    QApplication::setActiveWindow(form);
    QTRY_COMPARE(QApplication::activeWindow(), form.data());
    // The box a dialog would show now takes the program's window, not the splash.
    QCOMPARE(ApplicationWindow(), &window);
    // The parent decides the box's life: Qt deletes children with their parent, so a box owned by
    // the splash would go with it.
    const QPointer<QMessageBox> box =
        new QMessageBox(QMessageBox::Information, QStringLiteral("Orvix"),
                        QStringLiteral("Komunikat"), QMessageBox::Ok, ApplicationWindow());
    box->open();
    form->StartTimer(10);
    QTRY_VERIFY(!form);
    QVERIFY(box);
    QVERIFY(box->isVisible());
    // Deleting the box also takes it off its parent's list of children, so the window does not
    // delete it again.
    delete box;

    // Alone on the screen and active, the splash still stands for nothing.
    window.hide();
    // The first form is gone by now, so the global is free again; cleanup deletes this one.
    const QPointer<TWelcomeForm> alone = Show();
    QApplication::setActiveWindow(alone);
    QTRY_COMPARE(QApplication::activeWindow(), alone.data());
    QCOMPARE(ApplicationWindow(), nullptr);
}

int main(int argc, char **argv)
{
    // Declared before the application, so the folder is removed after it. The screens must be set
    // up before QApplication is built, because it loads the platform plugin then.
    QTemporaryDir dir;
    if (!UseTwoOffscreenScreens(dir))
        return 1;
    QApplication app(argc, argv);
    tst_Welcome test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_Welcome.moc"
