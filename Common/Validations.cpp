/*
 * Guards a line edit: typed characters are filtered before QLineEdit sees them, and the text is
 * validated when the focus leaves. keyPressEvent hands a character to KeyPress, which blanks a
 * refused one; focusInEvent remembers the text for Esc, and focusOutEvent calls IsValid and pulls
 * the focus back on failure. The m_hasFocus, m_entered and m_refocusing flags keep window
 * switches, popups and a pulled-back focus from counting as an entry or exit.
 */
#include "Validations.h"

#include "vcl/Beep.h"

#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>

TValidCustomEdit::TValidCustomEdit(QWidget *parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (m_changeHold == 0)
            Change();
    });
}

bool TValidCustomEdit::IsValid()
{
    m_errorKind = ieNone;
    // An allowed empty text passes without ValidateText, so this call does not update the value
    // stored there.
    if (m_allowEmpty && text().isEmpty())
        return true;
    bool result = ValidateText();
    if (!result) {
        if (m_beepOnInvalid)
            Beep();
        if (OnInvalid) {
            // OnInvalid can overrule the failure through canLeave; m_errorKind still names the
            // error then.
            bool canLeave = false;
            OnInvalid(this, m_errorKind, canLeave);
            result = canLeave;
        }
    }
    return result;
}

void TValidCustomEdit::Repaint()
{
    repaint();
}

void TValidCustomEdit::KeyPress(QChar &Key)
{
    // Key stays 27, so keyPressEvent still passes Esc on to QLineEdit.
    if (Key == QChar(27)) {
        SetDisplayText(m_entryText);
        m_leaving = false;
        return;
    }
    if (!m_editKeyByTab.isNull() && Key == m_editKeyByTab) {
        Key = QChar();
        m_leaving = true;
        // Queued, so that the key has been dealt with before the focus moves on and the
        // validation of the focus change runs.
        QMetaObject::invokeMethod(
            this, [this] { focusNextPrevChild(true); }, Qt::QueuedConnection);
        return;
    }
    // Control characters bypass IsValidChar, so Backspace (8) and Delete (127) still edit the
    // text.
    if (Key.unicode() >= 32 && Key.unicode() != 127 && !IsValidChar(Key))
        Key = QChar();
}

void TValidCustomEdit::DoEnter()
{
    m_leaving = false;
    m_entryText = text();
    if (OnEnter)
        OnEnter(this);
}

void TValidCustomEdit::DoExit()
{
    if (OnExit)
        OnExit(this);
}

void TValidCustomEdit::Change()
{
    if (OnChange)
        OnChange(this);
}

void TValidCustomEdit::SetDisplayText(const QString &Text)
{
    if (text() != Text)
        setText(Text);
}

void TValidCustomEdit::keyPressEvent(QKeyEvent *event)
{
    const QString typed = event->text();
    const bool shortcut =
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (typed.size() == 1 && !shortcut) {
        QChar key = typed.at(0);
        KeyPress(key);
        if (key.isNull()) {
            event->accept();
            return;
        }
    } else if (typed.size() > 1 && !shortcut) {
        // Composed input: every character must be acceptable, or none goes in.
        for (const QChar c : typed) {
            if (c.unicode() >= 32 && c.unicode() != 127 && !IsValidChar(c)) {
                event->accept();
                return;
            }
        }
    }
    QLineEdit::keyPressEvent(event);
}

void TValidCustomEdit::focusInEvent(QFocusEvent *event)
{
    m_hasFocus = true;
    QLineEdit::focusInEvent(event);
    // Focus taken back by focusOutEvent is no new entry: m_entryText must keep the text that Esc
    // restores.
    if (m_refocusing)
        return;
    const Qt::FocusReason reason = event->reason();
    if (m_entered && (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason))
        return;
    m_entered = true;
    DoEnter();
    if (m_autoSelect && !(QGuiApplication::mouseButtons() & Qt::LeftButton) &&
        reason != Qt::MouseFocusReason)
        selectAll();
    else if (!m_autoSelect && hasSelectedText())
        deselect();
}

void TValidCustomEdit::focusOutEvent(QFocusEvent *event)
{
    const bool hadFocus = m_hasFocus;
    m_hasFocus = false;
    const Qt::FocusReason reason = event->reason();
    const bool leavesControl =
        hadFocus && reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
    if (leavesControl && isVisible() && isEnabled()) {
        // Set before IsValid, because SettleValue calls OnValid only while leaving.
        m_leaving = true;
        if (!IsValid()) {
            // The focus has already gone to the next control; take it back before that one
            // sees it, so that neither our exit nor its entry happens.
            m_refocusing = true;
            setFocus(Qt::OtherFocusReason);
            m_refocusing = false;
            // If the focus did not come back, the exit goes on even though the text is invalid.
            if (hasFocus())
                return;
        }
    }
    QLineEdit::focusOutEvent(event);
    if (leavesControl) {
        m_entered = false;
        DoExit();
    }
}

void TValidCustomEdit::mouseDoubleClickEvent(QMouseEvent *event)
{
    QLineEdit::mouseDoubleClickEvent(event);
    if (OnDblClick)
        OnDblClick(this);
}
