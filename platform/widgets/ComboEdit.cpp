/*
 * Lays out a line edit and a fixed-width button side by side, and reports a click first through
 * the signal, then through the callback if one is set.
 */
#include "widgets/ComboEdit.h"

#include <QResizeEvent>

TComboEdit::TComboEdit(QWidget *Parent)
    : QWidget(Parent), m_edit(new QLineEdit(this)), m_button(new QToolButton(this))
{
    // The field keeps the focus while the button is pressed, so pressing it is not leaving.
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setText(QStringLiteral("\u2026"));
    setFocusProxy(m_edit);
    SetButtonWidth(18);
    connect(m_button, &QToolButton::clicked, this, [this] {
        emit buttonClicked();
        if (OnButtonClick)
            OnButtonClick(this);
    });
}

void TComboEdit::SetButtonWidth(int Value)
{
    m_button->setFixedWidth(Value);
    // A new button width does not resize this widget, so the layout is redone here; the handler
    // ignores its argument.
    resizeEvent(nullptr);
}

void TComboEdit::resizeEvent(QResizeEvent *)
{
    const int buttonWidth = m_button->width();
    m_edit->setGeometry(0, 0, std::max(0, width() - buttonWidth), height());
    m_button->setGeometry(width() - buttonWidth, 0, buttonWidth, height());
}
