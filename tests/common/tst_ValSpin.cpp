// The spin buttons and spin edits: the diagonal button's parts under the mouse, its repeat,
// its drawing, and the spin edits' steps, keys, button placement and minimum height. Mouse
// input goes through the window system layer, so that the button state and the implicit
// grab are those of a real press.

#define QTEST_QPA_MOUSE_HANDLING

#include "SpinFloatEdit.h"
#include "SpinIntegerEdit.h"
#include "ValSpin.h"
#include "vcl/Beep.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <climits>
#include <memory>
#include <stdexcept>

namespace {

// Exercises the diagonal spin button and the spin edits with simulated mouse and key input, and
// compares clicks, beeps, timer state, pixels and geometry. The probe class gives the tests access
// to the button's pressed part, its timer and its timer handler. Tests of the button build their
// window with showButton, and most tests of the edits with showEdit; cleanup destroys that window,
// and init zeroes the shared counters. The steps test needs no window, as it calls UpClick and
// DownClick directly. Some tests also save pictures of the widgets under the build directory.
class TProbeSpinButton : public TvalSpinButton {
public:
    using TvalSpinButton::TvalSpinButton;
    QString Pressed() const
    {
        return PressedPart() == spTop ? "top" : PressedPart() == spBottom ? "bottom" : "none";
    }
    // Runs the timer's handler directly, so that an exception it throws reaches the calling test
    // instead of passing through Qt's event loop.
    void Tick() { TimerExpired(); }
    // Finds the timer among the button's children and gives null if there is none; the tests ask
    // for it after a press.
    QTimer *Timer() const { return findChild<QTimer *>(); }
};

// Creates the folder when it is needed; mkpath also succeeds if the folder is already there.
QString ImagePath(const QString &name)
{
    const QString dir = QStringLiteral(ORVIX_BINARY_DIR "/tests/images");
    QDir().mkpath(dir);
    return dir + u'/' + name + QStringLiteral(".png");
}

} // namespace

class tst_ValSpin : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QWidget> m_window;
    // Belongs to m_window as its child, so cleanup sets it to null once the window is gone.
    TProbeSpinButton *m_button = nullptr;
    int m_top = 0;
    int m_bottom = 0;
    int m_beeps = 0;

    void showButton(int width, int height)
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(200, 100);
        m_button = new TProbeSpinButton(m_window.get());
        m_button->setGeometry(10, 10, width, height);
        m_button->OnTopClick = [this](QObject *) { ++m_top; };
        m_button->OnBottomClick = [this](QObject *) { ++m_bottom; };
        m_window->show();
        // Mouse tests need the window on screen but not active, which is a weaker condition than
        // the one showEdit waits for.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // A window with the spin edit and a plain edit to take the focus away.
    template <typename Edit> Edit *showEdit()
    {
        m_window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(m_window.get());
        auto *edit = new Edit;
        auto *plain = new QLineEdit;
        layout->addWidget(plain);
        layout->addWidget(edit);
        m_window->show();
        // QVERIFY returns without a value and cannot be used in a function that returns a pointer.
        // Null reports the failure instead, and the callers check it.
        if (!QTest::qWaitForWindowActive(m_window.get()))
            return nullptr;
        // The focus starts outside the spin edit, so a test can tell whether pressing a button
        // brings it there.
        plain->setFocus();
        return edit;
    }

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale::c());
        SetBeepHandler([this] { ++m_beeps; });
    }
    void cleanupTestCase() { SetBeepHandler(nullptr); }
    void init() { m_top = m_bottom = m_beeps = 0; }
    void cleanup()
    {
        m_window.reset();
        m_button = nullptr;
    }

    // The dividing line runs from the bottom left to the top right corner, and points on it belong
    // to the top. The rows agree with x * height + y * width <= width * height for the top: in the
    // 40 by 20 button (30, 5) gives 800 of 800, and (30, 6) gives 840, which is the bottom.
    void partUnderMouse_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<QString>("part");
        QTest::newRow("square top") << QSize(20, 20) << QPoint(5, 5) << "top";
        QTest::newRow("square bottom") << QSize(20, 20) << QPoint(15, 15) << "bottom";
        QTest::newRow("square on diagonal") << QSize(20, 20) << QPoint(10, 10) << "top";
        QTest::newRow("square below diagonal") << QSize(20, 20) << QPoint(10, 11) << "bottom";
        QTest::newRow("square top-right corner") << QSize(20, 20) << QPoint(19, 1) << "top";
        QTest::newRow("wide on diagonal") << QSize(40, 20) << QPoint(20, 10) << "top";
        QTest::newRow("wide just below") << QSize(40, 20) << QPoint(20, 11) << "bottom";
        QTest::newRow("wide right on diagonal") << QSize(40, 20) << QPoint(30, 5) << "top";
        QTest::newRow("wide right below") << QSize(40, 20) << QPoint(30, 6) << "bottom";
        QTest::newRow("wide bottom-left") << QSize(40, 20) << QPoint(4, 19) << "bottom";
        QTest::newRow("tall") << QSize(20, 40) << QPoint(10, 21) << "bottom";
    }
    void partUnderMouse()
    {
        QFETCH(QSize, size);
        QFETCH(QPoint, pos);
        QFETCH(QString, part);
        showButton(size.width(), size.height());
        QTest::mousePress(m_button, Qt::LeftButton, {}, pos);
        // The repeat has a test of its own; here it must not add clicks on a slow machine.
        m_button->Timer()->stop();
        QCOMPARE(m_button->Pressed(), part);
        // Checked before the release, because the click is reported at the press.
        QCOMPARE(m_top, part == "top" ? 1 : 0);
        QCOMPARE(m_bottom, part == "bottom" ? 1 : 0);
        QTest::mouseRelease(m_button, Qt::LeftButton, {}, pos);
        QCOMPARE(m_button->Pressed(), QStringLiteral("none"));
    }

    void draggingShowsOnlyThePressedPart()
    {
        showButton(40, 20);
        QTest::mousePress(m_button, Qt::LeftButton, {}, QPoint(30, 6));
        m_button->Timer()->stop();
        QCOMPARE(m_button->Pressed(), QStringLiteral("bottom"));
        // This point lies on the diagonal and so in the top part. The top is not shown as pressed,
        // because the press began in the bottom one.
        QTest::mouseMove(m_button, QPoint(30, 5));
        QCOMPARE(m_button->Pressed(), QStringLiteral("none"));
        QTest::mouseMove(m_button, QPoint(20, 11));
        QCOMPARE(m_button->Pressed(), QStringLiteral("bottom"));
        // The button is 40 pixels wide, so x = 45 is outside it, while the press keeps the mouse
        // events coming to the button.
        QTest::mouseMove(m_button, QPoint(45, 11));
        QCOMPARE(m_button->Pressed(), QStringLiteral("none"));
        // Released outside: the press stays remembered until a release inside.
        QTest::mouseRelease(m_button, Qt::LeftButton, {}, QPoint(45, 11));
        // Still the one click from the press: coming back to the part during the drag did not add
        // another.
        QCOMPARE(m_bottom, 1);
        QTest::mouseMove(m_button, QPoint(30, 15));
        QCOMPARE(m_button->Pressed(), QStringLiteral("none"));
    }

    // Holding clicks once at the press, again after 400 ms and then every 100 ms, as long as the
    // mouse is over the part that was pressed.
    void holdingRepeats()
    {
        showButton(20, 20);
        QTest::mousePress(m_button, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(m_top, 1);
        QTimer *timer = m_button->Timer();
        QVERIFY(timer && timer->isActive());
        QCOMPARE(timer->interval(), 400);
        QSignalSpy ticks(timer, &QTimer::timeout);
        // Ten seconds is an upper limit for slow machines; the wait ends with the first tick.
        QVERIFY(ticks.wait(10000));
        QCOMPARE(m_top, 2);
        // The first tick shortens the interval from the initial delay to the repeat rate.
        QCOMPARE(timer->interval(), 100);
        // Counted from each checkpoint on: a slow machine may let a tick in while the mouse
        // is moved.
        int before = m_top;
        QVERIFY(ticks.wait(10000));
        QCOMPARE(m_top, before + 1);
        // Away from the part nothing repeats, back on it the repeat goes on.
        QTest::mouseMove(m_button, QPoint(15, 15));
        before = m_top;
        // The tick itself must still arrive: the timer keeps running away from the part, and the
        // click is what is left out.
        QVERIFY(ticks.wait(10000));
        QCOMPARE(m_top, before);
        QTest::mouseMove(m_button, QPoint(4, 4));
        before = m_top;
        QVERIFY(ticks.wait(10000));
        QCOMPARE(m_top, before + 1);
        QTest::mouseRelease(m_button, Qt::LeftButton, {}, QPoint(4, 4));
        QVERIFY(!timer->isActive());
        // Passing over the bottom part during the drag never counted as a click on it.
        QCOMPARE(m_bottom, 0);
    }

    void failingClickStopsRepeat()
    {
        showButton(20, 20);
        // Replaces the counting handler: the press brings the count to 1 and returns normally, and
        // the tick brings it to 2 and throws.
        m_button->OnTopClick = [this](QObject *) {
            if (++m_top > 1)
                throw std::runtime_error("step failed");
        };
        QTest::mousePress(m_button, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(m_button->Timer()->isActive());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, m_button->Tick());
        // Were the timer still running, the failing step would be called again at each interval
        // while the button is held.
        QVERIFY(!m_button->Timer()->isActive());
        // Ends the press before cleanup destroys the button.
        QTest::mouseRelease(m_button, Qt::LeftButton, {}, QPoint(5, 5));
    }

    void disabledButtonIgnoresPresses()
    {
        showButton(20, 20);
        m_button->setEnabled(false);
        QTest::mouseClick(m_button, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(m_top, 0);
        QCOMPARE(m_button->Pressed(), QStringLiteral("none"));
    }

    void drawing()
    {
        showButton(20, 20);
        // Taken while the button is enabled, since disabling a widget changes the colour group its
        // palette uses.
        const QPalette pal = m_button->palette();
        const QImage idle = m_button->grab().toImage();
        QTest::mousePress(m_button, Qt::LeftButton, {}, QPoint(5, 5));
        // Grabbed between press and release, because the pressed look is gone after the release.
        const QImage top = m_button->grab().toImage();
        QTest::mouseRelease(m_button, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mousePress(m_button, Qt::LeftButton, {}, QPoint(15, 15));
        const QImage bottom = m_button->grab().toImage();
        QTest::mouseRelease(m_button, Qt::LeftButton, {}, QPoint(15, 15));
        m_button->setEnabled(false);
        const QImage disabled = m_button->grab().toImage();
        // The pictures are for viewing; the checks below use the images in memory.
        idle.save(ImagePath("ValSpin_diagonal"));
        top.save(ImagePath("ValSpin_diagonal_top_pressed"));
        bottom.save(ImagePath("ValSpin_diagonal_bottom_pressed"));
        disabled.save(ImagePath("ValSpin_diagonal_disabled"));

        QCOMPARE(idle.pixel(0, 0), pal.color(QPalette::Shadow).rgb());
        QCOMPARE(idle.pixel(0, 19), pal.color(QPalette::Shadow).rgb());
        // On a 20 pixel square the line covers the points where x + y is 19, from (0, 19) up to
        // (19, 0).
        QCOMPARE(idle.pixel(10, 9), pal.color(QPalette::Shadow).rgb()); // the diagonal
        // Lit top-left edges, shadowed bottom-right ones; swapped for the pressed part only.
        QCOMPARE(idle.pixel(5, 1), pal.color(QPalette::Light).rgb());
        QCOMPARE(idle.pixel(18, 10), pal.color(QPalette::Dark).rgb());
        QCOMPARE(top.pixel(5, 1), pal.color(QPalette::Dark).rgb());
        // The bottom part keeps its dark edge while the top one is pressed: each half is drawn in
        // its own state.
        QCOMPARE(top.pixel(18, 10), pal.color(QPalette::Dark).rgb());
        QCOMPARE(bottom.pixel(5, 1), pal.color(QPalette::Light).rgb());
        QCOMPARE(bottom.pixel(18, 10), pal.color(QPalette::Light).rgb());
        QVERIFY(disabled != idle);

        // The up glyph moves by one pixel while its part is pressed.
        auto glyphLeft = [](const QImage &image, const QColor &color) {
            // Scans column by column from the left, so the first match is the glyph's leftmost
            // column; -1 means that the colour was not found.
            for (int x = 0; x < 10; ++x)
                for (int y = 2; y < 10; ++y)
                    if (image.pixel(x, y) == color.rgb())
                        return x;
            return -1;
        };
        const QColor glyph = pal.color(QPalette::ButtonText);
        // If the glyph were missing from both images this would compare -1 with 0, so the check
        // cannot pass without a glyph.
        QCOMPARE(glyphLeft(top, glyph), glyphLeft(idle, glyph) + 1);

        m_button->SetUpGlyph(QImage(4, 4, QImage::Format_Mono));
        // A null image brings the default glyph back instead of leaving the button without one.
        m_button->SetUpGlyph(QImage());
        QCOMPARE(m_button->UpGlyph(), TvalSpinButton::DefaultUpGlyph());
    }

    // The last column counts the edit's own top or bottom click event. It fires even when a bound
    // stops the step, but not in a read-only edit, which just beeps.
    void steps_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("useBounds");
        QTest::addColumn<double>("maxValue");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("increment");
        QTest::addColumn<int>("direction");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("beeps");
        QTest::addColumn<int>("changes");
        QTest::addColumn<int>("sideClicks");
        QTest::newRow("int up") << "int" << true << 10.0 << 5.0 << 1.0 << 1 << false << "6" << 0
                                << 1 << 1;
        QTest::newRow("int up at bound")
            << "int" << true << 10.0 << 10.0 << 1.0 << 1 << false << "10" << 1 << 0 << 1;
        QTest::newRow("int down at bound")
            << "int" << true << 10.0 << 0.0 << 1.0 << -1 << false << "0" << 1 << 0 << 1;
        QTest::newRow("int down by 3")
            << "int" << false << 0.0 << 5.0 << 3.0 << -1 << false << "2" << 0 << 1 << 1;
        // The sum would pass INT_MAX. The step is refused with a beep instead of wrapping round to
        // a negative number, although no bounds are in use.
        QTest::newRow("int past integer range") << "int" << false << 0.0 << double(INT_MAX) << 1.0
                                                << 1 << false << "2147483647" << 1 << 0 << 1;
        QTest::newRow("int below integer range") << "int" << false << 0.0 << double(INT_MIN) << 1.0
                                                 << -1 << false << "-2147483648" << 1 << 0 << 1;
        QTest::newRow("int read-only")
            << "int" << false << 0.0 << 5.0 << 1.0 << 1 << true << "5" << 1 << 0 << 0;
        QTest::newRow("float up") << "float" << true << 1.0 << 0.5 << 0.25 << 1 << false << "0.75"
                                  << 0 << 1 << 1;
        // 0.95 + 0.1 is 1.05, above the maximum of 1. The step is refused whole, so the text stays
        // at 0.95 and does not move to 1.00.
        QTest::newRow("float past bound")
            << "float" << true << 1.0 << 0.95 << 0.1 << 1 << false << "0.95" << 1 << 0 << 1;
        QTest::newRow("float down")
            << "float" << false << 0.0 << 0.1 << 0.1 << -1 << false << "0.00" << 0 << 1 << 1;
        QTest::newRow("float read-only")
            << "float" << false << 0.0 << 0.5 << 1.0 << -1 << true << "0.50" << 1 << 0 << 0;
    }
    void steps()
    {
        QFETCH(QString, kind);
        QFETCH(bool, useBounds);
        QFETCH(double, maxValue);
        QFETCH(double, start);
        QFETCH(double, increment);
        QFETCH(int, direction);
        QFETCH(bool, readOnly);
        QFETCH(QString, text);
        QFETCH(int, beeps);
        QFETCH(int, changes);
        QFETCH(int, sideClicks);
        int changed = 0, clicks = 0;
        auto count = [&clicks](QObject *) { ++clicks; };
        std::unique_ptr<TValidCustomEdit> edit;
        // Hides which of the two edit classes is stepped. It holds a plain pointer to the edit, so
        // it must not be called after the edit is destroyed.
        std::function<void()> step;
        if (kind == "int") {
            auto *e = new TSpinIntegerEdit;
            edit.reset(e);
            e->SetMinValue(INT_MIN);
            e->SetMaxValue(int(maxValue));
            e->SetValue(int(start));
            // Some rows start at INT_MIN, below this minimum. That raises nothing because the
            // bounds are still off, which is why SetUseBounds comes last.
            e->SetMinValue(0);
            e->SetIncrementBySpin(int(increment));
            e->SetUseBounds(useBounds);
            (direction > 0 ? e->OnTopClick : e->OnBottomClick) = count;
            step = [e, direction] { direction > 0 ? e->UpClick() : e->DownClick(); };
        } else {
            auto *e = new TSpinFloatEdit;
            edit.reset(e);
            e->SetMaxValue(maxValue);
            e->SetValue(start);
            e->SetIncrementBySpin(increment);
            e->SetUseBounds(useBounds);
            (direction > 0 ? e->OnTopClick : e->OnBottomClick) = count;
            step = [e, direction] { direction > 0 ? e->UpClick() : e->DownClick(); };
        }
        edit->setReadOnly(readOnly);
        // Cleared after the setup, so that a set flag at the end can come from the step alone.
        edit->setModified(false);
        // Installed after the starting value is written, so that the setup is not counted as a
        // change.
        edit->OnChange = [&changed](QObject *) { ++changed; };
        step();
        QCOMPARE(edit->text(), text);
        QCOMPARE(m_beeps, beeps);
        QCOMPARE(changed, changes);
        QCOMPARE(edit->isModified(), changes > 0);
        QCOMPARE(clicks, sideClicks);
    }

    void arrowKeys()
    {
        auto *edit = showEdit<TSpinIntegerEdit>();
        QVERIFY(edit);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Up);
        QTest::keyClick(edit, Qt::Key_Up);
        QTest::keyClick(edit, Qt::Key_Down);
        // Two steps up and one down from the initial 0, with the default step of 1.
        QCOMPARE(edit->text(), QStringLiteral("1"));
        edit->SetArrowKeys(false);
        QTest::keyClick(edit, Qt::Key_Up);
        QCOMPARE(edit->text(), QStringLiteral("1"));
    }

    void upDownSteps()
    {
        auto *edit = showEdit<TSpinFloatEdit>();
        QVERIFY(edit);
        // The standard button is the default kind, and just one of the two buttons exists at a
        // time.
        QVERIFY(edit->UpDown());
        QVERIFY(!edit->SpinButton());
        QToolButton *up = edit->UpDown()->UpButton();
        // The toolkit's own repeat is not under test: keep it out of a slow run.
        up->setAutoRepeatDelay(600000);
        QTest::mousePress(up, Qt::LeftButton);
        // One step at the press, before any repeat.
        QCOMPARE(edit->text(), QStringLiteral("1.00"));
        // Pressing the button moves the focus from the plain edit into the spin edit.
        QVERIFY(edit->hasFocus());
        QTest::mouseRelease(up, Qt::LeftButton);
        QTest::mouseClick(edit->UpDown()->DownButton(), Qt::LeftButton);
        QTest::mouseClick(edit->UpDown()->DownButton(), Qt::LeftButton);
        // From 1.00 two steps down give -1.00: without bounds, zero is no limit.
        QCOMPARE(edit->text(), QStringLiteral("-1.00"));
    }

    void diagonalSteps()
    {
        auto *edit = showEdit<TSpinIntegerEdit>();
        QVERIFY(edit);
        // Changing the kind replaces the button, so pointers to it have to be fetched after this
        // call.
        edit->SetButtonKind(bkDiagonal);
        QVERIFY(!edit->UpDown());
        TvalSpinButton *button = edit->SpinButton();
        QVERIFY(button);
        QCOMPARE(button->FocusControl(), edit);
        // Close to the top left corner and therefore well inside the top part; the point used
        // below is close to the opposite corner.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(2, 2));
        QCOMPARE(edit->text(), QStringLiteral("1"));
        QVERIFY(edit->hasFocus());
        const QPoint bottomRight(button->width() - 3, button->height() - 3);
        QTest::mouseClick(button, Qt::LeftButton, {}, bottomRight);
        QTest::mouseClick(button, Qt::LeftButton, {}, bottomRight);
        QCOMPARE(edit->text(), QStringLiteral("-1"));
        // The pointer to the diagonal button is not used past this call, since the edit no longer
        // has that button.
        edit->SetButtonKind(bkStandard);
        QVERIFY(edit->UpDown());
        QVERIFY(!edit->SpinButton());
    }

    void placement_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("rightToLeft");
        QTest::newRow("standard") << int(bkStandard) << false;
        QTest::newRow("standard rtl") << int(bkStandard) << true;
        QTest::newRow("diagonal") << int(bkDiagonal) << false;
        QTest::newRow("diagonal rtl") << int(bkDiagonal) << true;
    }
    void placement()
    {
        QFETCH(int, kind);
        QFETCH(bool, rightToLeft);
        auto *edit = showEdit<TSpinIntegerEdit>();
        QVERIFY(edit);
        edit->SetButtonKind(TvalSpinButtonKind(kind));
        if (rightToLeft)
            edit->setLayoutDirection(Qt::RightToLeft);
        edit->resize(120, 30);
        // The diagonal button sits inside a holder widget, and it is the holder that the edit
        // places, so the holder's geometry is measured.
        QWidget *button = kind == bkStandard ? static_cast<QWidget *>(edit->UpDown())
                                             : edit->SpinButton()->parentWidget();
        const QRect g = button->geometry();
        // The height left over is shared equally above and below: an edit 30 high with a button 26
        // high gives a frame of 2.
        const int frame = (edit->height() - g.height()) / 2;
        QVERIFY(frame >= 0 && frame <= 3);
        QCOMPARE(g.top(), frame);
        if (kind == bkStandard)
            QCOMPARE(g.width(), TvalUpDown::DefaultWidth(edit));
        else
            QCOMPARE(g.width(), g.height());
        // The text margin keeps typed text from running under the button, and it has to be on the
        // side where the button is.
        const QMargins margins = edit->textMargins();
        if (rightToLeft) {
            QCOMPARE(g.left(), frame);
            QCOMPARE(margins.left(), g.width() + 1);
        } else {
            // QRect::right is the last pixel inside the rectangle, so in an edit 120 wide with a
            // frame of 2 it is 117.
            QCOMPARE(g.right(), edit->width() - 1 - frame);
            QCOMPARE(margins.right(), g.width() + 2);
        }
        // The row's name goes into the file name, with its blanks turned into underscores, so each
        // row writes its own picture.
        edit->grab().save(ImagePath(
            QStringLiteral("SpinIntegerEdit_%1").arg(QTest::currentDataTag()).replace(u' ', u'_')));
    }

    void minimumHeight()
    {
        TSpinFloatEdit edit;
        const int text = QFontMetrics(edit.font()).height();
        const int system = QFontMetrics(QApplication::font()).height();
        // The division drops the remainder: with both font heights at 16 the result is 16 + 4 + 5
        // = 25.
        QCOMPARE(edit.MinimumHeight(), text + std::min(text, system) / 4 + 5);
        edit.resize(100, 10);
        // A smaller height is not taken; the edit stays at its minimum.
        QCOMPARE(edit.height(), edit.MinimumHeight());
        QFont big = edit.font();
        big.setPixelSize(40);
        edit.setFont(big);
        QVERIFY(edit.MinimumHeight() > 40);
        // No resize is called after the font change, so the edit has to grow by itself.
        QCOMPARE(edit.height(), edit.MinimumHeight());
    }

    void renderEdits()
    {
        m_window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(m_window.get());
        auto *integer = new TIntegerEdit;
        // Set before the value, so the 255 is written as 00FF, padded to the default four digits.
        integer->SetUseHex(true);
        integer->SetValue(255);
        auto *floating = new TFloatEdit;
        floating->SetValue(3.14159);
        auto *spinInt = new TSpinIntegerEdit;
        spinInt->SetValue(42);
        spinInt->SetAlignment(taRightJustify);
        auto *spinFloat = new TSpinFloatEdit;
        spinFloat->SetButtonKind(bkDiagonal);
        spinFloat->SetValue(0.5);
        // The casts give the list a single element type; a range-for over a braced list of
        // different pointer types does not compile.
        for (QWidget *w : {static_cast<QWidget *>(integer), static_cast<QWidget *>(floating),
                           static_cast<QWidget *>(spinInt), static_cast<QWidget *>(spinFloat)})
            layout->addWidget(w);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // Unlike the pictures saved by the other tests, this one must be written successfully for
        // the test to pass.
        QVERIFY(m_window->grab().save(ImagePath("ValCtrls_edits")));
        QCOMPARE(integer->text(), QStringLiteral("00FF"));
        QCOMPARE(floating->text(), QStringLiteral("3.14"));
    }
};

QTEST_MAIN(tst_ValSpin)
#include "tst_ValSpin.moc"
