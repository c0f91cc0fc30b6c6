/*
 * Pads, cuts, searches and splits text, tests bits, and converts date-times to and from fixed text
 * forms. The functions are independent of each other's calls and share only two constant strings.
 * Both date-time readers cut their text into a date and a time part and pass these to
 * ParseDateAndTime, whose scanners move a position along and report bad input by false, not by an
 * exception. The padding functions measure with VisibleLength, so markup does not disturb
 * alignment.
 */
#include "StrUtilsLibrary.h"
#include "vcl/SysUtils.h"

#include <cmath>
#include <ctime>

namespace {

const QString SymbolMarkup = QStringLiteral("$~");
const QString Ellipsis = QStringLiteral("...");

// A whole number of 1 to 4 digits at pos; pos moves behind it.
bool ScanNumber(const QString &s, int &pos, int &value)
{
    // A fifth digit makes the scan fail instead of splitting the number: "12345" stops behind 1234
    // and finds another digit. On failure pos may already have moved, so callers give up then.
    const int start = pos;
    value = 0;
    while (pos < s.size() && pos - start < 4 && s[pos] >= u'0' && s[pos] <= u'9')
        value = value * 10 + (s[pos++].unicode() - u'0');
    return pos > start && (pos >= s.size() || !(s[pos] >= u'0' && s[pos] <= u'9'));
}

bool ScanChar(const QString &s, int &pos, QChar ch)
{
    // pos stays put when the character differs, which lets callers probe for an optional sign or
    // for the seconds.
    if (pos < s.size() && s[pos] == ch) {
        ++pos;
        return true;
    }
    return false;
}

void SkipBlanks(const QString &s, int &pos)
{
    while (pos < s.size() && s[pos] == u' ')
        ++pos;
}

// A date in year, month, day order with the given separator, blanks around it allowed.
bool ScanDate(const QString &s, QChar separator, TDateTime &date)
{
    int pos = 0, year, month, day;
    SkipBlanks(s, pos);
    if (!(ScanNumber(s, pos, year) && ScanChar(s, pos, separator) && ScanNumber(s, pos, month) &&
          ScanChar(s, pos, separator) && ScanNumber(s, pos, day)))
        return false;
    SkipBlanks(s, pos);
    // The whole text must be used up, so trailing characters reject the date instead of being
    // ignored.
    if (pos != s.size())
        return false;
    // Digits of the right shape can still name no real day, such as 2023-02-30; the exception
    // becomes a plain false here.
    try {
        date = EncodeDate(year, month, day);
    } catch (const EConvertError &) {
        return false;
    }
    return true;
}

// A time of hours and minutes, seconds optional, with the given separator.
bool ScanTime(const QString &s, QChar separator, TDateTime &time)
{
    int pos = 0, hour, minute, second = 0;
    SkipBlanks(s, pos);
    if (!(ScanNumber(s, pos, hour) && ScanChar(s, pos, separator) && ScanNumber(s, pos, minute)))
        return false;
    // A second separator commits the text to having seconds: "12:30" reads as 12:30:00, while
    // "12:30:" fails.
    if (ScanChar(s, pos, separator) && !ScanNumber(s, pos, second))
        return false;
    SkipBlanks(s, pos);
    if (pos != s.size())
        return false;
    try {
        time = EncodeTime(hour, minute, second, 0);
    } catch (const EConvertError &) {
        return false;
    }
    return true;
}

// An integer with an optional sign: the digits behind the decimal mark are read as a count
// of milliseconds, so ".5" is 5 ms.
bool ScanMSecCount(const QString &s, int &value)
{
    int pos = 0;
    const bool negative = ScanChar(s, pos, u'-');
    if (!negative)
        ScanChar(s, pos, u'+');
    // A sign with no digit behind it is no number.
    if (pos >= s.size())
        return false;
    value = 0;
    for (; pos < s.size(); ++pos) {
        if (s[pos] < u'0' || s[pos] > u'9')
            return false;
        // There is no overflow check; the caller passes at most three characters, so the count
        // stays within 999.
        value = value * 10 + (s[pos].unicode() - u'0');
    }
    if (negative)
        value = -value;
    return true;
}

// The shared steps of both date-time texts: a 10-character date, then a time part that may
// end in a millisecond count behind msecMark.
bool ParseDateAndTime(const QString &datePart, QString timePart, QChar dateSeparator,
                      QChar msecMark, TDateTime &value)
{
    QString msecText;
    const int mark = timePart.indexOf(msecMark);
    if (mark >= 0) {
        // Three characters at most are kept, the rest is dropped: ".1239" counts 123 ms. The mark
        // must be cut off before ScanTime, which accepts nothing behind the seconds.
        msecText = timePart.mid(mark + 1, 3);
        timePart.truncate(mark);
    }
    TDateTime date;
    if (!ScanDate(datePart, dateSeparator, date))
        return false;
    // Summed as milliseconds, so that a date before 1899-12-30 still gets its time of day
    // forward and the value equals the one the date and time encode to.
    std::int64_t total = DateTimeToMSecs(date);
    // An empty time part is no error and leaves midnight of the date.
    if (!timePart.isEmpty()) {
        TDateTime time;
        if (!ScanTime(timePart, u':', time))
            return false;
        total += DateTimeToMSecs(time);
    }
    int msec;
    // An unreadable millisecond text is passed over and does not fail the parse. A sign is obeyed,
    // so ",-5" takes 5 ms off the total.
    if (!msecText.isEmpty() && ScanMSecCount(msecText, msec))
        total += msec;
    // Value is written only here, so a failed parse leaves it untouched and the callers set it to
    // 0 themselves.
    value = MSecsToDateTime(total);
    return true;
}

bool IsBlank(QChar c)
{
    // Control characters such as TAB and CR count as blanks too, unlike in SkipBlanks.
    return c.unicode() <= u' ';
}

QString TrimBlanks(const QString &s)
{
    int begin = 0, end = int(s.size());
    while (begin < end && IsBlank(s[begin]))
        ++begin;
    while (end > begin && IsBlank(s[end - 1]))
        --end;
    return s.mid(begin, end - begin);
}

QString TwoDigits(int value)
{
    return QString::number(value).rightJustified(2, u'0');
}

} // namespace

QString ReplaceAll(const QString &S, const QString &OldText, const QString &NewText)
{
    // QString::replace finds an empty text at every position, so without this test NewText would
    // be inserted throughout S.
    if (OldText.isEmpty())
        return S;
    QString result = S;
    return result.replace(OldText, NewText, Qt::CaseSensitive);
}

QString CharString(QChar Ch, int Count)
{
    // Padding callers pass a negative Count when the text is wider than asked; it must give no
    // characters.
    return Count > 0 ? QString(Count, Ch) : QString();
}

QString RepeatChar(QChar Ch, int Count)
{
    return CharString(Ch, Count);
}

int NthPos(const QString &SubText, const QString &S, int N)
{
    if (N <= 0 || SubText.isEmpty())
        return 0;
    qsizetype from = 0;
    for (int found = 0;; ++found) {
        const qsizetype at = S.indexOf(SubText, from, Qt::CaseSensitive);
        if (at < 0)
            return 0;
        if (found + 1 == N)
            return int(at) + 1;
        // Going on one character further, not behind the match, lets matches overlap: the second
        // "aa" in "aaaa" is at position 2.
        from = at + 1;
    }
}

int VisibleLength(const QString &S)
{
    // A "$~" piece takes four characters ("$~", the letter, "$") and shows one.
    int count = 0;
    for (qsizetype at = S.indexOf(SymbolMarkup); at >= 0;
         at = S.indexOf(SymbolMarkup, at + SymbolMarkup.size()))
        ++count;
    // "$~a$b" has 5 characters and one piece, so 2 are visible. A lone "$~" would come to -1,
    // hence the lower bound.
    const int length = int(S.size()) - 3 * count;
    return length > 0 ? length : 0;
}

QString PadLeftWith(QChar Ch, const QString &S, int Width)
{
    return CharString(Ch, Width - VisibleLength(S)) + S;
}

QString PadRightWith(QChar Ch, const QString &S, int Width)
{
    return S + CharString(Ch, Width - VisibleLength(S));
}

QString PadLeft(const QString &S, int Width)
{
    return PadLeftWith(u' ', S, Width);
}

QString PadRight(const QString &S, int Width)
{
    return PadRightWith(u' ', S, Width);
}

QString CenterText(const QString &S, int Width)
{
    const int length = VisibleLength(S);
    if (length >= Width)
        return S;
    // Both halves are rounded down separately: a length of 3 in a Width of 10 gets 5 - 1 = 4
    // blanks in front, and PadRight adds the other 3.
    const QString lead = CharString(u' ', Width / 2 - length / 2) + S;
    return PadRight(lead, Width);
}

QString ExpandTabs(const QString &S, int N)
{
    QString result = S;
    return result.replace(u'\t', CharString(u' ', N));
}

QString FitTextToWidth(const QString &S, const TTextWidthFunc &TextWidth, int MaxWidth)
{
    if (S.isEmpty() || TextWidth(S) <= MaxWidth)
        return S;
    QString text = S;
    // The first cut needs no measuring, as the whole text is known to be too wide. Later rounds
    // measure with the ellipsis included and stop at an empty text, so "..." is returned even
    // where it is wider than MaxWidth.
    do {
        // Never split a character that takes two code units.
        const bool pair = text.size() >= 2 && text.back().isLowSurrogate() &&
                          text[text.size() - 2].isHighSurrogate();
        text.chop(pair ? 2 : 1);
    } while (!text.isEmpty() && TextWidth(text + Ellipsis) > MaxWidth);
    return text + Ellipsis;
}

QString FitTextToWidth(const QString &S, const QFontMetrics &Metrics, int MaxWidth)
{
    return FitTextToWidth(
        S, [&Metrics](const QString &text) { return Metrics.horizontalAdvance(text); }, MaxWidth);
}

bool TestFlagBit(int Value, int Bit)
{
    if (Bit < 0 || Bit > 31)
        return false;
    return (std::uint32_t(Value) >> Bit) & 1u;
}

void SetFlagBit(int &Value, int Bit, bool On)
{
    if (Bit < 0 || Bit > 31)
        return;
    // Unsigned arithmetic keeps bit 31 clear of signed overflow; setting it in 0 gives
    // -2147483648.
    const std::uint32_t mask = 1u << Bit;
    const std::uint32_t value = std::uint32_t(Value);
    Value = int(On ? value | mask : value & ~mask);
}

bool IsWinXP()
{
    return false;
}

bool DateTimeToXMLText(TDateTime Value, QString &S, bool WithMSec)
{
    if (Value.Value == 0.0)
        return false;
    int year, month, day, hour, minute, second, msec;
    DecodeDate(Value, year, month, day);
    DecodeTime(Value, hour, minute, second, msec);
    // Years outside 1 to 9999 do not fit the four-digit field.
    if (!std::isfinite(Value.Value) || year < 1 || year > 9999) {
        S.clear();
        return false;
    }
    S = QString::number(year).rightJustified(4, u'0') + u'-' + TwoDigits(month) + u'-' +
        TwoDigits(day) + u'T' + TwoDigits(hour) + u':' + TwoDigits(minute) + u':' +
        TwoDigits(second);
    if (WithMSec)
        S += u'.' + QString::number(msec).rightJustified(3, u'0');
    return true;
}

bool XMLTextToDateTime(const QString &S, TDateTime &Value)
{
    const qsizetype t = S.indexOf(u'T');
    // Without a "T" the whole text becomes the time part, where ScanTime fails on the date's
    // digits and dashes.
    const QString timePart = TrimBlanks(t >= 0 ? S.mid(t + 1) : S);
    if (!ParseDateAndTime(S.left(10), timePart, u'-', u'.', Value)) {
        Value = TDateTime();
        return false;
    }
    return true;
}

QString XMLTimeText(TDateTime Value, bool ApplyLocalBias)
{
    int year, month, day, hour, minute, second, msec;
    DecodeDate(Value, year, month, day);
    DecodeTime(Value, hour, minute, second, msec);
    QString text;
    if (year >= 0 && year <= 9999) {
        // Written digit by digit: the converter asks this once for every event of a log.
        text.reserve(29);
        // 23 is the length up to the milliseconds: 17 digits and 6 separators. The 29 reserved
        // leave room for a six-character offset.
        text.resize(23);
        char16_t *out = reinterpret_cast<char16_t *>(text.data());
        const auto put = [&out](int number, int digits, char16_t after) {
            // Digits are filled in from the right, so 7 in two places becomes "07". The last field
            // passes 0 for after and gets no separator.
            for (int i = digits - 1; i >= 0; --i, number /= 10)
                out[i] = char16_t(u'0' + number % 10);
            out += digits;
            if (after)
                *out++ = after;
        };
        put(year, 4, u'-');
        put(month, 2, u'-');
        put(day, 2, u'T');
        put(hour, 2, u':');
        put(minute, 2, u':');
        put(second, 2, u'.');
        put(msec, 3, 0);
    } else {
        text = QString::number(year).rightJustified(4, u'0') + u'-' + TwoDigits(month) + u'-' +
               TwoDigits(day) + u'T' + TwoDigits(hour) + u':' + TwoDigits(minute) + u':' +
               TwoDigits(second) + u'.' + QString::number(msec).rightJustified(3, u'0');
    }
    long offsetMinutes = 0;
    if (ApplyLocalBias) {
        // tzset first: localtime_r alone may keep a zone read before TZ changed.
        tzset();
        // The offset belongs to the present moment, not to the date in Value, and only the suffix
        // depends on it: the clock digits are not shifted. If localtime_r fails, the offset stays
        // 0 and the text ends in "Z".
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        if (localtime_r(&now, &local))
            offsetMinutes = local.tm_gmtoff / 60;
    }
    if (offsetMinutes == 0)
        return text + u'Z';
    // The sign is split off first so that division and remainder work on a positive number: -210
    // minutes gives "-03:30".
    const long magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    return text + (offsetMinutes > 0 ? u'+' : u'-') + TwoDigits(int(magnitude / 60)) + u':' +
           TwoDigits(int(magnitude % 60));
}

bool ParseLogTimestamp(const QString &S, TDateTime &Value)
{
    // Trimming turns a tail of mere blanks into an empty time part, which reads as midnight.
    if (!ParseDateAndTime(S.left(10), TrimBlanks(S.mid(10)), u'.', u',', Value)) {
        Value = TDateTime();
        return false;
    }
    return true;
}

QString GetDelimitedField(const QString &S, QChar Delimiter, int Index)
{
    if (Index < 0)
        return QString();
    // Found by scanning, not by splitting the whole text: the converter asks for four fields
    // of every line of a log.
    qsizetype start = 0;
    // Each round moves start behind one more delimiter. In "a;b;c" field 1 starts at 2 and ends at
    // 3, giving "b"; running out of delimiters means there is no such field.
    for (int i = 0; i < Index; ++i) {
        start = S.indexOf(Delimiter, start);
        if (start < 0)
            return QString();
        ++start;
    }
    const qsizetype end = S.indexOf(Delimiter, start);
    return S.mid(start, end < 0 ? -1 : end - start);
}

QString RemoveTrailingBackslash(const QString &S)
{
    if (S.size() <= 1 || !(S.back() == u'\\' || S.back() == u'/'))
        return S;
    // "C:" without its separator means the current folder of that drive, not its root.
    if (S.size() == 3 && S[1] == u':' &&
        ((S[0] >= u'A' && S[0] <= u'Z') || (S[0] >= u'a' && S[0] <= u'z')))
        return S;
    return S.left(S.size() - 1);
}
