/*
 * Line edits that hold a number as their text and step it with the Up and Down keys.
 * TValidCustomEdit remembers the text at focus and brings it back on Escape; TSpinEditStub adds
 * the value, the step and the click callbacks, and passes the keys it does not use down to it. The
 * text is what counts: reading the value parses it afresh, so typed input needs no commit.
 */
#pragma once
// Stand-in for the number spin edits until the real ones are in the tree: only what the
// grid's in-place editors use. Drop this file and include the spin-edit header where it is
// included.

#include <QKeyEvent>
#include <QLineEdit>
#include <functional>

using TNotifyEvent = std::function<void(QObject *Sender)>;

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

class TValidCustomEdit : public QLineEdit {
public:
    explicit TValidCustomEdit(QWidget *Parent = nullptr) : QLineEdit(Parent) {}

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        m_entryText = text();
        QLineEdit::focusInEvent(event);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // QLineEdit still gets the key after the text is put back.
        if (event->key() == Qt::Key_Escape)
            setText(m_entryText);
        QLineEdit::keyPressEvent(event);
    }

private:
    QString m_entryText;
};

template <typename TValue> class TSpinEditStub : public TValidCustomEdit {
public:
    explicit TSpinEditStub(QWidget *Parent = nullptr) : TValidCustomEdit(Parent)
    {
        setText(Format(m_value));
    }

    TAlignment Alignment() const { return m_alignment; }
    void SetAlignment(TAlignment Value)
    {
        m_alignment = Value;
        setAlignment(Value == taRightJustify ? Qt::AlignRight
                     : Value == taCenter     ? Qt::AlignHCenter
                                             : Qt::AlignLeft);
    }
    TValue Value() const { return Parse(text()); }
    void SetValue(TValue Value)
    {
        m_value = Value;
        setText(Format(Value));
    }
    TValue IncrementBySpin = 1;
    TNotifyEvent OnTopClick;
    TNotifyEvent OnBottomClick;

    virtual void UpClick()
    {
        // The new value is set before the callback runs, so a handler reads the stepped number: 4
        // with a step of 1 is already 5.
        SetValue(Value() + IncrementBySpin);
        if (OnTopClick)
            OnTopClick(this);
    }
    virtual void DownClick()
    {
        SetValue(Value() - IncrementBySpin);
        if (OnBottomClick)
            OnBottomClick(this);
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Up)
            UpClick();
        else if (event->key() == Qt::Key_Down)
            DownClick();
        else
            TValidCustomEdit::keyPressEvent(event);
    }

private:
    static QString Format(TValue v) { return QString::number(v); }
    // Text that is not a number gives 0, so stepping up from an empty field with a step of 1 shows
    // 1.
    static TValue Parse(const QString &s)
    {
        if constexpr (std::is_integral_v<TValue>)
            return s.toInt();
        else
            return s.toDouble();
    }
    TValue m_value = 0;
    TAlignment m_alignment = taLeftJustify;
};

class TSpinIntegerEdit : public TSpinEditStub<int> {
public:
    using TSpinEditStub<int>::TSpinEditStub;
};

class TSpinFloatEdit : public TSpinEditStub<double> {
public:
    using TSpinEditStub<double>::TSpinEditStub;
};
