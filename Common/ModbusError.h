#pragma once
// Result codes of Modbus requests, their texts, and the exception that carries a code inside
// the program. On the bus a failed request travels as 0x80000000 + code; 0x8000FFFF stands for
// a failure that carried no code of its own.

#include "com/ComObj.h"
#include "vcl/SysUtils.h"

#include <QString>
#include <cstdint>

constexpr HRESULT ModbusResultFlag = 0x80000000u;
constexpr HRESULT ModbusResultMask = 0x0FFFFFFFu;
// A failure that was no Modbus error (a range error, a fault of the program).
constexpr HRESULT ModbusUnexpectedResult = 0x8000FFFFu;
// The port stayed taken by another request longer than its wait.
constexpr HRESULT ModbusPortBusyResult = 0x80000200u;

// The system's own result codes.
constexpr int mbeTimeout = 1;
constexpr int mbeCharacterFrame = 2;
constexpr int mbeReceiveOverflow = 16;
constexpr int mbeChecksum = 17;
constexpr int mbeFunction = 18;
constexpr int mbeAddress = 19;
constexpr int mbeIdent = 20;
constexpr int mbeIOBuffers = 21;
constexpr int mbeTooMuchData = 22;
constexpr int mbeFrameTooShort = 23;
constexpr int mbeNoStartMark = 24;
constexpr int mbeNoEndMark = 25;
constexpr int mbeDataLength = 26;
constexpr int mbeBadCharacter = 27;
// Marker of an exception response; the relay's exception code sits in bits 8 to 15.
constexpr int mbeExceptionResponse = 0x80;
constexpr int mbeNotOpen = 256;
constexpr int mbeNoModem = 257;
constexpr int mbeModemInit = 258;
constexpr int mbeModemCommandMode = 259;
constexpr int mbePortBusy = 512;
constexpr int mbeNoObject = 1024;
constexpr int mbeNoObjectKind = 1025;
constexpr int mbeFrameCapacity = 1026;
// Serial and modem driver failures are this plus the driver's error number.
constexpr int mbeDriverBase = 0x1000;
// Codes from here on are socket error numbers.
constexpr int mbeSocketBase = 10000;

// The result of a request that failed with Code.
constexpr HRESULT ModbusResult(int Code)
{
    return ModbusResultFlag | (static_cast<HRESULT>(Code) & ModbusResultMask);
}

// The code of an exception response from exception code E.
constexpr int ModbusExceptionCode(int E)
{
    return mbeExceptionResponse + 256 * E;
}

// Whether a code (or a result) is a relay's exception response: below the socket range with
// the marker bit set. Socket codes such as 11001 carry that bit by chance.
constexpr bool IsExceptionResponse(std::int64_t CodeOrResult)
{
    const std::int64_t c = CodeOrResult & ModbusResultMask;
    return c < mbeSocketBase && (c & mbeExceptionResponse) != 0;
}

class EModbusError : public Exception {
public:
    EModbusError(const QString &Source, const QString &InterfaceText, const QString &CodeText,
                 const QString &ErrorText, int Code);
    QString ClassName() const override { return QStringLiteral("EModbusError"); }

    QString InterfaceText;
    QString CodeText;
    QString ErrorText;
    int Code;
    QString Source;
};

// The socket text of Code; empty when the code has no text here.
void SocketErrorText(int Code, QString &Text);
void ModbusExceptionText(std::uint16_t ExceptionCode, QString &Text);
void ModbusErrorText(std::uint16_t Code, QString &Text);
// The full text of a request result; empty for success.
void GetModbusErrorText(HRESULT Result, QString &Text);
// Returns for success; raises EAbort for ModbusUnexpectedResult, else EModbusError.
void CheckModbusResult(const QString &Source, const QString &InterfaceText, HRESULT Result);
