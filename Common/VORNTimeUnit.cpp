#include "VORNTimeUnit.h"

std::int64_t EncodeUnixTime(std::uint16_t Year, std::uint16_t Month, std::uint16_t Day,
                            std::uint16_t Hour, std::uint16_t Minute, std::uint16_t Second)
{
    // A year that starts in March puts the leap day at its end, so the month lengths follow
    // the 367/12 rule and the leap years count as whole-year terms.
    std::int64_t m = std::int64_t(Month) - 2;
    std::int64_t y = Year;
    if (m < 1) {
        m += 12;
        y -= 1;
    }
    const std::int64_t days = y / 4 - y / 100 + y / 400 + 367 * m / 12 + Day + 365 * y - 719499;
    return ((days * 24 + Hour) * 60 + Minute) * 60 + Second;
}

void DateTimeToUnixTime(TDateTime Value, std::int32_t &Seconds, std::uint16_t &MSec)
{
    Seconds = 0;
    MSec = 0;
    int year, month, day, hour, minute, second, msec;
    DecodeDate(Value, year, month, day);
    DecodeTime(Value, hour, minute, second, msec);
    const std::int64_t count =
        EncodeUnixTime(std::uint16_t(year), std::uint16_t(month), std::uint16_t(day),
                       std::uint16_t(hour), std::uint16_t(minute), std::uint16_t(second));
    Seconds = std::int32_t(std::uint32_t(std::uint64_t(count) & 0xFFFFFFFFu));
    MSec = std::uint16_t(msec);
}
