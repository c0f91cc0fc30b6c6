/*
 * Checks the conversion of a wall-clock date and time to Unix seconds and milliseconds, and the
 * byte layout of the record that holds them. The time is counted as if it were UTC, so the
 * machine's zone plays no part. Known dates test the split and the 32-bit limit, random ones
 * compare the full count with Qt's calendar, and the last test looks at the raw bytes.
 */
#include "VORNTimeUnit.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QtTest>

#include <cstring>

namespace {

TDateTime At(int y, int mo, int d, int h, int mi, int s, int ms)
{
    return MSecsToDateTime(DateTimeToMSecs(EncodeDate(y, mo, d)) +
                           DateTimeToMSecs(EncodeTime(h, mi, s, ms)));
}

} // namespace

class tst_VORNTimeUnit : public QObject {
    Q_OBJECT

private slots:
    void dateTimeToUnixTime_data();
    void dateTimeToUnixTime();
    void agreesWithQtOverManyDates();
    void deviceTimeLayout();
};

void tst_VORNTimeUnit::dateTimeToUnixTime_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<std::int32_t>("seconds");
    QTest::addColumn<int>("msec");
    QTest::newRow("example") << QDate(2024, 3, 15) << QTime(12, 34, 56, 789)
                             << std::int32_t(1710506096) << 789;
    QTest::newRow("epoch") << QDate(1970, 1, 1) << QTime(0, 0) << std::int32_t(0) << 0;
    QTest::newRow("2000") << QDate(2000, 1, 1) << QTime(0, 0) << std::int32_t(946684800) << 0;
    QTest::newRow("leap day") << QDate(2024, 2, 29) << QTime(23, 59, 59, 999)
                              << std::int32_t(1709251199) << 999;
    // One second before the epoch is -1, not a large positive number.
    QTest::newRow("before 1970") << QDate(1969, 12, 31) << QTime(23, 59, 59) << std::int32_t(-1)
                                 << 0;
    QTest::newRow("last 32-bit second")
        << QDate(2038, 1, 19) << QTime(3, 14, 7) << std::int32_t(0x7FFFFFFF) << 0;
    // Beyond it only the low 32 bits of the count remain.
    QTest::newRow("one second later")
        << QDate(2038, 1, 19) << QTime(3, 14, 8) << std::int32_t(0x80000000u) << 0;
    QTest::newRow("2106 wraps to 0")
        << QDate(2106, 2, 7) << QTime(6, 28, 16) << std::int32_t(0) << 0;
}

void tst_VORNTimeUnit::dateTimeToUnixTime()
{
    QFETCH(QDate, date);
    QFETCH(QTime, time);
    QFETCH(std::int32_t, seconds);
    QFETCH(int, msec);
    // 77 is expected in no row, so an output that was not written shows up.
    std::int32_t gotSeconds = 77;
    std::uint16_t gotMSec = 77;
    DateTimeToUnixTime(At(date.year(), date.month(), date.day(), time.hour(), time.minute(),
                          time.second(), time.msec()),
                       gotSeconds, gotMSec);
    QCOMPARE(gotSeconds, seconds);
    QCOMPARE(int(gotMSec), msec);
}

void tst_VORNTimeUnit::agreesWithQtOverManyDates()
{
    // The wall-clock date and time counted as UTC, against Qt's own calendar.
    QRandomGenerator random(42);
    for (int i = 0; i < 20000; ++i) {
        // 73200 days reach from 1900 into May 2100, which takes in two century years without a
        // leap day and 2000, which has one.
        const QDate date = QDate(1900, 1, 1).addDays(random.bounded(200 * 366));
        const int y = date.year(), mo = date.month(), d = date.day();
        const int h = random.bounded(24), mi = random.bounded(60), s = random.bounded(60);
        // 64 bits are needed because the dates go past 2038, and EncodeUnixTime is expected to
        // return the count before any cut to 32 bits.
        const std::int64_t expected = QDateTime(date, QTime(h, mi, s), Qt::UTC).toSecsSinceEpoch();
        QCOMPARE(EncodeUnixTime(std::uint16_t(y), std::uint16_t(mo), std::uint16_t(d),
                                std::uint16_t(h), std::uint16_t(mi), std::uint16_t(s)),
                 expected);
    }
}

// The milliseconds come first: 15 03 is 0x0315 = 789, then 70 40 f4 65 is 0x65F44070 = 1710506096.
// The six bytes leave no room for padding between the two fields, and the order of bytes assumes a
// little-endian host.
void tst_VORNTimeUnit::deviceTimeLayout()
{
    TDeviceTime t;
    DateTimeToUnixTime(At(2024, 3, 15, 12, 34, 56, 789), t.Seconds, t.MSec);
    unsigned char bytes[sizeof t];
    std::memcpy(bytes, &t, sizeof t);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(bytes), sizeof t).toHex(' '),
             QByteArray("15 03 70 40 f4 65"));
}

QTEST_GUILESS_MAIN(tst_VORNTimeUnit)
#include "tst_VORNTimeUnit.moc"
