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
    std::atomic<std::thread::id> FEventThreadId{};
    std::atomic<bool> FWriteLocked{false};
    std::atomic<bool> FReadLocked{false};
    std::atomic<bool> FUpdateDeferred{false};
    std::atomic<bool> FDestroying{false};
};

// The driver class that the port objects create; the Hayes command layer of dial-up lines
// belongs between it and TXCustomComm.
class TXModem : public TXCustomComm {
public:
    using TXCustomComm::TXCustomComm;
};
