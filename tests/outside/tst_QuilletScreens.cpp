// The dialog server's boxes on a real X server (Xvfb, with the window manager the screen
// helpers start): each box with a title longer than its contents, as the window manager frames
// it, saved under build/tests/images for a look by eye; the frame is as wide as the title needs.

#include "quillet/QuilletDialogs.h"
#include "quillet/QuilletServer.h"

#include "desktop/IconTheme.h"
#include "desktop/MessageBoxFlags.h"
#include "support/QuilletBoxes.h"
#include "support/XScreen.h"

#include "Quillet_TLB.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>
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
            VerifyOneSize(dialog);
            dialog->done(IDCANCEL);
        });
        timer->start();
        RunQuilletBox(box, QStringLiteral(u"Orvix; Lista urządzeń"), &m_window);
        delete timer;
        QVERIFY(seen);
    }

    void messageWidths_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("flags");
        QTest::newRow("short question")
            << "Zapisać zmiany ustawień ?" << int(MB_YESNO | MB_ICONQUESTION);
        QTest::newRow("sort question")
            << "Sortowanie wszystkich list (interfejsów, urządzeń, lokalizacji\n"
               "oraz list powiązań) wg porządku alfabetycznego; Wykonać ?"
            << int(MB_YESNO | MB_ICONQUESTION);
        QTest::newRow("viewer that does not start")
            << "Nie można uruchomić przeglądarki zdarzeń\n"
               "/home/uzytkownik/Dokumenty/Orvix/programy/lumeno\n\n"
               "Powód: Nie ma takiego pliku ani katalogu."
            << int(MB_OK | MB_ICONHAND);
        QTest::newRow("read error, one long line")
            << "Błąd odczytu pliku konfiguracji /home/uzytkownik/Dokumenty/Orvix/app_data/"
               "Orvix_net.ini: plik jest uszkodzony albo zbyt duży, konfiguracja pozostaje taka, "
               "jaka była przed próbą odczytu."
            << int(MB_OK | MB_ICONEXCLAMATION);
    }
    void messageWidths()
    {
        // As the toolkit's own message box: a text stays on its lines as long as the box is
        // below the wrap width (half the screen, at most 500 px), and wraps only where that
        // width is reached; the box has one size, with no resizing or maximising.
        QFETCH(QString, text);
        QFETCH(int, flags);
        Inspect(
            [&] {
                int answer = 0;
                CoMessageBox::Create()->Execute(text,
                                                QStringLiteral("Orvix; Ustawienia komunikacji"),
                                                flags, &m_window, answer);
            },
            [&](QDialog *Box) {
                auto *label = Box->findChild<QLabel *>(QStringLiteral("text"));
                QVERIFY(label);
                const QFontMetrics metrics = label->fontMetrics();
                int widest = 0;
                for (const QString &line : text.split(u'\n'))
                    widest = std::max(widest, metrics.horizontalAdvance(line));
                // What the box needs around its text: the icon and the margins.
                const int around = Box->width() - label->width();
                const int wrap = std::min(Box->screen()->availableGeometry().width() / 2, 500);
                QVERIFY2(Box->width() >= std::min(widest + around, wrap),
                         qPrintable(QStringLiteral("%1 px for a text of %2 px, wrap width %3")
                                        .arg(Box->width())
                                        .arg(widest)
                                        .arg(wrap)));
                // Wrapped, the text keeps every line in sight.
                QVERIFY(label->height() >= label->heightForWidth(label->width()));
                QTRY_VERIFY_WITH_TIMEOUT(FrameGeometry(Box->winId()).width() >= Box->width(), 5000);
                VerifyOneSize(Box);
                if (QTest::currentTestFailed())
                    return;
                Shoot(Box, QStringLiteral("width-%1")
                               .arg(QString::fromLatin1(QTest::currentDataTag())
                                        .replace(u' ', u'-')
                                        .replace(u',', u'-')));
            });
    }

    void questionPicture()
    {
        // One picture for a question wherever it is asked: before the editor's pictures made
        // the desktop's icon theme the program's, and after.
        const auto picture = [&] {
            QImage image;
            Inspect(
                [&] {
                    int answer = 0;
                    CoMessageBox::Create()->Execute(QStringLiteral("Przywrócić domyślne ustawienia "
                                                                   "listy ?"),
                                                    QStringLiteral("Orvix; Lista urządzeń"),
                                                    MB_YESNO | MB_ICONQUESTION, &m_window, answer);
                },
                [&](QDialog *Box) {
                    for (QLabel *label : Box->findChildren<QLabel *>())
                        if (!label->pixmap().isNull())
                            image = label->pixmap().toImage();
                });
            return image;
        };
        const QImage before = picture();
        QVERIFY(!before.isNull());
        UseDesktopIconTheme();
        const QImage after = picture();
        QCOMPARE(after, before);
    }

    void resultColumns_data()
    {
        QTest::addColumn<QStringList>("rows");
        // Whether every text fits the screen whole.
        QTest::addColumn<bool>("whole");
        QTest::newRow("short reasons")
            << QStringList{QStringLiteral("Zabezpieczenie pola 1|Sieć stacji|Nie można nawiązać "
                                          "połączenia, ponieważ komputer docelowy aktywnie go "
                                          "odmawia"),
                           QStringLiteral("Koncentrator|Łącze szeregowe|Niemożliwe otwarcie portu "
                                          "/dev/ttyS7"),
                           QStringLiteral("Zespół rezerwowy|Sieć stacji|rozpoznany: "
                                          "Koncentrator|000123")}
            << true;
        // The socket's own text of a time-out, wider than the screen.
        QTest::newRow("socket time-out")
            << QStringList{QStringLiteral("Urządzenie1: nie nazwane|Sieć TCP 1|Próba połączenia "
                                          "nie powiodła się, ponieważ połączona strona nie "
                                          "odpowiedziała poprawnie po ustalonym okresie czasu "
                                          "lub utworzone połączenie nie powiodło się, ponieważ "
                                          "połączony host nie odpowiedział"),
                           QStringLiteral("Zabezpieczenie pola 1|Sieć TCP 2|rozpoznany: "
                                          "Zabezpieczenie odległościowe|ID-05-0011"),
                           QStringLiteral("Sterownik rejestrowy|Łącze RTU|rozpoznany: Sterownik "
                                          "rejestrowy|REG-80-013")}
            << false;
    }
    void resultColumns()
    {
        // The connection test's result box: each column as wide as its widest text, the box
        // grown to show them all, the titles as the caller gave them. A text too long for
        // the screen's work area is cut with its whole text in its tool tip, and the columns
        // beside it (the factory number) stay whole and in sight.
        QFETCH(QStringList, rows);
        QFETCH(bool, whole);
        const QString header = QStringLiteral("Urządzenie|Interfejs| |Nr fabryczny");
        Inspect(
            [&] {
                int answer = 0;
                CoInfoBox::Create()->Execute(rows.join(QStringLiteral("\r\n")) +
                                                 QStringLiteral("\r\n"),
                                             header, QStringLiteral("Test połączeń"), QString(),
                                             MB_ICONINFORMATION, '|', &m_window, answer);
            },
            [&](QDialog *Box) {
                auto *list = Box->findChild<QTreeWidget *>(QStringLiteral("list"));
                QVERIFY(list);
                const QStringList titles = header.split(u'|');
                QCOMPARE(list->columnCount(), int(titles.size()));
                const QRect area = Box->screen()->availableGeometry();
                for (int column = 0; column < list->columnCount(); ++column) {
                    QCOMPARE(list->headerItem()->text(column), titles[column]);
                    // In sight: within the list's viewport, and so within the box.
                    QVERIFY2(list->header()->sectionViewportPosition(column) >= 0 &&
                                 list->header()->sectionViewportPosition(column) +
                                         list->columnWidth(column) <=
                                     list->viewport()->width(),
                             qPrintable(QStringLiteral("column %1 at %2, %3 px wide, in %4 px")
                                            .arg(column)
                                            .arg(list->header()->sectionViewportPosition(column))
                                            .arg(list->columnWidth(column))
                                            .arg(list->viewport()->width())));
                    for (int row = 0; row < list->topLevelItemCount(); ++row) {
                        const QString text = rows[row].split(u'|').value(column);
                        QTreeWidgetItem *item = list->topLevelItem(row);
                        QCOMPARE(item->text(column), text);
                        const bool fits = list->columnWidth(column) >=
                                          list->fontMetrics().horizontalAdvance(text);
                        QVERIFY2(fits || (!whole && item->toolTip(column) == text),
                                 qPrintable(QStringLiteral("row %1, column %2: %3 px for %4 px, "
                                                           "tool tip \"%5\"")
                                                .arg(row)
                                                .arg(column)
                                                .arg(list->columnWidth(column))
                                                .arg(list->fontMetrics().horizontalAdvance(text))
                                                .arg(item->toolTip(column))));
                        // The factory numbers are read whole.
                        if (column == 3)
                            QVERIFY(fits);
                    }
                }
                // Every column in sight, none cut at the box's edge.
                QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
                QRect frame;
                QTRY_VERIFY2_WITH_TIMEOUT(
                    area.contains(frame = FrameGeometry(Box->winId())),
                    qPrintable(QStringLiteral("box at %1,%2 %3x%4 on a work area of %5x%6")
                                   .arg(frame.x())
                                   .arg(frame.y())
                                   .arg(frame.width())
                                   .arg(frame.height())
                                   .arg(area.width())
                                   .arg(area.height())),
                    5000);
                Shoot(Box, whole ? QStringLiteral("connection-test")
                                 : QStringLiteral("connection-test-time-out"));
            });
    }

private:
    QWidget m_window;

    // Every box of the dialog server has one size, the one its contents need: it offers
    // neither resizing nor maximising, as the toolkit's own message box.
    static void VerifyOneSize(QDialog *Box)
    {
        QCOMPARE(Box->minimumSize(), Box->maximumSize());
        if (!UnderWindowManager())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(Property(Box->winId(), QStringLiteral("_NET_WM_ALLOWED_ACTIONS"))
                                     .contains(QStringLiteral("_NET_WM_ACTION_CLOSE")),
                                 5000);
        const QString actions = Property(Box->winId(), QStringLiteral("_NET_WM_ALLOWED_ACTIONS"));
        QVERIFY2(!actions.contains(QStringLiteral("MAXIMIZE")), qPrintable(actions));
        QVERIFY2(!actions.contains(QStringLiteral("RESIZE")), qPrintable(actions));
    }

    // Runs the box and looks at it while it is up, then closes it.
    void Inspect(const std::function<void()> &Run, const std::function<void(QDialog *)> &Look)
    {
        bool seen = false;
        QTimer timer;
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            timer.stop();
            seen = true;
            if (QTest::qWaitForWindowExposed(dialog, 30000))
                Look(dialog);
            dialog->done(IDCANCEL);
        });
        timer.start();
        Run();
        QVERIFY(seen);
    }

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
