#include "SpinIntegerEdit.h"

#include "vcl/Beep.h"

#include <QEvent>
#include <QKeyEvent>
#include <climits>

TSpinIntegerEdit::TSpinIntegerEdit(QWidget *parent) : TIntegerEdit(parent)
{
    m_button = new TSpinEditButton(
        this, [this] { UpClick(); }, [this] { DownClick(); });
    SetAlignment(m_alignment);
    m_button->EnsureMinimumHeight();
}

TSpinIntegerEdit::~TSpinIntegerEdit()
{
    delete m_button;
}

void TSpinIntegerEdit::SetAlignment(TAlignment Value)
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

void TSpinIntegerEdit::SetArrowKeys(bool Value)
{
    m_arrowKeys = Value;
    m_button->Place();
}

void TSpinIntegerEdit::UpClick()
{
    Step(1, OnTopClick);
}

void TSpinIntegerEdit::DownClick()
{
    Step(-1, OnBottomClick);
}

void TSpinIntegerEdit::Step(int Direction, const TNotifyEvent &After)
{
    if (isReadOnly()) {
        Beep();
        return;
    }
    const QString before = text();
    {
        TChangeHold hold(this);
        // In 64 bits: a step past the end of the integer range is refused like one past a
        // bound, instead of wrapping round to the other end.
        const long long next =
            static_cast<long long>(Value()) + static_cast<long long>(Direction) * m_incrementBySpin;
        if (next < INT_MIN || next > INT_MAX)
            Beep();
        else
            SetValue(static_cast<int>(next));
    }
    if (text().compare(before, Qt::CaseInsensitive) != 0) {
        setModified(true);
        Change();
    }
    if (After)
        After(this);
}

void TSpinIntegerEdit::keyPressEvent(QKeyEvent *event)
{
    if (m_arrowKeys && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        if (event->key() == Qt::Key_Up)
            UpClick();
        else
            DownClick();
        event->accept();
        return;
    }
    TIntegerEdit::keyPressEvent(event);
}

void TSpinIntegerEdit::resizeEvent(QResizeEvent *event)
{
    TIntegerEdit::resizeEvent(event);
    if (!m_button)
        return;
    m_button->Place();
    m_button->EnsureMinimumHeight();
}

void TSpinIntegerEdit::changeEvent(QEvent *event)
{
    TIntegerEdit::changeEvent(event);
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

void TSpinIntegerEdit::showEvent(QShowEvent *event)
{
    TIntegerEdit::showEvent(event);
    if (!m_button)
        return;
    // The frame may have been switched since the last placing.
    m_button->Place();
}
