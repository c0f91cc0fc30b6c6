#pragma once
// The integer edit with a spin button at its edge: the value steps by IncrementBySpin with
// the mouse (with auto-repeat) and the arrow keys, within the bounds of the edit.

#include "ValCtrls.h"
#include "ValSpin.h"

class TSpinIntegerEdit : public TIntegerEdit {
    Q_OBJECT

public:
    explicit TSpinIntegerEdit(QWidget *parent = nullptr);
    ~TSpinIntegerEdit() override;

    TAlignment Alignment() const { return m_alignment; }
    void SetAlignment(TAlignment Value);
    // Up and down arrow keys step the value.
    bool ArrowKeys() const { return m_arrowKeys; }
    void SetArrowKeys(bool Value);
    TvalSpinButtonKind ButtonKind() const { return m_button->ButtonKind(); }
    void SetButtonKind(TvalSpinButtonKind Value) { m_button->SetButtonKind(Value); }
    int IncrementBySpin() const { return m_incrementBySpin; }
    void SetIncrementBySpin(int Value) { m_incrementBySpin = Value; }

    // The button in use: the up-down (bkStandard) or the diagonal button (bkDiagonal).
    TvalUpDown *UpDown() const { return m_button->UpDown(); }
    TvalSpinButton *SpinButton() const { return m_button->SpinButton(); }
    int MinimumHeight() const { return m_button->MinimumHeight(); }

    // One step up or down. A read-only edit only beeps; a step beyond a bound beeps and
    // changes nothing. A changed text marks the edit modified and fires OnChange once;
    // OnTopClick or OnBottomClick follows.
    virtual void UpClick();
    virtual void DownClick();

    TNotifyEvent OnTopClick;
    TNotifyEvent OnBottomClick;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void Step(int Direction, const TNotifyEvent &After);

    TSpinEditButton *m_button = nullptr;
    TAlignment m_alignment = taLeftJustify;
    bool m_arrowKeys = true;
    int m_incrementBySpin = 1;
};
