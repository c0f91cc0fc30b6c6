// The dialog server's boxes on a real X server (Xvfb, with the window manager the screen
// helpers start): each box with a title longer than its contents, as the window manager frames
// it, saved under build/tests/images for a look by eye; the frame is as wide as the title needs.

#include "quillet/QuilletDialogs.h"
#include "quillet/QuilletServer.h"

#include "desktop/MessageBoxFlags.h"
#include "support/QuilletBoxes.h"
#include "support/XScreen.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace XScreen;

class tst_QuilletScreens : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        RegisterQuilletServer();
        m_window.setWindowTitle(QStringLiteral("Orvix"));
        m_window.resize(300, 200);
        m_window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_window, 30000));
    }
    void boxes_data()
    {
        QTest::addColumn<QString>("box");
        for (const QString &box : QuilletBoxNames())
            QTest::newRow(qPrintable(box)) << box;
    }
    void boxes()
    {
        QFETCH(QString, box);
        bool seen = false;
        auto *timer = new QTimer(this);
        timer->setInterval(20);
        connect(timer, &QTimer::timeout, this, [&, timer] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            timer->stop();
            seen = true;
            Shoot(dialog, box);
            dialog->done(IDCANCEL);
        });
        timer->start();
        RunQuilletBox(box, QStringLiteral(u"Orvix; Lista urządzeń"), &m_window);
        delete timer;
        QVERIFY(seen);
    }

private:
    QWidget m_window;

    static void Shoot(QDialog *Dialog, const QString &Box)
    {
        QVERIFY(QTest::qWaitForWindowExposed(Dialog, 30000));
        // A window manager frames a window before it maps it, but its frame's extents may
        // reach the program after it is exposed, and the program keeps the extents it read
        // first: the frame is measured where the X server holds it.
        QRect frame;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (frame = FrameGeometry(Dialog->winId())).width() >= TQuilletDialog::TitleWidth(Dialog),
            qPrintable(
                QStringLiteral("%1 px for \"%2\"").arg(frame.width()).arg(Dialog->windowTitle())),
            5000);
        Dialog->repaint();
        const QPixmap shot =
            Dialog->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
        SaveShot(shot, QStringLiteral("quillet-%1.png").arg(Box));
        QVERIFY(Drawn(shot));
    }
};

int main(int argc, char *argv[])
{
    RunUnderXvfb(argc, argv);
    QApplication app(argc, argv);
    tst_QuilletScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_QuilletScreens.moc"
