#include "XComDrv.h"

#include "serial/PosixSerialBackend.h"
#include "serial/SerialDevices.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <thread>

static const std::uint32_t BaudRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                          19200, 38400, 56000, 57600, 115200, 128000, 256000};

std::uint32_t BaudRateValue(TBaudRate Rate)
{
    return Rate < brCustom ? BaudRates[Rate] : 0;
}

static std::int64_t NowMSecs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Time limits of transfers are kept in microseconds: a limit of one millisecond (the RTU gap at
// high rates) must not become two.
static std::int64_t NowMicroseconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------------------------------------
// Event thread

// One line event handed to the main thread, which the event thread waits for; a close cancels
// the wait so that it never hangs on a main thread that is itself closing the port.
struct TSyncCall {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Running = false;
    bool Done = false;
    bool Cancelled = false;
};

class TCommEventThread {
public:
    explicit TCommEventThread(TXCustomComm *Comm) : FComm(Comm) {}

    std::thread::id Start()
    {
        FThread = std::thread([this] { Execute(); });
        return FThread.get_id();
    }

    // Ends the wait for line events and a hand-over to the main thread still pending.
    void Stop()
    {
        FStop = true;
        FComm->FBackend->StopLineWait();
        std::shared_ptr<TSyncCall> call;
        {
            std::lock_guard<std::mutex> guard(FSyncLock);
            call = FSync;
        }
        if (!call)
            return;
        std::unique_lock<std::mutex> held(call->Lock);
        call->Cancelled = true;
        call->Changed.notify_all();
        // A handler running on the main thread finishes before the port goes, unless it is the
        // handler that closes the port.
        const QCoreApplication *app = QCoreApplication::instance();
        if (!app || QThread::currentThread() != app->thread())
            call->Changed.wait(held, [&] { return !call->Running; });
    }

    bool IsCurrent() const { return std::this_thread::get_id() == FThread.get_id(); }

    // Joins the thread; on the thread itself (a handler closed the port) the thread frees
    // itself when its loop has ended.
    void Finish()
    {
        if (IsCurrent()) {
            FFreeOnExit = true;
            FThread.detach();
            return;
        }
        FThread.join();
        delete this;
    }

    std::uint32_t EventMask() const { return FEventMask; }

private:
    void Execute()
    {
        // Every event but output-empty, which the writer reports itself.
        const unsigned watch = 0x1FFB;
        while (!FStop) {
            unsigned events = 0;
            // A hang-up (unplugged adapter) ends the thread; the next transfer reports it.
            if (FComm->FBackend->WaitLineEvents(watch, events) != TLineWait::Events || FStop)
                break;
            FEventMask = events;
            if (events)
                Deliver(TDeviceEvents::FromMask(events));
        }
        if (FFreeOnExit)
            delete this;
    }

    void Deliver(TDeviceEvents Events)
    {
        // An exception must not end the thread (and with it the program): line events are
        // advisory, and the request that meets the same fault reports it.
        const auto dispatch = [](TXCustomComm *Comm, TDeviceEvents Events) {
            try {
                Comm->DispatchCommEvent(Events);
            } catch (const std::exception &e) {
                qWarning("line event handler failed: %s", e.what());
            }
        };
        QCoreApplication *app = QCoreApplication::instance();
        if (!FComm->Synchronize() || !app) {
            dispatch(FComm, Events);
            return;
        }
        auto call = std::make_shared<TSyncCall>();
        {
            std::lock_guard<std::mutex> guard(FSyncLock);
            if (FStop)
                return;
            FSync = call;
        }
        TXCustomComm *comm = FComm;
        QMetaObject::invokeMethod(
            app,
            [comm, call, Events, dispatch] {
                {
                    std::lock_guard<std::mutex> guard(call->Lock);
                    if (call->Cancelled)
                        return;
                    call->Running = true;
                }
                dispatch(comm, Events);
                std::lock_guard<std::mutex> guard(call->Lock);
                call->Running = false;
                call->Done = true;
                call->Changed.notify_all();
            },
            Qt::QueuedConnection);
        {
            std::unique_lock<std::mutex> held(call->Lock);
            call->Changed.wait(held, [&] { return call->Done || call->Cancelled; });
        }
        std::lock_guard<std::mutex> guard(FSyncLock);
        FSync.reset();
    }

    TXCustomComm *const FComm;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::atomic<std::uint32_t> FEventMask{0};
    bool FFreeOnExit = false;
    std::mutex FSyncLock;
    std::shared_ptr<TSyncCall> FSync;
};

// ---------------------------------------------------------------------------------------------
// Settings objects

void TCommDataControl::Assign(TCommDataControl &Source)
{
    SetDataBits(Source.DataBits());
    SetParity(Source.Parity());
    SetStopBits(Source.StopBits());
}

TDataBits TCommDataControl::DataBits()
{
    TSerialLineSettings block;
    if (FComm->ReadControlBlock(block) && block.ByteSize >= 4 && block.ByteSize <= 8)
        return TDataBits(block.ByteSize - 4);
    return FDataBits;
}

void TCommDataControl::SetDataBits(TDataBits Value)
{
    if (Value == FDataBits)
        return;
    FDataBits = Value;
    FComm->LineSettingChanged();
}

TParity TCommDataControl::Parity()
{
    TSerialLineSettings block;
    if (FComm->ReadControlBlock(block))
        return TParity(block.Parity);
    return FParity;
}

void TCommDataControl::SetParity(TParity Value)
{
    if (Value == FParity)
        return;
    FParity = Value;
    FComm->LineSettingChanged();
}

TStopBits TCommDataControl::StopBits()
{
    TSerialLineSettings block;
    if (FComm->ReadControlBlock(block))
        return TStopBits(block.StopBits);
    return FStopBits;
}

void TCommDataControl::SetStopBits(TStopBits Value)
{
    if (Value == FStopBits)
        return;
    FStopBits = Value;
    FComm->LineSettingChanged();
}

void TCommBuffers::Assign(TCommBuffers &Source)
{
    SetInputSize(Source.InputSize());
    SetOutputSize(Source.OutputSize());
    SetInputTimeout(Source.InputTimeout());
    SetOutputTimeout(Source.OutputTimeout());
}

static std::uint16_t ClampQueueSize(std::uint16_t Value)
{
    return std::clamp<std::uint16_t>(Value, 128, 4096);
}

std::uint16_t TCommBuffers::InputSize()
{
    std::uint32_t input = 0, output = 0;
    if (FComm->IsOpen()) {
        std::lock_guard<std::mutex> guard(FComm->FDeviceLock);
        if (FComm->FBackend->IsOpen())
            FComm->FBackend->GetQueueSizes(input, output);
    }
    return input ? static_cast<std::uint16_t>(std::min<std::uint32_t>(input, 0xFFFF))
                 : FInputSize.load();
}

void TCommBuffers::SetInputSize(std::uint16_t Value)
{
    Value = ClampQueueSize(Value);
    if (Value == FInputSize)
        return;
    FInputSize = Value;
    FComm->BuffersChanged();
}

std::uint16_t TCommBuffers::OutputSize()
{
    std::uint32_t input = 0, output = 0;
    if (FComm->IsOpen()) {
        std::lock_guard<std::mutex> guard(FComm->FDeviceLock);
        if (FComm->FBackend->IsOpen())
            FComm->FBackend->GetQueueSizes(input, output);
    }
    return output ? static_cast<std::uint16_t>(std::min<std::uint32_t>(output, 0xFFFF))
                  : FOutputSize.load();
}

void TCommBuffers::SetOutputSize(std::uint16_t Value)
{
    Value = ClampQueueSize(Value);
    if (Value == FOutputSize)
        return;
    FOutputSize = Value;
    FComm->BuffersChanged();
}

void TCommEventChars::Assign(TCommEventChars &Source)
{
    SetXonChar(Source.XonChar());
    SetXoffChar(Source.XoffChar());
    SetEofChar(Source.EofChar());
    SetErrorChar(Source.ErrorChar());
    SetEventChar(Source.EventChar());
}

char TCommEventChars::Get(int Index)
{
    TSerialLineSettings block;
    if (!FComm->ReadControlBlock(block))
        return FChars[Index];
    const char chars[5] = {block.XonChar, block.XoffChar, block.EofChar, block.ErrorChar,
                           block.EventChar};
    return chars[Index];
}

void TCommEventChars::Set(int Index, char Value)
{
    if (FChars[Index] == Value)
        return;
    FChars[Index] = Value;
    FComm->LineSettingChanged();
}

char TCommEventChars::XonChar()
{
    return Get(0);
}
void TCommEventChars::SetXonChar(char Value)
{
    Set(0, Value);
}
char TCommEventChars::XoffChar()
{
    return Get(1);
}
void TCommEventChars::SetXoffChar(char Value)
{
    Set(1, Value);
}
char TCommEventChars::EofChar()
{
    return Get(2);
}
void TCommEventChars::SetEofChar(char Value)
{
    Set(2, Value);
}
char TCommEventChars::ErrorChar()
{
    return Get(3);
}
void TCommEventChars::SetErrorChar(char Value)
{
    Set(3, Value);
}
char TCommEventChars::EventChar()
{
    return Get(4);
}
void TCommEventChars::SetEventChar(char Value)
{
    Set(4, Value);
}

void TCommTimeoutsEx::Assign(TCommTimeoutsEx &Source)
{
    for (int i = 0; i < 5; ++i)
        Set(i, Source.Get(i));
}

std::uint32_t TCommTimeoutsEx::Get(int Index) const
{
    return Index >= 0 && Index < 5 ? FValues[Index].load() : 0;
}

void TCommTimeoutsEx::Set(int Index, std::uint32_t Value)
{
    if (Index < 0 || Index >= 5 || FValues[Index] == Value)
        return;
    FValues[Index] = Value;
    FComm->TimeoutsChanged();
}

// ---------------------------------------------------------------------------------------------
// Driver

TXCustomComm::TXCustomComm() : FBackend(std::make_unique<TPosixSerialBackend>())
{}

TXCustomComm::~TXCustomComm()
{
    FDestroying = true;
    if (FOpen) {
        try {
            Close();
        } catch (const EDeviceError &) {
            // Another thread closed it first: nothing is left to release.
        }
    }
    StopEventThread();
}

void TXCustomComm::SetBackend(std::unique_ptr<TSerialBackend> Backend)
{
    std::lock_guard<std::recursive_mutex> guard(FOpenLock);
    if (FOpen)
        RaiseDeviceError(xceAlreadyOpen);
    FBackend = std::move(Backend);
}

void TXCustomComm::CheckOpen() const
{
    if (!FOpen || !FBackend->IsOpen())
        RaiseDeviceError(xceNotOpen);
}

TCommLocks TXCustomComm::GetLocks()
{
    if (!FOpen)
        return {clWriteLocked, clReadLocked};
    TCommLocks locks;
    if (FWriteLocked)
        locks.Include(clWriteLocked);
    if (FReadLocked)
        locks.Include(clReadLocked);
    return locks;
}

void TXCustomComm::Open()
{
    std::lock_guard<std::recursive_mutex> guard(FOpenLock);
    if (FOpen)
        RaiseDeviceError(xceAlreadyOpen);
    FWriteLocked = false;
    FReadLocked = false;
    FInternalWait = 0;
    FUpdateDeferred = false;
    // A thread left behind by a close from its own handler must be gone first.
    StopEventThread();
    const QString name = DeviceName();
    {
        std::lock_guard<std::mutex> device(FDeviceLock);
        if (!FBackend->Open(SerialDevicePath(name)))
            RaiseDeviceError(xceOpenFailed, name);
        FOpen = true;
    }
    auto *thread = new TCommEventThread(this);
    FEventThread = thread;
    FEventThreadId = thread->Start();
    // A refusal leaves the port open; the caller decides what to do with it.
    if (!ApplyLineSettings())
        RaiseDeviceError(xceLineSettings);
    if (!ApplyBuffers())
        RaiseDeviceError(xceBuffers);
    if (!ApplyTimeouts())
        RaiseDeviceError(xceTimeouts);
}

void TXCustomComm::Close()
{
    std::unique_lock<std::recursive_mutex> guard(FOpenLock, std::defer_lock);
    // A handler on the event thread must not wait for a close on another thread, which in turn
    // waits for the event thread: that close does the work.
    if (FEventThreadId.load() == std::this_thread::get_id()) {
        if (!guard.try_lock())
            return;
    } else {
        guard.lock();
    }
    if (!FOpen)
        RaiseDeviceError(xceNotOpen);
    // The thread goes before the device, so that it never waits on a released descriptor.
    StopEventThread();
    {
        std::lock_guard<std::mutex> device(FDeviceLock);
        FOpen = false;
        FBackend->Close();
    }
    FInternalWait = 0;
}

void TXCustomComm::StopEventThread()
{
    TCommEventThread *thread = FEventThread.exchange(nullptr);
    if (!thread)
        return;
    FEventThreadId = std::thread::id();
    thread->Stop();
    thread->Finish();
}

void TXCustomComm::BeginUpdate()
{
    if (!FOpen)
        RaiseDeviceError(xceNotOpen);
    FUpdateDeferred = true;
}

bool TXCustomComm::EndUpdate()
{
    if (!FOpen)
        RaiseDeviceError(xceNotOpen);
    if (!FUpdateDeferred.exchange(false))
        return false;
    return ApplyLineSettings() && ApplyBuffers() && ApplyTimeouts();
}

TSerialLineSettings TXCustomComm::ControlBlock()
{
    TSerialLineSettings block;
    block.BaudRate = FBaudValue;
    block.ByteSize = static_cast<std::uint8_t>(FDataControl.FDataBits + 4);
    block.Parity = static_cast<TLineParity>(FDataControl.FParity);
    block.StopBits = static_cast<TLineStopBits>(FDataControl.FStopBits);
    block.XonLimit = block.XoffLimit = FBuffers.FInputSize / 4;
    block.XonChar = FEventChars.FChars[0];
    block.XoffChar = FEventChars.FChars[1];
    block.EofChar = FEventChars.FChars[2];
    block.ErrorChar = FEventChars.FChars[3];
    block.EventChar = FEventChars.FChars[4];
    block.ParityCheck = FOptions.Contains(coParityCheck);
    block.OutxCtsFlow = FRTSSettings.Contains(fsCTSOut);
    block.OutxDsrFlow = FDTRSettings.Contains(fsDSROut);
    if (FDTRSettings.Contains(fsDTREnabled) || FOptions.Contains(coLeaveDTROpen))
        block.DtrControl = TLineControl::Enable;
    else if (FDTRSettings.Contains(fsDTRHandshake))
        block.DtrControl = TLineControl::Handshake;
    else
        block.DtrControl = TLineControl::Disable;
    block.DsrSensitivity = FOptions.Contains(coDSRSensitivity);
    block.TXContinueOnXoff = FOptions.Contains(coTXContinueOnXOff);
    block.OutX = FXOnXOffSettings.Contains(fsOutX);
    block.InX = FXOnXOffSettings.Contains(fsInX);
    block.ErrorCharReplace = FOptions.Contains(coErrorChar);
    block.DiscardNull = FOptions.Contains(coDiscardNull);
    const bool rtsOn = FRTSSettings.Contains(fsRTSEnabled);
    const bool rtsHandshake = FRTSSettings.Contains(fsRTSHandshake);
    block.RtsControl = rtsOn && rtsHandshake ? TLineControl::Toggle
                       : rtsOn               ? TLineControl::Enable
                       : rtsHandshake        ? TLineControl::Handshake
                                             : TLineControl::Disable;
    block.AbortOnError = FOptions.Contains(coAbortOnError);
    return block;
}

bool TXCustomComm::ReadControlBlock(TSerialLineSettings &Block)
{
    if (!FOpen)
        return false;
    std::lock_guard<std::mutex> guard(FDeviceLock);
    return FBackend->IsOpen() && FBackend->GetLineSettings(Block);
}

bool TXCustomComm::ApplyLineSettings()
{
    const TSerialLineSettings block = ControlBlock();
    std::lock_guard<std::mutex> guard(FDeviceLock);
    return FBackend->IsOpen() && FBackend->SetLineSettings(block);
}

bool TXCustomComm::ApplyBuffers()
{
    std::lock_guard<std::mutex> guard(FDeviceLock);
    return FBackend->IsOpen() && FBackend->SetQueueSizes(FBuffers.FInputSize, FBuffers.FOutputSize);
}

bool TXCustomComm::ApplyTimeouts()
{
    // Transfers never wait inside the kernel (the descriptor is non-blocking and only what is
    // queued or fits is moved), so the device has no timeouts to take; they stay stored.
    return FOpen;
}

void TXCustomComm::LineSettingChanged()
{
    if (FOpen && !FUpdateDeferred && !ApplyLineSettings())
        RaiseDeviceError(xceLineSettings);
}

void TXCustomComm::BuffersChanged()
{
    if (FOpen && !FUpdateDeferred && !ApplyBuffers())
        RaiseDeviceError(xceBuffers);
}

void TXCustomComm::TimeoutsChanged()
{
    if (FOpen && !FUpdateDeferred && !ApplyTimeouts())
        RaiseDeviceError(xceTimeouts);
}

void TXCustomComm::RebuildLineControl()
{
    switch (FFlowControl) {
    case fcNone:
        FRTSSettings = {};
        FDTRSettings = {};
        FXOnXOffSettings = {};
        break;
    case fcRtsCts:
        FRTSSettings = {fsCTSOut, fsRTSHandshake};
        FDTRSettings = {fsDTREnabled};
        FXOnXOffSettings = {};
        break;
    case fcDtrDsr:
        FRTSSettings = {fsRTSEnabled};
        FDTRSettings = {fsDSROut, fsDTREnabled};
        FXOnXOffSettings = {};
        break;
    case fcSoftware:
        FRTSSettings = {};
        FDTRSettings = {fsDTREnabled};
        FXOnXOffSettings = {fsInX, fsOutX};
        break;
    case fcCustom:
        // Custom sets are the user's own and survive.
        break;
    }
    if (FOptions.Contains(coLeaveDTROpen)) {
        FDTRSettings.Include(fsDTREnabled);
        FDTRSettings.Exclude(fsDTRHandshake);
    }
}

void TXCustomComm::DecodeLineControl()
{
    TSerialLineSettings block;
    if (!ReadControlBlock(block))
        return;
    TRTSSettings rts;
    if (block.OutxCtsFlow)
        rts.Include(fsCTSOut);
    if (block.RtsControl == TLineControl::Enable || block.RtsControl == TLineControl::Toggle)
        rts.Include(fsRTSEnabled);
    if (block.RtsControl == TLineControl::Handshake || block.RtsControl == TLineControl::Toggle)
        rts.Include(fsRTSHandshake);
    TDTRSettings dtr;
    if (block.OutxDsrFlow)
        dtr.Include(fsDSROut);
    if (block.DtrControl == TLineControl::Enable)
        dtr.Include(fsDTREnabled);
    if (block.DtrControl == TLineControl::Handshake)
        dtr.Include(fsDTRHandshake);
    TXOnXOffSettings xonxoff;
    if (block.InX)
        xonxoff.Include(fsInX);
    if (block.OutX)
        xonxoff.Include(fsOutX);
    TCommOptions options;
    if (block.AbortOnError)
        options.Include(coAbortOnError);
    if (block.DiscardNull)
        options.Include(coDiscardNull);
    if (block.DsrSensitivity)
        options.Include(coDSRSensitivity);
    if (block.ErrorCharReplace)
        options.Include(coErrorChar);
    if (block.ParityCheck)
        options.Include(coParityCheck);
    if (block.TXContinueOnXoff)
        options.Include(coTXContinueOnXOff);
    if (FOptions.Contains(coLeaveDTROpen))
        options.Include(coLeaveDTROpen);
    FRTSSettings = rts;
    FDTRSettings = dtr;
    FXOnXOffSettings = xonxoff;
    FOptions = options;
}

TBaudRate TXCustomComm::BaudRate()
{
    BaudValue();
    return FBaudRate;
}

void TXCustomComm::SetBaudRate(TBaudRate Value)
{
    if (Value > brCustom || Value == FBaudRate)
        return;
    FBaudRate = Value;
    if (Value != brCustom)
        FBaudValue = BaudRateValue(Value);
    LineSettingChanged();
}

std::uint32_t TXCustomComm::BaudValue()
{
    TSerialLineSettings block;
    if (ReadControlBlock(block)) {
        FBaudValue = block.BaudRate;
        if (FBaudRate != brCustom) {
            TBaudRate rate = brCustom;
            for (int i = 0; i < brCustom; ++i)
                if (BaudRates[i] == block.BaudRate) {
                    rate = TBaudRate(i);
                    break;
                }
            FBaudRate = rate;
        }
    }
    return FBaudValue;
}

void TXCustomComm::SetBaudValue(std::uint32_t Value)
{
    if (FBaudRate != brCustom || Value == FBaudValue)
        return;
    FBaudValue = Value;
    LineSettingChanged();
}

QString TXCustomComm::DeviceName() const
{
    std::lock_guard<std::mutex> guard(FNameLock);
    return FDeviceName;
}

void TXCustomComm::SetDeviceName(const QString &Value)
{
    if (FOpen)
        return;
    std::lock_guard<std::mutex> guard(FNameLock);
    FDeviceName = Value;
}

TDTRSettings TXCustomComm::DTRSettings()
{
    DecodeLineControl();
    return FDTRSettings;
}

void TXCustomComm::SetDTRSettings(TDTRSettings Value)
{
    if (FFlowControl != fcCustom)
        return;
    if (FOptions.Contains(coLeaveDTROpen)) {
        Value.Include(fsDTREnabled);
        Value.Exclude(fsDTRHandshake);
    }
    const TDTRSettings current = DTRSettings();
    if (Value.Contains(fsDTREnabled) && Value.Contains(fsDTRHandshake)) {
        // Both at once cannot be: the one the line does not have yet is what was meant.
        if (current.Contains(fsDTRHandshake))
            Value.Exclude(fsDTRHandshake);
        else
            Value.Exclude(fsDTREnabled);
    }
    if (Value == current)
        return;
    FDTRSettings = Value;
    LineSettingChanged();
}

TRTSSettings TXCustomComm::RTSSettings()
{
    DecodeLineControl();
    return FRTSSettings;
}

void TXCustomComm::SetRTSSettings(TRTSSettings Value)
{
    if (FFlowControl != fcCustom || Value == RTSSettings())
        return;
    FRTSSettings = Value;
    LineSettingChanged();
}

TXOnXOffSettings TXCustomComm::XOnXOffSettings()
{
    DecodeLineControl();
    return FXOnXOffSettings;
}

void TXCustomComm::SetXOnXOffSettings(TXOnXOffSettings Value)
{
    if (FFlowControl != fcCustom || Value == XOnXOffSettings())
        return;
    FXOnXOffSettings = Value;
    LineSettingChanged();
}

void TXCustomComm::SetFlowControl(TFlowControl Value)
{
    if (Value == FFlowControl)
        return;
    FFlowControl = Value;
    RebuildLineControl();
    LineSettingChanged();
}

TCommOptions TXCustomComm::Options()
{
    DecodeLineControl();
    return FOptions;
}

void TXCustomComm::SetOptions(TCommOptions Value)
{
    if (FOpen) {
        // Whether DTR stays up after the close is fixed while the port is open.
        if (FOptions.Contains(coLeaveDTROpen))
            Value.Include(coLeaveDTROpen);
        else
            Value.Exclude(coLeaveDTROpen);
    }
    if (Value == Options())
        return;
    FOptions = Value;
    if (FOpen)
        LineSettingChanged();
    else
        RebuildLineControl();
}

std::uint32_t TXCustomComm::InQueueCount()
{
    std::lock_guard<std::mutex> guard(FDeviceLock);
    CheckOpen();
    std::uint32_t input = 0, output = 0;
    if (!FBackend->QueueCounts(input, output))
        RaiseDeviceWin32Error(xceReadFailed, errno);
    return input;
}

std::uint32_t TXCustomComm::OutQueueCount()
{
    std::lock_guard<std::mutex> guard(FDeviceLock);
    CheckOpen();
    std::uint32_t input = 0, output = 0;
    if (!FBackend->QueueCounts(input, output))
        RaiseDeviceWin32Error(xceWriteFailed, errno);
    return output;
}

bool TXCustomComm::PurgeInput()
{
    std::lock_guard<std::mutex> guard(FDeviceLock);
    CheckOpen();
    return FBackend->Purge(true, false);
}

bool TXCustomComm::PurgeOutput()
{
    std::lock_guard<std::mutex> guard(FDeviceLock);
    CheckOpen();
    return FBackend->Purge(false, true);
}

std::uint32_t TXCustomComm::Write(const void *Buffer, std::uint32_t Count, std::uint32_t Timeout)
{
    CheckOpen();
    if (GetLocks().Contains(clWriteLocked))
        RaiseDeviceError(xceWriteLocked);
    if (Count == 0)
        return 0;
    const auto *bytes = static_cast<const std::uint8_t *>(Buffer);
    const std::int64_t deadline = NowMicroseconds() + std::int64_t(Timeout) * 1000;
    std::uint32_t result = 0;
    while (result < Count) {
        const std::int64_t free = std::int64_t(FBuffers.OutputSize()) - OutQueueCount();
        if (free > 0) {
            std::ptrdiff_t written;
            int error;
            {
                std::lock_guard<std::mutex> guard(FDeviceLock);
                CheckOpen();
                written =
                    FBackend->Write(bytes + result, std::min<std::int64_t>(free, Count - result));
                error = errno;
            }
            if (written < 0)
                RaiseDeviceWin32Error(xceWriteFailed, error);
            DispatchCommEvent({deOutEmpty});
            if (written > 0) {
                result += static_cast<std::uint32_t>(written);
                FWriteLocked = true;
                try {
                    if (OnSend)
                        OnSend(this);
                } catch (...) {
                    FWriteLocked = false;
                    throw;
                }
                FWriteLocked = false;
                continue;
            }
        }
        const std::int64_t left = deadline - NowMicroseconds();
        if (left < 0)
            break;
        // Wait a moment for the line to drain instead of spinning on the queue count.
        const int slice = int(std::min<std::int64_t>(left + 1, 1000));
        if (free > 0) {
            std::lock_guard<std::mutex> guard(FDeviceLock);
            FBackend->WaitWritable(slice);
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(slice));
        }
    }
    return result;
}

std::uint32_t TXCustomComm::WriteBuffer(const void *Buffer, std::uint32_t Count)
{
    return Write(Buffer, Count, FBuffers.OutputTimeout());
}

bool TXCustomComm::WriteString(const QByteArray &S)
{
    return WriteBuffer(S.constData(), static_cast<std::uint32_t>(S.size())) ==
           static_cast<std::uint32_t>(S.size());
}

std::uint32_t TXCustomComm::Read(void *Buffer, std::uint32_t Count, std::uint32_t Timeout)
{
    CheckOpen();
    if (GetLocks().Contains(clReadLocked))
        RaiseDeviceError(xceReadLocked);
    auto *bytes = static_cast<std::uint8_t *>(Buffer);
    const std::int64_t deadline = NowMicroseconds() + std::int64_t(Timeout) * 1000;
    std::uint32_t result = 0;
    while (result < Count) {
        const std::uint32_t queued = InQueueCount();
        if (queued > 0) {
            std::ptrdiff_t got;
            int error;
            {
                std::lock_guard<std::mutex> guard(FDeviceLock);
                CheckOpen();
                got = FBackend->Read(bytes + result, std::min(queued, Count - result));
                error = errno;
            }
            if (got < 0)
                RaiseDeviceWin32Error(xceReadFailed, error);
            if (got > 0) {
                result += static_cast<std::uint32_t>(got);
                FReadLocked = true;
                try {
                    if (OnRead)
                        OnRead(this);
                } catch (...) {
                    FReadLocked = false;
                    throw;
                }
                FReadLocked = false;
                continue;
            }
        }
        const std::int64_t left = deadline - NowMicroseconds();
        if (left < 0)
            break;
        // Sleep until input comes rather than spinning; short slices keep a close waiting on
        // the device lock brief.
        std::lock_guard<std::mutex> guard(FDeviceLock);
        if (FBackend->IsOpen())
            FBackend->WaitReadable(int(std::min<std::int64_t>(left + 1, 10000)));
    }
    return result;
}

std::uint32_t TXCustomComm::ReadBuffer(void *Buffer, std::uint32_t Count)
{
    return Read(Buffer, Count, FBuffers.InputTimeout());
}

bool TXCustomComm::ReadString(QByteArray &S)
{
    S.resize(static_cast<qsizetype>(InQueueCount()));
    const std::uint32_t got = ReadBuffer(S.data(), static_cast<std::uint32_t>(S.size()));
    S.resize(got);
    return got > 0;
}

void TXCustomComm::SetBreak(bool State)
{
    std::lock_guard<std::mutex> guard(FDeviceLock);
    CheckOpen();
    FBackend->SetBreak(State);
}

// A line without modem outputs (a pseudo-terminal, some adapters) has nothing to drive; that
// is no failure of the port.
void TXCustomComm::SetDTR(bool State)
{
    std::lock_guard<std::mutex> guard(FDeviceLock);
    CheckOpen();
    FBackend->SetDTR(State);
}

void TXCustomComm::SetRTS(bool State)
{
    std::lock_guard<std::mutex> guard(FDeviceLock);
    CheckOpen();
    FBackend->SetRTS(State);
}

int TXCustomComm::WaitForStrings(const QList<QByteArray> &Strings, int HighIndex,
                                 std::uint32_t Timeout)
{
    CheckOpen();
    if (GetLocks().Contains(clReadLocked))
        RaiseDeviceError(xceReadLocked);
    HighIndex = std::min<int>(HighIndex, int(Strings.size()) - 1);
    if (HighIndex < 0)
        return -1;
    // The user's handlers stay silent while the driver itself waits for the reply.
    struct TSuppress {
        std::atomic<int> &Count;
        explicit TSuppress(std::atomic<int> &Count) : Count(Count) { ++Count; }
        ~TSuppress()
        {
            if (Count > 0)
                --Count;
        }
    } suppress(FInternalWait);
    QByteArray text;
    const std::int64_t start = NowMSecs();
    for (;;) {
        bool came = false;
        for (int i = 0; i < 10; ++i) {
            char c;
            if (Read(&c, 1, 0) == 0)
                break;
            came = true;
            text.append(c);
            for (int k = 0; k <= HighIndex; ++k)
                if (text.contains(Strings[k]))
                    return k;
            if (InQueueCount() == 0)
                break;
        }
        if (Timeout != 0 && NowMSecs() - start >= Timeout)
            return -1;
        if (QCoreApplication::closingDown() || !IsOpen())
            return -1;
        if (!came) {
            std::lock_guard<std::mutex> guard(FDeviceLock);
            if (FBackend->IsOpen())
                FBackend->WaitReadable(10000);
        }
    }
}

void TXCustomComm::SuppressEvents(bool On)
{
    if (!FOpen)
        return;
    if (On) {
        ++FInternalWait;
    } else {
        int count = FInternalWait;
        while (count > 0 && !FInternalWait.compare_exchange_weak(count, count - 1)) {
        }
    }
}

bool TXCustomComm::EventsSuppressed() const
{
    return !FOpen || FInternalWait > 0;
}

void TXCustomComm::DispatchCommEvent(TDeviceEvents Events)
{
    if (!FOpen || FDestroying)
        return;
    DoCommEvent(Events);
}

void TXCustomComm::DoCommEvent(TDeviceEvents Events)
{
    if (Events.Contains(deChar) || Events.Contains(deFlag))
        DoData(InQueueCount());
    if (FInternalWait == 0 && OnCommEvent) {
        const TDeviceEvents passed = Events * MonitorEvents();
        if (!passed.Empty())
            OnCommEvent(this, passed);
    }
}

void TXCustomComm::DoData(std::uint32_t Received)
{
    if (FInternalWait == 0 && OnData)
        OnData(this, Received);
}
