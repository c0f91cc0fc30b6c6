#pragma once
// Spin buttons for the number edits: the square button split along its diagonal into an up
// and a down part, and a small up-down control that reports single steps.

#include "Validations.h"
#include "vcl/Beep.h"

#include <QEvent>
#include <QKeyEvent>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <climits>

class QLineEdit;
class QTimer;
class QToolButton;

enum TvalSpinButtonKind { bkStandard, bkDiagonal };
enum TUDBtnType { btNext, btPrev };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

using TUDClickEvent = std::function<void(QObject *Sender, TUDBtnType Button)>;

class TvalSpinButton : public QWidget {
    Q_OBJECT

public:
    explicit TvalSpinButton(QWidget *parent = nullptr);

    QImage UpGlyph() const { return m_upGlyph; }
    QImage DownGlyph() const { return m_downGlyph; }
    // A null image brings back the default arrow.
    void SetUpGlyph(const QImage &Value);
    void SetDownGlyph(const QImage &Value);
    // Receives the focus when the button is pressed; forgotten when it is destroyed.
    QWidget *FocusControl() const { return m_focusControl; }
    void SetFocusControl(QWidget *Value) { m_focusControl = Value; }

    QSize sizeHint() const override { return QSize(20, 20); }

    TNotifyEvent OnTopClick;
    TNotifyEvent OnBottomClick;

    // The default arrows: 6 x 6 monochrome, black on white, each with a stem.
    static QImage DefaultUpGlyph();
    static QImage DefaultDownGlyph();

protected:
    enum TSpinPart { spNone, spTop, spBottom };

    // The lower-right triangle below the diagonal from the bottom-left to the top-right
    // corner is the bottom part, the rest the top part.
    TSpinPart PartAt(QPointF Pos) const;
    TSpinPart PressedPart() const { return m_pressed; }
    // One tick of the repeat timer.
    virtual void TimerExpired();

    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void TopClick();
    void BottomClick();
    void PartClick(TSpinPart part);
    void SetPressed(TSpinPart part);
    const QImage &Image(TSpinPart pressed);
    QImage BuildImage(TSpinPart pressed) const;

    QImage m_upGlyph;
    QImage m_downGlyph;
    QPointer<QWidget> m_focusControl;
    TSpinPart m_pressed = spNone;
    TSpinPart m_mouseDownPart = spNone;
    bool m_dragging = false;
    QTimer *m_repeatTimer = nullptr;
    QImage m_images[3];
    bool m_imagesValid = false;
};

class TvalUpDown : public QWidget {
    Q_OBJECT

public:
    explicit TvalUpDown(QWidget *parent = nullptr);

    // The width of a vertical scroll bar, at most 15 pixels.
    static int DefaultWidth(const QWidget *widget = nullptr);

    QToolButton *UpButton() const { return m_up; }
    QToolButton *DownButton() const { return m_down; }

    // One call for every step, the first at the press and then at the auto-repeat.
    TUDClickEvent OnClick;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QToolButton *m_up;
    QToolButton *m_down;
};

// The button half of a spin edit, shared by the integer and the floating-point spin edit:
// builds the up-down or the diagonal button at the edit's edge, keeps the text clear of it
// and the edit at its minimum height.
class TSpinEditButton {
public:
    TSpinEditButton(QLineEdit *Edit, std::function<void()> Up, std::function<void()> Down);

    TvalSpinButtonKind ButtonKind() const { return m_kind; }
    void SetButtonKind(TvalSpinButtonKind Value);
    // The kind in use: the diagonal button when the controls have the old look.
    TvalSpinButtonKind EffectiveKind() const;

    // Frees the old button and builds the one of the effective kind.
    void Build();
    // Places the button and sets the text area; on size, font and frame changes.
    void Place();
    // Text height + the smaller text height (system or edit font) / 4 + 4 borders + 1.
    int MinimumHeight() const;
    void EnsureMinimumHeight();

    TvalUpDown *UpDown() const { return m_upDown; }
    TvalSpinButton *SpinButton() const { return m_spinButton; }
    // The child that holds the button: the up-down itself or the diagonal button's container.
    QWidget *ButtonWidget() const;
    int ButtonWidth() const;

private:
    void UpDownClick(TUDBtnType Button);

    QLineEdit *m_edit;
    std::function<void()> m_up;
    std::function<void()> m_down;
    TvalSpinButtonKind m_kind = bkStandard;
    TvalSpinButtonKind m_built = bkStandard;
    QPointer<TvalUpDown> m_upDown;
    QPointer<QWidget> m_container;
    QPointer<TvalSpinButton> m_spinButton;
};

// The value one step of Increment on in Direction (+1 or -1). False when the step leaves
// the range of the value type: an integer step past the end is refused like one past a
// bound, instead of wrapping round to the other end.
bool SpinStepValue(int Value, int Direction, int Increment, int &Next);
bool SpinStepValue(double Value, int Direction, double Increment, double &Next);
// Sets the edit's text alignment; Qt mirrors left and right itself for right-to-left reading.
void SpinEditSetAlignment(QLineEdit *Edit, TAlignment Value);

// A number edit (TEdit, whose values are TValue) with a spin button at its edge: the value
// steps by IncrementBySpin with the mouse (with auto-repeat) and the arrow keys, within the
// bounds of the edit. The integer and the floating-point spin edit are the two of it.
template <class TEdit, class TValue>
class TSpinEdit : public TEdit {
public:
    explicit TSpinEdit(QWidget *parent) : TEdit(parent)
    {
        m_button = new TSpinEditButton(
            this, [this] { UpClick(); }, [this] { DownClick(); });
        SetAlignment(m_alignment);
        m_button->EnsureMinimumHeight();
    }
    ~TSpinEdit() override { delete m_button; }

    TAlignment Alignment() const { return m_alignment; }
    void SetAlignment(TAlignment Value)
    {
        m_alignment = Value;
        SpinEditSetAlignment(this, Value);
    }
    // Up and down arrow keys step the value.
    bool ArrowKeys() const { return m_arrowKeys; }
    void SetArrowKeys(bool Value)
    {
        m_arrowKeys = Value;
        m_button->Place();
    }
    TvalSpinButtonKind ButtonKind() const { return m_button->ButtonKind(); }
    void SetButtonKind(TvalSpinButtonKind Value) { m_button->SetButtonKind(Value); }
    TValue IncrementBySpin() const { return m_incrementBySpin; }
    void SetIncrementBySpin(TValue Value) { m_incrementBySpin = Value; }

    // The button in use: the up-down (bkStandard) or the diagonal button (bkDiagonal).
    TvalUpDown *UpDown() const { return m_button->UpDown(); }
    TvalSpinButton *SpinButton() const { return m_button->SpinButton(); }
    int MinimumHeight() const { return m_button->MinimumHeight(); }

    // One step up or down. A read-only edit only beeps; a step beyond a bound beeps and
    // changes nothing. A changed text marks the edit modified and fires OnChange once;
    // OnTopClick or OnBottomClick follows.
    virtual void UpClick() { Step(1, OnTopClick); }
    virtual void DownClick() { Step(-1, OnBottomClick); }

    TNotifyEvent OnTopClick;
    TNotifyEvent OnBottomClick;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (m_arrowKeys && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
            if (event->key() == Qt::Key_Up)
                UpClick();
            else
                DownClick();
            event->accept();
            return;
        }
        TEdit::keyPressEvent(event);
    }
    void resizeEvent(QResizeEvent *event) override
    {
        TEdit::resizeEvent(event);
        if (!m_button)
            return;
        m_button->Place();
        m_button->EnsureMinimumHeight();
    }
    void changeEvent(QEvent *event) override
    {
        TEdit::changeEvent(event);
        if (!m_button)
            return;
        switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::LayoutDirectionChange:
            m_button->Place();
            m_button->EnsureMinimumHeight();
            break;
        default:
            break;
        }
    }
    void showEvent(QShowEvent *event) override
    {
        TEdit::showEvent(event);
        if (!m_button)
            return;
        // The frame may have been switched since the last placing.
        m_button->Place();
    }

private:
    void Step(int Direction, const TNotifyEvent &After)
    {
        if (this->isReadOnly()) {
            Beep();
            return;
        }
        const QString before = this->text();
        {
            typename TEdit::TChangeHold hold(this);
            TValue next{};
            if (SpinStepValue(this->Value(), Direction, m_incrementBySpin, next))
                this->SetValue(next);
            else
                Beep();
        }
        if (this->text().compare(before, Qt::CaseInsensitive) != 0) {
            this->setModified(true);
            this->Change();
        }
        if (After)
            After(this);
    }

    TSpinEditButton *m_button = nullptr;
    TAlignment m_alignment = taLeftJustify;
    bool m_arrowKeys = true;
    TValue m_incrementBySpin = 1;
};
