#pragma once
// The port object: everything about a Modbus request that does not depend on the line. A line
// (serial, modem, Modbus/TCP) derives from TCustomModbus and supplies framing, the exchange, and
// opening and closing; the request loop, the object table, result codes, counting, log lines and
// busy notices live here.

#include "ModbusError.h"
#include "PortivaTypes.h"
#include "RequestQueue.h"
#include "messages/WindowMessages.h"
#include "qxThreadStringList.h"
#include "vcl/CommaText.h"

#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

class TModbusDiagnostic;

// Milliseconds of the monotonic clock: never wraps and never jumps with the wall clock.
std::int64_t MonotonicMSecs();

constexpr int PDUSize = 4096;
// What follows the function code of a request or reply.
using TPDUBuffer = std::array<std::uint8_t, PDUSize>;
// A caller's buffer with its real length.
using TByteSpan = std::span<std::uint8_t>;

// The positive decimal number between the first "(" of Text and the next ")": socket messages
// carry their error number there.
bool ErrorNumberInText(const QString &Text, int &Number);

class TCustomModbus {
public:
    // Diagnostic may be null: then nothing is counted.
    explicit TCustomModbus(TModbusDiagnostic *Diagnostic);
    TCustomModbus(const TCustomModbus &) = delete;
    TCustomModbus &operator=(const TCustomModbus &) = delete;
    virtual ~TCustomModbus();

    // Takes over interface name, auto-open, auto-close, slave address and idle time of Source;
    // raises EConvertError for a null Source. Lines add their own settings.
    virtual void Assign(const TCustomModbus *Source);

    // Requests. Each runs with PortMutex held by the calling thread (LockPort) and returns 0,
    // ModbusResult(code) for a Modbus failure or ModbusUnexpectedResult for any other; nothing
    // is thrown. Data is the caller's buffer with its real length: nothing is read or written
    // outside it. Size is the capacity for a read (the bytes returned on exit) and the bytes to
    // send for a write.
    HRESULT GetObject(const QString &SourceName, std::uint8_t Address, std::uint16_t Ident,
                      TByteSpan Data, int &Size, int Repetition);
    HRESULT SetObject(const QString &SourceName, std::uint8_t Address, std::uint16_t Ident,
                      TByteSpan Data, int &Size, int Repetition);
    HRESULT TransferObject(bool Write, const QString &SourceName, std::uint8_t Address,
                           std::uint16_t Ident, TByteSpan Data, int &Size, int Repetition);
    // A PDU built by the caller (everything after the function code); the reply comes back as it
    // arrived.
    HRESULT SendPDU(const QString &SourceName, std::uint8_t Address, std::uint8_t Function,
                    TByteSpan Data, int &Size, int Repetition);
    // One exchange without repetition or busy notices. On an exception response Data[0] holds
    // the relay's exception code and Size is 1.
    HRESULT SendFrame(std::uint8_t &Address, std::uint8_t &Function, TByteSpan Data,
                      std::uint16_t &Size);

    // The object table: kind and GET request length of Ident; false when the request must not
    // be repeated.
    static bool GetObjectParameters(std::uint16_t Ident, ObjectType &Kind,
                                    std::uint16_t &RequestLength);

    // Waits up to MutexWait + 3000 ms for PortMutex; true when the calling thread holds it.
    bool LockPort();
    void UnlockPort();
    // Whether another thread holds PortMutex right now.
    virtual bool IsBusy();

    // A log line: "<source> [<port>]; <Text>" into LogLines, announced to the log window with
    // lParam Kind. Nothing when no log window or message is set.
    void Log(const QString &Text, int Kind = 0);
    // Each byte as two capital hexadecimal digits and a blank.
    static void HexText(const std::uint8_t *Data, std::uint16_t Count, QString &Text);
    void SetLogNotify(HWND Window, UINT Message);
    void SetBusyNotify(HWND Window, UINT StartMessage, UINT EndMessage);
    void BusyBegin();
    void BusyEnd();

    void SetSlaveAddress(std::uint8_t Value) { SlaveAddress = Value; }
    void SetSourceName(const QString &Value) { SourceName = Value; }
    void SetAutoClose(bool Value) { AutoClose = Value; }
    void SetTimeAutoClose(int Value) { TimeAutoClose = Value; }
    void SetInterfaceName(const QString &Value);
    void SetInterfaceType(TypeInterface Value) { InterfaceType = Value; }
    // The user's name of the channel, ": Bez nazwy" when it has none.
    void GetInterfaceName(QString &Name) const;

    virtual void GetProtocolName(QString &Name) = 0;
    // Clears the outputs and fills the type, name and protocol indices; lines add theirs.
    virtual void GetProperty(int Index, QString &ListItems, int &ItemIndex, int &Style);
    virtual void SetProperty(int Index, const QString &Text, int ItemIndex) = 0;
    virtual int OptionCount();
    virtual void OptionProperty(int Index, QString &Text, int &RequisitePowers, int &Level,
                                int &Tag, int &Mode);
    virtual void OptionExecute(int Index, int UserPowers, const QString &UserName,
                               const QString &UserPassword, int Left, int Top, int Width,
                               int Height);
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() = 0;
    // The port text of log lines and diagnostics.
    virtual void GetPortName(QString &Name) = 0;

    // Sets every relay's clock on the line by broadcast; the outcome is not looked at.
    void SynchronizeTime();

    // Settings. Channel members change them without the port mutex, hence atomic.
    TypeInterface InterfaceType = niNone;
    std::atomic<bool> AutoOpen{true};
    std::atomic<bool> AutoClose{false};
    std::atomic<int> TimeAutoClose{3000};
    // Set at every request, open and close; the update thread compares it with the clock.
    std::atomic<std::int64_t> LastTick;
    // LockPort waits this plus 3000 ms; the lines store their response timeout here.
    std::atomic<int> MutexWait{3000};
    // Serialises requests. Recursive: the holder may take it again (a request that runs an
    // option, a line that reopens itself).
    std::recursive_timed_mutex PortMutex;
    // The requests of the bus that wait for PortMutex, in order.
    const std::shared_ptr<TRequestQueue> Requests = TRequestQueue::Create();
    // Asked before every repetition of a request, under PortMutex: false ends the request with
    // the last attempt's result (its caller is gone, or has stopped waiting by then). Set by
    // whoever runs the request; empty: every repetition runs.
    std::function<bool()> MayRepeat;
    TThreadStringList LogLines;
    TModbusDiagnostic *const Diagnostic;

protected:
    // Frame address, function code and PDU for the line.
    virtual void BuildFrame(const TPDUBuffer &PDU, std::uint16_t Length) = 0;
    // Send the frame, receive the reply frame; logs "Q:", "R:" and "E:".
    virtual void Exchange() = 0;
    // Check the reply frame and copy its data into PDU.
    virtual void ParseReply(TPDUBuffer &PDU, std::uint16_t &Length) = 0;

    std::uint8_t ObjectFunction(bool Write);
    // Ident then Length bytes of Data (reversed for every kind but typ_BB).
    void BuildObjectPDU(const std::uint8_t *Data, std::uint16_t Length);
    void ExtractObjectData(TByteSpan Data, int &Size);
    void Transact();
    // Counts the failure, closes the port where the code calls for it and raises
    // EModbusError; returns only for Code 0. A code of 10000 or more takes the error number
    // that Text carries in parentheses.
    void RaiseModbusError(int Code, const QString &Text = QString());
    void RaisePendingLineError();

    // The current request; only the thread that holds PortMutex touches it.
    std::atomic<std::uint8_t> SlaveAddress{248};
    std::uint8_t FunctionCode = 0;
    std::uint16_t Ident = 0;
    ObjectType Kind = typ_BB;
    TPDUBuffer PDU{};
    std::uint16_t PDULength = 0;
    QString SourceName = QStringLiteral("Orvix");
    // Set by a line's event thread, raised and cleared by the request thread.
    std::atomic<int> PendingLineError{0};

    // Opens a closed line for a request when AutoOpen says so, else raises 256.
    virtual void OpenForRequest();

private:
    mutable std::mutex FNameLock;
    QString FInterfaceName;
    std::atomic<UINT> FBusyStartMessage{0};
    std::atomic<UINT> FBusyEndMessage{0};
    std::atomic<HWND> FBusyWindow{INVALID_HWND};
    std::atomic<HWND> FLogWindow{0};
    std::atomic<UINT> FLogMessage{0};
    // Set while a failure closes the port, so that a close that fails in turn does not try
    // to close again.
    bool FClosingOnError = false;
};

// The key under which the site manager stores the channel property of the low byte of Index;
// empty for 0 and above 18.
QString GetPropertyName(int Index);
// The caption of the channel property Index; empty for 0, 3 and above 18.
QString GetPropertyDescription(int Index);
// The value of an integer property (timeouts, the TCP port) as the site manager's file holds
// integers: decimal, or hexadecimal after "$" or "0x". Any other text raises EConvertError,
// whose text reaches the user.
int IntegerPropertyValue(const QString &Text);
