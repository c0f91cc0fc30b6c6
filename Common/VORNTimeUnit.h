#pragma once
// The device time of a relay's clock object: seconds since 1970-01-01 00:00:00 of the local
// wall-clock date and time, counted as if it were UTC, plus the milliseconds.

#include "vcl/DateTime.h"

#include <bit>
#include <cstdint>

// The six bytes go to the communication server in memory order; it reverses them for the
// clock object's kind, so the relay receives Seconds and then MSec, both big-endian.
static_assert(std::endian::native == std::endian::little,
              "the device time is laid out little-endian in memory");

#pragma pack(push, 1)
struct TDeviceTime {
    std::uint16_t MSec = 0;
    std::int32_t Seconds = 0;
};
#pragma pack(pop)
static_assert(sizeof(TDeviceTime) == 6);

// Seconds since 1970-01-01 00:00:00 of the calendar date and time; the parts are not checked.
std::int64_t EncodeUnixTime(std::uint16_t Year, std::uint16_t Month, std::uint16_t Day,
                            std::uint16_t Hour, std::uint16_t Minute, std::uint16_t Second);

// Seconds keeps the low 32 bits of the count: the field on the wire is 32 bits wide.
void DateTimeToUnixTime(TDateTime Value, std::int32_t &Seconds, std::uint16_t &MSec);
