/*
 * Checks that calendar dates and times turn into day counts and back without losing a millisecond.
 * A value holds whole days from 30 December 1899, with the time of day as its fraction. Qt Test
 * runs each slot that has a _data partner once per row of that partner, and the other slots once.
 * The date rows go through the millisecond count on their way back, so they also depend on the
 * conversions that msecsRoundTrip covers.
 */
#include "vcl/DateTime.h"
#include "vcl/SysUtils.h"

#include <QRandomGenerator>
#include <QtTest>

class tst_DateTime : public QObject {
    Q_OBJECT

private slots:
    void encodeDecode_data();
    void encodeDecode();
    void decodeRoundsToTheMillisecond_data();
    void decodeRoundsToTheMillisecond();
    void invalidPartsRaise_data();
    void invalidPartsRaise();
    void msecsRoundTrip();
    void qtConversions();
};

void tst_DateTime::encodeDecode_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<double>("days");
    QTest::newRow("epoch") << 1899 << 12 << 30 << 0.0;
    QTest::newRow("1900-01-01") << 1900 << 1 << 1 << 2.0;
    // 1 January 1900 is 2, and 31 days of January plus 28 of February make 61; a leap day would
    // give 62.
    QTest::newRow("1900-03-01, no 29 February 1900") << 1900 << 3 << 1 << 61.0;
    QTest::newRow("1970-01-01") << 1970 << 1 << 1 << 25569.0;
    QTest::newRow("2000-02-29") << 2000 << 2 << 29 << 36585.0;
    QTest::newRow("2024-03-15") << 2024 << 3 << 15 << 45366.0;
    QTest::newRow("before the epoch") << 1899 << 12 << 29 << -1.0;
    QTest::newRow("first day") << 1 << 1 << 1 << -693593.0;
    QTest::newRow("last day") << 9999 << 12 << 31 << 2958465.0;
}

void tst_DateTime::encodeDecode()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(double, days);
    QCOMPARE(EncodeDate(year, month, day).Value, days);
    // The half day is added to the millisecond count, not to the value: -1.0 + 0.5 is -0.5, which
    // reads as noon on 30 December, a day too late.
    int y, m, d;
    // Noon lies on the same day, before the epoch too.
    DecodeDate(MSecsToDateTime(DateTimeToMSecs(TDateTime(days)) + 43200000), y, m, d);
    QCOMPARE((QList<int>{y, m, d}), (QList<int>{year, month, day}));
}

void tst_DateTime::decodeRoundsToTheMillisecond_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("decoded"); // y-m-d h:m:s.ms
    const double ms = 1.0 / 86400000.0;
    const double day = EncodeDate(2024, 3, 15).Value;
    QTest::newRow("exact") << day + EncodeTime(12, 34, 56, 789).Value << "2024-3-15 12:34:56.789";
    QTest::newRow("0.4 ms below") << day + EncodeTime(12, 0, 0, 1).Value - 0.4 * ms
                                  << "2024-3-15 12:0:0.1";
    QTest::newRow("0.6 ms above") << day + EncodeTime(12, 0, 0, 1).Value + 0.6 * ms
                                  << "2024-3-15 12:0:0.2";
    // Date and time must round alike before they split, or the old date would come with the time
    // 0:0:0.0.
    QTest::newRow("rounds into the next day") << day + 1.0 - 0.3 * ms << "2024-3-16 0:0:0.0";
    // The fraction counts forward even when the value is negative: -1 is 29 December and .25 is
    // six hours into it. With a whole part of zero, -0.25 therefore reads as 0.25 would.
    QTest::newRow("before the epoch, time forward") << -1.25 << "1899-12-29 6:0:0.0";
    QTest::newRow("just below zero") << -0.25 << "1899-12-30 6:0:0.0";
}

void tst_DateTime::decodeRoundsToTheMillisecond()
{
    QFETCH(double, value);
    QFETCH(QString, decoded);
    int y, mo, d, h, mi, s, ms;
    DecodeDate(TDateTime(value), y, mo, d);
    DecodeTime(TDateTime(value), h, mi, s, ms);
    QCOMPARE(QString::asprintf("%d-%d-%d %d:%d:%d.%d", y, mo, d, h, mi, s, ms), decoded);
}

void tst_DateTime::invalidPartsRaise_data()
{
    QTest::addColumn<QList<int>>("parts"); // 3 for a date, 4 for a time
    // Each row breaks one part only, so no other part can cause the exception.
    QTest::newRow("29 February 2023") << QList<int>{2023, 2, 29};
    QTest::newRow("29 February 1900") << QList<int>{1900, 2, 29};
    QTest::newRow("month 13") << QList<int>{2024, 13, 1};
    QTest::newRow("day 0") << QList<int>{2024, 1, 0};
    QTest::newRow("year 0") << QList<int>{0, 1, 1};
    QTest::newRow("year 10000") << QList<int>{10000, 1, 1};
    QTest::newRow("hour 24") << QList<int>{24, 0, 0, 0};
    QTest::newRow("minute 60") << QList<int>{0, 60, 0, 0};
    QTest::newRow("second -1") << QList<int>{0, 0, -1, 0};
    QTest::newRow("msec 1000") << QList<int>{0, 0, 0, 1000};
}

void tst_DateTime::invalidPartsRaise()
{
    QFETCH(QList<int>, parts);
    if (parts.size() == 3)
        QVERIFY_THROWS_EXCEPTION(EConvertError, EncodeDate(parts[0], parts[1], parts[2]));
    else
        QVERIFY_THROWS_EXCEPTION(EConvertError, EncodeTime(parts[0], parts[1], parts[2], parts[3]));
}

void tst_DateTime::msecsRoundTrip()
{
    // Whole milliseconds survive the trip through the value, before and after the epoch.
    QRandomGenerator random(7);
    // The draws run from a million days before the epoch to nearly five million after it, beyond
    // the years 1 to 9999 at both ends. The fixed seed repeats the same numbers on each run.
    const std::int64_t span = std::int64_t(3000000) * 86400000;
    for (int i = 0; i < 100000; ++i) {
        const std::int64_t ms = std::int64_t(random.bounded(2.0) * double(span)) - span / 3;
        QCOMPARE(DateTimeToMSecs(MSecsToDateTime(ms)), ms);
    }
    // -64800000 is one day back plus six hours forward (-86400000 + 21600000), hence -1.25; plain
    // division would give -0.75.
    QCOMPARE(MSecsToDateTime(-64800000).Value, -1.25);
    QCOMPARE(DateTimeToMSecs(TDateTime(-1.25)), std::int64_t(-64800000));
    QCOMPARE(MSecsToDateTime(86400000 + 43200000).Value, 1.5);
}

void tst_DateTime::qtConversions()
{
    const QDateTime local(QDate(2024, 3, 15), QTime(12, 34, 56, 789));
    const TDateTime value = TDateTime::FromQDateTime(local);
    // QCOMPARE allows doubles a relative difference of about 1e-12, some milliseconds at this
    // size, so it is the round trip below that pins the exact millisecond.
    QCOMPARE(value.Value, EncodeDate(2024, 3, 15).Value + EncodeTime(12, 34, 56, 789).Value);
    QCOMPARE(value.ToQDateTime(), local);
    QCOMPARE(TDateTime::FromQDateTime(QDateTime()).Value, 0.0);
    const TDateTime now = TDateTime::Now();
    // The clock moves on between the two readings, so they only have to lie within a day.
    QVERIFY(qAbs(now.Value - TDateTime::FromQDateTime(QDateTime::currentDateTime()).Value) < 1.0);
}

QTEST_GUILESS_MAIN(tst_DateTime)
#include "tst_DateTime.moc"
