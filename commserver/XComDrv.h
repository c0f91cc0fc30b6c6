#pragma once
// The serial port driver: one object owns one serial device, applies line settings, queue sizes
// and timeouts, reports line events from a thread of its own, reads and writes with time limits
// and drives break, DTR and RTS. Every failure is an EDeviceError with the driver's number.
//
// Reads and writes never block on the device: a read takes only what is queued, a write only
// what fits into the output queue.

#include "PortivaTypes.h"
#include "XComErr.h"
#include "serial/SerialBackend.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>

// A set of the members of a small enumeration, held as a bit mask whose bit n is member n.
template <typename E> class TEnumSet {
public:
    constexpr TEnumSet() = default;
    constexpr TEnumSet(std::initializer_list<E> Members)
    {
        for (E e : Members)
            FBits |= Bit(e);
    }
    static constexpr TEnumSet FromMask(std::uint32_t Mask)
    {
        TEnumSet s;
        s.FBits = Mask;
        return s;
    }
    constexpr std::uint32_t Mask() const { return FBits; }
    constexpr bool Contains(E e) const { return (FBits & Bit(e)) != 0; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr void Include(E e) { FBits |= Bit(e); }
    constexpr void Exclude(E e) { FBits &= ~Bit(e); }
    constexpr TEnumSet operator*(TEnumSet o) const { return FromMask(FBits & o.FBits); }
    constexpr TEnumSet operator+(TEnumSet o) const { return FromMask(FBits | o.FBits); }
    constexpr TEnumSet operator-(TEnumSet o) const { return FromMask(FBits & ~o.FBits); }
    constexpr bool operator==(const TEnumSet &) const = default;

private:
    static constexpr std::uint32_t Bit(E e) { return 1u << static_cast<unsigned>(e); }
    std::uint32_t FBits = 0;
};

// The rate index: the members that channels publish, then three that only the driver has.
using TBaudRate = BaudRate;
constexpr TBaudRate br128000 = TBaudRate(13);
constexpr TBaudRate br256000 = TBaudRate(14);
constexpr TBaudRate brCustom = TBaudRate(15);
// The rate a member stands for; 0 for brCustom.
std::uint32_t BaudRateValue(TBaudRate Rate);

using TDataBits = Databits;
using TParity = Parity;
using TStopBits = Stopbits;

enum TFlowControl : std::uint8_t { fcNone, fcRtsCts, fcDtrDsr, fcSoftware, fcCustom };

enum TCommOption : std::uint8_t {
    coAbortOnError,
    coDiscardNull,
    coDSRSensitivity,
    coErrorChar,
    coParityCheck,
    coTXContinueOnXOff,
    coLeaveDTROpen
};
using TCommOptions = TEnumSet<TCommOption>;

enum TRTSSetting : std::uint8_t { fsCTSOut, fsRTSEnabled, fsRTSHandshake };
using TRTSSettings = TEnumSet<TRTSSetting>;
enum TDTRSetting : std::uint8_t { fsDSROut, fsDTREnabled, fsDTRHandshake };
using TDTRSettings = TEnumSet<TDTRSetting>;
enum TXOnXOffSetting : std::uint8_t { fsInX, fsOutX };
using TXOnXOffSettings = TEnumSet<TXOnXOffSetting>;

// Bit n of the set is member n and also the line-event bit of the same meaning.
enum TDeviceEvent : std::uint8_t {
    deChar,
    deFlag,
    deOutEmpty,
    deCTS,
    deDSR,
    deRLSD,
    deBreak,
    deError,
    deRing,
    dePrintError,
    deIn80Full,
    deProv1,
    deProv2
};
using TDeviceEvents = TEnumSet<TDeviceEvent>;

enum TCommLock : std::uint8_t { clWriteLocked, clReadLocked };
using TCommLocks = TEnumSet<TCommLock>;

class TXCustomComm;

// Frame format. Owned by its driver; a change is applied at once on an open port unless the
// driver defers updates.
class TCommDataControl {
public:
    explicit TCommDataControl(TXCustomComm *Comm) : FComm(Comm) {}
    void Assign(TCommDataControl &Source);

    TDataBits DataBits();
    void SetDataBits(TDataBits Value);
    TParity Parity();
    void SetParity(TParity Value);
    TStopBits StopBits();
    void SetStopBits(TStopBits Value);

private:
    friend class TXCustomComm;
    TXCustomComm *FComm;
    TDataBits FDataBits = db8;
    TParity FParity = paNone;
    TStopBits FStopBits = sb1;
};

// Queue sizes (bytes) and the time limits of WriteBuffer and ReadBuffer (ms).
class TCommBuffers {
public:
    explicit TCommBuffers(TXCustomComm *Comm) : FComm(Comm) {}
    void Assign(TCommBuffers &Source);

    std::uint16_t InputSize();
    void SetInputSize(std::uint16_t Value);
    std::uint16_t OutputSize();
    void SetOutputSize(std::uint16_t Value);
    std::uint16_t InputTimeout() const { return FInputTimeout; }
    void SetInputTimeout(std::uint16_t Value) { FInputTimeout = Value; }
    std::uint16_t OutputTimeout() const { return FOutputTimeout; }
    void SetOutputTimeout(std::uint16_t Value) { FOutputTimeout = Value; }

private:
    friend class TXCustomComm;
    TXCustomComm *FComm;
    std::atomic<std::uint16_t> FInputSize{2048};
    std::atomic<std::uint16_t> FOutputSize{2048};
    std::atomic<std::uint16_t> FInputTimeout{500};
    std::atomic<std::uint16_t> FOutputTimeout{500};
};

class TCommEventChars {
public:
    explicit TCommEventChars(TXCustomComm *Comm) : FComm(Comm) {}
    void Assign(TCommEventChars &Source);

    char XonChar();
    void SetXonChar(char Value);
    char XoffChar();
    void SetXoffChar(char Value);
    char EofChar();
    void SetEofChar(char Value);
    char ErrorChar();
    void SetErrorChar(char Value);
    char EventChar();
    void SetEventChar(char Value);

private:
    friend class TXCustomComm;
    char Get(int Index);
    void Set(int Index, char Value);
    TXCustomComm *FComm;
    // Xon, Xoff, Eof, Error, Event.
    char FChars[5] = {17, 19, 0, 0, 10};
};

// The five timeouts by index: read interval, read multiplier, read constant, write
// multiplier, write constant (ms).
class TCommTimeoutsEx {
public:
    explicit TCommTimeoutsEx(TXCustomComm *Comm) : FComm(Comm) {}
    void Assign(TCommTimeoutsEx &Source);

    std::uint32_t Get(int Index) const;
    void Set(int Index, std::uint32_t Value);
    std::uint32_t ReadInterval() const { return Get(0); }
    void SetReadInterval(std::uint32_t Value) { Set(0, Value); }
    std::uint32_t ReadMultiplier() const { return Get(1); }
    void SetReadMultiplier(std::uint32_t Value) { Set(1, Value); }
    std::uint32_t ReadConstant() const { return Get(2); }
    void SetReadConstant(std::uint32_t Value) { Set(2, Value); }
    std::uint32_t WriteMultiplier() const { return Get(3); }
    void SetWriteMultiplier(std::uint32_t Value) { Set(3, Value); }
    std::uint32_t WriteConstant() const { return Get(4); }
    void SetWriteConstant(std::uint32_t Value) { Set(4, Value); }

private:
    TXCustomComm *FComm;
    std::atomic<std::uint32_t> FValues[5] = {1, 0, 1, 0, 1};
};

class TCommEventThread;

class TXCustomComm {
public:
    using TCommEvent = std::function<void(TXCustomComm *Sender, TDeviceEvents Events)>;
    using TDataEvent = std::function<void(TXCustomComm *Sender, std::uint32_t Received)>;
    using TNotifyEvent = std::function<void(TXCustomComm *Sender)>;

    TXCustomComm();
    TXCustomComm(const TXCustomComm &) = delete;
    TXCustomComm &operator=(const TXCustomComm &) = delete;
    // Closes a port that is still open, without an error.
    virtual ~TXCustomComm();

    virtual TCommLocks GetLocks();
    virtual void Open();
    virtual void Close();
    bool IsOpen() const { return FOpen; }

    void BeginUpdate();
    bool EndUpdate();

    std::uint32_t InQueueCount();
    std::uint32_t OutQueueCount();
    bool PurgeInput();
    bool PurgeOutput();

    std::uint32_t Write(const void *Buffer, std::uint32_t Count, std::uint32_t Timeout);
    std::uint32_t WriteBuffer(const void *Buffer, std::uint32_t Count);
    bool WriteString(const QByteArray &S);
    std::uint32_t Read(void *Buffer, std::uint32_t Count, std::uint32_t Timeout);
    std::uint32_t ReadBuffer(void *Buffer, std::uint32_t Count);
    bool ReadString(QByteArray &S);

    void SetBreak(bool State);
    void SetDTR(bool State);
    void SetRTS(bool State);

    // The index of the first of Strings[0..HighIndex] seen in the input, -1 when none came
    // within Timeout ms (0: no limit).
    int WaitForStrings(const QList<QByteArray> &Strings, int HighIndex, std::uint32_t Timeout);
    void SuppressEvents(bool On);
    bool EventsSuppressed() const;
    void DispatchCommEvent(TDeviceEvents Events);

    TBaudRate BaudRate();
    void SetBaudRate(TBaudRate Value);
    std::uint32_t BaudValue();
    void SetBaudValue(std::uint32_t Value);
    TCommBuffers *Buffers() { return &FBuffers; }
    TCommDataControl *DataControl() { return &FDataControl; }
    TCommEventChars *EventChars() { return &FEventChars; }
    TCommTimeoutsEx *Timeouts() { return &FTimeouts; }
    QString DeviceName() const;
    void SetDeviceName(const QString &Value);
    TDTRSettings DTRSettings();
    void SetDTRSettings(TDTRSettings Value);
    TRTSSettings RTSSettings();
    void SetRTSSettings(TRTSSettings Value);
    TXOnXOffSettings XOnXOffSettings();
    void SetXOnXOffSettings(TXOnXOffSettings Value);
    TDeviceEvents MonitorEvents() const { return TDeviceEvents::FromMask(FMonitorEvents); }
    void SetMonitorEvents(TDeviceEvents Value) { FMonitorEvents = Value.Mask(); }
    TFlowControl FlowControl() const { return FFlowControl; }
    void SetFlowControl(TFlowControl Value);
    TCommOptions Options();
    void SetOptions(TCommOptions Value);
    // Whether line events are handled on the program's main thread.
    bool Synchronize() const { return FSynchronize; }
    void SetSynchronize(bool Value) { FSynchronize = Value; }

    // Set the handlers while the port is closed: the event thread calls them.
    TCommEvent OnCommEvent;
    TDataEvent OnData;
    TNotifyEvent OnRead;
    TNotifyEvent OnSend;

    // The kernel side of the line; the driver owns it. Exchangeable while the port is closed.
    void SetBackend(std::unique_ptr<TSerialBackend> Backend);
    TSerialBackend *Backend() const { return FBackend.get(); }

protected:
    virtual void DoCommEvent(TDeviceEvents Events);
    virtual void DoData(std::uint32_t Received);
    // The modem input lines as SerialLine* bits; false while the port is closed or when the
    // device cannot be asked.
    bool ReadModemStatus(unsigned &Lines);

    // The internal-wait count: while above 0 the user's handlers stay silent.
    std::atomic<int> FInternalWait{0};

private:
    friend class TCommDataControl;
    friend class TCommBuffers;
    friend class TCommEventChars;
    friend class TCommTimeoutsEx;
    friend class TCommEventThread;

    void CheckOpen() const;
    // Applies a changed setting at once when the port is open and updates are not deferred.
    void LineSettingChanged();
    void BuffersChanged();
    void TimeoutsChanged();
    bool ApplyLineSettings();
    bool ApplyBuffers();
    bool ApplyTimeouts();
    void RebuildLineControl();
    TSerialLineSettings ControlBlock();
    // Reads the device's control block into the stored settings; false when it cannot be asked.
    bool ReadControlBlock(TSerialLineSettings &Block);
    void DecodeLineControl();
    void StopEventThread();

    std::unique_ptr<TSerialBackend> FBackend;
    // Every use of the device goes through this lock, so that a close on another thread waits
    // for a transfer in progress and no call reaches a descriptor after it was released.
    mutable std::mutex FDeviceLock;
    std::atomic<bool> FOpen{false};

    std::atomic<TBaudRate> FBaudRate{br9600};
    std::atomic<std::uint32_t> FBaudValue{9600};
    TCommBuffers FBuffers{this};
    TCommDataControl FDataControl{this};
    TCommEventChars FEventChars{this};
    TCommTimeoutsEx FTimeouts{this};
    mutable std::mutex FNameLock;
    QString FDeviceName = QStringLiteral("COM2");
    TDTRSettings FDTRSettings;
    TRTSSettings FRTSSettings;
    TXOnXOffSettings FXOnXOffSettings;
    std::atomic<std::uint32_t> FMonitorEvents{TDeviceEvents{deChar, deFlag, deOutEmpty}.Mask()};
    TFlowControl FFlowControl = fcNone;
    TCommOptions FOptions;
    std::atomic<bool> FSynchronize{true};

    // Serialises opening and closing; the device lock alone cannot, since a close waits for the
    // event thread, whose handlers use the device.
    std::recursive_mutex FOpenLock;
    std::atomic<TCommEventThread *> FEventThread{nullptr};
    std::atomic<bool> FWriteLocked{false};
    std::atomic<bool> FReadLocked{false};
    std::atomic<bool> FUpdateDeferred{false};
    std::atomic<bool> FDestroying{false};
};

// ---------------------------------------------------------------------------------------------
// The Hayes modem layer: command mode, AT commands and their results, dialling, answering and
// hanging up, on top of the serial driver.

// A handler that may be set and cleared on one thread while another calls it: the call runs a
// copy taken under the lock, so a handler may even clear itself while it runs.
template <typename... Args> class TGuardedEvent {
public:
    using TFunction = std::function<void(Args...)>;

    TGuardedEvent &operator=(TFunction Function)
    {
        std::lock_guard<std::mutex> guard(FLock);
        FFunction = std::move(Function);
        return *this;
    }
    explicit operator bool() const
    {
        std::lock_guard<std::mutex> guard(FLock);
        return bool(FFunction);
    }
    void operator()(Args... Arguments) const
    {
        TFunction function;
        {
            std::lock_guard<std::mutex> guard(FLock);
            function = FFunction;
        }
        if (function)
            function(Arguments...);
    }

private:
    mutable std::mutex FLock;
    TFunction FFunction;
};

using TDialType = DialType;
enum TConnectType : std::uint8_t { ctDial, ctDirect, ctWait };

enum TModemLine : std::uint8_t { mlCTS, mlDSR, mlRing, mlRLSD };
using TModemLines = TEnumSet<TModemLine>;

enum TModemStateFlag : std::uint8_t {
    msModemOn,
    msConnected,
    msCommandMode,
    msWaitResponse,
    msConnecting,
    msWaitRing,
    msDisconnecting
};
using TModemState = TEnumSet<TModemStateFlag>;

// One command and its result.
struct THayesAT {
    // The command as the modem echoed it, or the command last sent when the reply has no echo.
    QString Command;
    // The information lines between echo and result, joined with CR LF.
    QString Response;
    // The result line as received.
    QString ResultText;
    // Index in the result table; 65535 for a number outside it, -1 none, -2 while awaited.
    int ResultCode = -1;
};

// Result codes by their index in the result table.
constexpr int hrOK = 0;
constexpr int hrConnect = 1;
constexpr int hrRing = 2;
constexpr int hrNoCarrier = 3;
constexpr int hrError = 4;
constexpr int hrNoDialTone = 5;
constexpr int hrBusy = 6;
constexpr int hrNoAnswer = 7;
constexpr int hrUnknownNumber = 65535;

// The longest dial number and initialisation string taken: a modem's command buffer holds
// little more than a line of forty characters after "AT".
constexpr int MaxDialNumberLength = 40;
constexpr int MaxInitStringLength = 60;

class TCustomModem;

class TModemSettings {
public:
    void Assign(const TModemSettings &Source);

    TDialType DialType() const { return FDialType; }
    void SetDialType(TDialType Value) { FDialType = Value; }
    QString DialNumber() const;
    void SetDialNumber(const QString &Value);
    TConnectType ConnectType() const { return FConnectType; }
    void SetConnectType(TConnectType Value) { FConnectType = Value; }
    QString InitString() const;
    void SetInitString(const QString &Value);
    QString ResetString() const;
    void SetResetString(const QString &Value);
    std::int32_t Speed() const { return FSpeed; }
    // A rate that no modem standard has is ignored.
    void SetSpeed(std::int32_t Value);
    std::uint8_t WaitRings() const { return FWaitRings; }
    void SetWaitRings(std::uint8_t Value) { FWaitRings = Value; }

private:
    mutable std::mutex FLock;
    std::atomic<TDialType> FDialType{dtTone};
    QString FDialNumber;
    std::atomic<TConnectType> FConnectType{ctDial};
    QString FInitString = QStringLiteral("ATX&C1&D2&K3M0");
    QString FResetString = QStringLiteral("ATZ");
    std::atomic<std::int32_t> FSpeed{33600};
    std::atomic<std::uint8_t> FWaitRings{2};
};

// Command-line routines. Positions are counted from 1, 0 meaning none.
//
// The command line without blanks, extended commands ("#", "-" up to the first digit, "=" or
// "?"; "+" up to the first "=" or "?") and what follows the first dial command letter.
void NormalizeATCommand(QString &S);
// Where the basic command Cmd stands in CmdLine (after "AT"), 0 when it is not there.
int FindATCommand(const QString &CmdLine, const QString &Cmd);
// Whether the command line writes an S-register.
bool IsSRegisterWrite(const QString &S);
// 1 for a dial command (not one that returns to command mode with ";"), 2 for answer, else 0.
int ConnectCommandKind(const QString &Cmd);
// The result-table index of a result line, 65535 for a number outside the table, -1 for none.
int ParseResultCode(const QString &Text);
// Milliseconds that Chars characters of 10 bits take at Baud, plus one.
int CharTime(std::uint32_t Baud, int Chars);
// Whether the number is one the modem only dials: digits, the tone letters A to D, "*", "#",
// the dial modifiers ",", "W", "@", "!", "P", "T" (either case) and the blanks, "-", "(", ")"
// and "." that modems pass over; never empty, never longer than MaxDialNumberLength. Anything
// else (";", a control character, another letter) could end the dial command and start a
// command of the caller's choosing. Reason gets the text of a refusal.
bool IsValidDialNumber(const QString &Number, QString *Reason = nullptr);
// Whether the initialisation string is one command line: printable characters only, never
// longer than MaxInitStringLength. An empty string is valid (nothing is sent).
bool IsValidInitString(const QString &Init, QString *Reason = nullptr);

class TCustomModem : public TXCustomComm {
public:
    using THayesATEvent = TGuardedEvent<TCustomModem *, const THayesAT &>;
    using TModemEvent = TGuardedEvent<TCustomModem *>;
    using TConnectingEvent = TGuardedEvent<TCustomModem *, TConnectType>;

    TCustomModem();
    ~TCustomModem() override;

    void Open() override;
    void Close() override;
    TCommLocks GetLocks() override;

    TModemLines ModemLines();
    TModemState ModemState();
    bool ModemReady();
    bool Connected();
    QByteArray EscapeSequence() const;

    void DetectModem();
    bool SendCommand(const QString &Cmd);
    bool ModemCommand(const QString &Cmd);
    bool SetRegister(int Reg, std::uint8_t Value);
    bool EnterCommandMode();
    void WaitForResult(std::uint32_t Timeout, THayesAT &AT);
    bool Connect(bool Wait);
    void Disconnect();
    void HangUp();

    TModemSettings *ModemSettings() { return &FModemSettings; }
    // The last result parsed.
    THayesAT LastResult() const;

    // How long Connect waits for the result of a dial or answer command, in ms.
    std::atomic<std::uint32_t> ConnectWait{60000};

    THayesATEvent OnHayesAT;
    TModemEvent OnConnect;
    TModemEvent OnDisconnect;
    TModemEvent OnRing;
    TConnectingEvent OnConnecting;
    TModemEvent OnDisconnecting;
    TModemEvent OnChangeCmdState;

protected:
    void DoCommEvent(TDeviceEvents Events) override;
    void DoData(std::uint32_t Received) override;
    virtual void DoConnect();
    virtual void DoDisconnect();
    virtual void DoConnecting(TConnectType ConnectType);
    virtual void DoDisconnecting();
    virtual void DoChangeCmdState();
    virtual void DoHayesAT(THayesAT AT);

    // How long the input queue must stand still before a result is read, a result that looks
    // whole waiting a character's time for more as well: a modem sends its result line in
    // pieces. A scripted line, whose pieces are queued whole, needs neither (zero).
    std::chrono::milliseconds ReplySettle{5};

private:
    bool HasFlag(TModemStateFlag Flag);
    bool StoredFlag(TModemStateFlag Flag) const;
    void Include(TModemStateFlag Flag);
    void Exclude(TModemStateFlag Flag);
    void SetStored(TModemState Flags);
    bool ParseReply(const QByteArray &Text, THayesAT &AT);
    // Takes the rest of a result line that the carrier overtook off the line.
    void DrainConnectLine();
    // Waits until the carrier has been taken and the layer is on line; false when Deadline
    // (ms of uptime) passes first, or the port or the modem goes.
    bool WaitForCarrier(std::int64_t Deadline);
    bool Terminating() const;

    TModemSettings FModemSettings;
    // Guards the stored flags, the pending reply, the last command and the last result, which
    // the event thread and a waiting thread share.
    mutable std::mutex FStateLock;
    std::condition_variable FResultArrived;
    TModemState FState;
    QByteArray FPending;
    QString FLastCommand;
    THayesAT FLastResult;
    // Each command sent gets the next number; a result stored for it carries the same number,
    // so a result that comes before its waiter starts waiting is kept for it.
    std::uint64_t FCommandNumber = 0;
    std::uint64_t FResultNumber = 0;
    // The result was made up from the carrier: the modem's own result line is still coming.
    bool FCarrierResult = false;
    std::atomic<std::uint8_t> FEscapeChar{0};
    std::atomic<bool> FCommandReadLock{false};
    std::atomic<bool> FInternalCommand{false};
    std::atomic<bool> FCommandModeAtConnect{false};
};

// The driver class that the port objects create.
class TXModem : public TCustomModem {
public:
    using TCustomModem::TCustomModem;
};
