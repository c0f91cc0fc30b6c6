#include "widgets/StdCtrls.h"

TEdit::TEdit(QWidget *Parent) : QLineEdit(Parent)
{}

TComboBox::TComboBox(QWidget *Parent) : QComboBox(Parent)
{
    SetStyle(csDropDown);
}

void TComboBox::SetStyle(TComboBoxStyle Value)
{
    m_style = Value;
    QLineEdit *const old = lineEdit();
    setEditable(Value != csDropDownList);
    // Qt leaves a dropped edit field to a deferred deletion; when that comes it takes the
    // focus from whatever holds it then, and an in-place editor ends on losing it. It goes
    // now, while nothing has the focus yet.
    if (old && old != lineEdit())
        delete old;
}

QStringList TComboBox::Items() const
{
    QStringList items;
    for (int i = 0; i < count(); ++i)
        items.append(itemText(i));
    return items;
}

void TComboBox::SetItems(const QStringList &Items)
{
    const QString text = currentText();
    clear();
    addItems(Items);
    if (m_style != csDropDownList)
        setEditText(text);
}

void TComboBox::SetText(const QString &Value)
{
    const int index = findText(Value);
    if (m_style == csDropDownList)
        setCurrentIndex(index);
    else
        setEditText(Value);
}

void TComboBox::showPopup()
{
    // The plain edit field has no list to drop down.
    if (m_style != csSimple)
        QComboBox::showPopup();
}
