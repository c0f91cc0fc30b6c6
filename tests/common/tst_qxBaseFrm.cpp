// The base form and the wait form on two offscreen monitors side by side: centring on the
// monitor under the cursor, the caption rule, the menu font, freeing on close, the key
// preview, the spin edits' button kind, and the one wait window.

#include "SpinFloatEdit.h"
#include "SpinIntegerEdit.h"
#include "qxBaseFrm.h"
#include "qxSDIChildFrm.h"
#include "qxWaitUnit.h"
#include "support/TwoScreens.h"
#include "vcl/Themes.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

namespace {

// The screens touch at x = 800, so expected positions on the right one are written as 800 plus an
// offset within its 1024 by 768 area.
const QRect LeftScreen(0, 0, 800, 600);
const QRect RightScreen(800, 0, 1024, 768);

// A form with one plain edit field and two spin edits that records the previewed keys. The close
// action and the key to swallow can be chosen by each test.
class TTestForm : public TqxBaseForm {
public:
    explicit TTestForm(TCloseAction action = caFree) : m_action(action)
    {
        auto *central = new QWidget;
        auto *layout = new QVBoxLayout(central);
        Edit = new QLineEdit;
        layout->addWidget(Edit);
        // Inside a frame of its own, as a form's panels hold them.
        auto *frame = new QFrame;
        auto *inner = new QVBoxLayout(frame);
        // Keeps its default button kind while the other is set to diagonal, so the theme test can
        // tell a kept kind from a forced one.
        SpinInt = new TSpinIntegerEdit;
        SpinFloat = new TSpinFloatEdit;
        SpinFloat->SetButtonKind(bkDiagonal);
        inner->addWidget(SpinInt);
        inner->addWidget(SpinFloat);
        layout->addWidget(frame);
        setCentralWidget(central);
        // Whatever the form's own font, it shows the menu font.
        QFont own(QStringLiteral("Serif"));
        // Differs from the 13 pixel menu font set in initTestCase, so the font test can't pass by
        // coincidence.
        own.setPixelSize(31);
        setFont(own);
    }

    QLineEdit *Edit;
    TSpinIntegerEdit *SpinInt;
    TSpinFloatEdit *SpinFloat;
    QList<int> Keys;
    // Zero swallows nothing: a key is only ever replaced by zero.
    int Swallow = 0;

protected:
    void FormClose(QObject *Sender, TCloseAction &Action) override
    {
        // The base class chooses first and is overruled only for hide and none. With caFree its
        // own choice stands, so the "free" case tests the base form's default.
        TqxBaseForm::FormClose(Sender, Action);
        if (m_action != caFree)
            Action = m_action;
    }
    void FormKeyDown(QObject *, int &Key, Qt::KeyboardModifiers) override
    {
        // Recorded before it is cleared, so swallowed keys are in the list too. Key is a
        // reference; setting it to zero tells the caller to drop the key.
        Keys << Key;
        if (Key == Swallow)
            Key = 0;
    }

private:
    TCloseAction m_action;
};

QString ImagePath(const QString &name)
{
    const QString dir = QStringLiteral(ORVIX_BINARY_DIR "/tests/images");
    QDir().mkpath(dir);
    return dir + u'/' + name + QStringLiteral(".png");
}

// Goes through all top-level widgets, hidden ones included, so a form that is merely out of sight
// still counts. An empty list means that none exists.
QList<TqxWaitForm *> WaitForms()
{
    QList<TqxWaitForm *> forms;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *f = qobject_cast<TqxWaitForm *>(w))
            forms << f;
    return forms;
}

} // namespace

class tst_qxBaseFrm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The positions below make sense only with both monitors present, so this is checked
        // first.
        QCOMPARE(QGuiApplication::screens().size(), 2);
        QFont menu(QStringLiteral("Monospace"));
        menu.setPixelSize(13);
        QApplication::setFont(menu, "QMenu");
    }

    void centerOnCursorMonitor_data()
    {
        QTest::addColumn<QPoint>("cursor");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("geometry");
        // Half the space left over goes before the form: (800 - 400) / 2 = 200 across and (600 -
        // 300) / 2 = 150 down.
        QTest::newRow("left monitor")
            << QPoint(100, 100) << QSize(400, 300) << QRect(200, 150, 400, 300);
        QTest::newRow("right monitor")
            << QPoint(1000, 700) << QSize(400, 300) << QRect(800 + 312, 234, 400, 300);
        // Halves are rounded down: (1024 - 401) / 2 gives 311 and (768 - 301) / 2 gives 233.
        QTest::newRow("odd remainder")
            << QPoint(1000, 700) << QSize(401, 301) << QRect(800 + 311, 233, 401, 301);
        // A form too large in one direction is cut to the monitor and starts at its edge, while
        // the other direction is still centred: (600 - 100) / 2 = 250.
        QTest::newRow("wider than the monitor")
            << QPoint(10, 10) << QSize(5000, 100) << QRect(0, 250, 800, 100);
        QTest::newRow("taller than the monitor")
            << QPoint(900, 10) << QSize(300, 2000) << QRect(800 + 362, 0, 300, 768);
        QTest::newRow("cursor off every monitor, nearest right")
            << QPoint(5000, 300) << QSize(400, 300) << QRect(800 + 312, 234, 400, 300);
    }
    void centerOnCursorMonitor()
    {
        QFETCH(QPoint, cursor);
        QFETCH(QSize, size);
        QFETCH(QRect, geometry);
        QCursor::setPos(cursor);
        // The form is never shown, so it has no window frame yet and its geometry can be compared
        // directly. The next test covers the frame.
        TqxBaseForm form;
        form.resize(size);
        form.CenterOnCursorMonitor();
        QCOMPARE(form.geometry(), geometry);
    }

    void centerCountsTheWindowFrame()
    {
        QCursor::setPos(100, 100);
        TqxBaseForm form;
        form.resize(400, 300);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The frame's widths are known only once the window is on screen. They are measured before
        // the resize so that the expected inner width can be worked out from them.
        const QMargins frame(form.geometry().left() - form.frameGeometry().left(),
                             form.geometry().top() - form.frameGeometry().top(),
                             form.frameGeometry().right() - form.geometry().right(),
                             form.frameGeometry().bottom() - form.geometry().bottom());
        form.resize(2000, 300);
        form.CenterOnCursorMonitor();
        // The window system may apply the move later, so this is retried until it holds. The frame
        // as a whole must fill the 800 pixels, leaving the inside narrower by both side borders.
        QTRY_COMPARE(form.frameGeometry().left(), LeftScreen.left());
        QCOMPARE(form.frameGeometry().width(), LeftScreen.width());
        QCOMPARE(form.geometry().width(), LeftScreen.width() - frame.left() - frame.right());
    }

    void caption_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("caption");
        QTest::newRow("plain") << "Lista urządzeń"
                               << "Lista urządzeń";
        // The caption is cut at the first dollar sign and dots take the place of the rest, so
        // "Prąd I$<0$ fazy" becomes "Prąd I...". Text after the closing sign is dropped too, and a
        // text without the sign stays whole.
        QTest::newRow("symbol") << "Prąd I$<0$ fazy"
                                << "Prąd I...";
        QTest::newRow("two markups") << "U$~D$ i $>2$"
                                     << "U...";
        QTest::newRow("leading") << "$~a$"
                                 << "...";
        QTest::newRow("empty") << ""
                               << "";
    }
    void caption()
    {
        QFETCH(QString, text);
        QFETCH(QString, caption);
        TqxSDIChildForm form;
        form.SetCaption(text);
        QString shown;
        form.GetCaption(shown);
        QCOMPARE(shown, caption);
        QCOMPARE(form.windowTitle(), caption);
    }

    void menuFontWhateverTheFormSets()
    {
        TTestForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.font(), QApplication::font("QMenu"));
        // The child field is compared as well, since the font has to reach the controls and not
        // just the form.
        QCOMPARE(form.Edit->font(), QApplication::font("QMenu"));
    }

    void closeFrees_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("freed");
        QTest::newRow("free") << int(caFree) << true << true;
        QTest::newRow("hide") << int(caHide) << true << false;
        QTest::newRow("none") << int(caNone) << false << false;
    }
    void closeFrees()
    {
        QFETCH(int, action);
        QFETCH(bool, closes);
        QFETCH(bool, freed);
        QPointer<TTestForm> form = new TTestForm(TCloseAction(action));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.data()));
        QCOMPARE(form->close(), closes);
        // No event loop runs here, and deferred deletions are not carried out by ordinary event
        // processing, so they are asked for by type. Without this the form would still exist in
        // the "free" case.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(form.isNull(), freed);
        // After hide and none the form is still alive and belongs to the test. It's visible only
        // if the close was refused.
        if (form) {
            QCOMPARE(form->isVisible(), !closes);
            delete form.data();
        }
    }

    // Typing 1, 5, 2 with 5 swallowed records all three keys but leaves "12" in the field. With
    // the preview off, 5 gets through although Swallow is still set: the text becomes "125" and
    // the list stays at three.
    void keyPreview()
    {
        TTestForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.Edit->setFocus();
        form.Swallow = Qt::Key_5;
        QTest::keyClicks(form.Edit, "152");
        QCOMPARE(form.Keys, QList<int>({Qt::Key_1, Qt::Key_5, Qt::Key_2}));
        QCOMPARE(form.Edit->text(), QStringLiteral("12"));
        form.SetKeyPreview(false);
        QTest::keyClicks(form.Edit, "5");
        QCOMPARE(form.Edit->text(), QStringLiteral("125"));
        QCOMPARE(form.Keys.size(), 3);
        // The Alt-key fix's repaint message has nothing to do here.
        TMessage msg{WM_ALTFIX_REPAINT, 0, 0, 0};
        form.Dispatch(msg);
        QVERIFY(form.AltFix());
    }

    void spinButtonsFollowThemes_data()
    {
        QTest::addColumn<bool>("themes");
        QTest::addColumn<int>("intKind");
        QTest::addColumn<int>("floatKind");
        QTest::newRow("themes keep the form's kinds") << true << int(bkStandard) << int(bkDiagonal);
        QTest::newRow("no themes, diagonal buttons") << false << int(bkDiagonal) << int(bkDiagonal);
    }
    void spinButtonsFollowThemes()
    {
        QFETCH(bool, themes);
        QFETCH(int, intKind);
        QFETCH(int, floatKind);
        SetThemeServicesEnabled(themes);
        TTestForm form;
        form.show();
        // Themes are off only while the form is built and shown. They come back on before the
        // first check, as a failing check returns at once and would leave them off for later
        // tests.
        SetThemeServicesEnabled(true);
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(int(form.SpinInt->ButtonKind()), intKind);
        QCOMPARE(int(form.SpinFloat->ButtonKind()), floatKind);
        // The up-down part must exist exactly when the buttons are of the standard kind.
        QCOMPARE(form.SpinInt->UpDown() != nullptr, intKind == bkStandard);
    }

    void waitForm()
    {
        // Ending a wait that was never begun must be harmless and must not create a form.
        ShowWait(false);
        QVERIFY(WaitForms().isEmpty());

        QCursor::setPos(1000, 300);
        ShowWait(true);
        QCOMPARE(WaitForms().size(), 1);
        TqxWaitForm *form = WaitForms().first();
        QPointer<TqxWaitForm> guard = form;
        QVERIFY(form->isVisible());
        QVERIFY(form->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(form->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(form->size(), QSize(239, 66));
        QCOMPARE(form->Label()->text(), QStringLiteral("Poczekaj chwilę..."));
        QCOMPARE(form->Label()->pos(), QPoint(67, 22));
        QCOMPARE(form->Label()->font().pixelSize(), 15);
        QCOMPARE(form->Panel()->geometry(), form->rect());
        // Centred on the right monitor, where the cursor is: 800 + 785 / 2 = 1192 across, rounded
        // down, and 702 / 2 = 351 down.
        QCOMPARE(form->geometry().topLeft(), QPoint(800 + (1024 - 239) / 2, (768 - 66) / 2));
        QVERIFY(form->grab().save(ImagePath("qxWaitForm")));

        // Calls are not counted: a second start keeps the same form, and the single
        // ShowWait(false) below ends both.
        ShowWait(true);
        QCOMPARE(WaitForms().size(), 1);
        QCOMPARE(WaitForms().first(), form);

        ShowWait(false);
        // No events are processed in between, so the form has to be deleted within the call
        // itself.
        QVERIFY(guard.isNull());
        QVERIFY(WaitForms().isEmpty());
        ShowWait(false);
    }

    void waitFormGivesWayToBoxes()
    {
        // The form stays on top of everything: while a box of the program is up it goes, and
        // comes back once the last box has gone, for as long as the operation lasts.
        ShowWait(true);
        // Unlike first(), value(0) gives a null pointer for an empty list, so a missing form fails
        // the next check instead of crashing.
        QPointer<TqxWaitForm> form = WaitForms().value(0);
        QVERIFY(form && form->isVisible());
        QDialog first, second;
        first.show();
        QVERIFY(!form->isVisible());
        second.show();
        first.hide();
        QVERIFY(!form->isVisible());
        // A second ShowWait while a box is up leaves the box in sight.
        ShowWait(true);
        QVERIFY(!form->isVisible());
        {
            // This box is destroyed while still visible, never hidden by the test. Its destruction
            // must count as the last box going, or the wait form would not return.
            QDialog third;
            third.show();
            second.hide();
            QVERIFY(!form->isVisible());
        }
        QVERIFY(form->isVisible());
        // A window that is no box does not count.
        QWidget plain;
        plain.show();
        QVERIFY(form->isVisible());
        ShowWait(false);
        QVERIFY(form.isNull());
        // Once the wait is over, boxes must no longer have any effect on it.
        first.show();
        QVERIFY(WaitForms().isEmpty());
    }

    void renderForm()
    {
        TTestForm form;
        form.SetCaption(QStringLiteral("Okno $~a$"));
        form.resize(300, 160);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QImage shot = form.grab().toImage();
        QVERIFY(shot.save(ImagePath("qxBaseForm")));
        // The picture shows the form's face, its edit field above the frame of spin edits,
        // each field filled with the colour of a field.
        const auto at = [&form](const QWidget *Widget, QPoint Point) {
            return Widget->mapTo(&form, Point);
        };
        // So near the corner lies the layout's margin, where no control covers the background.
        const QPoint corner = at(form.centralWidget(), QPoint(1, 1));
        QCOMPARE(QColor(shot.pixel(corner)), form.palette().color(QPalette::Window));
        for (const QWidget *field :
             {static_cast<QWidget *>(form.Edit), static_cast<QWidget *>(form.SpinInt)}) {
            const QPoint inside = at(field, QPoint(field->width() / 2, field->height() / 2));
            // The far corner of the field must lie inside the picture, which shows that the form's
            // size doesn't cut the field off.
            QVERIFY(
                shot.rect().contains(at(field, QPoint(field->width() - 1, field->height() - 1))));
            QCOMPARE(QColor(shot.pixel(inside)), field->palette().color(QPalette::Base));
        }
        QVERIFY(at(form.Edit, QPoint(0, form.Edit->height())).y() <=
                at(form.SpinInt, QPoint()).y());
    }
};

int main(int argc, char **argv)
{
    // Declared before the application so that it's removed after it. The screens must be arranged
    // before QApplication is constructed, because that is when the platform plugin is loaded.
    QTemporaryDir dir;
    if (!UseTwoOffscreenScreens(dir))
        return 1;
    QApplication app(argc, argv);
    tst_qxBaseFrm test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qxBaseFrm.moc"
