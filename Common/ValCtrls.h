#pragma once
// The integer and floating-point edits: a number of their own, optional bounds and rounding to
// an increment, hexadecimal display, and the display formats of the floating-point edit.

#include "Validations.h"

#include <QString>

enum TFloatView { fvGeneral, fvExponent, fvFixed };

using TValidIntegerEvent = std::function<void(QObject *Sender, bool &CanLeave, int &Value)>;
using TValidFloatEvent = std::function<void(QObject *Sender, bool &CanLeave, double &Value)>;
using TGetSetValueIntegerEvent = std::function<void(QObject *Sender, int &Value)>;
using TGetSetValueFloatEvent = std::function<void(QObject *Sender, double &Value)>;
using TGetSetTextValidEvent = std::function<void(QObject *Sender, QString &Text)>;

class TIntegerEdit : public TValidCustomEdit {
    Q_OBJECT

public:
    explicit TIntegerEdit(QWidget *parent = nullptr);

    // Reading validates the text first (with its beep and events).
    int Value();
    // Outside the bounds (with UseBounds) the value is refused with a beep.
    void SetValue(int Value);
    int MinValue() const { return m_minValue; }
    int MaxValue() const { return m_maxValue; }
    // With UseBounds on, a minimum above or a maximum below the current value raises
    // ERangeError and leaves the bound as it was.
    void SetMinValue(int Value);
    void SetMaxValue(int Value);
    bool UseBounds() const { return m_useBounds; }
    void SetUseBounds(bool Value) { m_useBounds = Value; }
    int Increment() const { return m_increment; }
    void SetIncrement(int Value) { m_increment = Value; }
    bool UseHex() const { return m_useHex; }
    void SetUseHex(bool Value) { m_useHex = Value; }
    int DigitsHex() const { return m_digitsHex; }
    void SetDigitsHex(int Value) { m_digitsHex = Value; }

    void Repaint() override;

    TValidIntegerEvent OnValid;
    TGetSetValueIntegerEvent OnGetValue;
    TGetSetValueIntegerEvent OnSetValue;
    TGetSetTextValidEvent OnGetText;
    TGetSetTextValidEvent OnSetText;

protected:
    bool ValidateText() override;
    bool IsValidChar(QChar Key) override;
    void ShowValue();

private:
    int m_value = 0;
    int m_minValue = 0;
    int m_maxValue = 0;
    bool m_useBounds = false;
    int m_increment = 0;
    bool m_useHex = false;
    int m_digitsHex = 4;
};

class TFloatEdit : public TValidCustomEdit {
    Q_OBJECT

public:
    explicit TFloatEdit(QWidget *parent = nullptr);

    // Reading validates the text first (with its beep and events).
    double Value();
    // Rounded through the display format first; outside the bounds (with UseBounds, where
    // not-a-number counts as outside) the value is refused with a beep.
    void SetValue(double Value);
    double MinValue() const { return m_minValue; }
    double MaxValue() const { return m_maxValue; }
    // Rounded through the display format; with UseBounds on, a minimum above or a maximum
    // below the current value raises ERangeError and leaves the bound as it was.
    void SetMinValue(double Value);
    void SetMaxValue(double Value);
    bool UseBounds() const { return m_useBounds; }
    void SetUseBounds(bool Value) { m_useBounds = Value; }
    double Increment() const { return m_increment; }
    void SetIncrement(double Value) { m_increment = Value; }
    // Significant digits.
    int Digits() const { return m_digits; }
    void SetDigits(int Value);
    // Digits after the decimal separator (fixed), or the least exponent digits.
    int Precision() const { return m_precision; }
    void SetPrecision(int Value);
    TFloatView Format() const { return m_format; }
    void SetFormat(TFloatView Value);

    void Repaint() override;

    // The value as the display format writes it: what the user sees is what is stored.
    double RoundThroughFormat(double Value) const;

    TValidFloatEvent OnValid;
    TGetSetValueFloatEvent OnGetValue;
    TGetSetValueFloatEvent OnSetValue;

protected:
    bool ValidateText() override;
    bool IsValidChar(QChar Key) override;
    void ShowValue();
    QString FormatValue(double Value) const;

private:
    double m_value = 0;
    double m_minValue = 0;
    double m_maxValue = 0;
    bool m_useBounds = false;
    double m_increment = 0;
    int m_digits = 10;
    int m_precision = 2;
    TFloatView m_format = fvFixed;
};

// "NAN" and "-NAN" (any case) as not-a-number, "INF" and "-INF" as the infinities, anything
// else in the locale's number notation.
bool TextToFloatValue(const QString &Text, double &Value);
