/*
 * Checks the string, bit-flag and date-text routines of StrUtilsLibrary.h against expected results
 * under QtTest. Where a slot has a _data partner, QtTest calls the partner first to fill a table
 * and then runs the slot once for each row, with QFETCH pulling the columns by name; the other
 * slots hold their cases inline. Dates are composed by At, so the tables and the checks build a
 * TDateTime in the same way. The test class has no fields; what could leak from one row to the
 * next is the process environment, which TZoneScope changes for one row and then puts back.
 */
#include "StrUtilsLibrary.h"

#include <QFont>
#include <QFontMetrics>
#include <QTimeZone>
#include <QtTest>

#include <ctime>

namespace {

// Composed through milliseconds, so that a date before 1899-12-30 gets its time forward.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    // Adding the day values themselves would go wrong for negative dates: 1899-12-29 06:00 would
    // become -1 + 0.25 = -0.75, while a TDateTime keeps the time as a magnitude, here -1.25.
    return MSecsToDateTime(DateTimeToMSecs(EncodeDate(y, mo, d)) +
                           DateTimeToMSecs(EncodeTime(h, mi, s, ms)));
}

// Sets the process's time zone for the routines that read it.
class TZoneScope {
public:
    // The old value is read in the initializer list, before qputenv overwrites it.
    explicit TZoneScope(const QByteArray &zone)
        : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        // The C library caches the zone, so a changed TZ counts for sure only after tzset.
        tzset();
    }
    // Runs on each way out of the test, also when a failed QCOMPARE returns early, so a later row
    // doesn't inherit the zone.
    ~TZoneScope()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_old;
    // Needed next to m_old because qgetenv gives an empty array both for an unset variable and for
    // an empty one, and the two must be restored differently.
    bool m_had;
};

} // namespace

// QtTest pairs the slots by name at run time, so both halves of a pair must be renamed together. A
// column name in QFETCH is also looked up only at run time.
class tst_StrUtilsLibrary : public QObject {
    Q_OBJECT

private slots:
    void replaceAll_data();
    void replaceAll();
    void charStringAndNthPos();
    void visibleLength_data();
    void visibleLength();
    void padAndCenter_data();
    void padAndCenter();
    void expandTabs();
    void fitTextToWidth_data();
    void fitTextToWidth();
    void fitTextToWidthWithFont();
    void flagBits_data();
    void flagBits();
    void dateTimeToXMLText_data();
    void dateTimeToXMLText();
    void xmlTextToDateTime_data();
    void xmlTextToDateTime();
    void xmlTextRoundTrip();
    void xmlTimeText_data();
    void xmlTimeText();
    void parseLogTimestamp_data();
    void parseLogTimestamp();
    void delimitedFieldAndBackslash();
};

// The first two rows fix the scan order. In "aaa" the match at the start uses up two letters and
// the search goes on behind it, leaving "a", hence "ba". In "xax" the inserted "aa" is skipped, as
// searching it again for "a" would not end.
void tst_StrUtilsLibrary::replaceAll_data()
{
    QTest::addColumn<QString>("s");
    QTest::addColumn<QString>("oldText");
    QTest::addColumn<QString>("newText");
    QTest::addColumn<QString>("result");
    QTest::newRow("left to right, no overlap") << "aaa"
                                               << "aa"
                                               << "b"
                                               << "ba";
    QTest::newRow("replaced text not searched again") << "xax"
                                                      << "a"
                                                      << "aa"
                                                      << "xaax";
    // An empty search text would match everywhere, so the expected result is the input unchanged.
    QTest::newRow("empty old text") << "abc"
                                    << ""
                                    << "z"
                                    << "abc";
    QTest::newRow("case matters") << "Aa"
                                  << "a"
                                  << "b"
                                  << "Ab";
    QTest::newRow("Polish letters") << QStringLiteral(u"żółw żółć") << QStringLiteral(u"ół") << "o"
                                    << QStringLiteral(u"żow żoć");
}

void tst_StrUtilsLibrary::replaceAll()
{
    QFETCH(QString, s);
    QFETCH(QString, oldText);
    QFETCH(QString, newText);
    QFETCH(QString, result);
    QCOMPARE(ReplaceAll(s, oldText, newText), result);
}

void tst_StrUtilsLibrary::charStringAndNthPos()
{
    QCOMPARE(CharString(u'-', 3), QStringLiteral("---"));
    QCOMPARE(CharString(u'-', 0), QString());
    // A negative count gives an empty string, the same as zero.
    QCOMPARE(RepeatChar(u'x', -2), QString());
    QCOMPARE(RepeatChar(u'ą', 2), QStringLiteral(u"ąą"));

    // Positions start at 1 and matches may overlap, unlike in ReplaceAll: "aa" is found in "aaaa"
    // at 1, 2 and 3. Zero means not found, and also answers an occurrence number of 0 or an empty
    // search text.
    QCOMPARE(NthPos("aa", "aaaa", 1), 1);
    QCOMPARE(NthPos("aa", "aaaa", 2), 2);
    QCOMPARE(NthPos("aa", "aaaa", 3), 3);
    QCOMPARE(NthPos("aa", "aaaa", 4), 0);
    QCOMPARE(NthPos("aa", "aaaa", 0), 0);
    QCOMPARE(NthPos("", "aaaa", 1), 0);
    QCOMPARE(NthPos("b", QStringLiteral(u"ąbćb"), 2), 4); // positions count characters
}

// The expected lengths equal the character count less three for each "$~", with 0 as the floor.
// "U$~W$" has five characters and gives 2, "$~a$$~b$" has eight and gives 2, and a bare "$~" would
// give 2 - 3 = -1 and is held at 0. The "$<" markup gets no such deduction.
void tst_StrUtilsLibrary::visibleLength_data()
{
    QTest::addColumn<QString>("s");
    QTest::addColumn<int>("length");
    QTest::newRow("plain") << "abc" << 3;
    QTest::newRow("Polish letters") << QStringLiteral(u"zażółć") << 6;
    QTest::newRow("one symbol") << "U$~W$" << 2;
    QTest::newRow("index markup counts in full") << "x$<2$" << 5;
    QTest::newRow("two symbols") << "$~a$$~b$" << 2;
    QTest::newRow("lone dollar") << "5$" << 2;
    QTest::newRow("stray markup is never negative") << "$~" << 0;
    QTest::newRow("two stray markups") << "$~$~" << 0;
    QTest::newRow("empty") << "" << 0;
}

void tst_StrUtilsLibrary::visibleLength()
{
    QFETCH(QString, s);
    QFETCH(int, length);
    QCOMPARE(VisibleLength(s), length);
}

// Widths are counted in visible characters, as VisibleLength does. "$~W$" takes one place, so
// padding it to 3 adds two blanks although the string already has four characters. Text that is
// too wide comes back whole.
void tst_StrUtilsLibrary::padAndCenter_data()
{
    QTest::addColumn<QString>("routine");
    QTest::addColumn<QString>("s");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("result");
    QTest::newRow("pad left") << "PadLeft"
                              << "ab" << 4 << "  ab";
    QTest::newRow("pad right") << "PadRight"
                               << "ab" << 4 << "ab  ";
    QTest::newRow("pad never cuts") << "PadLeft"
                                    << "abcdef" << 3 << "abcdef";
    QTest::newRow("pad counts a symbol as one") << "PadLeft"
                                                << "$~W$" << 3 << "  $~W$";
    QTest::newRow("pad with character") << "PadLeftWith"
                                        << "7" << 3 << "007";
    QTest::newRow("pad right with character")
        << "PadRightWith" << QStringLiteral(u"ż") << 3 << QStringLiteral(u"ż00");
    // The left margin in these rows is width / 2 - length / 2, each half rounded down on its own.
    // For 4 in 5 that is 2 - 2 = 0, so the spare blank goes right; for 3 in 6 it is 3 - 1 = 2, so
    // the larger share goes left. Halving the difference would give 1 in the second case.
    QTest::newRow("center 4 in 5") << "CenterText"
                                   << "abcd" << 5 << "abcd ";
    QTest::newRow("center 3 in 6") << "CenterText"
                                   << "abc" << 6 << "  abc ";
    QTest::newRow("center wider text") << "CenterText"
                                       << "abcdef" << 4 << "abcdef";
    QTest::newRow("center empty") << "CenterText"
                                  << "" << 3 << "   ";
    QTest::newRow("center a symbol") << "CenterText"
                                     << "$~a$" << 3 << " $~a$ ";
}

void tst_StrUtilsLibrary::padAndCenter()
{
    QFETCH(QString, routine);
    QFETCH(QString, s);
    QFETCH(int, width);
    QFETCH(QString, result);
    QString got;
    // The routine is chosen by name, and a name not listed here ends up in CenterText, so a new
    // routine needs its own branch as well as its rows.
    if (routine == "PadLeft")
        got = PadLeft(s, width);
    else if (routine == "PadRight")
        got = PadRight(s, width);
    else if (routine == "PadLeftWith")
        got = PadLeftWith(u'0', s, width);
    else if (routine == "PadRightWith")
        got = PadRightWith(u'0', s, width);
    else
        got = CenterText(s, width);
    QCOMPARE(got, result);
}

// A tab becomes a fixed number of blanks wherever it stands. With stops at every second column the
// tab after "abc" would need one blank to reach column 4; here it gives two. A size of 0 removes
// the tabs.
void tst_StrUtilsLibrary::expandTabs()
{
    QCOMPARE(ExpandTabs("a\t\tb", 4), QString("a" + QString(8, u' ') + "b"));
    QCOMPARE(ExpandTabs("abc\td", 2), QStringLiteral("abc  d")); // no tab stops
    QCOMPARE(ExpandTabs("\ta\t", 0), QStringLiteral("a"));
}

// The ellipsis takes 30 pixels of the allowed width and the rest goes to the text: 60 leaves room
// for three letters, 50 for two. Below 30 the ellipsis is still returned, so the result can be
// wider than asked.
void tst_StrUtilsLibrary::fitTextToWidth_data()
{
    // Every character is 10 pixels wide.
    QTest::addColumn<QString>("s");
    QTest::addColumn<int>("maxWidth");
    QTest::addColumn<QString>("result");
    QTest::newRow("fits") << "abcd" << 40 << "abcd";
    QTest::newRow("empty") << "" << 0 << "";
    QTest::newRow("cut") << "abcdefgh" << 60 << "abc...";
    QTest::newRow("only the ellipsis fits") << "abcdefgh" << 30 << "...";
    QTest::newRow("not even the ellipsis fits") << "abcdefgh" << 5 << "...";
    QTest::newRow("Polish letters")
        << QStringLiteral(u"żółćżółć") << 50 << QStringLiteral(u"żó...");
}

void tst_StrUtilsLibrary::fitTextToWidth()
{
    QFETCH(QString, s);
    QFETCH(int, maxWidth);
    QFETCH(QString, result);
    // A made-up measure keeps the expected cuts independent of the fonts installed.
    const TTextWidthFunc width = [](const QString &text) { return int(text.size()) * 10; };
    QCOMPARE(FitTextToWidth(s, width, maxWidth), result);
}

// Takes the expected widths from the same metrics that do the fitting, so the test holds no pixel
// numbers and still works if the system substitutes another font.
void tst_StrUtilsLibrary::fitTextToWidthWithFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    const QString text = QStringLiteral("Zabezpieczenie odległościowe linii");
    const int full = metrics.horizontalAdvance(text);
    // A text exactly as wide as the limit counts as fitting.
    QCOMPARE(FitTextToWidth(text, metrics, full), text);
    const QString cut = FitTextToWidth(text, metrics, full / 2);
    QVERIFY(cut.endsWith(QLatin1String("...")));
    // chopped(3) takes off the three dots, and what is left must be an unchanged beginning of the
    // text.
    QVERIFY(text.startsWith(cut.chopped(3)));
    QVERIFY(metrics.horizontalAdvance(cut) <= full / 2);
    // One character more would not have fitted.
    const QString longer = text.left(cut.size() - 3 + 1) + "...";
    QVERIFY(metrics.horizontalAdvance(longer) > full / 2);
}

// Valid bits run from 0 to 31. Outside that range a bit reads as clear, and setting or clearing it
// leaves the value alone. The row with -1 and bit 32 would show a shift count that wraps round to
// bit 0, because clearing that would turn -1 into -2.
void tst_StrUtilsLibrary::flagBits_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("bit");
    QTest::addColumn<bool>("isSet");
    QTest::addColumn<int>("afterSet");
    QTest::addColumn<int>("afterClear");
    QTest::newRow("bit 0") << 0x10 << 0 << false << 0x11 << 0x10;
    QTest::newRow("bit 4") << 0x10 << 4 << true << 0x10 << 0;
    QTest::newRow("bit 15, low word") << 0 << 15 << false << 0x8000 << 0;
    QTest::newRow("bit 16, high word") << 0x10000 << 16 << true << 0x10000 << 0;
    // The cast keeps the streamed type equal to the int column, since 0x80000001u is unsigned. Bit
    // 31 is the sign bit, and clearing it leaves 1.
    QTest::newRow("bit 31") << int(0x80000001u) << 31 << true << int(0x80000001u) << 1;
    QTest::newRow("bit 31 set from 0") << 0 << 31 << false << int(0x80000000u) << 0;
    QTest::newRow("bit 32 is outside") << -1 << 32 << false << -1 << -1;
    QTest::newRow("bit -1 is outside") << -1 << -1 << false << -1 << -1;
    QTest::newRow("bit 1000 is outside") << 5 << 1000 << false << 5 << 5;
}

void tst_StrUtilsLibrary::flagBits()
{
    QFETCH(int, value);
    QFETCH(int, bit);
    QFETCH(bool, isSet);
    QFETCH(int, afterSet);
    QFETCH(int, afterClear);
    QCOMPARE(TestFlagBit(value, bit), isSet);
    int v = value;
    SetFlagBit(v, bit, true);
    QCOMPARE(v, afterSet);
    // SetFlagBit changes its argument in place, so the clearing step has to start again from the
    // original value.
    v = value;
    SetFlagBit(v, bit, false);
    QCOMPARE(v, afterClear);
    QVERIFY(!IsWinXP());
}

void tst_StrUtilsLibrary::dateTimeToXMLText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("withMSec");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");
    QTest::newRow("with milliseconds")
        << At(2024, 3, 15, 14, 25, 30, 123).Value << true << true << "2024-03-15T14:25:30.123";
    QTest::newRow("without milliseconds")
        << At(2024, 3, 15, 14, 25, 30, 123).Value << false << true << "2024-03-15T14:25:30";
    QTest::newRow("midnight") << At(2024, 3, 15).Value << false << true << "2024-03-15T00:00:00";
    QTest::newRow("midnight with milliseconds")
        << At(2024, 3, 15).Value << true << true << "2024-03-15T00:00:00.000";
    // The value lies 0.4 ms before midnight. Rounding to whole milliseconds has to carry through
    // the time, day, month and year, not stop at 23:59:59.1000.
    QTest::newRow("rounds up to the next day") << At(2024, 12, 31).Value + 1.0 - 0.4 / 86400000.0
                                               << true << true << "2025-01-01T00:00:00.000";
    QTest::newRow("before 1899-12-30")
        << At(1899, 12, 29, 6).Value << false << true << "1899-12-29T06:00:00";
    // The failures differ in what they do to the output: zero leaves the string as it was, while a
    // value off the calendar or not a number empties it.
    QTest::newRow("zero") << 0.0 << true << false << "unchanged";
    QTest::newRow("beyond the calendar") << 1e8 << true << false << "";
    QTest::newRow("not a number") << qQNaN() << true << false << "";
}

void tst_StrUtilsLibrary::dateTimeToXMLText()
{
    QFETCH(double, value);
    QFETCH(bool, withMSec);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    // The starting text tells an untouched string from one that was emptied.
    QString s = QStringLiteral("unchanged");
    QCOMPARE(DateTimeToXMLText(TDateTime(value), s, withMSec), ok);
    QCOMPARE(s, text);
}

// Date parts must be valid and joined by dashes, and the T is required, but the time behind it may
// be short or absent and then counts as zero.
void tst_StrUtilsLibrary::xmlTextToDateTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");
    QTest::newRow("full") << "2024-03-15T14:25:30.123" << true
                          << At(2024, 3, 15, 14, 25, 30, 123).Value;
    QTest::newRow("no milliseconds")
        << "2024-03-15T14:25:30" << true << At(2024, 3, 15, 14, 25, 30).Value;
    // The digits after the point are read as a number of milliseconds, not as a decimal fraction:
    // ".5" means 5 ms, not 500.
    QTest::newRow("one digit is a count")
        << "2024-03-15T14:25:30.5" << true << At(2024, 3, 15, 14, 25, 30, 5).Value;
    QTest::newRow("only three digits read")
        << "2024-03-15T14:25:30.12345" << true << At(2024, 3, 15, 14, 25, 30, 123).Value;
    QTest::newRow("blanks around the time")
        << "2024-03-15T 14:25 " << true << At(2024, 3, 15, 14, 25).Value;
    // With the Z attached the fraction "1Z" is not a number, so the row expects zero milliseconds
    // and still a success.
    QTest::newRow("zone suffix is no integer")
        << "2024-03-15T14:25:30.1Z" << true << At(2024, 3, 15, 14, 25, 30).Value;
    QTest::newRow("ends with T") << "2024-03-15T" << true << At(2024, 3, 15).Value;
    QTest::newRow("no T") << "2024-03-15" << false << 0.0;
    QTest::newRow("no such day") << "2024-02-30T10:00:00" << false << 0.0;
    QTest::newRow("no such hour") << "2024-03-15T24:00:00" << false << 0.0;
    QTest::newRow("other separator") << "2024.03.15T10:00:00" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
}

void tst_StrUtilsLibrary::xmlTextToDateTime()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, value);
    // Starts away from zero, so the failing rows prove that the output is reset to 0 and not just
    // left alone.
    TDateTime got(123.0);
    QCOMPARE(XMLTextToDateTime(text, got), ok);
    QCOMPARE(got.Value, value);
}

void tst_StrUtilsLibrary::xmlTextRoundTrip()
{
    // Every millisecond of a day and a spread of dates come back exactly.
    QRandomGenerator random(1710506096);
    for (int i = 0; i < 20000; ++i) {
        // Days stop at 28 so that they exist in each month, and years start at 1900 so that the
        // value can't be zero, which DateTimeToXMLText refuses.
        const TDateTime value =
            At(1900 + random.bounded(200), 1 + random.bounded(12), 1 + random.bounded(28),
               random.bounded(24), random.bounded(60), random.bounded(60), random.bounded(1000));
        QString text;
        QVERIFY(DateTimeToXMLText(value, text, true));
        TDateTime back;
        QVERIFY2(XMLTextToDateTime(text, back), qPrintable(text));
        QVERIFY2(back == value, qPrintable(text));
    }
}

void tst_StrUtilsLibrary::xmlTimeText_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<bool>("applyBias");
    QTest::addColumn<QString>("suffix"); // "" when the zone's current offset decides
    QTest::newRow("UTC") << QByteArray("UTC") << true << "Z";
    QTest::newRow("no bias asked") << QByteArray("Asia/Kolkata") << false << "Z";
    // India keeps one offset all year, so the suffix can be written out; zones with summer time
    // leave it empty and have it worked out during the run.
    QTest::newRow("half hour east") << QByteArray("Asia/Kolkata") << true << "+05:30";
    QTest::newRow("Warsaw, offset now in force") << QByteArray("Europe/Warsaw") << true << "";
    QTest::newRow("half hour west, offset now in force")
        << QByteArray("America/St_Johns") << true << "";
}

void tst_StrUtilsLibrary::xmlTimeText()
{
    QFETCH(QByteArray, zone);
    QFETCH(bool, applyBias);
    QFETCH(QString, suffix);
    if (suffix.isEmpty()) {
        // The offset in force now, from the zone database through Qt, not through TZ.
        const int offset = QTimeZone(zone).offsetFromUtc(QDateTime::currentDateTimeUtc()) / 60;
        // The sign is printed apart from the digits because / and % keep it in C++. An offset of
        // -210 minutes would give -3 and -30, where "-03:30" is wanted.
        const int magnitude = qAbs(offset);
        suffix = QString::asprintf("%c%02d:%02d", offset < 0 ? '-' : '+', magnitude / 60,
                                   magnitude % 60);
    }
    const TZoneScope scope(zone);
    // A July date in a zone with summer time: the offset still is the one of now.
    QCOMPARE(XMLTimeText(At(2024, 7, 1, 8, 5, 9, 7), applyBias),
             "2024-07-01T08:05:09.007" + suffix);
    // The year is filled up to four digits, and a date this old still gets the present offset.
    QCOMPARE(XMLTimeText(At(987, 1, 2), applyBias), "0987-01-02T00:00:00.000" + suffix);
}

// The log form has dots in the date and a comma before the milliseconds. The time may be missing,
// but one that is present and invalid, such as 14:61, fails the whole text and the date is not
// kept.
void tst_StrUtilsLibrary::parseLogTimestamp_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");
    QTest::newRow("full") << "2024.03.15 14:25:30,123" << true
                          << At(2024, 3, 15, 14, 25, 30, 123).Value;
    QTest::newRow("date alone") << "2024.03.15" << true << At(2024, 3, 15).Value;
    QTest::newRow("date and blanks") << "2024.03.15   " << true << At(2024, 3, 15).Value;
    QTest::newRow("no milliseconds")
        << "2024.03.15 14:25:30" << true << At(2024, 3, 15, 14, 25, 30).Value;
    QTest::newRow("short milliseconds")
        << "2024.03.15 14:25:30,7" << true << At(2024, 3, 15, 14, 25, 30, 7).Value;
    QTest::newRow("hours and minutes")
        << "2024.03.15 14:25" << true << At(2024, 3, 15, 14, 25).Value;
    QTest::newRow("dashes") << "2024-03-15 14:25:30" << false << 0.0;
    QTest::newRow("bad time") << "2024.03.15 14:61:00" << false << 0.0;
    QTest::newRow("text") << "Zdarzenie" << false << 0.0;
}

void tst_StrUtilsLibrary::parseLogTimestamp()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, value);
    TDateTime got(123.0);
    QCOMPARE(ParseLogTimestamp(text, got), ok);
    QCOMPARE(got.Value, value);
}

// Fields count from 0. An empty field, an index past the end and a negative index give equal
// results under QCOMPARE, so a caller can't tell them apart by the text.
void tst_StrUtilsLibrary::delimitedFieldAndBackslash()
{
    const QString s = QStringLiteral("a||b");
    QCOMPARE(GetDelimitedField(s, u'|', 0), QStringLiteral("a"));
    QCOMPARE(GetDelimitedField(s, u'|', 1), QString());
    QCOMPARE(GetDelimitedField(s, u'|', 2), QStringLiteral("b"));
    QCOMPARE(GetDelimitedField(s, u'|', 3), QString());
    QCOMPARE(GetDelimitedField(QStringLiteral("a|b|"), u'|', 2), QString());
    QCOMPARE(GetDelimitedField(s, u'|', -1), QString());
    QCOMPARE(GetDelimitedField(QStringLiteral(u"zażółć;gęślą"), u';', 1), QStringLiteral(u"gęślą"));

    // At most one trailing separator is removed, and not where it is the root itself: "C:" without
    // its backslash would mean the current directory of that drive.
    QCOMPARE(RemoveTrailingBackslash(QStringLiteral("C:\\")), QStringLiteral("C:\\"));
    QCOMPARE(RemoveTrailingBackslash(QStringLiteral("\\")), QStringLiteral("\\"));
    QCOMPARE(RemoveTrailingBackslash(QStringLiteral("/")), QStringLiteral("/"));
    QCOMPARE(RemoveTrailingBackslash(QStringLiteral("C:\\dane\\")), QStringLiteral("C:\\dane"));
    QCOMPARE(RemoveTrailingBackslash(QStringLiteral("/home/x/dane//")),
             QStringLiteral("/home/x/dane/"));
    // A digit is no drive letter, so this one is not kept as a root.
    QCOMPARE(RemoveTrailingBackslash(QStringLiteral("1:\\")), QStringLiteral("1:"));
    QCOMPARE(RemoveTrailingBackslash(QStringLiteral("dane")), QStringLiteral("dane"));
}

// QFont and QFontMetrics need a GUI application object, which the guiless variant of this macro
// would not create.
QTEST_MAIN(tst_StrUtilsLibrary)
#include "tst_StrUtilsLibrary.moc"
