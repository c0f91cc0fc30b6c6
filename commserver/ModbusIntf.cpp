/*
 * Serves Modbus channel objects to clients over D-Bus and decides which port carries each of their
 * requests. A channel owns a port object; for TCP and modem lines that object is the line itself,
 * while serial channels that name the same device are led by TListCOM::GetPort to one shared port,
 * which receives the channel's settings before each request. Client requests are checked, queued
 * on the serving port and run by Serve under that port's mutex, and the reply is sent from the
 * queue. A background thread calls TListCOM::Update about once a second to close idle ports, drop
 * unused shared ones and post notices to windows. Where locks nest, a port's mutex is taken before
 * the channel's SettingsLock.
 */
#include "ModbusIntf.h"

#include "ModbusError.h"
#include "ModbusOnModemObj.h"
#include "Portiva_TLB.h"
#include "com/ComClient.h"
#include "serial/SerialDevices.h"
#include "vcl/SysUtils.h"

#include <QCoreApplication>
#include <QDBusArgument>

#include <algorithm>
#include <chrono>
#include <typeinfo>

#include <sys/resource.h>
#include <unistd.h>

// Bindings() registers the members of a channel under this name and clients address their calls to
// it, so changing it cuts off existing clients.
static const QString CustomInterface = QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMCustomModbus");

// ---------------------------------------------------------------------------------------------
// Update thread

TUpdateThread::TUpdateThread(TListCOM &List) : FList(List)
{
    // Started in the body rather than in the initialiser list, so that the lock, the event and the
    // flag are constructed before Execute() uses them, whatever their order in the class.
    FThread = std::thread([this] { Execute(); });
}

TUpdateThread::~TUpdateThread()
{
    // A pass under way is not interrupted: the join waits until its Update() returns, which may
    // include the closing of a port.
    Terminate();
    if (FThread.joinable())
        FThread.join();
}

void TUpdateThread::Terminate()
{
    {
        // The flag changes under the lock that Execute() waits with. Set without it, the change
        // could fall between the check of the flag and the start of the wait; the notification
        // would then be lost and the stop would take up to a second longer.
        std::lock_guard<std::mutex> guard(FLock);
        FTerminated = true;
    }
    FEvent.notify_all();
}

void TUpdateThread::Execute()
{
    // Housekeeping gives way to every request.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
    std::unique_lock<std::mutex> guard(FLock);
    while (!FTerminated) {
        // The lock is let go for the length of a pass, so Terminate() can set the flag meanwhile;
        // the loop sees it right after the pass.
        guard.unlock();
        try {
            FList.Update();
        } catch (...) {
            // A pass that fails (a close that raises) is abandoned; the next one comes a
            // second later.
        }
        guard.lock();
        // The pause is counted from the end of a pass, so a pass of 3 seconds makes the next one
        // start about 4 seconds after it began. Terminate() ends the wait early.
        FEvent.wait_for(guard, std::chrono::milliseconds(1000), [this] { return FTerminated; });
    }
}

// ---------------------------------------------------------------------------------------------
// Channel list

TListCOM::TListCOM()
{
    Diagnostic.SetOnChange([this](void *Sender) { DiagnosticChanged(Sender); });
    // Started last, because its first pass may run at once and already uses the list and its
    // diagnostics.
    FUpdateThread = std::make_unique<TUpdateThread>(*this);
}

TListCOM::~TListCOM()
{
    // The thread goes first: its pass walks the channels and shared ports and posts the diagnostic
    // notice. After the join nothing in this class's own thread touches them, and the callback
    // holding this object can be removed.
    FUpdateThread.reset();
    Diagnostic.SetOnChange({});
    FSharedPorts.clear();
}

// Brings a newly listed port up to date with the windows registered earlier through SetLogWindow
// and SetBusyWindow, which reach just the ports listed at the time. The callers hold FLock, so a
// window cannot change between this and the listing of the port.
void TListCOM::GiveNotifyTargets(TCustomModbus &Port)
{
    if (IsWindowHandle(FLogWindow))
        Port.SetLogNotify(FLogWindow, FLogMessage);
    if (IsWindowHandle(FBusyWindow))
        Port.SetBusyNotify(FBusyWindow, FBusyStartMessage, FBusyEndMessage);
}

void TListCOM::AddChannel(TDCOMCustomModbus *Channel)
{
    {
        // The lock is recursive because Initialize() and the channel's destructor already hold it
        // when they come here.
        std::lock_guard<std::recursive_mutex> guard(FLock);
        // The list keeps a bare pointer and does not own the channel; the channel's destructor
        // takes it out again. Port must be set by now, since it is dereferenced here and in every
        // walk over the channels.
        FChannels.push_back(Channel);
        GiveNotifyTargets(*Channel->Port);
    }
    ListChanged();
}

void TListCOM::RemoveChannel(TDCOMCustomModbus *Channel)
{
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        FChannels.erase(std::remove(FChannels.begin(), FChannels.end(), Channel), FChannels.end());
    }
    ListChanged();
}

// Reduces a port to the identity of its device, so that FindPort and SharedPortInUse compare ports
// by the same measure.
static QString PortIdentity(TCustomModbus &Port)
{
    QString name;
    Port.GetPortName(name);
    return SerialPortIdentity(name);
}

TModbusPort TListCOM::FindPort(const TCustomModbus &Port, const QString &Name)
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // The device a name opens, not its spelling: a link and its target are one port.
    const QString identity = SerialPortIdentity(Name);
    for (const TModbusPort &p : FSharedPorts) {
        // The exact class must match, not just a common base: a shared port of another class on
        // the same device is passed over, as it would not behave like the port asked for.
        if (typeid(*p) != typeid(Port))
            continue;
        if (PortIdentity(*p) == identity)
            return p;
    }
    return nullptr;
}

// Maps a channel's port to the one that does the work. For a serial port that is the shared port
// of its name, created on first use even when the caller merely asks whether it is open; Open
// affects modem lines alone. Two channels on one device get the same object: the first call
// creates it, the second finds it.
TModbusPort TListCOM::GetPort(const TModbusPort &Port, bool Open)
{
    // A TCP line and a modem line are their channel's own; a closed modem line starts
    // dialling when a request or an open picks it.
    if (auto *modem = dynamic_cast<TModbusOnModem *>(Port.get())) {
        if (Open && !modem->IsOpen())
            modem->StartDialling();
        return Port;
    }
    // An empty pointer also ends up here, since the cast above yields null for it, and is handed
    // back as it is.
    if (!Port || Port->InterfaceType != niCOM)
        return Port;
    // Search and insertion share one hold of the lock; otherwise two channels asking together
    // could each create a port for the same device.
    std::unique_lock<std::recursive_mutex> guard(FLock);
    QString name;
    Port->GetPortName(name);
    if (TModbusPort shared = FindPort(*Port, name))
        return shared;
    TModbusPort shared = NewSharedSerialPort(name, &Diagnostic);
    GiveNotifyTargets(*shared);
    FSharedPorts.push_back(shared);
    // Released before the broadcast, so windows that react to it by asking for counts do not run
    // into this hold.
    guard.unlock();
    ListChanged();
    return shared;
}

// Finds the first channel, in order of creation, whose port name equals the description without
// regard to case, and returns its serving port, or null when none matches. The copied pointer
// keeps the port alive once the lock is gone, even if its channel is released meanwhile.
TModbusPort TListCOM::FindChannelPort(const QString &Description)
{
    TModbusPort found;
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        for (TDCOMCustomModbus *channel : FChannels) {
            QString description;
            channel->Port->GetPortName(description);
            if (description.compare(Description, Qt::CaseInsensitive) == 0) {
                found = channel->Port;
                break;
            }
        }
    }
    // Outside the list's lock: a closed modem line waits here until its dial holds the port.
    return found ? GetPort(found, true) : nullptr;
}

int TListCOM::PortCount()
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return static_cast<int>(FSharedPorts.size());
}

int TListCOM::ChannelCount()
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return static_cast<int>(FChannels.size());
}

void TListCOM::SetLogWindow(HWND Window, UINT Message)
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // The handle is stored as given and tested again by GiveNotifyTargets for later ports.
    // Existing ports get INVALID_HWND in place of a handle that is not a window, which ends their
    // notices.
    FLogWindow = Window;
    FLogMessage = Message;
    const HWND target = IsWindowHandle(Window) ? Window : INVALID_HWND;
    for (TDCOMCustomModbus *channel : FChannels)
        channel->Port->SetLogNotify(target, Message);
    for (const TModbusPort &p : FSharedPorts)
        p->SetLogNotify(target, Message);
}

void TListCOM::SetBusyWindow(HWND Window, UINT StartMessage, UINT EndMessage)
{
    // One hold covers the stored values and the walk over the ports, so a port added at the same
    // time gets the new window either here or from GiveNotifyTargets.
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FBusyWindow = Window;
    FBusyStartMessage = StartMessage;
    FBusyEndMessage = EndMessage;
    const HWND target = IsWindowHandle(Window) ? Window : INVALID_HWND;
    for (TDCOMCustomModbus *channel : FChannels)
        channel->Port->SetBusyNotify(target, StartMessage, EndMessage);
    for (const TModbusPort &p : FSharedPorts)
        p->SetBusyNotify(target, StartMessage, EndMessage);
}

void TListCOM::SetDiagnosticWindow(HWND Window)
{
    FDiagnosticWindow = Window;
}

void TListCOM::ListChanged()
{
    // The message carries no values; a receiver has to ask for the counts itself. It goes out when
    // channels or shared ports come and go.
    BroadcastToTopLevel(WM_LIST_CHANGED, 0, 0);
}

// Runs both as the callback of Diagnostic and at the end of each Update() pass; the sender tells
// the two apart.
void TListCOM::DiagnosticChanged(void *Sender)
{
    // Read once, so that the handle tested is also the one posted to, even if another thread sets
    // a new window in between.
    const HWND window = FDiagnosticWindow;
    if (!IsWindowHandle(window))
        return;
    // An interface entry may be dropped (a clear, a load) before the notice is handled; the
    // receiver only tells the list from the rest, so the rest travel as the diagnostics object,
    // which lives as long as the list.
    const bool pass = Sender == this;
    void *sender = pass ? static_cast<void *>(this) : static_cast<void *>(&Diagnostic);
    PostMessage(window, WM_DIAGNOSTIC_CHANGED, reinterpret_cast<WPARAM>(sender),
                pass ? DiagnosticUpdatePass : DiagnosticEntryAdded);
}

// Expects FLock to be held and exactly two references of housekeeping: the list's own and one in a
// vector of Update(), which is ports at the first check and unused at the second. A request that
// holds the port as its serving port makes the count 3, and the port counts as in use.
bool TListCOM::SharedPortInUse(const TModbusPort &Shared)
{
    // The list's own hold is the only one: no request, queue or diagnostic thread has it.
    if (Shared.use_count() > 2)
        return true;
    // Without outside holders the port is still needed while some serial channel names its device.
    // A channel that was given another port name no longer counts, which is how a shared port
    // falls out of use.
    const QString identity = PortIdentity(*Shared);
    for (TDCOMCustomModbus *channel : FChannels)
        if (channel->Port && channel->Port->InterfaceType == niCOM &&
            PortIdentity(*channel->Port) == identity)
            return true;
    return false;
}

void TListCOM::Update()
{
    // The ports are picked under the list's lock and closed after it: a close may take seconds
    // (a modem hangs up), and every request, creation and count waits for the lock.
    std::vector<TModbusPort> ports;
    std::vector<TModbusPort> modems;
    std::vector<TModbusPort> unused;
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        for (const TModbusPort &p : FSharedPorts) {
            // Copied into ports before the check, because SharedPortInUse counts this reference;
            // the copy also keeps the port alive while the lock is released.
            ports.push_back(p);
            if (!SharedPortInUse(p))
                unused.push_back(p);
        }
        for (TDCOMCustomModbus *channel : FChannels) {
            ports.push_back(channel->Port);
            if (dynamic_cast<TModbusOnModem *>(channel->Port.get()))
                modems.push_back(channel->Port);
        }
    }
    // Taken once for the whole pass. A request that finishes during it sets a later LastTick,
    // which merely makes its port look less idle.
    const std::int64_t now = MonotonicMSecs();
    for (const TModbusPort &p : ports) {
        // A shared port nobody uses is closed whatever its AutoClose and its idle time say; other
        // ports need AutoClose set.
        const bool unusedShared = std::find(unused.begin(), unused.end(), p) != unused.end();
        if (!p->AutoClose && !unusedShared)
            continue;
        // A port whose mutex is held has a request running: it is not idle.
        std::unique_lock<std::recursive_timed_mutex> held(p->PortMutex, std::try_to_lock);
        // With LastTick at 10000 and TimeAutoClose at 5000, a port stays open at 15000 and is
        // closed from 15001 on. The mutex is held through Close(), so a request arriving now waits
        // for the close instead of using a line that is going away.
        if (held.owns_lock() && p->IsOpen() &&
            (unusedShared || now > p->LastTick + p->TimeAutoClose))
            p->Close();
    }
    // Drops the first set of references, so that an unused shared port is back at two, the list's
    // and that in unused, which the check below relies on.
    ports.clear();
    // A shared port that no channel uses any more goes once it is closed.
    std::vector<TModbusPort> freed;
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        for (auto it = FSharedPorts.begin(); it != FSharedPorts.end();) {
            const bool candidate = std::find(unused.begin(), unused.end(), *it) != unused.end();
            // Checked afresh, since the lock was free during the closes and a channel may have
            // picked the port again. A candidate that is still open, for instance because its
            // mutex was held above, stays listed for a later pass.
            if (candidate && it->use_count() <= 2 && !SharedPortInUse(*it) && !(*it)->IsOpen()) {
                // Moved out before the erase, so that the port is not destroyed while FLock is
                // held.
                freed.push_back(std::move(*it));
                it = FSharedPorts.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Leaves freed with the last reference the pass has; otherwise the port could be destroyed
    // here, on the update thread, instead of on the thread started for it below.
    unused.clear();
    // The port is released on a thread of its own because RetirePort may block on a window; a slow
    // window then does not hold up the closing of other ports.
    if (!freed.empty()) {
        ListChanged();
        // Freeing waits until the window has handled the port's last notices.
        std::thread([freed = std::move(freed)]() mutable { freed.clear(); }).detach();
    }
    bool connected = false;
    // One connected modem is enough, so the search stops there. The unchecked cast holds because
    // modems takes in just those ports that passed the dynamic_cast above.
    for (const TModbusPort &p : modems)
        if ((connected = static_cast<TModbusOnModem &>(*p).Connected()))
            break;
    modems.clear();
    // A notice goes out on a change, not on every pass: 1 when the first modem connects, 0 when
    // the last one is gone. The new state is recorded even if no window is registered to hear of
    // it.
    if (connected != FModemConnected) {
        FModemConnected = connected;
        const HWND window = FBusyWindow;
        if (IsWindowHandle(window))
            PostMessage(window, WM_MODEM_CONNECTED, 0, connected ? 1 : 0);
    }
    DiagnosticChanged(this);
}

// Gives a port shared ownership with RetirePort in place of a plain delete, so the notices are
// flushed on whichever thread drops the last reference.
TModbusPort TListCOM::OwnPort(TCustomModbus *Port)
{
    return TModbusPort(Port, &TListCOM::RetirePort);
}

void TListCOM::RetirePort(TCustomModbus *Port)
{
    // No thread uses the port any more, so it posts nothing from here on. Notices it posted
    // earlier still carry its list of lines: a message sent to the same window is handled
    // after all of them, and only then is the port freed.
    Port->SetLogNotify(INVALID_HWND, 0);
    Port->SetBusyNotify(INVALID_HWND, 0, 0);
    TListCOM *list = ListCOM();
    const HWND window = list->FLogWindow;
    // SendMessage returns after the window has processed the message, so the thread that drops the
    // last reference blocks here for that long. This is why ports are let go outside the list's
    // lock.
    if (IsWindowHandle(window))
        SendMessage(window, WM_NULL, 0, 0);
    delete Port;
}

static std::mutex ListCOMLock;
static TListCOM *TheListCOM = nullptr;

// Creates the list, and with it the update thread, on the first call. The lock makes threads that
// ask at the same time get the same object.
TListCOM *ListCOM()
{
    std::lock_guard<std::mutex> guard(ListCOMLock);
    if (!TheListCOM)
        TheListCOM = new TListCOM;
    return TheListCOM;
}

void FreeListCOM()
{
    TListCOM *list;
    {
        std::lock_guard<std::mutex> guard(ListCOMLock);
        list = TheListCOM;
        // The pointer is taken out under the lock and the list deleted after it. The deletion
        // joins the update thread and may wait for a port to close, and ListCOMLock is not
        // recursive, so a call of ListCOM() from that work would otherwise block for good.
        TheListCOM = nullptr;
    }
    delete list;
}

// ---------------------------------------------------------------------------------------------
// Channel objects

TDCOMCustomModbus::TDCOMCustomModbus() = default;

TDCOMCustomModbus::~TDCOMCustomModbus()
{
    TListCOM *list = ListCOM();
    // Port is empty when Initialize() was not run or its CreatePort failed; such a channel was not
    // listed.
    if (Port) {
        list->Lock();
        // The channel leaves the list while its port still exists, because others walk the list
        // under the lock and dereference the port of each channel.
        list->RemoveChannel(this);
        list->Unlock();
    }
    // Done after the unlock, since dropping the last reference may wait for a window. The
    // broadcast that follows comes when the channel has let go of its port.
    Port.reset();
    list->ListChanged();
}

// Second step of construction: until it has succeeded Port is empty, and the methods that use the
// port must not be called. The lock spans creation and listing, and is given back before a failure
// is passed on.
void TDCOMCustomModbus::Initialize()
{
    TListCOM *list = ListCOM();
    list->Lock();
    try {
        Port = CreatePort(DefaultPortName());
        list->AddChannel(this);
    } catch (...) {
        list->Unlock();
        throw;
    }
    list->Unlock();
}

// For members without a result code: the busy result travels as an exception with its text.
// Serve() returns the same code as a value instead.
void TDCOMCustomModbus::RaisePortBusy()
{
    QString text;
    GetModbusErrorText(ModbusPortBusyResult, text);
    throw EOleSysError(text, ModbusPortBusyResult);
}

// Runs a request on the calling thread and waits for it. The try block is needed besides the one
// in Serve() because picking the port can raise as well. The empty repeat condition sets no limit
// tied to a waiting client.
HRESULT TDCOMCustomModbus::Request(bool Open,
                                   const std::function<HRESULT(TCustomModbus &Serving)> &Body)
{
    try {
        const TModbusPort serving = ListCOM()->GetPort(Port, Open);
        return Serve(serving, PortDeadline(*serving), {}, Body);
    } catch (const EModbusError &e) {
        return ModbusResult(e.Code);
    } catch (...) {
        return ModbusUnexpectedResult;
    }
}

// The latest moment at which a request may still obtain the port's mutex. With a MutexWait of 2000
// that is 5000 milliseconds from now.
TRequestQueue::TClock::time_point TDCOMCustomModbus::PortDeadline(TCustomModbus &Serving)
{
    return TRequestQueue::TClock::now() + std::chrono::milliseconds(Serving.MutexWait + 3000);
}

// Runs Body with the port's mutex held and turns every exception into a result code, so nothing is
// raised into the queue. The Deadline limits the wait for the mutex, not the time Body takes.
HRESULT TDCOMCustomModbus::Serve(const TModbusPort &Serving,
                                 TRequestQueue::TClock::time_point Deadline,
                                 std::function<bool()> MayRepeat,
                                 const std::function<HRESULT(TCustomModbus &Serving)> &Body)
{
    try {
        // Declared before the mutex is taken, so a request counts from the moment it starts to
        // wait until after the mutex is released, on the busy return and on exceptions too.
        struct TOnLine {
            TOnLine() { ListCOM()->RequestBegins(); }
            ~TOnLine() { ListCOM()->RequestEnds(); }
        } onLine;
        std::unique_lock<std::recursive_timed_mutex> held(Serving->PortMutex, std::defer_lock);
        if (!held.try_lock_until(Deadline))
            return ModbusPortBusyResult;
        // Channels with different settings may share this port, so each request brings its own
        // along. That must happen after the mutex is taken, or it would change the settings under
        // another channel's running request.
        if (Serving != Port && Serving->InterfaceType == niCOM) {
            std::lock_guard<std::mutex> settings(SettingsLock);
            Serving->Assign(Port.get());
        }
        // Declared after held and so destroyed before it: the condition is removed while the mutex
        // is still ours, and the next request on the port does not inherit it.
        struct TRepeatScope {
            TCustomModbus &Port;
            TRepeatScope(TCustomModbus &Port, std::function<bool()> MayRepeat) : Port(Port)
            {
                Port.MayRepeat = std::move(MayRepeat);
            }
            ~TRepeatScope() { Port.MayRepeat = {}; }
        } repeat(*Serving, std::move(MayRepeat));
        return Body(*Serving);
    } catch (const EModbusError &e) {
        return ModbusResult(e.Code);
    } catch (...) {
        return ModbusUnexpectedResult;
    }
}

// Answers the call in one of three ways: at once if no port can be picked, at once after a request
// run on this thread if the call cannot be deferred, or later from the port's queue. Answer is
// called once in each case.
void TDCOMCustomModbus::QueueRequest(TComCall &Call, TRequestBody Body, TRequestAnswer Answer)
{
    // The clients' proxies stop waiting after ComCallTimeout: no attempt starts that would
    // end after that.
    const std::int64_t start = MonotonicMSecs();
    TModbusPort serving;
    try {
        serving = ListCOM()->GetPort(Port, true);
    } catch (const EModbusError &e) {
        Answer(Call, ModbusResult(e.Code));
        return;
    } catch (...) {
        Answer(Call, ModbusUnexpectedResult);
        return;
    }
    const TComDeferredPtr reply = Call.Defer();
    if (!reply) {
        Answer(Call, Request(true, Body));
        return;
    }
    const auto deadline = PortDeadline(*serving);
    // The captured serving pointer keeps a reference for as long as the entry is queued, so
    // Update() sees a shared port as in use and does not drop it. Time spent in the queue counts
    // against the same deadline as the wait for the mutex.
    serving->Requests->Post(
        deadline, [this, serving, reply, Body, Answer, deadline, start](bool Expired) {
            // Remains the result when the entry has expired or nobody waits for it any more; the
            // port is then not touched.
            HRESULT value = ModbusPortBusyResult;
            // Nobody waits for a request of a client that has gone, or on a released channel.
            if (!Expired && !reply->NobodyWaits()) {
                TCustomModbus *port = serving.get();
                value = Serve(
                    serving, deadline,
                    [reply, port, start] {
                        // A repeat must fit whole into the time the client waits. With a MutexWait
                        // of 2000 an attempt is reckoned at 5000, so after 20000 milliseconds it
                        // is allowed only if ComCallTimeout is at least 25000.
                        const std::int64_t attempt = port->MutexWait + 3000;
                        return !reply->NobodyWaits() &&
                               MonotonicMSecs() - start + attempt <= ComCallTimeout;
                    },
                    Body);
            }
            // Reached on every path, so that an expired request is finished as well.
            reply->Finish([&](TComCall &Out) { Answer(Out, value); });
        });
}

std::unique_lock<std::recursive_timed_mutex> TDCOMCustomModbus::LockOwnLine()
{
    // A serial channel's line belongs to the shared port of its name; its own port object
    // only holds settings.
    if (Port->InterfaceType == niCOM)
        return {};
    if (!Port->LockPort())
        RaisePortBusy();
    // LockPort() has already locked the mutex; adopt_lock takes over that hold so that it is
    // released when the caller's lock object goes.
    return std::unique_lock<std::recursive_timed_mutex>(Port->PortMutex, std::adopt_lock);
}

void TDCOMCustomModbus::CloseServing(TCustomModbus &Serving)
{
    if (!Serving.LockPort())
        RaisePortBusy();
    // Takes over the hold from LockPort(), so the mutex is released even if Close() raises.
    std::unique_lock<std::recursive_timed_mutex> held(Serving.PortMutex, std::adopt_lock);
    Serving.Close();
}

HRESULT TDCOMCustomModbus::Open()
{
    // A closed modem line is dialled by its own open below, on the caller's thread, so that
    // the caller gets the dial's error; a dial started by the channel list as well would
    // ring the number twice when the first fails.
    const TModbusPort serving = ListCOM()->GetPort(Port, Port->InterfaceType != niMODEM);
    OpenServing(*serving);
    // Failures leave as exceptions, from the port or from RaisePortBusy, so a return means the
    // line was opened.
    return 0;
}

void TDCOMCustomModbus::OpenServing(TCustomModbus &Serving)
{
    if (!Serving.LockPort())
        RaisePortBusy();
    std::unique_lock<std::recursive_timed_mutex> held(Serving.PortMutex, std::adopt_lock);
    Serving.Open();
}

HRESULT TDCOMCustomModbus::Close()
{
    // False keeps a closed modem line from being dialled just to be closed. On a serial channel
    // this closes the shared port, and with it the line of every other channel on that device.
    CloseServing(*ListCOM()->GetPort(Port, false));
    return 0;
}

bool TDCOMCustomModbus::IsOpen()
{
    // Asks the serving port, as a serial channel's own port object does not open the line. The
    // port's mutex is not taken here, so the question does not queue behind a running request.
    return ListCOM()->GetPort(Port, false)->IsOpen();
}

bool TDCOMCustomModbus::IsBusy()
{
    return ListCOM()->GetPort(Port, false)->IsBusy();
}

int TDCOMCustomModbus::Get_TypeInterface()
{
    return Port->InterfaceType;
}

QString TDCOMCustomModbus::Get_InterfaceName()
{
    QString name;
    Port->GetInterfaceName(name);
    return name;
}

void TDCOMCustomModbus::Set_InterfaceName(const QString &Value)
{
    // SettingsLock keeps a change from falling into the middle of Serve() handing this port's
    // settings to the shared one. For a serial channel the change therefore reaches the line with
    // a later request, not at once.
    std::lock_guard<std::mutex> settings(SettingsLock);
    Port->SetInterfaceName(Value);
}

QString TDCOMCustomModbus::Get_ProtocolName()
{
    QString name;
    Port->GetProtocolName(name);
    return name;
}

bool TDCOMCustomModbus::Get_AutoOpen()
{
    return Port->AutoOpen;
}

void TDCOMCustomModbus::Set_AutoOpen(bool Value)
{
    std::lock_guard<std::mutex> settings(SettingsLock);
    Port->AutoOpen = Value;
}

bool TDCOMCustomModbus::Get_AutoClose()
{
    return Port->AutoClose;
}

void TDCOMCustomModbus::Set_AutoClose(bool Value)
{
    std::lock_guard<std::mutex> settings(SettingsLock);
    Port->AutoClose = Value;
}

int TDCOMCustomModbus::Get_TimeAutoClose()
{
    return Port->TimeAutoClose;
}

void TDCOMCustomModbus::Set_TimeAutoClose(int Value)
{
    std::lock_guard<std::mutex> settings(SettingsLock);
    // Out-of-range values are brought to the nearest limit instead of being refused: -5 becomes 0,
    // anything above MaxTimeAutoClose becomes that limit.
    Port->TimeAutoClose = std::clamp(Value, 0, MaxTimeAutoClose);
}

// What a client sends is checked before any work: a number outside its range is refused,
// never masked into another address, ident or function.
static bool IsByte(int Value)
{
    return Value >= 0 && Value <= 0xFF;
}

static bool IsWord(int Value)
{
    return Value >= 0 && Value <= 0xFFFF;
}

// Size may be smaller than the array but not larger: 8 with 10 bytes passes, 10 with 8 bytes is
// refused. An empty array passes with a Size of 0.
static bool SizeFits(int Size, const QByteArray &Data)
{
    return Size >= 0 && Size <= Data.size() && Data.size() <= TComServer::MaxArrayLength;
}

// These limits let the request bodies narrow the numbers later without loss; an ident of 65536
// would otherwise turn into 0.
static bool ValidObjectRequest(int Address, int Ident, const QByteArray &Data, int Size)
{
    return IsByte(Address) && IsWord(Ident) && SizeFits(Size, Data);
}

static bool ValidPDURequest(int Address, int Function, const QByteArray &Data, int Size)
{
    return IsByte(Address) && IsByte(Function) && SizeFits(Size, Data);
}

// An array of integers as the bus delivers it, taken only up to one more than a call may
// hold: a client's array of millions of entries is refused without being read whole.
static QList<int> BoundedIntegers(const QDBusArgument &Argument)
{
    QList<int> values;
    Argument.beginArray();
    while (!Argument.atEnd()) {
        // Tested before the next element is read, so an array of exactly MaxPropertiesPerCall
        // values passes and the first one beyond raises.
        if (values.size() == TDCOMCustomModbus::MaxPropertiesPerCall)
            throw ERangeError(QStringLiteral("Range check error"));
        int value = 0;
        Argument >> value;
        values.append(value);
    }
    Argument.endArray();
    return values;
}

static void CheckPropertyIndex(int Indx)
{
    if (!IsByte(Indx))
        throw ERangeError(QStringLiteral("Range check error"));
}

// The caller's buffer as the port object sees it: its real length, never more.
static TByteSpan SpanOf(QByteArray &Data)
{
    // The non-const data() gives the array its own copy if it was shared, so what the port writes
    // shows in this array alone. The span points into it and becomes invalid if the array is
    // resized.
    return TByteSpan(reinterpret_cast<std::uint8_t *>(Data.data()),
                     static_cast<std::size_t>(Data.size()));
}

HRESULT TDCOMCustomModbus::SendFrameModbus(int &ModbusAddress, int &ModbusFunction,
                                           QByteArray &Data, int &Size)
{
    if (!ValidPDURequest(ModbusAddress, ModbusFunction, Data, Size))
        return ModbusUnexpectedResult;
    // The port works on narrow types, so the values go through locals and are copied back
    // afterwards, whatever the result. They can be captured by reference because Request() returns
    // only when the body is done.
    std::uint8_t address = static_cast<std::uint8_t>(ModbusAddress);
    std::uint8_t function = static_cast<std::uint8_t>(ModbusFunction);
    std::uint16_t size = static_cast<std::uint16_t>(Size);
    const HRESULT value = Request(true, [&](TCustomModbus &Serving) {
        return Serving.SendFrame(address, function, SpanOf(Data), size);
    });
    ModbusAddress = address;
    ModbusFunction = function;
    Size = size;
    return value;
}

bool TDCOMCustomModbus::ObjectParameters(int Ident, int &typ_ob, int &ile_quest)
{
    // Raises where the request members return a code, since the return value here already carries
    // the repeat flag.
    if (Ident < 0 || Ident > 0xFFFF)
        throw ERangeError(QStringLiteral("Range check error"));
    ObjectType kind;
    std::uint16_t length;
    const bool repeat =
        TCustomModbus::GetObjectParameters(static_cast<std::uint16_t>(Ident), kind, length);
    typ_ob = kind;
    ile_quest = length;
    return repeat;
}

HRESULT TDCOMCustomModbus::GetObject(const QString &SourceName, int ModbusAddress, int ModbusIdent,
                                     QByteArray &Data, int &Size, int Repetition)
{
    if (!ValidObjectRequest(ModbusAddress, ModbusIdent, Data, Size))
        return ModbusUnexpectedResult;
    // Data and Size are the caller's own variables; the port works on them directly, through a
    // span that cannot go beyond the array's real length.
    return Request(true, [&](TCustomModbus &Serving) {
        return Serving.GetObject(SourceName, ModbusAddress, ModbusIdent, SpanOf(Data), Size,
                                 Repetition);
    });
}

HRESULT TDCOMCustomModbus::SetObject(const QString &SourceName, int ModbusAddress, int ModbusIdent,
                                     QByteArray &Data, int &Size, int Repetition)
{
    if (!ValidObjectRequest(ModbusAddress, ModbusIdent, Data, Size))
        return ModbusUnexpectedResult;
    return Request(true, [&](TCustomModbus &Serving) {
        return Serving.SetObject(SourceName, ModbusAddress, ModbusIdent, SpanOf(Data), Size,
                                 Repetition);
    });
}

HRESULT TDCOMCustomModbus::PDU(const QString &SourceName, int ModbusAddress, int ModbusFunction,
                               QByteArray &Data, int &Size, int Repetition)
{
    if (!ValidPDURequest(ModbusAddress, ModbusFunction, Data, Size))
        return ModbusUnexpectedResult;
    return Request(true, [&](TCustomModbus &Serving) {
        return Serving.SendPDU(SourceName, ModbusAddress, ModbusFunction, SpanOf(Data), Size,
                               Repetition);
    });
}

void TDCOMCustomModbus::GetProperty(int Indx, QString &ListItems, int &ItemIndex, int &Style)
{
    CheckPropertyIndex(Indx);
    const int index = Indx;
    // The server name belongs to the channel, not to the port. This branch has to come before
    // SettingsLock is taken, because Get_ServerName() locks the same non-recursive mutex.
    if (index == piServerName) {
        // Quoted as every other list, so that a host text with a blank or a comma comes back
        // whole when the list is split.
        ListItems = StringsToCommaText({Get_ServerName()});
        ItemIndex = 0;
        Style = 0;
        return;
    }
    std::lock_guard<std::mutex> settings(SettingsLock);
    Port->GetProperty(index, ListItems, ItemIndex, Style);
}

void TDCOMCustomModbus::SetProperty(int Indx, const QString &Text, int ItemIndex)
{
    CheckPropertyIndex(Indx);
    const int index = Indx;
    if (index == piServerName) {
        // Set_ServerName() takes SettingsLock itself, so it must be called before the lock below.
        Set_ServerName(Text);
        return;
    }
    std::unique_lock<std::recursive_timed_mutex> line;
    // These properties decide which line the port stands for, so on a port that owns its line they
    // wait until no request is using it. A line that stays busy raises here, before anything has
    // changed.
    if (index == piDeviceName || index == piTCP_Port || index == piTCP_Address)
        line = LockOwnLine();
    // Taken after the line's mutex, the same order as in Serve() and OptionExecute(); the reverse
    // order could make two threads wait for each other.
    std::lock_guard<std::mutex> settings(SettingsLock);
    Port->SetProperty(index, Text, ItemIndex);
    ClampSettings();
}

QString TDCOMCustomModbus::GetPropertyName(int Indx)
{
    // The leading colons pick the free function of the same name; without them the method would
    // call itself.
    return ::GetPropertyName(Indx);
}

void TDCOMCustomModbus::GetProperties(const QList<int> &Indx, QStringList &Names,
                                      QStringList &ListItems, QList<int> &ItemIndex,
                                      QList<int> &Style)
{
    if (Indx.size() > MaxPropertiesPerCall)
        throw ERangeError(QStringLiteral("Range check error"));
    for (const int index : Indx)
        CheckPropertyIndex(index);
    CollectProperties(*this, Indx, Names, ListItems, ItemIndex, Style);
}

void TDCOMCustomModbus::SetProperties(const QList<int> &Indx, const QStringList &Text,
                                      const QList<int> &ItemIndex)
{
    // The three arrays are parallel: entry i of each belongs to the same property, so lengths that
    // differ are refused.
    if (Indx.size() > MaxPropertiesPerCall || Text.size() != Indx.size() ||
        ItemIndex.size() != Indx.size())
        throw ERangeError(QStringLiteral("Range check error"));
    // Every index checked before the first is set: a call that is refused changes nothing.
    for (const int index : Indx)
        CheckPropertyIndex(index);
    // Applied in the order given, each under its own hold of the locks, so for an index that
    // occurs twice the later value stands.
    for (qsizetype i = 0; i < Indx.size(); ++i)
        SetProperty(Indx[i], Text[i], ItemIndex[i]);
}

QString TDCOMCustomModbus::Get_ServerName()
{
    std::lock_guard<std::mutex> settings(SettingsLock);
    return FServerName;
}

void TDCOMCustomModbus::Set_ServerName(const QString &Value)
{
    std::lock_guard<std::mutex> settings(SettingsLock);
    FServerName = Value;
}

QString TDCOMCustomModbus::GetIntfDescription()
{
    QString name;
    Port->GetPortName(name);
    return name;
}

QString TDCOMCustomModbus::GetPropertyDescription(int Indx)
{
    return ::GetPropertyDescription(Indx);
}

int TDCOMCustomModbus::OptionCount()
{
    std::lock_guard<std::mutex> settings(SettingsLock);
    return Port->OptionCount();
}

void TDCOMCustomModbus::OptionProperty(int AIndx, QString &AText, int &ARequisitePowers,
                                       int &ALevel, int &ATag, int &AMode)
{
    std::lock_guard<std::mutex> settings(SettingsLock);
    Port->OptionProperty(AIndx, AText, ARequisitePowers, ALevel, ATag, AMode);
}

void TDCOMCustomModbus::OptionExecute(int AIndx, int AUserPowers, const QString &AUserName,
                                      const QString &AUserPasswod, int ALeft, int ATop, int AWidth,
                                      int AHeight)
{
    QString text;
    int powers = 0, level = 0, tag = 0, mode = 0;
    // Looked up first to learn the tag. The call takes and releases SettingsLock itself, so the
    // lock is free again for the copy of the settings below.
    OptionProperty(AIndx, text, powers, level, tag, mode);
    // A modem line's own option dials or hangs up; a dial started here as well would be
    // taken for one in progress and cancelled.
    const TModbusPort serving = ListCOM()->GetPort(Port, Port->InterfaceType != niMODEM);
    if (tag == TimeSynchronisationTag && serving != Port) {
        // A serial channel's own port never opens its line: the shared port of its name
        // holds it. The synchronisation runs there, like a request, with this channel's
        // settings; a mutex that stays taken loses it without notice.
        if (!serving->LockPort())
            return;
        std::unique_lock<std::recursive_timed_mutex> held(serving->PortMutex, std::adopt_lock);
        {
            // Held for the handover alone; the synchronisation then runs under the port's mutex
            // without blocking calls that read or change this channel's settings.
            std::lock_guard<std::mutex> settings(SettingsLock);
            serving->Assign(Port.get());
        }
        serving->SynchronizeTime();
        return;
    }
    // The remaining options, and those of a channel whose port is its own line, run on the
    // channel's own port.
    Port->OptionExecute(AIndx, AUserPowers, AUserName, AUserPasswod, ALeft, ATop, AWidth, AHeight);
}

QString TDCOMCustomModbus::GetErrorText(HRESULT ErrorCode)
{
    QString text;
    GetModbusErrorText(ErrorCode, text);
    return text;
}

// GetObject, SetObject and PDU travel alike: source, address, ident or function, the data array
// with its size both ways, and the repetition.
struct TRequestCall {
    // The order of these fields matters: members are initialised in the order of declaration, and
    // each initialiser takes the next argument from the call. Swapping two fields would read the
    // arguments in the wrong order.
    QString Source;
    int Address = 0;
    int Code = 0;
    QByteArray Data;
    int Size = 0;
    int Repetition = 0;

    explicit TRequestCall(TComCall &Call)
        : Source(Call.In<QString>()), Address(Call.In<int>()), Code(Call.In<int>()),
          Data(Call.In<QByteArray>()), Size(Call.In<int>()), Repetition(Call.In<int>())
    {}
    void Answer(TComCall &Call, HRESULT Value) const
    {
        // The order of these calls is the order of the values in the reply: data, size, result.
        Call.Out(Data);
        Call.Out(Size);
        Call.Out(Value);
    }
};

enum class TRequestKind { Read, Write, PDU };

// Checked on the worker, then queued on the serving port; the reply goes from the queue.
static void QueueRequestMember(TDCOMCustomModbus &Channel, TComCall &Call, TRequestKind Kind)
{
    // Shared by the request body and the answer, which may both run after this function has
    // returned; what the port writes into the data and size is thus what the answer sends.
    auto r = std::make_shared<TRequestCall>(Call);
    const bool valid = Kind == TRequestKind::PDU
                           ? ValidPDURequest(r->Address, r->Code, r->Data, r->Size)
                           : ValidObjectRequest(r->Address, r->Code, r->Data, r->Size);
    // A refused request goes back at once with the caller's own values and does not pick or open a
    // port.
    if (!valid) {
        r->Answer(Call, ModbusUnexpectedResult);
        return;
    }
    Channel.QueueRequest(
        Call,
        [r, Kind](TCustomModbus &Serving) {
            // The range check above has already passed, so this and the casts below lose nothing.
            const auto address = static_cast<std::uint8_t>(r->Address);
            const TByteSpan data = SpanOf(r->Data);
            switch (Kind) {
            case TRequestKind::Read:
                return Serving.GetObject(r->Source, address, static_cast<std::uint16_t>(r->Code),
                                         data, r->Size, r->Repetition);
            case TRequestKind::Write:
                return Serving.SetObject(r->Source, address, static_cast<std::uint16_t>(r->Code),
                                         data, r->Size, r->Repetition);
            // Leaves the switch for the call after it, which gives the lambda a return on every
            // path.
            case TRequestKind::PDU:
                break;
            }
            return Serving.SendPDU(r->Source, address, static_cast<std::uint8_t>(r->Code), data,
                                   r->Size, r->Repetition);
        },
        [r](TComCall &Out, HRESULT Value) { r->Answer(Out, Value); });
}

// A request beyond the caller's calls under way: the caller's own values with the result of a
// port that cannot be taken.
static void RefuseRequestMember(TComCall &Call)
{
    // Reads the arguments just to send them back, so the reply has the same shape as that of a
    // request that ran.
    TRequestCall(Call).Answer(Call, ModbusPortBusyResult);
}

struct TFrameCall {
    // Read from the call in the order of declaration, as in TRequestCall.
    int Address;
    int Function;
    QByteArray Data;
    int Size;

    explicit TFrameCall(TComCall &Call)
        : Address(Call.In<int>()), Function(Call.In<int>()), Data(Call.In<QByteArray>()),
          Size(Call.In<int>())
    {}
    void Answer(TComCall &Call, HRESULT Value) const
    {
        Call.Out(Address);
        Call.Out(Function);
        Call.Out(Data);
        Call.Out(Size);
        Call.Out(Value);
    }
};

// The counterpart of QueueRequestMember for a frame, whose address and function also travel back
// to the caller.
static void QueueFrameMember(TDCOMCustomModbus &Channel, TComCall &Call)
{
    auto r = std::make_shared<TFrameCall>(Call);
    if (!ValidPDURequest(r->Address, r->Function, r->Data, r->Size)) {
        r->Answer(Call, ModbusUnexpectedResult);
        return;
    }
    Channel.QueueRequest(
        Call,
        [r](TCustomModbus &Serving) {
            auto address = static_cast<std::uint8_t>(r->Address);
            auto function = static_cast<std::uint8_t>(r->Function);
            auto size = static_cast<std::uint16_t>(r->Size);
            const HRESULT value = Serving.SendFrame(address, function, SpanOf(r->Data), size);
            // Copied back into the shared record because the answer lambda reads the reply values
            // from there.
            r->Address = address;
            r->Function = function;
            r->Size = size;
            return value;
        },
        [r](TComCall &Out, HRESULT Value) { r->Answer(Out, Value); });
}

QList<const TComInterfaceBinding *> TDCOMCustomModbus::Bindings() const
{
    using T = TDCOMCustomModbus;
    // Built once, on the first call, and then shared by all channels; the handlers therefore keep
    // no state and get their channel as a parameter. The four members that queue a request also
    // have a refusal, which replies in the same layout with the busy result.
    static const TComBinding<T> binding =
        TComBinding<T>(CustomInterface)
            .Method(QStringLiteral("Open"), [](T &o, TComCall &c) { c.Out(o.Open()); })
            .Method(QStringLiteral("Close"), [](T &o, TComCall &c) { c.Out(o.Close()); })
            .Method(QStringLiteral("IsOpen"), [](T &o, TComCall &c) { c.Out(o.IsOpen()); })
            .Method(QStringLiteral("IsBusy"), [](T &o, TComCall &c) { c.Out(o.IsBusy()); })
            .Property(QStringLiteral("TypeInterface"), &T::Get_TypeInterface)
            .Property(QStringLiteral("InterfaceName"), &T::Get_InterfaceName, &T::Set_InterfaceName)
            .Property(QStringLiteral("ProtocolName"), &T::Get_ProtocolName)
            .Property(QStringLiteral("AutoOpen"), &T::Get_AutoOpen, &T::Set_AutoOpen)
            .Property(QStringLiteral("AutoClose"), &T::Get_AutoClose, &T::Set_AutoClose)
            .Property(QStringLiteral("TimeAutoClose"), &T::Get_TimeAutoClose, &T::Set_TimeAutoClose)
            .Method(QStringLiteral("SendFrameModbus"),
                    [](T &o, TComCall &c) { QueueFrameMember(o, c); })
            .Refusal(QStringLiteral("SendFrameModbus"),
                     [](TComCall &c) { TFrameCall(c).Answer(c, ModbusPortBusyResult); })
            .Method(QStringLiteral("ObjectParameters"),
                    [](T &o, TComCall &c) {
                        int kind = 0, length = 0;
                        // The return value goes last in the reply, after the output parameters, as
                        // in the other members that have both.
                        const bool value = o.ObjectParameters(c.In<int>(), kind, length);
                        c.Out(kind);
                        c.Out(length);
                        c.Out(value);
                    })
            .Method(QStringLiteral("GetObject"),
                    [](T &o, TComCall &c) { QueueRequestMember(o, c, TRequestKind::Read); })
            .Refusal(QStringLiteral("GetObject"), RefuseRequestMember)
            .Method(QStringLiteral("SetObject"),
                    [](T &o, TComCall &c) { QueueRequestMember(o, c, TRequestKind::Write); })
            .Refusal(QStringLiteral("SetObject"), RefuseRequestMember)
            .Method(QStringLiteral("GetProperty"),
                    [](T &o, TComCall &c) {
                        QString items;
                        int item = 0, style = 0;
                        o.GetProperty(c.In<int>(), items, item, style);
                        c.Out(items);
                        c.Out(item);
                        c.Out(style);
                    })
            .Method(QStringLiteral("SetProperty"),
                    [](T &o, TComCall &c) {
                        // The arguments are read into locals one statement at a time. C++ does not
                        // fix the order in which the arguments of one call are evaluated, so two
                        // reads inside the call could come out swapped.
                        const int index = c.In<int>();
                        const QString text = c.In<QString>();
                        o.SetProperty(index, text, c.In<int>());
                    })
            .Method(QStringLiteral("GetPropertyName"),
                    [](T &o, TComCall &c) { c.Out(o.GetPropertyName(c.In<int>())); })
            .Method(QStringLiteral("GetProperties"),
                    [](T &o, TComCall &c) {
                        // Taken as the raw bus argument rather than as a finished list, so that
                        // BoundedIntegers can stop at the limit while reading.
                        const QList<int> indexes = BoundedIntegers(c.In<QDBusArgument>());
                        QStringList names, lists;
                        QList<int> items, styles;
                        o.GetProperties(indexes, names, lists, items, styles);
                        c.Out(names);
                        c.Out(lists);
                        c.Out(items);
                        c.Out(styles);
                    })
            .Method(QStringLiteral("SetProperties"),
                    [](T &o, TComCall &c) {
                        // Read in the order of the call: indexes, texts, item indexes. Both
                        // integer arrays are bounded; SetProperties compares the lengths
                        // afterwards.
                        const QList<int> indexes = BoundedIntegers(c.In<QDBusArgument>());
                        const QStringList texts = c.In<QStringList>();
                        const QList<int> items = BoundedIntegers(c.In<QDBusArgument>());
                        o.SetProperties(indexes, texts, items);
                    })
            .Property(QStringLiteral("ServerName"), &T::Get_ServerName, &T::Set_ServerName)
            .Method(QStringLiteral("GetIntfDescription"),
                    [](T &o, TComCall &c) { c.Out(o.GetIntfDescription()); })
            .Method(QStringLiteral("GetPropertyDescription"),
                    [](T &o, TComCall &c) { c.Out(o.GetPropertyDescription(c.In<int>())); })
            .Method(QStringLiteral("OptionCount"),
                    [](T &o, TComCall &c) { c.Out(o.OptionCount()); })
            .Method(QStringLiteral("OptionProperty"),
                    [](T &o, TComCall &c) {
                        QString text;
                        int powers = 0, level = 0, tag = 0, mode = 0;
                        o.OptionProperty(c.In<int>(), text, powers, level, tag, mode);
                        c.Out(text);
                        c.Out(powers);
                        c.Out(level);
                        c.Out(tag);
                        c.Out(mode);
                    })
            .Method(QStringLiteral("OptionExecute"),
                    [](T &o, TComCall &c) {
                        // Eight reads in the order the client sends them, kept as separate
                        // statements for the reason given at SetProperty.
                        const int index = c.In<int>();
                        const int powers = c.In<int>();
                        const QString user = c.In<QString>();
                        const QString password = c.In<QString>();
                        const int left = c.In<int>();
                        const int top = c.In<int>();
                        const int width = c.In<int>();
                        const int height = c.In<int>();
                        o.OptionExecute(index, powers, user, password, left, top, width, height);
                    })
            .Method(QStringLiteral("GetErrorText"),
                    [](T &o, TComCall &c) { c.Out(o.GetErrorText(c.In<HRESULT>())); })
            .Method(QStringLiteral("PDU"),
                    [](T &o, TComCall &c) { QueueRequestMember(o, c, TRequestKind::PDU); })
            .Refusal(QStringLiteral("PDU"), RefuseRequestMember);
    // The pointer stays valid after the return because the binding is static.
    return {&binding};
}
