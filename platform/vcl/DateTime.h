#pragma once
// The date-time value of the class library: days since 1899-12-30 as the whole part, the time
// of day as the fraction. Conversions are exact to the millisecond; decoding rounds to the
// nearest millisecond.

#include <QDateTime>
#include <cstdint>

struct TDateTime {
    double Value = 0.0;

    constexpr TDateTime() = default;
    constexpr explicit TDateTime(double value) : Value(value) {}

    // Local wall-clock time, without a time zone.
    static TDateTime FromQDateTime(const QDateTime &dt);
    QDateTime ToQDateTime() const;
    static TDateTime Now();

    friend constexpr bool operator==(TDateTime a, TDateTime b) { return a.Value == b.Value; }
    friend constexpr auto operator<=>(TDateTime a, TDateTime b) { return a.Value <=> b.Value; }
};

// Raise EConvertError on a date or time that does not exist.
TDateTime EncodeDate(int Year, int Month, int Day);
TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec);
void DecodeDate(TDateTime D, int &Year, int &Month, int &Day);
void DecodeTime(TDateTime D, int &Hour, int &Min, int &Sec, int &MSec);
// Milliseconds since 1899-12-30 00:00, rounded to the nearest millisecond.
std::int64_t DateTimeToMSecs(TDateTime D);
TDateTime MSecsToDateTime(std::int64_t MSecs);
