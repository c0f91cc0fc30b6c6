#pragma once
// Result codes of object calls between programs and the exceptions that carry them. A member
// that fails on the server travels to the client as a code with a description; the client's
// wrapper raises it again as EOleException, so both sides see one failure.

#include "vcl/SysUtils.h"

#include <QString>
#include <cstdint>

using HRESULT = std::uint32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_UNEXPECTED = 0x8000FFFFu;
constexpr HRESULT E_NOINTERFACE = 0x80004002u;
constexpr HRESULT E_FAIL = 0x80004005u;
constexpr HRESULT E_INVALIDARG = 0x80070057u;
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = 0x80040111u;
constexpr HRESULT REGDB_E_CLASSNOTREG = 0x80040154u;
// The object is gone on the server (released by its last holder, or its server ended).
constexpr HRESULT RPC_E_DISCONNECTED = 0x80010108u;
// No server answers on that bus or host.
constexpr HRESULT RPC_S_SERVER_UNAVAILABLE = 0x800706BAu;
// The call went out but no reply came within the client's wait.
constexpr HRESULT RPC_S_CALL_FAILED = 0x800706BEu;

constexpr bool Succeeded(HRESULT Result)
{
    return (Result & 0x80000000u) == 0;
}
constexpr bool Failed(HRESULT Result)
{
    return !Succeeded(Result);
}

// "0x8000FFFF": how a code is written at the start of a failure's description on the bus.
QString HResultText(HRESULT Result);

ORVIX_EXCEPTION_CLASS(EOleError, Exception)

// A failure with its code.
class EOleSysError : public EOleError {
public:
    EOleSysError(const QString &Message, HRESULT ErrorCode)
        : EOleError(Message), ErrorCode(ErrorCode)
    {}
    QString ClassName() const override { return QStringLiteral("EOleSysError"); }
    HRESULT ErrorCode;
};

// A failure that a server reported for one of its members.
class EOleException : public EOleSysError {
public:
    EOleException(const QString &Message, HRESULT ErrorCode, const QString &Source = QString())
        : EOleSysError(Message, ErrorCode), Source(Source)
    {}
    QString ClassName() const override { return QStringLiteral("EOleException"); }
    QString Source;
};

// Raises EOleSysError for a failed code.
void OleCheck(HRESULT Result);
