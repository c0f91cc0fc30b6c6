#include "SpinFloatEdit.h"

#include "vcl/Beep.h"

#include <QEvent>
#include <QKeyEvent>

TSpinFloatEdit::TSpinFloatEdit(QWidget *parent) : TFloatEdit(parent)
{
    m_button = new TSpinEditButton(
        this, [this] { UpClick(); }, [this] { DownClick(); });
    SetAlignment(m_alignment);
    m_button->EnsureMinimumHeight();
}

TSpinFloatEdit::~TSpinFloatEdit()
{
    delete m_button;
}

void TSpinFloatEdit::SetAlignment(TAlignment Value)
{
    m_alignment = Value;
    // Qt mirrors left and right itself for right-to-left reading.
    Qt::Alignment align = Qt::AlignLeft;
    if (Value == taRightJustify)
        align = Qt::AlignRight;
    else if (Value == taCenter)
        align = Qt::AlignHCenter;
    setAlignment(align | Qt::AlignVCenter);
}

void TSpinFloatEdit::SetArrowKeys(bool Value)
{
    m_arrowKeys = Value;
    m_button->Place();
}

void TSpinFloatEdit::UpClick()
{
    Step(1, OnTopClick);
}

void TSpinFloatEdit::DownClick()
{
    Step(-1, OnBottomClick);
}

void TSpinFloatEdit::Step(int Direction, const TNotifyEvent &After)
{
    if (isReadOnly()) {
        Beep();
        return;
    }
    const QString before = text();
    {
        TChangeHold hold(this);
        SetValue(Value() + Direction * m_incrementBySpin);
    }
    if (text().compare(before, Qt::CaseInsensitive) != 0) {
        setModified(true);
        Change();
    }
    if (After)
        After(this);
}

void TSpinFloatEdit::keyPressEvent(QKeyEvent *event)
{
    if (m_arrowKeys && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        if (event->key() == Qt::Key_Up)
            UpClick();
        else
            DownClick();
        event->accept();
        return;
    }
    TFloatEdit::keyPressEvent(event);
}

void TSpinFloatEdit::resizeEvent(QResizeEvent *event)
{
    TFloatEdit::resizeEvent(event);
    if (!m_button)
        return;
    m_button->Place();
    m_button->EnsureMinimumHeight();
}

void TSpinFloatEdit::changeEvent(QEvent *event)
{
    TFloatEdit::changeEvent(event);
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

void TSpinFloatEdit::showEvent(QShowEvent *event)
{
    TFloatEdit::showEvent(event);
    if (!m_button)
        return;
    // The frame may have been switched since the last placing.
    m_button->Place();
}
