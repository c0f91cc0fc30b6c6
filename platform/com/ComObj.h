#pragma once
// COM's result codes and the exceptions that carry a failed one to the caller: the creation
// of an object that cannot be made, or a member whose result is a failure (safecall). A member
// that fails in another program travels to its client as a code with a description; the
// client's wrapper raises it again as EOleException, so both sides see one failure.

#include "vcl/SysUtils.h"

#include <QString>
#include <cstdint>

// Unsigned, as it travels on the bus ("u"); the high bit marks a failure.
using HRESULT = std::uint32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
constexpr HRESULT E_UNEXPECTED = HRESULT(0x8000FFFFu);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);
constexpr HRESULT REGDB_E_CLASSNOTREG = HRESULT(0x80040154u);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = HRESULT(0x80080005u);
// The server is ending and makes no more objects.
constexpr HRESULT CO_E_SERVER_STOPPING = HRESULT(0x80080008u);
// The object is gone on the server (released by its last holder, or its server ended).
constexpr HRESULT RPC_E_DISCONNECTED = HRESULT(0x80010108u);
// No server answers on that bus or host.
constexpr HRESULT RPC_S_SERVER_UNAVAILABLE = HRESULT(0x800706BAu);
// The call went out but no reply came within the client's wait.
constexpr HRESULT RPC_S_CALL_FAILED = HRESULT(0x800706BEu);

// A Boolean as the objects pass it: 0 false, -1 true; a returned value is true whenever it is
// not 0.
using WordBool = std::int16_t;
constexpr WordBool WordTrue = -1;
constexpr WordBool WordFalse = 0;

constexpr bool Succeeded(HRESULT Result)
{
    return (Result & 0x80000000u) == 0;
}
constexpr bool Failed(HRESULT Result)
{
    return (Result & 0x80000000u) != 0;
}

// The system's text for a result code; "Nieokreślony błąd (0x%08X)" for one it does not know.
QString ComErrorMessage(HRESULT ErrorCode);
// "0x8000FFFF": how a code is written at the start of a failure's description on the bus.
QString HResultText(HRESULT Result);

ORVIX_EXCEPTION_CLASS(EOleError, Exception)

class EOleSysError : public EOleError {
public:
    // Message empty: the system's text for ErrorCode.
    EOleSysError(const QString &Message, HRESULT ErrorCode, int HelpContext = 0)
        : EOleError(Message.isEmpty() ? ComErrorMessage(ErrorCode) : Message), ErrorCode(ErrorCode),
          HelpContext(HelpContext)
    {}
    QString ClassName() const override { return QStringLiteral("EOleSysError"); }

    HRESULT ErrorCode;
    int HelpContext;
};

// A failed member call, with what the object told about the failure.
class EOleException : public EOleSysError {
public:
    EOleException(const QString &Message, HRESULT ErrorCode, const QString &Source = QString(),
                  const QString &HelpFile = QString(), int HelpContext = 0)
        : EOleSysError(Message, ErrorCode, HelpContext), Source(Source), HelpFile(HelpFile)
    {}
    QString ClassName() const override { return QStringLiteral("EOleException"); }

    QString Source;
    QString HelpFile;
};

// Raises EOleSysError for a failed result.
inline void OleCheck(HRESULT Result)
{
    if (Failed(Result))
        throw EOleSysError(QString(), Result);
}
