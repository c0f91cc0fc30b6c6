#include "vcl/DateTime.h"
#include "vcl/SysUtils.h"

#include <cmath>

namespace {

constexpr std::int64_t MSecsPerDay = 86400000;

bool IsLeapYear(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month)
{
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a civil date, and the reverse; exact for every year of the
// proleptic Gregorian calendar (era arithmetic over 400-year cycles).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, int &year, int &month, int &day)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = int(yoe + era * 400 + (month <= 2));
}

// Days from 1970-01-01 to 1899-12-30.
constexpr std::int64_t EpochShift = -25569;

// The value split the way the class library splits it: the whole days truncated toward
// zero, the time of day from the absolute fraction (a negative value before the epoch
// still carries a positive time of day), both from one rounding to the millisecond.
void SplitValue(TDateTime D, std::int64_t &days, std::int64_t &timeMs)
{
    // A value far outside the calendar (or not a number) is held to a range where the
    // millisecond count cannot overflow, so garbage in gives a defined date, never UB.
    constexpr double Limit = 1e9;
    double value = std::isfinite(D.Value) ? D.Value : 0.0;
    value = std::fmax(-Limit, std::fmin(Limit, value));
    const std::int64_t ms = std::llround(value * double(MSecsPerDay));
    days = ms / MSecsPerDay;
    timeMs = (ms < 0 ? -ms : ms) % MSecsPerDay;
}

} // namespace

TDateTime EncodeDate(int Year, int Month, int Day)
{
    if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 ||
        Day > DaysInMonth(Year, Month))
        throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    return TDateTime(double(DaysFromCivil(Year, Month, Day) - EpochShift));
}

TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec)
{
    if (Hour < 0 || Hour > 23 || Min < 0 || Min > 59 || Sec < 0 || Sec > 59 || MSec < 0 ||
        MSec > 999)
        throw EConvertError(QStringLiteral("Invalid argument to time encode"));
    const std::int64_t ms = ((std::int64_t(Hour) * 60 + Min) * 60 + Sec) * 1000 + MSec;
    return TDateTime(double(ms) / double(MSecsPerDay));
}

void DecodeDate(TDateTime D, int &Year, int &Month, int &Day)
{
    std::int64_t days, timeMs;
    SplitValue(D, days, timeMs);
    CivilFromDays(days + EpochShift, Year, Month, Day);
}

void DecodeTime(TDateTime D, int &Hour, int &Min, int &Sec, int &MSec)
{
    std::int64_t days, timeMs;
    SplitValue(D, days, timeMs);
    MSec = int(timeMs % 1000);
    timeMs /= 1000;
    Sec = int(timeMs % 60);
    timeMs /= 60;
    Min = int(timeMs % 60);
    Hour = int(timeMs / 60);
}

std::int64_t DateTimeToMSecs(TDateTime D)
{
    std::int64_t days, timeMs;
    SplitValue(D, days, timeMs);
    // Before the epoch the whole days count back while the time of day still counts forward.
    return days * MSecsPerDay + timeMs;
}

TDateTime MSecsToDateTime(std::int64_t MSecs)
{
    std::int64_t days = MSecs / MSecsPerDay;
    std::int64_t timeMs = MSecs % MSecsPerDay;
    if (timeMs < 0) {
        --days;
        timeMs += MSecsPerDay;
    }
    const double time = double(timeMs) / double(MSecsPerDay);
    return TDateTime(days < 0 ? double(days) - time : double(days) + time);
}

TDateTime TDateTime::FromQDateTime(const QDateTime &dt)
{
    if (!dt.isValid())
        return TDateTime();
    const QDateTime local = dt.toLocalTime();
    const QDate date = local.date();
    const QTime time = local.time();
    const std::int64_t days = DaysFromCivil(date.year(), date.month(), date.day()) - EpochShift;
    return MSecsToDateTime(days * MSecsPerDay + time.msecsSinceStartOfDay());
}

QDateTime TDateTime::ToQDateTime() const
{
    std::int64_t days, timeMs;
    SplitValue(*this, days, timeMs);
    int year, month, day;
    CivilFromDays(days + EpochShift, year, month, day);
    return QDateTime(QDate(year, month, day), QTime::fromMSecsSinceStartOfDay(int(timeMs)));
}

TDateTime TDateTime::Now()
{
    return FromQDateTime(QDateTime::currentDateTime());
}
