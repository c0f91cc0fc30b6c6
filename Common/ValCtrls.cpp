/*
 * Two line edits that keep a number, m_value, beside the text that shows it. Typed text goes
 * through ValidateText: it is converted, passed to OnSetValue, stored, checked against bounds and
 * increment through SettleValue, and written back by ShowValue. Value() calls IsValid() before it
 * returns m_value, while SetValue() skips the text and either stores a number within the bounds or
 * beeps. The events in ShowValue change only what is displayed, so a handler there and its partner
 * in ValidateText must undo each other.
 */
#include "ValCtrls.h"

#include "vcl/Beep.h"
#include "vcl/NumberText.h"
#include "vcl/SysUtils.h"

#include <climits>
#include <cmath>

namespace {

const char *const RangeErrorText = "Przekroczenie dopuszczalnego zakresu: %1; [%2..%3]";

// Nearest multiple of increment, a tie going to the even quotient. Computed in 64 bits: a
// value near the ends of the integer range has its nearest multiple beyond them.
long long RoundToMultiple(long long value, long long increment)
{
    // Division truncates toward zero, so rest has the sign of value and the step away from zero
    // must follow that sign. With increment 2, 7 gives quotient 3, a tie and an odd quotient,
    // hence 8; 5 gives quotient 2 and becomes 4; -7 becomes -8. The increment must be at least 1,
    // which the caller checks.
    long long quotient = value / increment;
    const long long rest = value % increment;
    const long long twice = 2 * (rest < 0 ? -rest : rest);
    if (twice > increment || (twice == increment && quotient % 2 != 0))
        quotient += value < 0 ? -1 : 1;
    return quotient * increment;
}

template <typename T> T ClampTo(T value, T low, T high)
{
    if (value < low)
        value = low;
    if (value > high)
        value = high;
    return value;
}

QString FloatArg(double value)
{
    return FloatToStrF(value, ffGeneral, 15, 0);
}

TFloatFormat ToFloatFormat(TFloatView view)
{
    switch (view) {
    case fvGeneral:
        return ffGeneral;
    case fvExponent:
        return ffExponent;
    case fvFixed:
        break;
    }
    return ffFixed;
}

} // namespace

bool TextToFloatValue(const QString &Text, double &Value)
{
    if (Text.compare(QLatin1String("NAN"), Qt::CaseInsensitive) == 0 ||
        Text.compare(QLatin1String("-NAN"), Qt::CaseInsensitive) == 0) {
        Value = std::nan("");
        return true;
    }
    if (Text.compare(QLatin1String("INF"), Qt::CaseInsensitive) == 0) {
        Value = HUGE_VAL;
        return true;
    }
    if (Text.compare(QLatin1String("-INF"), Qt::CaseInsensitive) == 0) {
        Value = -HUGE_VAL;
        return true;
    }
    return TextToFloat(Text, Value);
}

// ---------------------------------------------------------------------------------------------

TIntegerEdit::TIntegerEdit(QWidget *parent) : TValidCustomEdit(parent)
{
    ShowValue();
}

int TIntegerEdit::Value()
{
    IsValid();
    return m_value;
}

void TIntegerEdit::SetValue(int Value)
{
    if (!m_useBounds || (Value >= m_minValue && Value <= m_maxValue)) {
        m_value = Value;
        ShowValue();
    } else {
        Beep();
    }
}

void TIntegerEdit::SetMinValue(int Value)
{
    // The current value is compared, not the other bound, and the throw comes before the
    // assignment. To move bounds 0..10 with value 5 to 20..30, set the maximum to 30, then the
    // value to 20, then the minimum to 20; starting with the minimum raises the error.
    if (m_useBounds && Value > m_value)
        throw ERangeError(
            QString::fromUtf8(RangeErrorText).arg(m_value).arg(Value).arg(m_maxValue));
    m_minValue = Value;
}

void TIntegerEdit::SetMaxValue(int Value)
{
    if (m_useBounds && Value < m_value)
        throw ERangeError(
            QString::fromUtf8(RangeErrorText).arg(m_value).arg(m_minValue).arg(Value));
    m_maxValue = Value;
}

void TIntegerEdit::Repaint()
{
    ShowValue();
    TValidCustomEdit::Repaint();
}

bool TIntegerEdit::ValidateText()
{
    if (OnSetText) {
        QString t = text();
        OnSetText(this, t);
        SetDisplayText(t);
    }
    int number = 0;
    const bool converted = m_useHex ? TryHexToInt(text(), number) : TryStrToInt(text(), number);
    if (!converted) {
        // On this path m_value keeps its earlier number, and OnSetValue is not called.
        SetErrorKind(ieConvert);
        SetDisplayText(EntryText());
        return false;
    }
    if (OnSetValue)
        OnSetValue(this, number);
    m_value = number;

    const bool result = SettleValue(
        m_value, m_useBounds, m_minValue, m_maxValue,
        [this](int Value) {
            // An increment below 1 turns rounding off and keeps zero out of the division. The
            // clamp runs before the narrowing cast, so the result fits an int: with bounds 0..9
            // and increment 5, 9 rounds to 10 and comes back as 9.
            if (m_increment < 1)
                return Value;
            return static_cast<int>(
                ClampTo<long long>(RoundToMultiple(Value, m_increment), m_minValue, m_maxValue));
        },
        OnValid);
    ShowValue();
    return result;
}

bool TIntegerEdit::IsValidChar(QChar Key)
{
    const char16_t c = Key.unicode();
    bool valid = c >= u'0' && c <= u'9';
    if (m_useHex)
        valid = valid || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
    else
        valid = valid || c == u'-';
    if (!valid)
        Beep();
    return valid;
}

void TIntegerEdit::ShowValue()
{
    int value = m_value;
    if (OnGetValue)
        OnGetValue(this, value);
    QString t = m_useHex ? IntToHex(value, m_digitsHex) : QString::number(value);
    if (OnGetText)
        OnGetText(this, t);
    SetDisplayText(t);
}

// ---------------------------------------------------------------------------------------------

TFloatEdit::TFloatEdit(QWidget *parent) : TValidCustomEdit(parent)
{
    ShowValue();
}

double TFloatEdit::Value()
{
    IsValid();
    return m_value;
}

void TFloatEdit::SetValue(double Value)
{
    // Rounding comes before the bounds test, so the number tested is the one shown: with two fixed
    // digits and a maximum of 1, 1.004 becomes 1.00 and is accepted.
    Value = RoundThroughFormat(Value);
    if (!m_useBounds || (Value >= m_minValue && Value <= m_maxValue)) {
        m_value = Value;
        ShowValue();
    } else {
        Beep();
    }
}

void TFloatEdit::SetMinValue(double Value)
{
    Value = RoundThroughFormat(Value);
    if (m_useBounds && Value > m_value)
        throw ERangeError(QString::fromUtf8(RangeErrorText)
                              .arg(FloatArg(m_value), FloatArg(Value), FloatArg(m_maxValue)));
    m_minValue = Value;
}

void TFloatEdit::SetMaxValue(double Value)
{
    Value = RoundThroughFormat(Value);
    if (m_useBounds && Value < m_value)
        throw ERangeError(QString::fromUtf8(RangeErrorText)
                              .arg(FloatArg(m_value), FloatArg(m_minValue), FloatArg(Value)));
    m_maxValue = Value;
}

void TFloatEdit::SetDigits(int Value)
{
    // This setter and the next two renew the text only; they do not round m_value and the bounds
    // again to the new format.
    m_digits = Value;
    ShowValue();
}

void TFloatEdit::SetPrecision(int Value)
{
    m_precision = Value;
    ShowValue();
}

void TFloatEdit::SetFormat(TFloatView Value)
{
    m_format = Value;
    ShowValue();
}

void TFloatEdit::Repaint()
{
    ShowValue();
    TValidCustomEdit::Repaint();
}

QString TFloatEdit::FormatValue(double Value) const
{
    // m_digits goes to the Precision argument of FloatToStrF and m_precision to its Digits
    // argument, crosswise to the names.
    return FloatToStrF(Value, ToFloatFormat(m_format), m_digits, m_precision);
}

double TFloatEdit::RoundThroughFormat(double Value) const
{
    // Formats and parses back, so 2.346 with two fixed digits becomes 2.35; text that cannot be
    // read back leaves the number unrounded.
    double rounded = Value;
    return TextToFloatValue(FormatValue(Value), rounded) ? rounded : Value;
}

bool TFloatEdit::ValidateText()
{
    double number = 0;
    if (!TextToFloatValue(text(), number)) {
        SetErrorKind(ieConvert);
        SetDisplayText(EntryText());
        return false;
    }
    if (OnSetValue) {
        OnSetValue(this, number);
        number = RoundThroughFormat(number);
    }
    m_value = number;

    // A value that is not a number stays as it is: it compares with no bound.
    const bool result = SettleValue(
        m_value, m_useBounds && !std::isnan(m_value), m_minValue, m_maxValue,
        [this](double Value) {
            // Written as a negation so that a not-a-number increment also turns rounding off.
            if (!(m_increment > 0))
                return Value;
            // nearbyint rounds halves to even under the default
            // rounding mode.
            return ClampTo(std::nearbyint(Value / m_increment) * m_increment, m_minValue,
                           m_maxValue);
        },
        OnValid);
    ShowValue();
    return result;
}

bool TFloatEdit::IsValidChar(QChar Key)
{
    const char16_t c = Key.unicode();
    const bool valid = (c >= u'0' && c <= u'9') || c == u'-' || Key == DecimalSeparator();
    if (!valid)
        Beep();
    return valid;
}

void TFloatEdit::ShowValue()
{
    double value = m_value;
    if (OnGetValue)
        OnGetValue(this, value);
    SetDisplayText(FormatValue(value));
}
