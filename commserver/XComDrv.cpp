/*
 * Drives a serial port through an exchangeable backend and puts a Hayes modem layer on top of it.
 * Open starts a thread that waits for line events and passes them, directly or through the main
 * thread, to DispatchCommEvent and from there to DoCommEvent and DoData, while transfers run on
 * the caller's thread and hold the device lock for one backend call at a time. Setters store a
 * value first and send it to the device when the port is open and no update is deferred. In the
 * modem layer SendCommand numbers a command and marks a result as awaited, DoData parses the
 * reply, and WaitForResult wakes when the result number equals the command number. Close stops the
 * event thread before it releases the device.
 */
#include "XComDrv.h"

#include "serial/PosixSerialBackend.h"
#include "serial/SerialDevices.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <thread>

// Indexed by TBaudRate, so the order here must follow the enumeration. BaudValue searches the same
// table the other way, from a rate to its index.
static const std::uint32_t BaudRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                          19200, 38400, 56000, 57600, 115200, 128000, 256000};

std::uint32_t BaudRateValue(TBaudRate Rate)
{
    // brCustom has no entry in the table; 0 says that the enumeration value alone gives no rate.
    return Rate < brCustom ? BaudRates[Rate] : 0;
}

static std::int64_t NowMSecs()
{
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set, so differences between two calls
    // are true durations. The value itself means nothing as a time of day.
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
    // Guards the three flags below. It is not held while the handler runs, so a handler that
    // closes the port can take it in Stop.
    std::mutex Lock;
    std::condition_variable Changed;
    // True while the handler runs on the main thread; a close from another thread waits until it
    // is false again.
    bool Running = false;
    bool Done = false;
    // Set by Stop. It wakes the event thread, and a queued call that has not begun yet returns
    // without touching the port.
    bool Cancelled = false;
};

// The port whose event thread this thread is, known to the thread before its first handler
// runs: a handler may close the port before the thread that opened it has learned the
// thread's id.
thread_local const TXCustomComm *EventThreadPort = nullptr;

// Waits for line events of one port and delivers them. Objects must come from new and free
// themselves: Finish deletes after the join, or Execute does when a handler on this very thread
// closed the port. Nobody may use the pointer after Finish.
class TCommEventThread {
public:
    explicit TCommEventThread(TXCustomComm *Comm) : FComm(Comm) {}

    // Separate from the constructor so that Open can store the object in FEventThread before the
    // first event can arrive.
    void Start()
    {
        FThread = std::thread([this] { Execute(); });
    }

    // Ends the wait for line events and a hand-over to the main thread still pending.
    void Stop()
    {
        // Set before the wait is broken off, because Execute looks at the flag as soon as the wait
        // returns; the other way round it could start another wait.
        FStop = true;
        FComm->FBackend->StopLineWait();
        std::shared_ptr<TSyncCall> call;
        {
            // Deliver tests FStop and publishes its call under this same lock. So either Deliver
            // sees the stop and queues nothing, or the call is found here and cancelled.
            std::lock_guard<std::mutex> guard(FSyncLock);
            call = FSync;
        }
        if (!call)
            return;
        std::unique_lock<std::mutex> held(call->Lock);
        // Releases the event thread from its wait in Deliver; without this a close on the main
        // thread would join a thread that waits for the main thread.
        call->Cancelled = true;
        call->Changed.notify_all();
        // A handler running on the main thread finishes before the port goes, unless it is the
        // handler that closes the port.
        const QCoreApplication *app = QCoreApplication::instance();
        // On the main thread no handler can be running beside this one; if one is running, it is
        // further down this very call stack, and waiting for it would never end.
        if (!app || QThread::currentThread() != app->thread())
            call->Changed.wait(held, [&] { return !call->Running; });
    }

    bool IsCurrent() const { return std::this_thread::get_id() == FThread.get_id(); }

    // Joins the thread; on the thread itself (a handler closed the port) the thread frees
    // itself when its loop has ended.
    void Finish()
    {
        // A thread cannot join itself. It is detached instead, and Execute deletes the object once
        // the handler has returned and the loop has ended.
        if (IsCurrent()) {
            FFreeOnExit = true;
            FThread.detach();
            return;
        }
        FThread.join();
        delete this;
    }

    // The mask of the last completed wait; 0 before the first one.
    std::uint32_t EventMask() const { return FEventMask; }

private:
    void Execute()
    {
        // Close compares this with its own port to learn that it was called from a handler on the
        // event thread.
        EventThreadPort = FComm;
        // Every event but output-empty, which the writer reports itself.
        const unsigned watch = 0x1FFB;
        while (!FStop) {
            unsigned events = 0;
            // A hang-up (unplugged adapter) ends the thread; the next transfer reports it.
            if (FComm->FBackend->WaitLineEvents(watch, events) != TLineWait::Events || FStop)
                break;
            // Stored before delivery, so a handler that asks for the mask sees the events it is
            // being called for.
            FEventMask = events;
            // A wait may end without any event; no handler is called for it.
            if (events)
                Deliver(TDeviceEvents::FromMask(events));
        }
        // Must stay the last statement: after the delete no member may be read.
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
        // Without Synchronize, or without an application object, the handlers run right here on
        // the event thread. Otherwise they run on the main thread and this thread waits for them.
        if (!FComm->Synchronize() || !app) {
            dispatch(FComm, Events);
            return;
        }
        // Shared by this thread, the queued call and Stop. A cancelled call can stay in the main
        // thread's queue after Deliver has returned, so none of them may own it alone.
        auto call = std::make_shared<TSyncCall>();
        {
            std::lock_guard<std::mutex> guard(FSyncLock);
            if (FStop)
                return;
            FSync = call;
        }
        // The queued call gets the port pointer by value rather than this object, which Finish may
        // delete while the call is still in the queue.
        TXCustomComm *comm = FComm;
        QMetaObject::invokeMethod(
            app,
            [comm, call, Events, dispatch] {
                {
                    std::lock_guard<std::mutex> guard(call->Lock);
                    // The port may be gone by now, so a cancelled call leaves before it uses the
                    // pointer.
                    if (call->Cancelled)
                        return;
                    // Set under the lock together with the test above: Stop either cancels the
                    // call before it starts or sees that it is running.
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
            // A cancel ends this wait even while the handler is still running; waiting for the
            // handler is then the business of Stop.
            call->Changed.wait(held, [&] { return call->Done || call->Cancelled; });
        }
        std::lock_guard<std::mutex> guard(FSyncLock);
        // Otherwise a later Stop would find this finished call and cancel it for nothing.
        FSync.reset();
    }

    TXCustomComm *const FComm;
    std::thread FThread;
    // Written by the thread that closes the port, read by the event thread.
    std::atomic<bool> FStop{false};
    std::atomic<std::uint32_t> FEventMask{0};
    // Needs no atomic: it is written in Finish on the event thread and read in Execute on the same
    // thread.
    bool FFreeOnExit = false;
    // Guards FSync and makes the stop test and the publishing of a call one step.
    std::mutex FSyncLock;
    std::shared_ptr<TSyncCall> FSync;
};

// ---------------------------------------------------------------------------------------------
// Settings objects

void TCommDataControl::Assign(TCommDataControl &Source)
{
    // The source's getters ask its device when it is open, so its actual line settings are copied.
    // Each setter may reconfigure the line on its own; BeginUpdate and EndUpdate around the call
    // make it one change.
    SetDataBits(Source.DataBits());
    SetParity(Source.Parity());
    SetStopBits(Source.StopBits());
}

// The enumeration starts at four bits, so a ByteSize of 8 gives value 4; ControlBlock adds the 4
// back. A size outside 4 to 8, a closed port or a failed read gives the stored value.
TDataBits TCommDataControl::DataBits()
{
    TSerialLineSettings block;
    if (FComm->ReadControlBlock(block) && block.ByteSize >= 4 && block.ByteSize <= 8)
        return TDataBits(block.ByteSize - 4);
    return FDataBits;
}

void TCommDataControl::SetDataBits(TDataBits Value)
{
    // Compared with the stored value, not with the device: setting the stored value again sends
    // nothing, even if the line has been changed by other means.
    if (Value == FDataBits)
        return;
    // Stored before it is applied, because ControlBlock builds the new settings from the fields.
    // The value stays stored when the device refuses it and LineSettingChanged raises.
    FDataBits = Value;
    FComm->LineSettingChanged();
}

// Converts by a plain cast, as ControlBlock does in the other direction, so TParity and
// TLineParity must keep equal numbers. The same holds for the stop bits.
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

// Sizes pass through the clamp of the setters, so a source whose device reports a larger queue
// gives at most 4096 here.
void TCommBuffers::Assign(TCommBuffers &Source)
{
    SetInputSize(Source.InputSize());
    SetOutputSize(Source.OutputSize());
    SetInputTimeout(Source.InputTimeout());
    SetOutputTimeout(Source.OutputTimeout());
}

static std::uint16_t ClampQueueSize(std::uint16_t Value)
{
    // A size of 100 becomes 128 and one of 8192 becomes 4096; values between the limits pass
    // unchanged.
    return std::clamp<std::uint16_t>(Value, 128, 4096);
}

// Gives the size the device reports, or the stored one when the port is closed or the device
// reports 0.
std::uint16_t TCommBuffers::InputSize()
{
    std::uint32_t input = 0, output = 0;
    if (FComm->IsOpen()) {
        std::lock_guard<std::mutex> guard(FComm->FDeviceLock);
        // Asked again under the lock, as another thread may have closed the port since the first
        // test.
        if (FComm->FBackend->IsOpen())
            FComm->FBackend->GetQueueSizes(input, output);
    }
    // Capped before the narrowing: 70000 gives 65535, where a bare cast would give 4464.
    return input ? static_cast<std::uint16_t>(std::min<std::uint32_t>(input, 0xFFFF))
                 : FInputSize.load();
}

void TCommBuffers::SetInputSize(std::uint16_t Value)
{
    // Clamped before the comparison, so setting 100 and then 50 (both 128) reaches the device once
    // at most.
    Value = ClampQueueSize(Value);
    if (Value == FInputSize)
        return;
    FInputSize = Value;
    FComm->BuffersChanged();
}

// Write asks this before each chunk and keeps the output queue below it, so a size reported by the
// device takes precedence over the stored one there too.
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

// The index order Xon, Xoff, Eof, Error, Event is shared by FChars, the array below and
// ControlBlock; a change must be made in all three. The index is not checked: the accessors pass 0
// to 4.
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
    // Copies by index through Get and Set, which both accept 0 to 4.
    for (int i = 0; i < 5; ++i)
        Set(i, Source.Get(i));
}

std::uint32_t TCommTimeoutsEx::Get(int Index) const
{
    // An index outside the five values reads as 0, and Set ignores it without an error.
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
    // The parts of derived classes are already gone here, so DispatchCommEvent must drop every
    // event that still comes in.
    FDestroying = true;
    if (FOpen) {
        try {
            Close();
        } catch (const EDeviceError &) {
            // Another thread closed it first: nothing is left to release.
        }
    }
    // Does nothing when Close has already taken the thread out of FEventThread.
    StopEventThread();
}

// Takes ownership and destroys the backend used so far, which is why it is refused while the port
// is open. Backend must not be null: Open calls it without a test.
void TXCustomComm::SetBackend(std::unique_ptr<TSerialBackend> Backend)
{
    std::lock_guard<std::recursive_mutex> guard(FOpenLock);
    if (FOpen)
        RaiseDeviceError(xceAlreadyOpen);
    FBackend = std::move(Backend);
}

// Transfers call this once at their start and again under the device lock, since a close on
// another thread may come in between.
void TXCustomComm::CheckOpen() const
{
    if (!FOpen || !FBackend->IsOpen())
        RaiseDeviceError(xceNotOpen);
}

TCommLocks TXCustomComm::GetLocks()
{
    // A closed port counts as locked both ways.
    if (!FOpen)
        return {clWriteLocked, clReadLocked};
    TCommLocks locks;
    // Set while OnSend runs, as FReadLocked is while OnRead runs; a handler that starts the same
    // kind of transfer again is refused instead of recursing.
    if (FWriteLocked)
        locks.Include(clWriteLocked);
    if (FReadLocked)
        locks.Include(clReadLocked);
    return locks;
}

// Opens the device, starts the event thread and then applies the stored settings. A failed open
// raises with the port still closed and no thread started.
void TXCustomComm::Open()
{
    std::lock_guard<std::recursive_mutex> guard(FOpenLock);
    if (FOpen)
        RaiseDeviceError(xceAlreadyOpen);
    // Leftovers of the previous session, such as an update never ended, must not affect this one.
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
        // Set under the device lock, so that nobody holding the lock sees an open backend with
        // FOpen still false.
        FOpen = true;
    }
    auto *thread = new TCommEventThread(this);
    // Stored before the thread starts, so that a stop can find it from the first event on.
    FEventThread = thread;
    thread->Start();
    // A refusal leaves the port open; the caller decides what to do with it.
    if (!ApplyLineSettings())
        RaiseDeviceError(xceLineSettings);
    // The order is line, buffers, time limits. The first refusal raises, and what comes after it
    // has not been applied.
    if (!ApplyBuffers())
        RaiseDeviceError(xceBuffers);
    if (!ApplyTimeouts())
        RaiseDeviceError(xceTimeouts);
}

void TXCustomComm::Close()
{
    // The mutex is recursive, so a thread that already holds it, such as a handler called during
    // an open on the same thread, does not block itself.
    std::unique_lock<std::recursive_mutex> guard(FOpenLock, std::defer_lock);
    // A handler on the event thread must not wait for a close on another thread, which in turn
    // waits for the event thread: that close does the work.
    if (EventThreadPort == this) {
        if (!guard.try_lock())
            return;
    } else {
        guard.lock();
    }
    // The second of two closing threads ends up here once the first is done and gets the error;
    // both destructors expect that and catch it.
    if (!FOpen)
        RaiseDeviceError(xceNotOpen);
    // The thread goes before the device, so that it never waits on a released descriptor.
    StopEventThread();
    {
        std::lock_guard<std::mutex> device(FDeviceLock);
        // Cleared under the device lock: a transfer that has passed CheckOpen under the same lock
        // finishes its backend call before the device goes.
        FOpen = false;
        FBackend->Close();
    }
    // Suppressions still held by a running wait are wiped here, so their release must not push the
    // count below 0.
    FInternalWait = 0;
}

void TXCustomComm::StopEventThread()
{
    // The exchange hands the pointer to one caller only, so two threads closing at once cannot
    // both join and delete the object.
    TCommEventThread *thread = FEventThread.exchange(nullptr);
    if (!thread)
        return;
    // Stop comes first; Finish would otherwise join a thread still waiting for a line event.
    thread->Stop();
    thread->Finish();
}

void TXCustomComm::BeginUpdate()
{
    if (!FOpen)
        RaiseDeviceError(xceNotOpen);
    // A flag, not a counter: after two calls the first EndUpdate already applies everything.
    FUpdateDeferred = true;
}

bool TXCustomComm::EndUpdate()
{
    if (!FOpen)
        RaiseDeviceError(xceNotOpen);
    // Without a pending BeginUpdate nothing is applied and the answer is false.
    if (!FUpdateDeferred.exchange(false))
        return false;
    // Stops at the first part the device refuses. Unlike the setters, this reports a refusal by
    // false and raises nothing for it.
    return ApplyLineSettings() && ApplyBuffers() && ApplyTimeouts();
}

// Builds the device settings from the stored fields alone. The getters would not do here: they
// read the device first and would bring back the old values in place of the ones to be applied.
TSerialLineSettings TXCustomComm::ControlBlock()
{
    TSerialLineSettings block;
    block.BaudRate = FBaudValue;
    // Undoes the shift of DataBits: stored value 4 gives 8 bits.
    block.ByteSize = static_cast<std::uint8_t>(FDataControl.FDataBits + 4);
    block.Parity = static_cast<TLineParity>(FDataControl.FParity);
    block.StopBits = static_cast<TLineStopBits>(FDataControl.FStopBits);
    // Both limits are a quarter of the stored input size, for example 1024 for 4096 and 32 for
    // 128.
    block.XonLimit = block.XoffLimit = FBuffers.FInputSize / 4;
    block.XonChar = FEventChars.FChars[0];
    block.XoffChar = FEventChars.FChars[1];
    block.EofChar = FEventChars.FChars[2];
    block.ErrorChar = FEventChars.FChars[3];
    block.EventChar = FEventChars.FChars[4];
    block.ParityCheck = FOptions.Contains(coParityCheck);
    block.OutxCtsFlow = FRTSSettings.Contains(fsCTSOut);
    block.OutxDsrFlow = FDTRSettings.Contains(fsDSROut);
    // Enabled wins over handshake, and coLeaveDTROpen forces DTR on whatever the DTR set holds.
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
    // RTS enabled and handshake together mean Toggle; DecodeLineControl turns Toggle back into
    // both flags.
    block.RtsControl = rtsOn && rtsHandshake ? TLineControl::Toggle
                       : rtsOn               ? TLineControl::Enable
                       : rtsHandshake        ? TLineControl::Handshake
                                             : TLineControl::Disable;
    block.AbortOnError = FOptions.Contains(coAbortOnError);
    return block;
}

// False means that the caller has to fall back on its stored value: the port is closed or the
// device gave no settings. The FOpen test merely saves taking the lock; the test under the lock
// decides.
bool TXCustomComm::ReadControlBlock(TSerialLineSettings &Block)
{
    if (!FOpen)
        return false;
    std::lock_guard<std::mutex> guard(FDeviceLock);
    return FBackend->IsOpen() && FBackend->GetLineSettings(Block);
}

bool TXCustomComm::ApplyLineSettings()
{
    // Taken before the lock, as it needs no more than stored fields.
    const TSerialLineSettings block = ControlBlock();
    std::lock_guard<std::mutex> guard(FDeviceLock);
    return FBackend->IsOpen() && FBackend->SetLineSettings(block);
}

bool TXCustomComm::ApplyBuffers()
{
    std::lock_guard<std::mutex> guard(FDeviceLock);
    // Hands over the stored sizes, which the setters have clamped; asking the getters here would
    // take the device lock a second time and hang.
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
    // On a closed port the new value just stays stored until Open applies it; during an update
    // EndUpdate does so.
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

// Turns the flow control choice into the three signal sets. It changes the stored sets alone; the
// caller has to apply them.
void TXCustomComm::RebuildLineControl()
{
    switch (FFlowControl) {
    case fcNone:
        FRTSSettings = {};
        FDTRSettings = {};
        FXOnXOffSettings = {};
        break;
    case fcRtsCts:
        // The line sends while CTS is on and RTS follows the input buffer; DTR stays on
        // throughout.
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
    // Comes after the presets because it overrides them: with fcNone, which clears the DTR set,
    // DTR still ends up enabled.
    if (FOptions.Contains(coLeaveDTROpen)) {
        FDTRSettings.Include(fsDTREnabled);
        FDTRSettings.Exclude(fsDTRHandshake);
    }
}

// Replaces the stored sets and options by what the device reports. On a closed port or after a
// failed read they stay as they are, so the getters that call this work in both cases.
void TXCustomComm::DecodeLineControl()
{
    TSerialLineSettings block;
    if (!ReadControlBlock(block))
        return;
    TRTSSettings rts;
    if (block.OutxCtsFlow)
        rts.Include(fsCTSOut);
    // Toggle counts for this flag and for the next: a line in Toggle reads back as RTS enabled
    // plus RTS handshake.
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
    // The device settings have no field for this option; unless it is carried over, the first read
    // of the options would lose it.
    if (FOptions.Contains(coLeaveDTROpen))
        options.Include(coLeaveDTROpen);
    FRTSSettings = rts;
    FDTRSettings = dtr;
    FXOnXOffSettings = xonxoff;
    FOptions = options;
}

TBaudRate TXCustomComm::BaudRate()
{
    // Called for its side effect: it brings FBaudRate into line with the device.
    BaudValue();
    return FBaudRate;
}

void TXCustomComm::SetBaudRate(TBaudRate Value)
{
    // Values above brCustom are ignored without an error.
    if (Value > brCustom || Value == FBaudRate)
        return;
    FBaudRate = Value;
    // brCustom leaves the number alone: going from 9600 to brCustom keeps 9600 until SetBaudValue
    // changes it.
    if (Value != brCustom)
        FBaudValue = BaudRateValue(Value);
    LineSettingChanged();
}

std::uint32_t TXCustomComm::BaudValue()
{
    TSerialLineSettings block;
    if (ReadControlBlock(block)) {
        FBaudValue = block.BaudRate;
        // A custom choice stays custom even when the device runs at a rate from the table;
        // otherwise SetBaudValue would suddenly be ignored.
        if (FBaudRate != brCustom) {
            // Stays in force when the table has no such rate: a device found at 250000 turns the
            // choice into brCustom.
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
    // A free number is accepted with brCustom only; with any other choice the call does nothing.
    if (FBaudRate != brCustom || Value == FBaudValue)
        return;
    FBaudValue = Value;
    LineSettingChanged();
}

QString TXCustomComm::DeviceName() const
{
    // The lock covers the copying of the string, which another thread may be replacing.
    std::lock_guard<std::mutex> guard(FNameLock);
    return FDeviceName;
}

void TXCustomComm::SetDeviceName(const QString &Value)
{
    // The name cannot change under an open device; the call is ignored, not refused with an error.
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
    // With a preset flow control the sets belong to RebuildLineControl, so the call has no effect.
    // The RTS and XON/XOFF setters keep the same rule.
    if (FFlowControl != fcCustom)
        return;
    if (FOptions.Contains(coLeaveDTROpen)) {
        Value.Include(fsDTREnabled);
        Value.Exclude(fsDTRHandshake);
    }
    // Reads the device and thereby refreshes the stored set, so the comparison below is made with
    // the real line.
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
    // The comparison goes through the getter, so it is the device's present state that decides
    // whether there is anything to send.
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
    // Must precede LineSettingChanged, which builds the device settings from the sets made here.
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
    // Options replaces FOptions by the device's view, so the new value may be stored only after
    // this comparison.
    if (Value == Options())
        return;
    // On a closed port coLeaveDTROpen may have changed, so the DTR set is rebuilt. On an open port
    // that flag is fixed and applying the options is enough.
    FOptions = Value;
    if (FOpen)
        LineSettingChanged();
    else
        RebuildLineControl();
}

std::uint32_t TXCustomComm::InQueueCount()
{
    // Not recursive: this must not be called by code that already holds the device lock.
    std::lock_guard<std::mutex> guard(FDeviceLock);
    CheckOpen();
    std::uint32_t input = 0, output = 0;
    // errno is read directly after the failed call, before anything else can overwrite it.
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
    // Drops what has been received but not read; the output queue stays.
    return FBackend->Purge(true, false);
}

bool TXCustomComm::PurgeOutput()
{
    std::lock_guard<std::mutex> guard(FDeviceLock);
    CheckOpen();
    return FBackend->Purge(false, true);
}

// Writes in chunks that fit the output queue and returns how many bytes went out, which is less
// than Count when time ran out. The calling thread also runs OnSend and the output-empty event.
std::uint32_t TXCustomComm::Write(const void *Buffer, std::uint32_t Count, std::uint32_t Timeout)
{
    CheckOpen();
    if (GetLocks().Contains(clWriteLocked))
        RaiseDeviceError(xceWriteLocked);
    if (Count == 0)
        return 0;
    const auto *bytes = static_cast<const std::uint8_t *>(Buffer);
    // Widened before the multiplication: a large limit in milliseconds times 1000 does not fit 32
    // bits.
    const std::int64_t deadline = NowMicroseconds() + std::int64_t(Timeout) * 1000;
    std::uint32_t result = 0;
    while (result < Count) {
        // With a size of 4096 and 4000 bytes queued, at most 96 are offered now. Signed, because
        // the queue may hold more than the size. OutQueueCount also raises if the port has been
        // closed meanwhile.
        const std::int64_t free = std::int64_t(FBuffers.OutputSize()) - OutQueueCount();
        if (free > 0) {
            std::ptrdiff_t written;
            int error;
            {
                std::lock_guard<std::mutex> guard(FDeviceLock);
                CheckOpen();
                written =
                    FBackend->Write(bytes + result, std::min<std::int64_t>(free, Count - result));
                // Saved before the lock is released, since later calls on this thread may change
                // errno.
                error = errno;
            }
            if (written < 0)
                RaiseDeviceWin32Error(xceWriteFailed, error);
            // Sent with the device lock released: a handler may call port methods that take it.
            DispatchCommEvent({deOutEmpty});
            if (written > 0) {
                result += static_cast<std::uint32_t>(written);
                // A handler that tries to write gets xceWriteLocked instead of nesting another
                // transfer into this one.
                FWriteLocked = true;
                try {
                    if (OnSend)
                        OnSend(this);
                } catch (...) {
                    // Without this an exception from the handler would leave the port locked for
                    // writing until the next Open.
                    FWriteLocked = false;
                    throw;
                }
                FWriteLocked = false;
                // Progress skips the time check, so the limit counts only while nothing moves;
                // even with a limit of 0 the transfer goes on as long as the device takes bytes.
                continue;
            }
        }
        const std::int64_t left = deadline - NowMicroseconds();
        if (left < 0)
            break;
        // Wait a moment for the line to drain instead of spinning on the queue count.
        const int slice = int(std::min<std::int64_t>(left + 1, 1000));
        // Room in the queue but nothing taken: wait for the device. With the queue at its limit
        // the device may still call itself writable, so a sleep is used to avoid spinning.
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
    // True only when all bytes went out within the output time limit; after false some of them may
    // have been sent.
    return WriteBuffer(S.constData(), static_cast<std::uint32_t>(S.size())) ==
           static_cast<std::uint32_t>(S.size());
}

// Collects up to Count bytes and returns how many came before the limit. As in Write, the limit is
// looked at only when a round brings nothing, so bytes already queued are delivered even with a
// limit of 0.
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
                // Asks for no more than is queued, and never for more than the room left in the
                // buffer.
                got = FBackend->Read(bytes + result, std::min(queued, Count - result));
                error = errno;
            }
            if (got < 0)
                RaiseDeviceWin32Error(xceReadFailed, error);
            if (got > 0) {
                result += static_cast<std::uint32_t>(got);
                // Refuses a nested read from OnRead, as FWriteLocked does for OnSend.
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
        // A close found here raises nothing yet; InQueueCount reports it in the next round.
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
    // The length is fixed now: bytes that arrive during the read stay queued. With an empty queue
    // the result is an empty string and false, without waiting.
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

// Returns the index of the first of the strings up to HighIndex to appear in the input, or -1 on
// timeout, shutdown or a closed port. A Timeout of 0 sets no limit.
int TXCustomComm::WaitForStrings(const QList<QByteArray> &Strings, int HighIndex,
                                 std::uint32_t Timeout)
{
    CheckOpen();
    if (GetLocks().Contains(clReadLocked))
        RaiseDeviceError(xceReadLocked);
    // HighIndex is the last index to look for, not a count; one beyond the list is cut to its end,
    // and an empty list gives -1.
    HighIndex = std::min<int>(HighIndex, int(Strings.size()) - 1);
    if (HighIndex < 0)
        return -1;
    // The user's handlers stay silent while the driver itself waits for the reply.
    struct TSuppress {
        std::atomic<int> &Count;
        explicit TSuppress(std::atomic<int> &Count) : Count(Count) { ++Count; }
        ~TSuppress()
        {
            // Close resets the count to 0 while this wait may still be running, so the release
            // must not go below that.
            if (Count > 0)
                --Count;
        }
    } suppress(FInternalWait);
    QByteArray text;
    const std::int64_t start = NowMSecs();
    for (;;) {
        bool came = false;
        // At most ten characters pass between two looks at the clock and the port, so a steady
        // stream of other input cannot keep the wait going past its limit.
        for (int i = 0; i < 10; ++i) {
            char c;
            // One character at a time, so that whatever follows the matching string stays in the
            // queue for the next reader.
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
        // Sleeps when the round brought nothing; the device lock is then held for ten milliseconds
        // at most.
        if (!came) {
            std::lock_guard<std::mutex> guard(FDeviceLock);
            if (FBackend->IsOpen())
                FBackend->WaitReadable(10000);
        }
    }
}

// Counted, so nested users each switch off and on once. Calls on a closed port do nothing.
void TXCustomComm::SuppressEvents(bool On)
{
    if (!FOpen)
        return;
    if (On) {
        ++FInternalWait;
    } else {
        int count = FInternalWait;
        // Lowers the count in one atomic step and stops at 0, since a close and reopen in between
        // may have reset it.
        while (count > 0 && !FInternalWait.compare_exchange_weak(count, count - 1)) {
        }
    }
}

bool TXCustomComm::EventsSuppressed() const
{
    // A closed port counts as suppressed, so no handler is called for it.
    return !FOpen || FInternalWait > 0;
}

void TXCustomComm::DispatchCommEvent(TDeviceEvents Events)
{
    // Every event passes here, from the event thread as well as from Write; after a close or
    // during destruction it is dropped.
    if (!FOpen || FDestroying)
        return;
    DoCommEvent(Events);
}

void TXCustomComm::DoCommEvent(TDeviceEvents Events)
{
    // Comes before the suppression test on purpose: the modem layer reads its replies in DoData
    // even while the user's handlers are silent.
    if (Events.Contains(deChar) || Events.Contains(deFlag))
        DoData(InQueueCount());
    if (FInternalWait == 0 && OnCommEvent) {
        // Handlers see only the events chosen in MonitorEvents; when none of them is left, the
        // handler is not called.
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

// Raises nothing: a closed port and a line without modem status both give false, and Lines must
// not be used then.
bool TXCustomComm::ReadModemStatus(unsigned &Lines)
{
    std::lock_guard<std::mutex> guard(FDeviceLock);
    return FOpen && FBackend->IsOpen() && FBackend->GetModemStatus(Lines);
}

// ---------------------------------------------------------------------------------------------
// Hayes modem layer

static QString ModemText(const char *Text)
{
    return QCoreApplication::translate("XComDrv", Text);
}

// A modem answers an S-register write at once and an aborted dial within a second or two; a
// modem that stays silent must not hold up a close or the shutdown.
static constexpr std::uint32_t RegisterReplyWait = 2000;
static constexpr std::uint32_t AbortReplyWait = 3000;
// The modem sends its result line right after raising the carrier.
static constexpr std::int64_t ConnectLineWait = 1000;

// The layer's own reads on this thread: the command-read lock keeps callers off the modem's
// replies, never the layer itself, whichever thread last switched the lock.
static thread_local int OwnReads = 0;

// Held by DoData while it collects a reply. A count rather than a flag, so that nested holders on
// one thread do not end each other's permission.
class TOwnRead {
public:
    TOwnRead() { ++OwnReads; }
    ~TOwnRead() { --OwnReads; }
    TOwnRead(const TOwnRead &) = delete;
    TOwnRead &operator=(const TOwnRead &) = delete;
};

// Keeps the user's handlers silent while the layer talks to the modem itself.
class TEventsSuppressed {
public:
    explicit TEventsSuppressed(TXCustomComm &Comm) : FComm(Comm) { FComm.SuppressEvents(true); }
    ~TEventsSuppressed() { FComm.SuppressEvents(false); }
    TEventsSuppressed(const TEventsSuppressed &) = delete;
    TEventsSuppressed &operator=(const TEventsSuppressed &) = delete;

private:
    TXCustomComm &FComm;
};

// ---------------------------------------------------------------------------------------------
// Settings

void TModemSettings::Assign(const TModemSettings &Source)
{
    if (&Source == this)
        return;
    SetDialType(Source.DialType());
    SetDialNumber(Source.DialNumber());
    SetConnectType(Source.ConnectType());
    SetInitString(Source.InitString());
    SetResetString(Source.ResetString());
    SetSpeed(Source.Speed());
    SetWaitRings(Source.WaitRings());
}

QString TModemSettings::DialNumber() const
{
    std::lock_guard<std::mutex> guard(FLock);
    // The copy is made under the lock, so the caller keeps a whole string even if it is replaced
    // at that moment.
    return FDialNumber;
}

void TModemSettings::SetDialNumber(const QString &Value)
{
    std::lock_guard<std::mutex> guard(FLock);
    FDialNumber = Value;
}

QString TModemSettings::InitString() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FInitString;
}

void TModemSettings::SetInitString(const QString &Value)
{
    std::lock_guard<std::mutex> guard(FLock);
    FInitString = Value;
}

QString TModemSettings::ResetString() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FResetString;
}

void TModemSettings::SetResetString(const QString &Value)
{
    std::lock_guard<std::mutex> guard(FLock);
    FResetString = Value;
}

// Takes only the speeds in the list; with any other value, such as 9601, the stored speed stays
// and no error is raised.
void TModemSettings::SetSpeed(std::int32_t Value)
{
    static const std::int32_t Speeds[] = {0,     2400,  4800,  7200,  9600,  12000,
                                          14400, 16800, 19200, 21600, 24000, 26400,
                                          28800, 31200, 33600, 56000, 57600};
    for (std::int32_t speed : Speeds)
        if (speed == Value) {
            FSpeed = Value;
            return;
        }
}

// ---------------------------------------------------------------------------------------------
// Command-line routines

static bool IsDigit(QChar C)
{
    // Plain ASCII digits; the digit test of QChar would accept those of other scripts as well.
    return C >= QLatin1Char('0') && C <= QLatin1Char('9');
}

// The positions of S that its normalised form keeps, in order.
static QList<int> NormalizedPositions(const QString &S)
{
    // Positions are returned rather than text, so that SendCommand can change the original line at
    // the place found in the normalised one.
    QList<int> kept;
    const int n = int(S.size());
    int i = 0;
    while (i < n) {
        const QChar c = S[i];
        if (c == QLatin1Char(' ')) {
            ++i;
        } else if (c == QLatin1Char('#') || c == QLatin1Char('-')) {
            // An extended command is skipped up to and including its first digit, "=" or "?":
            // "AT#CID1E0" keeps "ATE0". The D in it is therefore not taken for a dial.
            ++i;
            while (i < n) {
                const QChar e = S[i++];
                if (IsDigit(e) || e == QLatin1Char('=') || e == QLatin1Char('?'))
                    break;
            }
        } else if (c == QLatin1Char('+')) {
            // Here a digit does not end the skipping, as these names may contain digits.
            // "AT+FCLASS=0" keeps "AT0"; without "=" or "?" the rest of the line is dropped.
            ++i;
            while (i < n) {
                const QChar e = S[i++];
                if (e == QLatin1Char('=') || e == QLatin1Char('?'))
                    break;
            }
        } else {
            // The D itself is kept before the loop ends: "ATDT123" becomes "ATD".
            kept.append(i);
            // The dial string may hold any letter; it is no command.
            if (c == QLatin1Char('D') || c == QLatin1Char('d'))
                break;
            ++i;
        }
    }
    return kept;
}

static QString Normalized(const QString &S, const QList<int> &Kept)
{
    QString result;
    result.reserve(Kept.size());
    for (int i : Kept)
        result.append(S[i]);
    return result;
}

void NormalizeATCommand(QString &S)
{
    S = Normalized(S, NormalizedPositions(S));
}

// Index of Cmd in the normalised line Line, -1 when it is not there.
static int FindInNormalized(const QString &Line, const QString &Cmd)
{
    // The comparison is case-sensitive: a line that does not begin with a capital "AT" contains no
    // command here.
    if (Line.size() < 2 || !Line.startsWith(QLatin1String("AT")) || Cmd.isEmpty())
        return -1;
    QString cmd = Cmd;
    // For answer and dial the letter alone counts. For other commands a trailing 0 is the default
    // and is cut: "H0" is looked for as "H".
    if (cmd[0] == QLatin1Char('A') || cmd[0] == QLatin1Char('D'))
        cmd.truncate(1);
    else if (cmd.endsWith(QLatin1Char('0')))
        cmd.chop(1);
    if (cmd.isEmpty())
        return -1;
    // Starts behind "AT"; otherwise the A of the prefix would pass for an answer command. It also
    // guarantees a character before each match.
    for (int from = 2;;) {
        const int at = int(Line.indexOf(cmd, from));
        if (at < 0)
            return -1;
        // A command after "&" or another prefix is a different command.
        const QChar before = Line[at - 1];
        // In "AT&D" the character before D is "&", so this is no dial; the search goes on behind
        // it and ends with -1.
        if (before == QLatin1Char(' ') || IsDigit(before) || before == QLatin1Char('=') ||
            before == QLatin1Char('?') ||
            (before >= QLatin1Char('A') && before <= QLatin1Char('Z')))
            return at;
        from = at + 1;
    }
}

int FindATCommand(const QString &CmdLine, const QString &Cmd)
{
    QString line = CmdLine;
    NormalizeATCommand(line);
    // Shifted to count from 1, so 0 means not found; callers test for a value above 0.
    return FindInNormalized(line, Cmd) + 1;
}

// Finds an S-register assignment anywhere in the line. ModemCommand refuses such lines, which
// leaves SetRegister as the way to change a register and keeps the layer's view of the registers
// right.
bool IsSRegisterWrite(const QString &S)
{
    QString text = S;
    NormalizeATCommand(text);
    text = text.toUpper();
    for (;;) {
        const int s = int(text.indexOf(QLatin1Char('S')));
        if (s < 0)
            return false;
        // "AT" is put before each S in turn, so the positions below are the same wherever the S
        // stood. "ATE0S0=1" is first tried as "ATS0=1".
        const QString candidate = QLatin1String("AT") + text.mid(s);
        const int eq = int(candidate.indexOf(QLatin1Char('=')));
        // With "ATS0=1" the "=" is at 4 and the register is "0". The upper bound of 6 allows three
        // digits; at 3 there is no number before the "=", which counts as a write too.
        if (candidate.size() >= 5 && eq >= 3 && eq <= 6) {
            if (eq == 3)
                return true;
            const QString reg = candidate.mid(3, eq - 3);
            if (std::all_of(reg.begin(), reg.end(), IsDigit) && candidate.size() > eq + 1)
                return true;
        }
        // This S began no assignment, as in the query "S0?"; look behind it for the next one.
        text = text.mid(s + 1);
    }
}

// 2 for an answer command, 1 for a dial, 0 for anything else. Letters A in the dial string do not
// count, because normalising cuts the line after D.
int ConnectCommandKind(const QString &Cmd)
{
    if (FindATCommand(Cmd, QStringLiteral("A")) > 0)
        return 2;
    // A dial that ends in ";" leaves the modem in command mode, so no connection is to be expected
    // from it.
    if (FindATCommand(Cmd, QStringLiteral("D")) > 0 && !Cmd.endsWith(QLatin1Char(';')))
        return 1;
    return 0;
}

// The position in this list is the result code that ParseResultCode returns, so the order must
// match the hr constants.
static const char *const ResultWords[] = {"OK",    "CONNECT",     "RING", "NO CARRIER",
                                          "ERROR", "NO DIALTONE", "BUSY", "NO ANSWER"};

// Accepts result words as well as numbers. Returns the position in ResultWords, hrUnknownNumber
// for a number without a word, or -1 when the text is no result.
int ParseResultCode(const QString &Text)
{
    QString text = Text;
    if (!text.isEmpty() && IsDigit(text[0])) {
        const QString head = text.left(3);
        if (std::all_of(head.begin(), head.end(), IsDigit)) {
            const int number = head.toInt();
            // Number 5 has no entry in the list, so from 6 on the position is one lower: "7"
            // becomes word 6, "BUSY", and the code returned is 6.
            if (number <= 4)
                text = QLatin1String(ResultWords[number]);
            else if (number >= 6 && number <= 8)
                text = QLatin1String(ResultWords[number - 1]);
            else
                return hrUnknownNumber;
        }
    }
    for (int i = 0; i < int(std::size(ResultWords)); ++i)
        if (text.startsWith(QLatin1String(ResultWords[i])))
            return i;
    return -1;
}

// Milliseconds that Chars characters take at ten bits each, rounded, plus one. Two characters at
// 9600 baud take 2.08, which gives 3.
int CharTime(std::uint32_t Baud, int Chars)
{
    // An unknown rate gives the shortest wait instead of a division by zero.
    if (Baud == 0)
        return 1;
    return int(std::lround(double(Chars) / double(Baud) * 10000.0)) + 1;
}

bool IsValidDialNumber(const QString &Number, QString *Reason)
{
    // Neither a line end nor ";" is in the set: one would end the dial command early, the other
    // would keep the modem in command mode.
    static const QString Allowed = QStringLiteral("0123456789ABCDabcd*#,Ww@!PpTt -().");
    QString reason;
    if (Number.trimmed().isEmpty())
        reason = ModemText(QT_TRANSLATE_NOOP("XComDrv", "Nie podano numeru telefonu"));
    else if (Number.size() > MaxDialNumberLength)
        reason = ModemText(QT_TRANSLATE_NOOP("XComDrv",
                                             "Numer telefonu jest za długi (najwyżej %1 znaków)"))
                     .arg(MaxDialNumberLength);
    else
        for (QChar c : Number)
            if (!Allowed.contains(c)) {
                reason = ModemText(QT_TRANSLATE_NOOP(
                                       "XComDrv", "Niedozwolony znak w numerze telefonu (kod %1)"))
                             .arg(c.unicode());
                break;
            }
    // Reason may be null. When the number is valid it is set to an empty string, so an older text
    // does not survive.
    if (Reason)
        *Reason = reason;
    return reason.isEmpty();
}

// An empty string is valid. The first character outside printable ASCII is reported by its code,
// for example 13 for a carriage return.
bool IsValidInitString(const QString &Init, QString *Reason)
{
    QString reason;
    if (Init.size() > MaxInitStringLength)
        reason = ModemText(QT_TRANSLATE_NOOP("XComDrv",
                                             "Sekwencja inicjalizująca jest za długa (najwyżej %1 "
                                             "znaków)"))
                     .arg(MaxInitStringLength);
    else
        for (QChar c : Init)
            // A line end or an escape character would start a command line of its own.
            if (c.unicode() < 0x20 || c.unicode() > 0x7E) {
                reason = ModemText(QT_TRANSLATE_NOOP(
                                       "XComDrv",
                                       "Niedozwolony znak w sekwencji inicjalizującej (kod %1)"))
                             .arg(c.unicode());
                break;
            }
    if (Reason)
        *Reason = reason;
    return reason.isEmpty();
}

// ---------------------------------------------------------------------------------------------
// Modem object

TCustomModem::TCustomModem() = default;

TCustomModem::~TCustomModem()
{
    // The event thread runs this class's handlers: it must end before the members go.
    if (IsOpen()) {
        try {
            // The base Close is called, so nothing is sent to the modem and no hang-up is
            // attempted on the way out.
            TXCustomComm::Close();
        } catch (const EDeviceError &) {
            // Closed by another thread meanwhile.
        }
    }
}

void TCustomModem::Open()
{
    // On a port already open the state is left alone and the base Open raises.
    if (!IsOpen()) {
        // Cleared before the event thread starts, so that a carrier already up when the port
        // opens is not forgotten.
        std::lock_guard<std::mutex> guard(FStateLock);
        FState = {};
        FPending.clear();
        FCarrierResult = false;
        FInternalCommand = false;
        FCommandReadLock = false;
    }
    TXCustomComm::Open();
}

// Hangs up first, while commands can still be sent, and closes the port afterwards, also when
// hanging up fails.
void TCustomModem::Close()
{
    if (!IsOpen())
        RaiseDeviceError(xceNotOpen);
    try {
        if (Connected())
            Disconnect();
        // Still stored when the hang-up was not confirmed or the carrier fell unnoticed;
        // OnDisconnect then comes now, before the port goes.
        if (StoredFlag(msConnected))
            DoDisconnect();
    } catch (...) {
        // The port closes all the same; the caller hears of the failure.
        if (IsOpen())
            TXCustomComm::Close();
        throw;
    }
    // A handler called during the hang-up may have closed the port already; a second close would
    // raise.
    if (IsOpen())
        TXCustomComm::Close();
}

TCommLocks TCustomModem::GetLocks()
{
    TCommLocks locks = TXCustomComm::GetLocks();
    // Adds the read lock in command mode, where the input belongs to the modem's replies. The
    // stored flag is tested first because HasFlag asks the device for its lines.
    if (OwnReads == 0 && FCommandReadLock && StoredFlag(msCommandMode) && HasFlag(msCommandMode))
        locks.Include(clReadLocked);
    return locks;
}

TModemLines TCustomModem::ModemLines()
{
    if (!IsOpen())
        RaiseDeviceError(xceNotOpen);
    unsigned lines = 0;
    TModemLines result;
    // A line without modem status gives an empty set, while a closed port raises.
    if (!ReadModemStatus(lines))
        return result;
    if (lines & SerialLineCTS)
        result.Include(mlCTS);
    if (lines & SerialLineDSR)
        result.Include(mlDSR);
    if (lines & SerialLineRing)
        result.Include(mlRing);
    if (lines & SerialLineCarrier)
        result.Include(mlRLSD);
    return result;
}

// Without DSR the answer is empty whatever is stored, so HasFlag is false for every flag while the
// modem is off. StoredFlag looks past that and is used where the stored fact itself matters.
TModemState TCustomModem::ModemState()
{
    unsigned lines = 0;
    if (!IsOpen() || !ReadModemStatus(lines) || !(lines & SerialLineDSR))
        return {};
    std::lock_guard<std::mutex> guard(FStateLock);
    TModemState state = FState;
    // Derived from DSR at each call rather than stored.
    state.Include(msModemOn);
    return state;
}

bool TCustomModem::ModemReady()
{
    unsigned lines = 0;
    return IsOpen() && ReadModemStatus(lines) && (lines & SerialLineDSR);
}

bool TCustomModem::Connected()
{
    unsigned lines = 0;
    // Reads the carrier line itself, which can be up before DoConnect has stored msConnected and
    // down before DoDisconnect has cleared it.
    return IsOpen() && ReadModemStatus(lines) && (lines & SerialLineCarrier);
}

QByteArray TCustomModem::EscapeSequence() const
{
    // Three times the escape character. A value of 0 means that escaping is off; callers test for
    // it before they send this.
    return QByteArray(3, char(FEscapeChar.load()));
}

THayesAT TCustomModem::LastResult() const
{
    std::lock_guard<std::mutex> guard(FStateLock);
    return FLastResult;
}

bool TCustomModem::HasFlag(TModemStateFlag Flag)
{
    return ModemState().Contains(Flag);
}

bool TCustomModem::StoredFlag(TModemStateFlag Flag) const
{
    std::lock_guard<std::mutex> guard(FStateLock);
    return FState.Contains(Flag);
}

void TCustomModem::Include(TModemStateFlag Flag)
{
    std::lock_guard<std::mutex> guard(FStateLock);
    FState.Include(Flag);
}

void TCustomModem::Exclude(TModemStateFlag Flag)
{
    std::lock_guard<std::mutex> guard(FStateLock);
    FState.Exclude(Flag);
}

void TCustomModem::SetStored(TModemState Flags)
{
    // Replaces the whole state in one step, so flags not named, such as msWaitResponse, are
    // cleared.
    std::lock_guard<std::mutex> guard(FStateLock);
    FState = Flags;
}

bool TCustomModem::Terminating() const
{
    return QCoreApplication::closingDown();
}

// Window messages of the calling thread go on while it waits, as far as it has any.
static void ProcessMessages()
{
    if (QAbstractEventDispatcher::instance())
        QCoreApplication::processEvents();
}

// Finds out whether a modem answers, and enters command mode if it does. It writes and waits
// directly, because WaitForResult demands the command mode that is not established yet.
void TCustomModem::DetectModem()
{
    if (!ModemReady() || BaudValue() < 300)
        return;
    TEventsSuppressed suppressed(*this);
    // The waits below read the port themselves and must not be stopped by the command-read lock.
    FCommandReadLock = false;
    PurgeInput();
    PurgeOutput();
    // The modem may answer in words or in digits, so both forms of OK are awaited. The first
    // command switches results on, as a quiet modem would send neither.
    const QList<QByteArray> replies = {QByteArrayLiteral("OK\r"), QByteArrayLiteral("\r0\r")};
    WriteString(QByteArrayLiteral("ATQ0\r\n"));
    if (WaitForStrings(replies, 1, 1000) < 0)
        return;
    // Must match the register value in the next command, since EscapeSequence is built from this
    // field.
    FEscapeChar = 43;
    WriteString(QByteArrayLiteral("ATS2=043\r\n"));
    WaitForStrings(replies, 1, 1000);
    PurgeInput();
    PurgeOutput();
    FCommandReadLock = true;
    // Everything else is cleared: a modem that has just answered a command is neither connected
    // nor dialling.
    SetStored({msCommandMode});
}

// Sends one command and returns whether it was written completely. The result comes later through
// DoData and DoHayesAT; WaitForResult waits for it.
bool TCustomModem::SendCommand(const QString &Cmd)
{
    if (BaudValue() < 300 || !ModemReady())
        return false;
    QString cmd = Cmd;
    {
        std::lock_guard<std::mutex> guard(FStateLock);
        FLastCommand = Cmd;
    }
    if (!FInternalCommand) {
        // Results must come: quiet mode would leave every wait to its time limit. The
        // position found in the normalised line is mapped back, blanks and all.
        for (int guard = 0; guard <= cmd.size(); ++guard) {
            // In "AT Q1" the positions kept are 0, 1, 3 and 4; Q1 is found at 2 of the normalised
            // line, so its digit is at position 4 and the line becomes "AT Q0". Repeated until no
            // Q1 is left.
            const QList<int> kept = NormalizedPositions(cmd);
            const int at = FindInNormalized(Normalized(cmd, kept), QStringLiteral("Q1"));
            if (at < 0)
                break;
            cmd[kept[at + 1]] = QLatin1Char('0');
        }
    }
    QByteArray wire = cmd.toLatin1();
    // The escape sequence and "A/" act without a line end, so none is added to them.
    const bool bare =
        wire == EscapeSequence() || cmd.compare(QLatin1String("A/"), Qt::CaseInsensitive) == 0;
    // Commands of the layer itself never start a connection attempt.
    const int kind = FInternalCommand ? 0 : ConnectCommandKind(cmd);
    if (!bare)
        wire += "\r\n";
    // Old input would otherwise be parsed as the reply to this command.
    PurgeInput();
    PurgeOutput();
    {
        // One step for the whole change: a reply being parsed for the previous command sees the
        // new number and is dropped.
        std::lock_guard<std::mutex> guard(FStateLock);
        FPending.clear();
        FState.Include(msWaitResponse);
        ++FCommandNumber;
        FLastResult = THayesAT{};
        // -2 stands for a result still awaited; WaitForResult turns it into -1 when it gives up.
        FLastResult.ResultCode = -2;
        FCarrierResult = false;
    }
    FCommandReadLock = false;
    // Marked before the write: a fast modem's result must find the dial in progress.
    if (kind == 1)
        DoConnecting(ctDial);
    else if (kind == 2)
        DoConnecting(ctDirect);
    bool written = false;
    try {
        written = WriteString(wire);
    } catch (...) {
        // Undoes the marks made above; with msWaitResponse left set, ModemCommand would refuse
        // every further command.
        FCommandReadLock = true;
        Exclude(msWaitResponse);
        if (kind != 0)
            Exclude(msConnecting);
        throw;
    }
    FCommandReadLock = true;
    if (!written) {
        Exclude(msWaitResponse);
        if (kind != 0)
            Exclude(msConnecting);
    }
    return written;
}

// The checked entrance for callers. It raises when the port is closed or not in command mode, and
// returns false for a line it will not send or while another result is awaited.
bool TCustomModem::ModemCommand(const QString &Cmd)
{
    if (!IsOpen())
        RaiseDeviceError(xceNotOpen);
    // The escape sequence is the one thing accepted while the line is connected and in data mode.
    const bool escape = Cmd.toLatin1() == EscapeSequence();
    if (!HasFlag(msCommandMode) && !(Connected() && escape))
        RaiseDeviceError(xceCommandMode);
    // Register writes go through SetRegister, which keeps the waiting state and the escape
    // character in step with the modem.
    if (HasFlag(msWaitResponse) || IsSRegisterWrite(Cmd))
        return false;
    if (Cmd.startsWith(QLatin1String("AT"), Qt::CaseInsensitive) ||
        Cmd.compare(QLatin1String("A/"), Qt::CaseInsensitive) == 0)
        return SendCommand(Cmd);
    if (Connected() && escape)
        return SendCommand(Cmd);
    return false;
}

bool TCustomModem::SetRegister(int Reg, std::uint8_t Value)
{
    if (!IsOpen())
        RaiseDeviceError(xceNotOpen);
    if (!HasFlag(msCommandMode))
        RaiseDeviceError(xceCommandMode);
    // The escape character is always "+", CR and LF end every line: the layer relies on them.
    if (Reg == 2 && Value != 0)
        Value = 43;
    else if (Reg == 3)
        Value = 13;
    else if (Reg == 4)
        Value = 10;
    // Keeps OnHayesAT silent for this command and keeps SendCommand from taking it for a dial.
    // DoHayesAT clears it when the result comes.
    FInternalCommand = true;
    bool ok = false;
    {
        TEventsSuppressed suppressed(*this);
        // The value is padded to three digits: register 0 with value 5 gives "ATS0=005".
        if (HasFlag(msCommandMode) && !HasFlag(msWaitResponse) &&
            SendCommand(QStringLiteral("ATS%1=%2").arg(Reg).arg(Value, 3, 10, QLatin1Char('0')))) {
            THayesAT at;
            WaitForResult(RegisterReplyWait, at);
            ok = at.ResultCode == hrOK;
        }
        if (ok) {
            // Register 0 sets after how many rings the modem answers: any other value than 0
            // starts the wait for a call, and 0 ends it.
            if (Reg == 0 && !Connected()) {
                if (Value != 0 && !HasFlag(msWaitRing)) {
                    DoConnecting(ctWait);
                } else if (Value == 0 && HasFlag(msWaitRing)) {
                    DoDisconnecting();
                    // No call has to be taken down, so the disconnecting state ends at once.
                    Exclude(msDisconnecting);
                }
            }
            // Taken over only after OK, so that EscapeSequence matches what the modem really has.
            if (Reg == 2)
                FEscapeChar = Value;
        }
    }
    // Without an OK there may have been no result to clear the flag, and the next command of a
    // caller would lose its OnHayesAT.
    if (!ok)
        FInternalCommand = false;
    return ok;
}

bool TCustomModem::EnterCommandMode()
{
    if (!IsOpen())
        RaiseDeviceError(xceNotOpen);
    FCommandReadLock = false;
    {
        TEventsSuppressed suppressed(*this);
        const bool commandMode = HasFlag(msCommandMode);
        // In data mode the escape sequence is needed. Without a connection and without command
        // mode the modem has yet to be detected.
        if (Connected() && !commandMode && FEscapeChar != 0) {
            // The "OK" to the escape sequence switches to command mode (DoHayesAT).
            if (SendCommand(QString::fromLatin1(EscapeSequence()))) {
                THayesAT at;
                WaitForResult(1200, at);
            }
        } else if (!Connected() && !commandMode) {
            DetectModem();
            // DetectModem sets the state itself without passing through DoHayesAT, so the change
            // is reported here.
            if (HasFlag(msCommandMode))
                DoChangeCmdState();
        }
    }
    // The state decides, not the result code, since the reply's handling is what switches the
    // mode.
    const bool result = HasFlag(msCommandMode);
    FCommandReadLock = result;
    return result;
}

// Waits for the result of the latest command. AT gets that result, or code -1 when the time runs
// out, the port closes or the modem goes off. A Timeout of 0 sets no limit.
void TCustomModem::WaitForResult(std::uint32_t Timeout, THayesAT &AT)
{
    std::uint64_t number;
    {
        std::lock_guard<std::mutex> guard(FStateLock);
        // The result of the command in flight may have come before this wait began.
        if (FCommandNumber != 0 && FResultNumber == FCommandNumber) {
            AT = FLastResult;
            return;
        }
        FLastResult = THayesAT{};
        AT = FLastResult;
        // Remembered so that the wait below is for this command and no other.
        number = FCommandNumber;
    }
    if (!IsOpen())
        RaiseDeviceError(xceNotOpen);
    if (!HasFlag(msCommandMode)) {
        std::lock_guard<std::mutex> guard(FStateLock);
        // Outside command mode one wait is allowed: the one for the reply to the escape sequence,
        // which is what brings the command mode.
        if (!FState.Contains(msWaitResponse) || FLastCommand.toLatin1() != EscapeSequence())
            RaiseDeviceError(xceCommandMode);
    }
    // No command is in flight, so no result can come; AT keeps the cleared result.
    if (!HasFlag(msWaitResponse))
        return;
    {
        std::lock_guard<std::mutex> guard(FStateLock);
        FLastResult.ResultCode = -2;
    }
    const std::int64_t start = NowMSecs();
    bool arrived = false;
    for (;;) {
        {
            std::unique_lock<std::mutex> held(FStateLock);
            // Short slices, so that messages, time limit and port are looked at every ten
            // milliseconds even if nothing wakes the wait.
            arrived = FResultArrived.wait_for(held, std::chrono::milliseconds(10),
                                              [&] { return FResultNumber == number; });
        }
        if (arrived)
            break;
        // Needed when this is the main thread: with Synchronize the reply is parsed in a call
        // queued to it, and without this the wait would block the very result it waits for.
        ProcessMessages();
        if (Timeout != 0 && NowMSecs() - start > std::int64_t(Timeout))
            break;
        if (Terminating() || !IsOpen() || !ModemReady())
            break;
    }
    std::lock_guard<std::mutex> guard(FStateLock);
    // A real result stored in the meantime is kept; just the mark for still waiting becomes -1.
    if (!arrived && FLastResult.ResultCode == -2)
        FLastResult.ResultCode = -1;
    AT = FLastResult;
}

// Waits for a call, dials or answers, depending on the settings. True means connected, or with
// Wait false that the command was sent; when waiting for a call the present carrier is returned. A
// failed dial raises, while shutdown, a closed port or a modem gone off gives false.
bool TCustomModem::Connect(bool Wait)
{
    const TConnectType type = FModemSettings.ConnectType();
    if (type == ctWait) {
        const std::uint8_t rings = FModemSettings.WaitRings();
        if (rings > 0 && SetRegister(0, rings) && Wait) {
            // The flag goes when DoConnect replaces the state or when a Disconnect ends the
            // waiting.
            while (HasFlag(msWaitRing) && !Terminating() && IsOpen()) {
                ProcessMessages();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return Connected();
    }
    QString command;
    if (type == ctDial) {
        const QString number = FModemSettings.DialNumber();
        QString reason;
        // The number goes onto the command line: nothing in it may end the dial command.
        if (!IsValidDialNumber(number, &reason))
            throw EDeviceError(DeviceErrorText(xceNotConnected) + QStringLiteral(": ") + reason,
                               xceNotConnected);
        command = QStringLiteral("ATD") +
                  (FModemSettings.DialType() == dtPulse ? QLatin1Char('P') : QLatin1Char('T')) +
                  number;
    } else {
        command = QStringLiteral("ATA");
    }
    // Lasts for the whole attempt, so OnHayesAT, OnData and OnCommEvent do not report its
    // dialogue.
    TEventsSuppressed suppressed(*this);
    if (!ModemCommand(command))
        return false;
    if (!Wait)
        return true;
    THayesAT at;
    // Taken before the result is awaited: result and carrier share one ConnectWait instead of
    // having one each.
    const std::int64_t start = NowMSecs();
    WaitForResult(ConnectWait, at);
    bool carrierResult;
    {
        std::lock_guard<std::mutex> guard(FStateLock);
        carrierResult = FCarrierResult;
    }
    switch (at.ResultCode) {
    case hrConnect:
        // The result was made up from the carrier, and the modem's own line is still on its way;
        // unread, it would reach the caller as the first data.
        if (carrierResult)
            DrainConnectLine();
        // The result line may come before the carrier: until the carrier is there the layer
        // is still in command mode, and the caller's data would go nowhere.
        if (WaitForCarrier(start + ConnectWait))
            return true;
        if (Terminating() || !IsOpen() || !ModemReady())
            return false;
        // The modem reported a call whose carrier never came: nobody is to take it later.
        HangUp();
        RaiseDeviceError(xceNotConnected);
    case hrNoCarrier:
        // RaiseDeviceError throws, so these cases need no break; each result has its own error
        // code for the caller.
        RaiseDeviceError(xceNoCarrier);
    case hrError:
        RaiseDeviceError(xceModemError);
    case hrNoDialTone:
        RaiseDeviceError(xceNoDialTone);
    case hrBusy:
        RaiseDeviceError(xceLineBusy);
    case hrNoAnswer:
        RaiseDeviceError(xceNoAnswer);
    default:
        if (Terminating() || !IsOpen() || !ModemReady())
            return false;
        // The dial's own wait has ended it, as a failed result would: nothing is sent for it,
        // whatever else goes to the modem is the closing's business, which hangs up only a
        // line that is on line.
        if (HasFlag(msConnecting)) {
            DoDisconnecting();
            Exclude(msDisconnecting);
        }
        RaiseDeviceError(xceNotConnected);
    }
}

bool TCustomModem::WaitForCarrier(std::int64_t Deadline)
{
    // Connected once the event thread has taken the carrier (DoConnect): only then has the
    // layer left command mode.
    const auto connected = [this] {
        // Evaluated with the state lock held, so it must read FState directly; HasFlag would lock
        // again and hang.
        return FState.Contains(msConnected) && !FState.Contains(msCommandMode);
    };
    for (;;) {
        {
            std::unique_lock<std::mutex> held(FStateLock);
            // DoConnect signals this same condition when it stores the connected state.
            if (FResultArrived.wait_for(held, std::chrono::milliseconds(10), connected))
                return true;
        }
        // As in WaitForResult, the main thread must go on serving the calls queued by the event
        // thread.
        ProcessMessages();
        if (NowMSecs() > Deadline || Terminating() || !IsOpen() || !ModemReady())
            return false;
    }
}

// Reads away the CONNECT line that arrives after the carrier. It ends with the line, after
// ConnectLineWait or when the port closes, so a modem that sends none costs a bounded wait.
void TCustomModem::DrainConnectLine()
{
    QByteArray text;
    {
        std::lock_guard<std::mutex> guard(FStateLock);
        // DoData may already have taken the beginning of the line before the carrier came; the
        // search has to include it.
        text = FPending;
        FPending.clear();
        FCarrierResult = false;
    }
    const auto hasResultLine = [](const QByteArray &Text) {
        QByteArray t = Text;
        t.replace('\n', QByteArray());
        // "CONNECT 9600" between line breaks splits into an empty piece, the result and an empty
        // piece. The last piece is left out until its CR has come, so half a line is not accepted.
        const QList<QByteArray> lines = t.split('\r');
        // The last piece has no CR after it yet.
        for (int i = 0; i + 1 < lines.size(); ++i)
            if (ParseResultCode(QString::fromLatin1(lines[i])) >= 0)
                return true;
        return false;
    };
    const std::int64_t end = NowMSecs() + ConnectLineWait;
    while (!hasResultLine(text) && IsOpen() && NowMSecs() < end) {
        char buffer[256];
        const std::uint32_t got = Read(buffer, sizeof buffer, 10);
        text.append(buffer, int(got));
    }
    // The LF after the CR follows within a character or two; the caller purges the line.
    if (IsOpen())
        std::this_thread::sleep_for(std::chrono::milliseconds(CharTime(BaudValue(), 2)));
}

// Ends whatever is going on: waiting for a call, a dial in progress or an open connection. In any
// other state it does nothing.
void TCustomModem::Disconnect()
{
    if (!IsOpen())
        RaiseDeviceError(xceNotOpen);
    if (HasFlag(msWaitRing)) {
        // SetRegister clears the waiting state and calls OnDisconnecting itself.
        SetRegister(0, 0);
        return;
    }
    if (HasFlag(msConnecting)) {
        // Clears msConnecting first, so the result of the aborted dial is not treated in DoHayesAT
        // as another failed attempt.
        DoDisconnecting();
        {
            TEventsSuppressed suppressed(*this);
            FCommandReadLock = false;
            try {
                // Any character aborts a dial; the modem's result for it ends the wait.
                static const char Abort[] = {13, 10, 27};
                // Written directly, not by SendCommand: the command number stays that of the dial,
                // so the wait below is for the dial's own result.
                Write(Abort, sizeof Abort, Buffers()->OutputTimeout());
                THayesAT at;
                WaitForResult(AbortReplyWait, at);
            } catch (...) {
                FCommandReadLock = true;
                // The state must not stay at disconnecting after an error, or the next
                // DoDisconnecting would return without a call to its handler.
                Exclude(msDisconnecting);
                throw;
            }
            FCommandReadLock = true;
        }
        Exclude(msDisconnecting);
        return;
    }
    // With escaping switched off there is no way back to command mode, and nothing is sent.
    if (Connected() && FEscapeChar != 0) {
        DoDisconnecting();
        TEventsSuppressed suppressed(*this);
        // A modem already back in command mode takes the hang-up at once.
        if (HasFlag(msCommandMode) || EnterCommandMode()) {
            if (SendCommand(QStringLiteral("ATH"))) {
                THayesAT at;
                WaitForResult(1000, at);
                if (at.ResultCode == hrOK) {
                    // The loss of the carrier may already have run DoDisconnect on the event
                    // thread; the test keeps OnDisconnect from being called twice.
                    if (StoredFlag(msConnected))
                        DoDisconnect();
                    Exclude(msDisconnecting);
                }
            }
        }
    }
}

// Drops the line by signals instead of a command, so it works in data mode too. DTR stays off
// afterwards; nothing here raises it again.
void TCustomModem::HangUp()
{
    if (!IsOpen())
        RaiseDeviceError(xceNotOpen);
    // With DTR not enabled by the settings there is no signal to take away.
    if (!DTRSettings().Contains(fsDTREnabled))
        return;
    if (Connected())
        DoDisconnecting();
    SetBreak(true);
    SetDTR(false);
    SetBreak(false);
}

// ---------------------------------------------------------------------------------------------
// Replies and line events

bool TCustomModem::ParseReply(const QByteArray &Text, THayesAT &AT)
{
    // Text comes with its LFs removed and must end in CR, or the last line is still incomplete.
    // False means to wait for more input.
    if (!Text.endsWith('\r'))
        return false;
    const int last = int(Text.size()) - 1;
    // An echo or the result's own line break stands before the result line.
    const int before = last > 0 ? int(Text.lastIndexOf('\r', last - 1)) : -1;
    // Without a CR in front, the last line may be just the echo of the command.
    if (before < 0)
        return false;
    // For "ATI", CR, CR, "Modem", CR, CR, "OK", CR this takes "OK"; the rest below gives command
    // "ATI" and response "Modem".
    const QByteArray line = Text.mid(before + 1, last - before - 1);
    const int code = ParseResultCode(QString::fromLatin1(line));
    if (code == -1)
        return false;
    // More of the reply may still be on its way.
    if (InQueueCount() > 0)
        return false;
    // A result word can also occur inside a longer response, so about one character time must pass
    // without input before it counts as the end. A ReplySettle of 0 skips this.
    if (ReplySettle.count() > 0) {
        const std::int64_t end = NowMSecs() + CharTime(BaudValue(), 1);
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (InQueueCount() > 0)
                return false;
        } while (NowMSecs() < end);
    }

    QByteArray rest = Text.left(before);
    AT.ResultText = QString::fromLatin1(line);
    AT.ResultCode = code;
    // Drops control characters left before the echo, so that the test for "AT" looks at real text.
    while (rest.size() > 1 && std::uint8_t(rest[0]) < 31)
        rest.remove(0, 1);
    const QByteArray head = rest.left(2).toUpper();
    if (head == "AT" || head == "A/") {
        const int cr = int(rest.indexOf('\r'));
        AT.Command = QString::fromLatin1(cr < 0 ? rest : rest.left(cr));
        rest.remove(0, cr < 0 ? rest.size() : cr + 1);
    } else {
        // No echo: the command sent last is taken. After "A/" it is left empty, since the modem
        // repeats an earlier command that is not known here.
        std::lock_guard<std::mutex> guard(FStateLock);
        AT.Command = FLastCommand.compare(QLatin1String("A/"), Qt::CaseInsensitive) == 0
                         ? QString()
                         : FLastCommand;
    }
    while (rest.startsWith('\r'))
        rest.remove(0, 1);
    while (rest.endsWith('\r'))
        rest.chop(1);
    // The breaks inside the response get back the LF removed earlier.
    rest.replace("\r", "\r\n");
    AT.Response = QString::fromLatin1(rest);
    return true;
}

// While a result is awaited, input is collected and parsed as a reply; in data mode it goes on to
// the user's OnData.
void TCustomModem::DoData(std::uint32_t Received)
{
    if (HasFlag(msWaitResponse)) {
        std::uint64_t number;
        {
            std::lock_guard<std::mutex> guard(FStateLock);
            // Noted before the reading, which takes a while: a new command may be sent meanwhile,
            // and then this reply belongs to the old one.
            number = FCommandNumber;
        }
        QByteArray got;
        // Lets this thread read even if another thread sets the command-read lock again during the
        // reading.
        TOwnRead own;
        FCommandReadLock = false;
        try {
            // Let the reply settle, so that it is mostly read in one piece.
            std::uint32_t count = InQueueCount();
            // Reading starts when two counts in a row are equal, so the reply has stopped growing
            // for one ReplySettle.
            while (count != 0) {
                std::this_thread::sleep_for(ReplySettle);
                const std::uint32_t now = InQueueCount();
                if (now == count)
                    break;
                count = now;
            }
            ReadString(got);
        } catch (...) {
            FCommandReadLock = true;
            throw;
        }
        FCommandReadLock = true;
        QByteArray text;
        {
            std::lock_guard<std::mutex> guard(FStateLock);
            // Puts the earlier, incomplete part before the new bytes, so a reply split over
            // several events is parsed as one.
            text = FPending + got;
        }
        text.replace('\n', QByteArray());
        THayesAT at;
        const bool parsed = ParseReply(text, at);
        {
            std::lock_guard<std::mutex> guard(FStateLock);
            // A reply to a command that has since been replaced is dropped.
            if (number != FCommandNumber)
                return;
            if (!parsed) {
                FPending = text;
                return;
            }
            FPending.clear();
            // Cleared before DoHayesAT, so that a handler called there can already send the next
            // command.
            FState.Exclude(msWaitResponse);
        }
        DoHayesAT(at);
        return;
    }
    // Reached when no result is awaited.
    if (!HasFlag(msCommandMode))
        TXCustomComm::DoData(Received);
    // In command mode without an awaited result the input stays queued.
}

// Takes a finished result: first the mode and connection state change, then the result is
// published, and last the handler runs. A waiting thread therefore finds the new state when it
// wakes.
void TCustomModem::DoHayesAT(THayesAT AT)
{
    if (Connected()) {
        // A return to the line with "O" ends command mode, and OK to the escape sequence begins
        // it. Both count only while the carrier is up.
        if (FindATCommand(AT.Command, QStringLiteral("O")) > 0 && AT.ResultCode == hrConnect) {
            Exclude(msCommandMode);
            DoChangeCmdState();
        } else if (AT.Command.toLatin1() == EscapeSequence() && AT.ResultCode == hrOK) {
            Include(msCommandMode);
            DoChangeCmdState();
        }
    }
    // The carrier proves the connection, whatever the modem wrote.
    if (HasFlag(msConnecting) && Connected())
        AT.ResultCode = hrConnect;
    // Waiting for a call is left out: it ends with a carrier or with SetRegister, not with the
    // result of some command.
    if (HasFlag(msConnecting) && !HasFlag(msWaitRing)) {
        Exclude(msConnecting);
        if (AT.ResultCode != hrConnect)
            DoDisconnecting();
        Exclude(msDisconnecting);
    }
    {
        std::lock_guard<std::mutex> guard(FStateLock);
        FLastResult = AT;
        // Stored together with the result under the lock: equal numbers are what tells
        // WaitForResult that this result is for its command.
        FResultNumber = FCommandNumber;
    }
    FResultArrived.notify_all();
    // The handler comes after the wake-up, so a waiting thread does not depend on how long the
    // handler takes.
    if (!EventsSuppressed() && !FInternalCommand)
        OnHayesAT(this, AT);
    FInternalCommand = false;
}

// Turns carrier and ring changes into connection states before it passes the events on, so that
// DoData already works with the new mode.
void TCustomModem::DoCommEvent(TDeviceEvents Events)
{
    unsigned lines = 0;
    // A close on another thread may take the port away meanwhile: nothing to report then.
    if (Events.Contains(deRLSD) && !Events.Contains(deRing) && ReadModemStatus(lines) &&
        !(lines & SerialLineRing)) {
        if (lines & SerialLineCarrier) {
            // Remembered for the loss of the carrier, which then puts the modem back into command
            // mode.
            FCommandModeAtConnect = HasFlag(msCommandMode);
            bool carrierResult = false;
            {
                std::lock_guard<std::mutex> guard(FStateLock);
                FState.Exclude(msCommandMode);
                // The carrier may overtake the modem's CONNECT line: a dial or answer in
                // progress has succeeded all the same.
                if (FState.Contains(msWaitResponse) && FState.Contains(msConnecting)) {
                    FLastResult = THayesAT{};
                    FLastResult.Command = FLastCommand;
                    FLastResult.ResultText = QStringLiteral("CONNECT");
                    FLastResult.ResultCode = hrConnect;
                    FResultNumber = FCommandNumber;
                    // Tells Connect that the modem's own CONNECT line is still to come and has to
                    // be read away.
                    FCarrierResult = true;
                    FState.Exclude(msWaitResponse);
                    carrierResult = true;
                }
            }
            if (carrierResult)
                FResultArrived.notify_all();
            DoConnect();
        } else if (StoredFlag(msConnected)) {
            // The loss of the carrier brings back the mode from before the connection. When nobody
            // here asked for the disconnection, OnDisconnecting is still called before
            // OnDisconnect.
            if (FCommandModeAtConnect) {
                Include(msCommandMode);
                if (!HasFlag(msDisconnecting))
                    DoDisconnecting();
            }
            DoDisconnect();
        }
    }
    if (Events.Contains(deRing) && !Events.Contains(deRLSD) && ModemReady() &&
        HasFlag(msCommandMode) && OnRing)
        OnRing(this);
    TXCustomComm::DoCommEvent(Events);
}

// ---------------------------------------------------------------------------------------------
// State changes

void TCustomModem::DoConnect()
{
    // Set before the handler runs, so that the handler already sees a connected modem.
    Include(msConnected);
    try {
        OnConnect(this);
    } catch (...) {
        // Done after an exception as well: the line is connected all the same, and threads in
        // WaitForCarrier or Connect must not go on waiting.
        SetStored({msConnected});
        FResultArrived.notify_all();
        throw;
    }
    // Replaces the whole state: dialling, waiting for rings and command mode all end with the
    // connection.
    SetStored({msConnected});
    FResultArrived.notify_all();
}

void TCustomModem::DoDisconnect()
{
    // Cleared before the handler: if it closes the port, Close finds the flag gone and does not
    // report the disconnection again.
    Exclude(msConnected);
    try {
        OnDisconnect(this);
    } catch (...) {
        Exclude(msDisconnecting);
        throw;
    }
    Exclude(msDisconnecting);
}

void TCustomModem::DoConnecting(TConnectType ConnectType)
{
    // Set even when a connection attempt is already marked, since the caller tests this flag
    // separately.
    if (ConnectType == ctWait)
        Include(msWaitRing);
    // One attempt gives one call of OnConnecting, however often this is reached.
    if (HasFlag(msConnecting))
        return;
    Include(msConnecting);
    OnConnecting(this, ConnectType);
}

void TCustomModem::DoDisconnecting()
{
    // A disconnection under way is announced once; Disconnect and the loss of the carrier can both
    // lead here.
    if (HasFlag(msDisconnecting))
        return;
    {
        // The three flags change together, so nobody sees an attempt that is connecting and
        // disconnecting at once.
        std::lock_guard<std::mutex> guard(FStateLock);
        FState.Exclude(msConnecting);
        FState.Exclude(msWaitRing);
        FState.Include(msDisconnecting);
    }
    OnDisconnecting(this);
}

void TCustomModem::DoChangeCmdState()
{
    OnChangeCmdState(this);
}
