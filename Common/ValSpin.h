#pragma once
// Spin buttons for the number edits: the square button split along its diagonal into an up
// and a down part, and a small up-down control that reports single steps.

#include "Validations.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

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
