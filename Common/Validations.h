#pragma once
// The validating base of the number edits: refuses characters that cannot belong to the
// number, checks the text when the user leaves the control and keeps the focus in it until
// the text is acceptable (or Esc brings back what was there on entering).

#include <QLineEdit>
#include <functional>

enum TInvalidError {
    ieNone,
    ieEmpty,
    ieConvert,
    ieBounds,
    ieValid,
    ieTabChar,
    ieSpaceChar,
    ieUpperChar,
    ieLowerChar,
    ieNumberChar,
    ieOtherChar
};

using TNotifyEvent = std::function<void(QObject *Sender)>;
using TInvalidEvent = std::function<void(QObject *Sender, TInvalidError Error, bool &CanLeave)>;

class TValidCustomEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit TValidCustomEdit(QWidget *parent = nullptr);

    bool AllowEmpty() const { return m_allowEmpty; }
    void SetAllowEmpty(bool Value) { m_allowEmpty = Value; }
    bool BeepOnInvalid() const { return m_beepOnInvalid; }
    void SetBeepOnInvalid(bool Value) { m_beepOnInvalid = Value; }
    // The key that moves on to the next control as Tab does; Enter unless changed.
    QChar EditKeyByTab() const { return m_editKeyByTab; }
    void SetEditKeyByTab(QChar Value) { m_editKeyByTab = Value; }
    // Selects the whole text when the focus comes from anything but the left mouse button.
    bool AutoSelect() const { return m_autoSelect; }
    void SetAutoSelect(bool Value) { m_autoSelect = Value; }
    // The result of the last validation.
    TInvalidError ErrorKind() const { return m_errorKind; }

    // Converts and checks the text; on failure beeps (BeepOnInvalid) and asks OnInvalid
    // whether the user may leave anyway.
    bool IsValid();
    // Shows the value again and repaints.
    virtual void Repaint();

    TInvalidEvent OnInvalid;
    TNotifyEvent OnChange;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TNotifyEvent OnDblClick;

protected:
    // Converts and checks the text, stores the value and sets the error kind.
    virtual bool ValidateText() = 0;
    // Whether a typed character (#32 and above) may go into the text.
    virtual bool IsValidChar(QChar Key) = 0;
    // Every typed character; a Key set to 0 is swallowed.
    virtual void KeyPress(QChar &Key);
    virtual void DoEnter();
    virtual void DoExit();
    virtual void Change();

    bool Leaving() const { return m_leaving; }
    const QString &EntryText() const { return m_entryText; }
    void SetErrorKind(TInvalidError Error) { m_errorKind = Error; }
    // Brings a converted number within Min and Max when Bound is set (an error of bounds
    // when it was outside), lets Snap round one within them, and when the focus leaves lets
    // OnValid change the number or refuse the leaving. False when the number was out of
    // bounds or refused.
    template <typename TValue, typename TSnap, typename TValidEvent>
    bool SettleValue(TValue &Value, bool Bound, TValue Min, TValue Max, TSnap Snap,
                     const TValidEvent &OnValid)
    {
        bool result = true;
        if (Bound) {
            if (Value < Min) {
                Value = Min;
                SetErrorKind(ieBounds);
                result = false;
            } else if (!(Value <= Max)) {
                Value = Max;
                SetErrorKind(ieBounds);
                result = false;
            } else {
                Value = Snap(Value);
            }
        }
        if (Leaving() && result && OnValid) {
            bool canLeave = true;
            OnValid(this, canLeave, Value);
            if (!canLeave) {
                SetErrorKind(ieValid);
                result = false;
            }
        }
        return result;
    }
    // Puts a text into the control only when it differs, so that the cursor and the change
    // event stay quiet for a text that is already there.
    void SetDisplayText(const QString &Text);

    // Holds back the change event while it lives; the spin steps fire it once themselves.
    class TChangeHold {
    public:
        explicit TChangeHold(TValidCustomEdit *edit) : m_edit(edit) { ++m_edit->m_changeHold; }
        ~TChangeHold() { --m_edit->m_changeHold; }
        TChangeHold(const TChangeHold &) = delete;
        TChangeHold &operator=(const TChangeHold &) = delete;

    private:
        TValidCustomEdit *m_edit;
    };

    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    bool m_allowEmpty = false;
    bool m_beepOnInvalid = true;
    QChar m_editKeyByTab = QChar(13);
    bool m_autoSelect = true;
    bool m_leaving = false;
    QString m_entryText;
    TInvalidError m_errorKind = ieNone;
    int m_changeHold = 0;
    // The focus really sits here (a focus-out without a focus-in happens when the focus is
    // pulled back before the new control got it).
    bool m_hasFocus = false;
    // Entered and not yet left: switching windows or a context menu is no entering.
    bool m_entered = false;
    bool m_refocusing = false;
};
