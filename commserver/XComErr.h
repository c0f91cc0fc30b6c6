#pragma once
// Failures of the serial and modem driver: one exception with the driver's error number.

#include "vcl/SysUtils.h"

class EDeviceError : public Exception {
public:
    EDeviceError(const QString &Message, int ErrorCode) : Exception(Message), ErrorCode(ErrorCode)
    {}
    QString ClassName() const override { return QStringLiteral("EDeviceError"); }

    int ErrorCode;
};

// Driver error numbers.
constexpr int xceNotOpen = 1;
constexpr int xceAlreadyOpen = 2;
constexpr int xceLineSettings = 3;
constexpr int xceWriteLocked = 4;
constexpr int xceReadLocked = 5;
constexpr int xceBuffers = 6;
constexpr int xceTimeouts = 7;
constexpr int xceOpenFailed = 9;
constexpr int xceReadFailed = 10;
constexpr int xceWriteFailed = 11;
constexpr int xceNoCarrier = 13;
constexpr int xceModemError = 14;
constexpr int xceNoDialTone = 15;
constexpr int xceLineBusy = 16;
constexpr int xceNoAnswer = 17;
constexpr int xceCommandMode = 18;
constexpr int xceNotConnected = 19;

// The text of an error number; empty for a number without one.
QString DeviceErrorText(int Code);
// Raises Code with its text; Argument fills its "%s" where it has one.
[[noreturn]] void RaiseDeviceError(int Code, const QString &Argument = QString());
// Raises Code with its text followed by the system's error number and text.
[[noreturn]] void RaiseDeviceWin32Error(int Code, int SystemError);
