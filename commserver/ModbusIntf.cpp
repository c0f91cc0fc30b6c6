#include "ModbusIntf.h"

#include "ModbusError.h"
#include "ModbusOnModemObj.h"
#include "vcl/SysUtils.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <typeinfo>

#include <sys/resource.h>
#include <unistd.h>

static const QString CustomInterface = QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMCustomModbus");

// ---------------------------------------------------------------------------------------------
// Update thread

TUpdateThread::TUpdateThread(TListCOM &List) : FList(List)
{
    FThread = std::thread([this] { Execute(); });
}

TUpdateThread::~TUpdateThread()
{
    Terminate();
    if (FThread.joinable())
        FThread.join();
}

void TUpdateThread::Terminate()
{
    {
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
        guard.unlock();
        try {
            FList.Update();
        } catch (...) {
            // A pass that fails (a close that raises) is abandoned; the next one comes a
            // second later.
        }
        guard.lock();
        FEvent.wait_for(guard, std::chrono::milliseconds(1000), [this] { return FTerminated; });
    }
}

// ---------------------------------------------------------------------------------------------
// Channel list

TListCOM::TListCOM()
{
    Diagnostic.SetOnChange([this](void *Sender) { DiagnosticChanged(Sender); });
    FUpdateThread = std::make_unique<TUpdateThread>(*this);
}

TListCOM::~TListCOM()
{
    FUpdateThread.reset();
    Diagnostic.SetOnChange({});
    FSharedPorts.clear();
}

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
        std::lock_guard<std::recursive_mutex> guard(FLock);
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

TModbusPort TListCOM::FindPort(const TCustomModbus &Port, const QString &Name)
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    for (const TModbusPort &p : FSharedPorts) {
        if (typeid(*p) != typeid(Port))
            continue;
        QString name;
        p->GetPortName(name);
        if (name.compare(Name, Qt::CaseInsensitive) == 0)
            return p;
    }
    return nullptr;
}

TModbusPort TListCOM::GetPort(const TModbusPort &Port, bool Open)
{
    // A TCP line and a modem line are their channel's own; a closed modem line starts
    // dialling when a request or an open picks it.
    if (auto *modem = dynamic_cast<TModbusOnModem *>(Port.get())) {
        if (Open && !modem->IsOpen())
            modem->StartDialling();
        return Port;
    }
    if (!Port || Port->InterfaceType != niCOM)
        return Port;
    std::unique_lock<std::recursive_mutex> guard(FLock);
    QString name;
    Port->GetPortName(name);
    if (TModbusPort shared = FindPort(*Port, name))
        return shared;
    TModbusPort shared = NewSharedSerialPort(name, &Diagnostic);
    GiveNotifyTargets(*shared);
    FSharedPorts.push_back(shared);
    guard.unlock();
    ListChanged();
    return shared;
}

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
    BroadcastToTopLevel(WM_LIST_CHANGED, 0, 0);
}

void TListCOM::DiagnosticChanged(void *Sender)
{
    const HWND window = FDiagnosticWindow;
    if (!IsWindowHandle(window))
        return;
    // An interface entry may be dropped (a clear, a load) before the notice is handled; the
    // receiver only tells the list from the rest, so the rest travel as the diagnostics object,
    // which lives as long as the list.
    void *sender = Sender == this ? static_cast<void *>(this) : static_cast<void *>(&Diagnostic);
    PostMessage(window, WM_DIAGNOSTIC_CHANGED, reinterpret_cast<WPARAM>(sender), 0);
}

void TListCOM::Update()
{
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        std::vector<TCustomModbus *> ports;
        for (const TModbusPort &p : FSharedPorts)
            ports.push_back(p.get());
        for (TDCOMCustomModbus *channel : FChannels)
            ports.push_back(channel->Port.get());
        const std::int64_t now = MonotonicMSecs();
        for (TCustomModbus *p : ports) {
            if (!p->AutoClose)
                continue;
            // A port whose mutex is held has a request running: it is not idle.
            std::unique_lock<std::recursive_timed_mutex> held(p->PortMutex, std::try_to_lock);
            if (held.owns_lock() && p->IsOpen() && now > p->LastTick + p->TimeAutoClose)
                p->Close();
        }
        bool connected = false;
        for (TDCOMCustomModbus *channel : FChannels) {
            if (auto *modem = dynamic_cast<TModbusOnModem *>(channel->Port.get()))
                if ((connected = modem->Connected()))
                    break;
        }
        if (connected != FModemConnected) {
            FModemConnected = connected;
            const HWND window = FBusyWindow;
            if (IsWindowHandle(window))
                PostMessage(window, WM_MODEM_CONNECTED, 0, connected ? 1 : 0);
        }
    }
    DiagnosticChanged(this);
}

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
    if (IsWindowHandle(window))
        SendMessage(window, WM_NULL, 0, 0);
    delete Port;
}

static std::mutex ListCOMLock;
static TListCOM *TheListCOM = nullptr;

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
    if (Port) {
        list->Lock();
        list->RemoveChannel(this);
        list->Unlock();
    }
    Port.reset();
    list->ListChanged();
}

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

void TDCOMCustomModbus::RaisePortBusy()
{
    QString text;
    GetModbusErrorText(ModbusPortBusyResult, text);
    throw EOleSysError(text, ModbusPortBusyResult);
}

HRESULT TDCOMCustomModbus::Request(bool Open,
                                   const std::function<HRESULT(TCustomModbus &Serving)> &Body)
{
    try {
        const TModbusPort serving = ListCOM()->GetPort(Port, Open);
        if (!serving->LockPort())
            return ModbusPortBusyResult;
        std::unique_lock<std::recursive_timed_mutex> held(serving->PortMutex, std::adopt_lock);
        if (serving != Port && serving->InterfaceType == niCOM) {
            std::lock_guard<std::mutex> settings(SettingsLock);
            serving->Assign(Port.get());
        }
        return Body(*serving);
    } catch (const EModbusError &e) {
        return ModbusResult(e.Code);
    } catch (...) {
        return ModbusUnexpectedResult;
    }
}

std::unique_lock<std::recursive_timed_mutex> TDCOMCustomModbus::LockOwnLine()
{
    // A serial channel's line belongs to the shared port of its name; its own port object
    // only holds settings.
    if (Port->InterfaceType == niCOM)
        return {};
    if (!Port->LockPort())
        RaisePortBusy();
    return std::unique_lock<std::recursive_timed_mutex>(Port->PortMutex, std::adopt_lock);
}

void TDCOMCustomModbus::CloseServing(TCustomModbus &Serving)
{
    if (!Serving.LockPort())
        RaisePortBusy();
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
    CloseServing(*ListCOM()->GetPort(Port, false));
    return 0;
}

bool TDCOMCustomModbus::IsOpen()
{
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
    Port->TimeAutoClose = std::clamp(Value, 0, MaxTimeAutoClose);
}

// The caller's buffer as the port object sees it: its real length, never more.
static TByteSpan SpanOf(QByteArray &Data)
{
    return TByteSpan(reinterpret_cast<std::uint8_t *>(Data.data()),
                     static_cast<std::size_t>(Data.size()));
}

HRESULT TDCOMCustomModbus::SendFrameModbus(int &ModbusAddress, int &ModbusFunction,
                                           QByteArray &Data, int &Size)
{
    std::uint8_t address = ModbusAddress & 0xFF;
    std::uint8_t function = ModbusFunction & 0xFF;
    std::uint16_t size = Size & 0xFFFF;
    HRESULT value = ModbusUnexpectedResult;
    // Nothing goes out for a size that the buffer does not hold.
    if (size <= Data.size())
        value = Request(true, [&](TCustomModbus &Serving) {
            return Serving.SendFrame(address, function, SpanOf(Data), size);
        });
    ModbusAddress = address;
    ModbusFunction = function;
    Size = size;
    return value;
}

bool TDCOMCustomModbus::ObjectParameters(int Ident, int &typ_ob, int &ile_quest)
{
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
    // The capacity of a read is what the caller says, but never more than its array.
    Size = std::min<qsizetype>(Size, Data.size());
    return Request(true, [&](TCustomModbus &Serving) {
        return Serving.GetObject(SourceName, ModbusAddress & 0xFF, ModbusIdent & 0xFFFF,
                                 SpanOf(Data), Size, Repetition);
    });
}

HRESULT TDCOMCustomModbus::SetObject(const QString &SourceName, int ModbusAddress, int ModbusIdent,
                                     QByteArray &Data, int &Size, int Repetition)
{
    if (Size > Data.size())
        return ModbusUnexpectedResult;
    return Request(true, [&](TCustomModbus &Serving) {
        return Serving.SetObject(SourceName, ModbusAddress & 0xFF, ModbusIdent & 0xFFFF,
                                 SpanOf(Data), Size, Repetition);
    });
}

HRESULT TDCOMCustomModbus::PDU(const QString &SourceName, int ModbusAddress, int ModbusFunction,
                               QByteArray &Data, int &Size, int Repetition)
{
    if (Size > Data.size())
        return ModbusUnexpectedResult;
    return Request(true, [&](TCustomModbus &Serving) {
        return Serving.SendPDU(SourceName, ModbusAddress & 0xFF, ModbusFunction & 0xFF,
                               SpanOf(Data), Size, Repetition);
    });
}

void TDCOMCustomModbus::GetProperty(int Indx, QString &ListItems, int &ItemIndex, int &Style)
{
    const int index = Indx & 0xFF;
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
    const int index = Indx & 0xFF;
    if (index == piServerName) {
        Set_ServerName(Text);
        return;
    }
    std::unique_lock<std::recursive_timed_mutex> line;
    if (index == piDeviceName || index == piTCP_Port || index == piTCP_Address)
        line = LockOwnLine();
    std::lock_guard<std::mutex> settings(SettingsLock);
    Port->SetProperty(index, Text, ItemIndex);
    ClampSettings();
}

QString TDCOMCustomModbus::GetPropertyName(int Indx)
{
    return ::GetPropertyName(Indx);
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
            std::lock_guard<std::mutex> settings(SettingsLock);
            serving->Assign(Port.get());
        }
        serving->SynchronizeTime();
        return;
    }
    Port->OptionExecute(AIndx, AUserPowers, AUserName, AUserPasswod, ALeft, ATop, AWidth, AHeight);
}

QString TDCOMCustomModbus::GetErrorText(HRESULT ErrorCode)
{
    QString text;
    GetModbusErrorText(ErrorCode, text);
    return text;
}

// GetObject and SetObject travel alike: source, address, ident, the data array with its size
// both ways, and the repetition.
static void CallObjectMember(TDCOMCustomModbus &Channel, TComCall &Call,
                             HRESULT (TDCOMCustomModbus::*Member)(const QString &, int, int,
                                                                  QByteArray &, int &, int))
{
    const QString source = Call.In<QString>();
    const int address = Call.In<int>();
    const int ident = Call.In<int>();
    QByteArray data = Call.In<QByteArray>();
    int size = Call.In<int>();
    const int repetition = Call.In<int>();
    const HRESULT value = (Channel.*Member)(source, address, ident, data, size, repetition);
    Call.Out(data);
    Call.Out(size);
    Call.Out(value);
}

QList<const TComInterfaceBinding *> TDCOMCustomModbus::Bindings() const
{
    using T = TDCOMCustomModbus;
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
                    [](T &o, TComCall &c) {
                        int address = c.In<int>();
                        int function = c.In<int>();
                        QByteArray data = c.In<QByteArray>();
                        int size = c.In<int>();
                        const HRESULT value = o.SendFrameModbus(address, function, data, size);
                        c.Out(address);
                        c.Out(function);
                        c.Out(data);
                        c.Out(size);
                        c.Out(value);
                    })
            .Method(QStringLiteral("ObjectParameters"),
                    [](T &o, TComCall &c) {
                        int kind = 0, length = 0;
                        const bool value = o.ObjectParameters(c.In<int>(), kind, length);
                        c.Out(kind);
                        c.Out(length);
                        c.Out(value);
                    })
            .Method(QStringLiteral("GetObject"),
                    [](T &o, TComCall &c) { CallObjectMember(o, c, &T::GetObject); })
            .Method(QStringLiteral("SetObject"),
                    [](T &o, TComCall &c) { CallObjectMember(o, c, &T::SetObject); })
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
                        const int index = c.In<int>();
                        const QString text = c.In<QString>();
                        o.SetProperty(index, text, c.In<int>());
                    })
            .Method(QStringLiteral("GetPropertyName"),
                    [](T &o, TComCall &c) { c.Out(o.GetPropertyName(c.In<int>())); })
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
            .Method(QStringLiteral("PDU"), [](T &o, TComCall &c) {
                const QString source = c.In<QString>();
                const int address = c.In<int>();
                const int function = c.In<int>();
                QByteArray data = c.In<QByteArray>();
                int size = c.In<int>();
                const int repetition = c.In<int>();
                const HRESULT value = o.PDU(source, address, function, data, size, repetition);
                c.Out(data);
                c.Out(size);
                c.Out(value);
            });
    return {&binding};
}
