/*
 * Turns integers and doubles into text and back, with only the decimal separator taken from
 * outside. For output, FloatToStrF leaves all rounding to ToDecimal, which returns bare digits and
 * an exponent, and then only lays those digits out in the chosen notation. For input, TextToFloat
 * rewrites the text into the ASCII form that std::from_chars takes. The readers return false on
 * bad input and then leave Value as it was.
 */
#include "NumberText.h"

#include <QLocale>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

QChar DecimalSeparator()
{
    const QString point = QLocale().decimalPoint();
    return point.isEmpty() ? QChar(u'.') : point.at(0);
}

bool TryStrToInt(const QString &S, int &Value)
{
    qsizetype i = 0;
    const qsizetype n = S.size();
    while (i < n && S[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (S[i] == u'-' || S[i] == u'+')) {
        negative = S[i] == u'-';
        ++i;
    }
    if (i == n)
        return false;
    // The magnitude is gathered without its sign and may reach 2147483648, one more than the
    // largest int, so that -2147483648 can be read. The test after each digit also keeps v from
    // overflowing on a long run of digits.
    long long v = 0;
    for (; i < n; ++i) {
        const char16_t c = S[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + (c - u'0');
        if (v > 2147483648LL)
            return false;
    }
    if (negative)
        v = -v;
    // Only a positive 2147483648 is still too large here.
    if (v > 2147483647LL)
        return false;
    Value = static_cast<int>(v);
    return true;
}

bool TryHexToInt(const QString &S, int &Value)
{
    if (S.isEmpty())
        return false;
    unsigned long long v = 0;
    for (const QChar ch : S) {
        const char16_t c = ch.unicode();
        int d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else if (c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else
            return false;
        v = v * 16 + d;
        // The value is tested, not the length, so leading zeros do no harm: 00000000FF is 255.
        if (v > 0xFFFFFFFFULL)
            return false;
    }
    Value = static_cast<int>(static_cast<unsigned>(v));
    return true;
}

bool TryPrefixedStrToInt(const QString &S, int &Value)
{
    qsizetype i = 0;
    while (i < S.size() && S[i] == u' ')
        ++i;
    bool negative = false;
    qsizetype digits = i;
    if (digits < S.size() && (S[digits] == u'+' || S[digits] == u'-')) {
        negative = S[digits] == u'-';
        ++digits;
    }
    const QStringView rest = QStringView(S).mid(digits);
    qsizetype prefix = 0;
    if (rest.startsWith(u'$'))
        prefix = 1;
    else if (rest.startsWith(u"0x") || rest.startsWith(u"0X"))
        prefix = 2;
    // Without a prefix the whole text is passed on, since TryStrToInt takes the blanks and the
    // sign itself.
    if (prefix == 0)
        return TryStrToInt(S, Value);
    int result = 0;
    if (!TryHexToInt(rest.mid(prefix).toString(), result))
        return false;
    // Negated as unsigned, because negating the int that $80000000 gives would overflow. -$10
    // gives -16.
    Value = negative ? int(0u - unsigned(result)) : result;
    return true;
}

QString IntToHex(int Value, int Digits)
{
    // Padding never shortens the text, so IntToHex(-1, 4) is FFFFFFFF.
    return QString::number(static_cast<unsigned>(Value), 16)
        .toUpper()
        .rightJustified(std::clamp(Digits, 0, 32), u'0');
}

namespace {

// A finite number as its significant decimal digits (no trailing zeros) and the exponent E
// with value = 0.d1d2d3... * 10^E. Zero has no digits and E = 0.
struct TDecimal {
    bool Negative = false;
    int Exponent = 0;
    std::string Digits;
    bool IsZero() const { return Digits.empty(); }
};

// Rounds half away from zero on the 17 digits that identify the double; limits the result to
// Precision significant digits and, when Decimals >= 0, to Decimals digits after the point.
TDecimal ToDecimal(double value, int precision, int decimals = -1)
{
    TDecimal r;
    if (value == 0)
        return r;
    char buf[64];
    // Sixteen digits after the point make 17 in all. 1234.5 is written as 1.2345000000000000e+03;
    // with the point moved in front of the first digit its exponent becomes 4.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 16);
    std::string text(buf, res.ptr);
    r.Negative = text[0] == '-';
    if (r.Negative)
        text.erase(0, 1);
    const auto ePos = text.find('e');
    std::string digits = text.substr(0, 1) + text.substr(2, ePos - 2);
    r.Exponent = std::stoi(text.substr(ePos + 1)) + 1;

    int keep = precision;
    // Exponent counts the digits before the point, so 1234.5 with no decimals keeps 4 digits and
    // rounds to 1235.
    if (decimals >= 0)
        keep = std::min(keep, decimals + r.Exponent);
    if (keep < static_cast<int>(digits.size())) {
        // The number is less than half a unit of the last place wanted: 0.001 with one decimal has
        // keep -1 and becomes zero.
        if (keep < 0) {
            digits.clear();
        } else {
            const bool up = digits[keep] >= '5';
            digits.resize(keep);
            if (up) {
                int i = keep - 1;
                while (i >= 0 && digits[i] == '9')
                    digits[i--] = '0';
                if (i >= 0) {
                    ++digits[i];
                } else {
                    // Every kept digit was a 9, or none was kept. 9.99 with one decimal goes from
                    // 99 to 00 to 10 while the exponent rises from 1 to 2, giving 10.0. 0.05 with
                    // one decimal keeps nothing and becomes the digit 1 with exponent 0, giving
                    // 0.1.
                    digits.insert(digits.begin(), '1');
                    digits.pop_back();
                    if (digits.empty())
                        digits = "1";
                    ++r.Exponent;
                }
            }
        }
    }
    while (!digits.empty() && digits.back() == '0')
        digits.pop_back();
    r.Digits = digits;
    // A number rounded away to nothing loses its sign, so -0.001 with two decimals prints as 0.00.
    if (r.Digits.empty()) {
        r.Negative = false;
        r.Exponent = 0;
    }
    return r;
}

QString ExponentText(int exponent, int minDigits, bool plusSign)
{
    QString s = QStringLiteral("E");
    if (exponent < 0)
        s += u'-';
    else if (plusSign)
        s += u'+';
    s += QString::number(std::abs(exponent)).rightJustified(minDigits, u'0');
    return s;
}

QString DigitAt(const TDecimal &d, int index)
{
    // Positions outside the stored digits read as 0: behind them for dropped trailing zeros (1200
    // is stored as 12), in front of them for the zero after the point in 0.05.
    return index >= 0 && index < static_cast<int>(d.Digits.size()) ? QString(QChar(d.Digits[index]))
                                                                   : QStringLiteral("0");
}

QString GeneralText(double value, int precision, int expDigits, QChar sep)
{
    const TDecimal d = ToDecimal(value, precision);
    if (d.IsZero())
        return QStringLiteral("0");
    QString s = d.Negative ? QStringLiteral("-") : QString();
    const int n = static_cast<int>(d.Digits.size());
    // At precision 3 the digits of 1234.5 end before its point does, so it becomes 1.23E3. 0.0001
    // has exponent -3 and is still written out; 0.00001 goes to scientific notation.
    if (d.Exponent > precision || d.Exponent < -3) {
        s += QChar(d.Digits[0]);
        if (n > 1)
            s += sep + QString::fromLatin1(d.Digits.c_str() + 1);
        return s + ExponentText(d.Exponent - 1, expDigits, false);
    }
    if (d.Exponent <= 0) {
        s += QStringLiteral("0") + sep + QString(-d.Exponent, u'0') +
             QString::fromLatin1(d.Digits.c_str());
        return s;
    }
    for (int i = 0; i < d.Exponent; ++i)
        s += DigitAt(d, i);
    if (n > d.Exponent)
        s += sep + QString::fromLatin1(d.Digits.c_str() + d.Exponent);
    return s;
}

} // namespace

QString FloatToStrF(double Value, TFloatFormat Format, int Precision, int Digits, QChar Separator)
{
    if (std::isnan(Value))
        return QStringLiteral("NAN");
    if (std::isinf(Value))
        return Value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    Precision = std::clamp(Precision, 1, 15);
    switch (Format) {
    case ffGeneral:
        return GeneralText(Value, Precision, std::clamp(Digits, 0, 4), Separator);
    case ffExponent: {
        const TDecimal d = ToDecimal(Value, Precision);
        QString s = d.Negative ? QStringLiteral("-") : QString();
        s += DigitAt(d, 0);
        if (Precision > 1) {
            s += Separator;
            for (int i = 1; i < Precision; ++i)
                s += DigitAt(d, i);
        }
        // Zero is stored with exponent 0, which would print as -1 without its own case.
        return s + ExponentText(d.IsZero() ? 0 : d.Exponent - 1, std::clamp(Digits, 0, 4), true);
    }
    case ffFixed: {
        Digits = std::clamp(Digits, 0, 18);
        // The rounded number is tested: 999.9 at precision 3 rounds to 1000, which has four
        // integer digits, and is written as 1E3.
        if (ToDecimal(Value, Precision).Exponent > Precision)
            return GeneralText(Value, Precision, 0, Separator);
        // Both limits apply, so places beyond Precision print as zeros: 1234.5678 at precision 5
        // with 3 decimals gives 1234.600.
        const TDecimal d = ToDecimal(Value, Precision, Digits);
        QString s = d.Negative ? QStringLiteral("-") : QString();
        if (d.Exponent <= 0) {
            s += u'0';
        } else {
            for (int i = 0; i < d.Exponent; ++i)
                s += DigitAt(d, i);
        }
        if (Digits > 0) {
            s += Separator;
            for (int i = 0; i < Digits; ++i)
                s += DigitAt(d, d.Exponent + i);
        }
        return s;
    }
    }
    return QString();
}

bool TextToFloat(const QString &S, double &Value, QChar Separator)
{
    qsizetype b = 0, e = S.size();
    while (b < e && S[b] == u' ')
        ++b;
    while (e > b && S[e - 1] == u' ')
        --e;
    std::string text;
    text.reserve(e - b);
    qsizetype i = b;
    // from_chars takes no plus sign in front of the number.
    if (i < e && (S[i] == u'-' || S[i] == u'+')) {
        if (S[i] == u'-')
            text += '-';
        ++i;
    }
    int mantissaDigits = 0;
    // The decimal exponent of the first significant digit, to tell underflow from overflow.
    long long magnitude = 0;
    bool seenSignificant = false, seenSeparator = false;
    for (; i < e; ++i) {
        const QChar c = S[i];
        if (c >= u'0' && c <= u'9') {
            ++mantissaDigits;
            if (c != u'0')
                seenSignificant = true;
            // Integer digits count up from the first non-zero one, and zeros right after the
            // separator count down: 123 gives 3, 0.001 gives -2.
            if (!seenSeparator && seenSignificant)
                ++magnitude;
            else if (seenSeparator && !seenSignificant)
                --magnitude;
            text += static_cast<char>(c.unicode());
        } else if (c == Separator && !seenSeparator) {
            seenSeparator = true;
            text += '.';
        } else {
            break;
        }
    }
    // A lone sign or separator is no number, but a digit on one side of the separator is enough,
    // as in "5." or ".5".
    if (mantissaDigits == 0)
        return false;
    if (i < e && (S[i] == u'E' || S[i] == u'e')) {
        text += 'e';
        ++i;
        bool negative = false;
        if (i < e && (S[i] == u'-' || S[i] == u'+')) {
            negative = S[i] == u'-';
            text += static_cast<char>(S[i++].unicode());
        }
        long long exponent = 0;
        int expDigits = 0;
        for (; i < e && S[i] >= u'0' && S[i] <= u'9'; ++i, ++expDigits) {
            text += static_cast<char>(S[i].unicode());
            // Capped so that a very long exponent cannot overflow; text still receives all its
            // digits.
            exponent = std::min(exponent * 10 + (S[i].unicode() - u'0'), 1000000LL);
        }
        if (expDigits == 0)
            return false;
        magnitude += negative ? -exponent : exponent;
    }
    if (i != e)
        return false;
    double v = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    if (res.ec == std::errc::result_out_of_range) {
        // from_chars reports too large and too small alike and leaves v unset. 1e400 has magnitude
        // 401 and is refused; 1e-400 has -399 and becomes a zero that keeps its sign.
        if (magnitude > 0)
            return false;
        v = text[0] == '-' ? -0.0 : 0.0;
    } else if (res.ec != std::errc() || res.ptr != text.data() + text.size()) {
        return false;
    }
    Value = v;
    return true;
}
