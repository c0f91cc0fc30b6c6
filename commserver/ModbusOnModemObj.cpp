#include "ModbusOnModemObj.h"

#include "ModbusTypes.h"
#include "vcl/AppException.h"

#include <QCoreApplication>
#include <QDateTime>

#include <chrono>
#include <thread>

const char *const DefaultDialNumber = "0000";

static QString Translated(const char *Text)
{
    return QCoreApplication::translate("ModbusOnModemObj", Text);
}

static const char *const ConnectionText = QT_TRANSLATE_NOOP("ModbusOnModemObj", "Połączenie");

// Whole minutes of idle time by auto-disconnect index; index 0 switches it off.
static const int AutoDisconnectMinutes[] = {0, 1, 2, 3, 5, 10, 15, 30};

// A modem drops the carrier within moments of DTR going low.
static constexpr int CarrierDropWait = 2000;
// A thread just started gets to the port at once, unless a request holds it for a moment.
static constexpr int PortTakenWait = 5000;

// The stamp of connect and disconnect lines: year, day, month.
static QString LogStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy.dd.MM hh:mm:ss; "));
}

// ---------------------------------------------------------------------------------------------

TModbusOnModem::TModbusOnModem(TModbusDiagnostic *Diagnostic) : TModbusOnCOM(Diagnostic)
{
    InterfaceType = niMODEM;
    // A modem line is dialled on purpose, never by a request that finds it closed.
    AutoOpen = false;
    SetAutoDisconnect(ad3min);
    Comm->SetOptions({coLeaveDTROpen});
    Comm->SetMonitorEvents(TDeviceEvents::FromMask(0xFF));
    TModemSettings *settings = Comm->ModemSettings();
    settings->SetConnectType(ctDial);
    settings->SetSpeed(0);
    settings->SetDialType(dtPulse);
    settings->SetDialNumber(QString::fromLatin1(DefaultDialNumber));
    settings->SetInitString(QStringLiteral("AT &F &C1 &D2 &K3 L3 M1"));
}

TModbusOnModem::~TModbusOnModem()
{
    FDestroying = true;
    try {
        Close();
    } catch (const Exception &) {
        // Logged by the close; the object goes all the same.
    }
    std::unique_lock<std::mutex> held(FThreadLock);
    FThreadChanged.wait(held, [&] { return FThreads == 0; });
    RemoveModemHandlers();
}

// ---------------------------------------------------------------------------------------------
// Settings

TDialType TModbusOnModem::DialType() const
{
    return Comm->ModemSettings()->DialType();
}

void TModbusOnModem::SetDialType(TDialType Value)
{
    Comm->ModemSettings()->SetDialType(Value);
}

QString TModbusOnModem::DialNumber() const
{
    return Comm->ModemSettings()->DialNumber();
}

void TModbusOnModem::SetDialNumber(const QString &Value)
{
    Comm->ModemSettings()->SetDialNumber(Value);
}

QString TModbusOnModem::InitString() const
{
    return Comm->ModemSettings()->InitString();
}

void TModbusOnModem::SetInitString(const QString &Value)
{
    Comm->ModemSettings()->SetInitString(Value);
}

int TModbusOnModem::GetAutoDisconnect() const
{
    if (!AutoClose)
        return adNone;
    const int minutes = TimeAutoClose / 60000;
    if (minutes >= 1 && minutes <= 3)
        return minutes;
    if (minutes >= 4 && minutes <= 7)
        return ad5min;
    if (minutes >= 8 && minutes <= 12)
        return ad10min;
    if (minutes >= 13 && minutes <= 20)
        return ad15min;
    if (minutes >= 21 && minutes <= 35)
        return ad30min;
    return adNone;
}

void TModbusOnModem::SetAutoDisconnect(int Index)
{
    if (Index >= 0 && Index < int(std::size(AutoDisconnectMinutes))) {
        SetAutoClose(Index != adNone);
        SetTimeAutoClose(AutoDisconnectMinutes[Index] * 60000);
    } else {
        SetAutoClose(true);
        SetTimeAutoClose(0);
    }
}

bool TModbusOnModem::Connected()
{
    return Comm->Connected();
}

void TModbusOnModem::GetPortName(QString &Name)
{
    Name = QStringLiteral("Dial: ") + DialNumber();
}

// ---------------------------------------------------------------------------------------------
// Properties and options

int TModbusOnModem::OptionCount()
{
    return TModbusOnCOM::OptionCount() + 1;
}

void TModbusOnModem::OptionProperty(int Index, QString &Text, int &RequisitePowers, int &Level,
                                    int &Tag, int &Mode)
{
    if (Index != 0) {
        TModbusOnCOM::OptionProperty(Index - 1, Text, RequisitePowers, Level, Tag, Mode);
        return;
    }
    Text = Translated(ConnectionText);
    RequisitePowers = 0;
    Level = 0;
    Tag = 2;
    Mode = 1;
}

void TModbusOnModem::OptionExecute(int Index, int UserPowers, const QString &UserName,
                                   const QString &UserPassword, int Left, int Top, int Width,
                                   int Height)
{
    if (Index == 0)
        ToggleConnection();
    else
        TModbusOnCOM::OptionExecute(Index - 1, UserPowers, UserName, UserPassword, Left, Top, Width,
                                    Height);
}

void TModbusOnModem::GetProperty(int Index, QString &ListItems, int &ItemIndex, int &Style)
{
    TModbusOnCOM::GetProperty(Index, ListItems, ItemIndex, Style);
    switch (Index) {
    case piDialType:
        ListItems = StringsToCommaText(DialTypeNames());
        ItemIndex = DialType();
        Style = 2;
        break;
    case piDialNumber:
        ListItems = StringsToCommaText({DialNumber().trimmed()});
        ItemIndex = 0;
        Style = 1;
        break;
    case piInitString:
        ListItems = StringsToCommaText({InitString().trimmed()});
        ItemIndex = 0;
        Style = 1;
        break;
    case piAutoDisconnect:
        ListItems = StringsToCommaText(AutoDisconnectNames());
        ItemIndex = GetAutoDisconnect();
        Style = 2;
        break;
    default:
        break;
    }
}

void TModbusOnModem::SetProperty(int Index, const QString &Text, int ItemIndex)
{
    TModbusOnCOM::SetProperty(Index, Text, ItemIndex);
    switch (Index) {
    case piDialType:
        // A choice outside the list would dial neither way.
        if (ItemIndex < dtPulse || ItemIndex > dtTone)
            throw ERangeError(QStringLiteral("List index out of bounds (%1)").arg(ItemIndex));
        SetDialType(TDialType(ItemIndex));
        break;
    case piDialNumber:
        SetDialNumber(Text.trimmed());
        break;
    case piInitString:
        SetInitString(Text.trimmed());
        break;
    case piAutoDisconnect:
        SetAutoDisconnect(ItemIndex);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Handlers of the driver's modem events, on the thread that reports them

void TModbusOnModem::SetConnectHandlers()
{
    Comm->OnConnect = [this](TCustomModem *) { ConnectedHandler(); };
    Comm->OnConnecting = [this](TCustomModem *, TConnectType) { DiallingHandler(); };
}

void TModbusOnModem::SetDisconnectHandlers()
{
    Comm->OnDisconnect = [this](TCustomModem *) { DisconnectedHandler(); };
    Comm->OnDisconnecting = [this](TCustomModem *) { DisconnectingHandler(); };
}

void TModbusOnModem::RemoveModemHandlers()
{
    Comm->OnRead = nullptr;
    Comm->OnSend = nullptr;
    Comm->OnConnect = nullptr;
    Comm->OnConnecting = nullptr;
    Comm->OnDisconnect = nullptr;
    Comm->OnDisconnecting = nullptr;
}

void TModbusOnModem::DiallingHandler()
{
    Log(Translated(QT_TRANSLATE_NOOP("ModbusOnModemObj", "Wybieranie numeru ...")), 0);
}

void TModbusOnModem::ConnectedHandler()
{
    LastTick = MonotonicMSecs();
    FConnectTime = MonotonicMSecs();
    Log(LogStamp() + Translated(QT_TRANSLATE_NOOP("ModbusOnModemObj", "Połączony z numerem: %1"))
                         .arg(DialNumber()),
        2);
}

void TModbusOnModem::DisconnectingHandler()
{
    Log(Translated(QT_TRANSLATE_NOOP("ModbusOnModemObj", "Rozłączanie ...")), 0);
}

void TModbusOnModem::DisconnectedHandler()
{
    RemoveModemHandlers();
    Log(LogStamp() + Translated(QT_TRANSLATE_NOOP("ModbusOnModemObj", "Rozłączony")), 0);
    // The carrier was lost: the line is of no use any more.
    if (!FClosing)
        TThreadClose::Start(this);
}

// ---------------------------------------------------------------------------------------------
// Dialling and hanging up

void TModbusOnModem::CheckCancelled()
{
    if (FDialling != 0 && FCancelled == FDialling)
        Abort();
}

void TModbusOnModem::OpenFailed(const QString &LogText)
{
    // A dial cancelled by a close is no failure to report; the port goes all the same.
    const bool cancelled = FCancelled == FDialling;
    if (!cancelled)
        Log(QStringLiteral("E:") + LogText, 2);
    try {
        Close();
    } catch (const EModbusError &) {
        // Logged by the close; the dial's own error is the one to report.
    }
    if (cancelled)
        Abort();
}

void TModbusOnModem::OpenForRequest()
{
    if (!IsOpen())
        RaiseModbusError(mbeNotOpen);
}

void TModbusOnModem::Open()
{
    LastTick = MonotonicMSecs();
    if (FDestroying)
        return;
    const std::uint64_t dialsBefore = FDialsEnded;
    // Another dial (or a request) holds the line for longer than a dial takes to start.
    if (!LockPort()) {
        PortTried();
        RaiseModbusError(mbePortBusy);
    }
    bool dialled = false;
    struct TFinally {
        TModbusOnModem &Port;
        bool &Dialled;
        ~TFinally()
        {
            if (Dialled) {
                Port.FDialling = 0;
                ++Port.FDialsEnded;
            }
            Port.MutexWait = Port.ResponseTimeout.load();
            Port.UnlockPort();
        }
    } finally{*this, dialled};
    MutexWait = 20000;
    if (Comm->IsOpen() || FDestroying) {
        PortTried();
        return;
    }
    // The dial this open waited for has failed: its error is reported already, and a second
    // dial was asked for by nobody.
    if (FDialsEnded != dialsBefore) {
        PortTried();
        RaiseModbusError(mbeNotOpen);
    }
    dialled = true;
    // Marked before the port counts as tried, so that a request coming now sees the dial; a
    // close from here on cancels it.
    FDialling = FDialsEnded + 1;
    PortTried();
    try {
        // Client texts go onto the modem's command line: nothing may make the modem run a
        // command of the client's choosing.
        QString reason;
        if (!IsValidDialNumber(DialNumber(), &reason) || !IsValidInitString(InitString(), &reason))
            throw EDeviceError(DeviceErrorText(xceNotConnected) + QStringLiteral(": ") + reason,
                               xceNotConnected);
        RemoveModemHandlers();
        Comm->Open();
        if (!Comm->IsOpen())
            RaiseModbusError(mbeNotOpen);
        Log(Translated(QT_TRANSLATE_NOOP("ModbusOnModemObj", "Port otwarty")), 1);
        CheckCancelled();
        Comm->BeginUpdate();
        Comm->SetFlowControl(fcNone);
        Comm->EndUpdate();
        if (!Comm->ModemReady())
            RaiseModbusError(mbeNoModem);
        Log(Translated(QT_TRANSLATE_NOOP("ModbusOnModemObj", "Inicjowanie modemu ...")), 0);
        Comm->BeginUpdate();
        Comm->SetFlowControl(fcRtsCts);
        Comm->SetMonitorEvents(TDeviceEvents::FromMask(0xFF));
        Comm->EndUpdate();
        const QString init = InitString();
        if (!init.isEmpty()) {
            // A modem that takes no initialisation is no modem to dial with.
            if (!Comm->WriteString(init.toLatin1() + "\r\n"))
                RaiseModbusError(mbeModemInit);
            if (Comm->WaitForStrings({QByteArrayLiteral("OK\r"), QByteArrayLiteral("\r0\r")}, 1,
                                     1000) < 0)
                RaiseModbusError(mbeModemInit);
        }
        CheckCancelled();
        SetConnectHandlers();
        if (!Comm->EnterCommandMode())
            RaiseModbusError(mbeModemCommandMode);
        CheckCancelled();
        if (!Comm->Connect(true)) {
            CheckCancelled();
            // The port must not stay open without a connection.
            if (Comm->IsOpen())
                RaiseModbusError(Comm->ModemReady() ? mbeModemCommandMode : mbeNoModem);
            Abort();
        }
        PurgeLine();
        SetDisconnectHandlers();
    } catch (const EAbort &) {
        OpenFailed(QString());
        throw;
    } catch (const EModbusError &e) {
        OpenFailed(e.ErrorText + e.CodeText);
        throw;
    } catch (const EDeviceError &e) {
        OpenFailed(e.Message);
        RaiseModbusError(mbeDriverBase + e.ErrorCode);
    }
}

void TModbusOnModem::Close()
{
    std::lock_guard<std::mutex> closing(FCloseLock);
    struct TClosingFlag {
        std::atomic<bool> &Flag;
        explicit TClosingFlag(std::atomic<bool> &Flag) : Flag(Flag) { Flag = true; }
        ~TClosingFlag() { Flag = false; }
    } flag(FClosing);
    LastTick = MonotonicMSecs();
    if (const std::uint64_t dial = FDialling)
        FCancelled = dial;
    try {
        if (Comm->IsOpen()) {
            if (Comm->Connected()) {
                Comm->HangUp();
                // The carrier follows DTR; its loss reports the end of the connection.
                for (int i = 0; i < CarrierDropWait / 10 && Comm->Connected(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            Comm->Close();
            Log(Translated(QT_TRANSLATE_NOOP("ModbusOnModemObj", "Port zamknięty")), 0);
        }
    } catch (const EDeviceError &e) {
        Log(QStringLiteral("E:") + e.Message, 0);
        RaiseModbusError(mbeDriverBase + e.ErrorCode);
    }
}

void TModbusOnModem::ToggleConnection()
{
    if (IsOpen() || FDialling != 0) {
        if (!Connected())
            Log(QStringLiteral("E:") +
                    Translated(QT_TRANSLATE_NOOP("ModbusOnModemObj", "Anulowanie operacji")),
                2);
        TThreadClose::Start(this);
        return;
    }
    StartOpenThread();
}

// The port object whose open thread this is, until that open has tried to take the port.
static thread_local TModbusOnModem *PendingOpenOf = nullptr;

void TModbusOnModem::StartDialling()
{
    {
        // Requests that come together start one dial; each of them goes on once the dial
        // holds the port, so that none finds the line closed before the dial took it.
        std::lock_guard<std::mutex> start(FStartLock);
        bool pending;
        {
            std::lock_guard<std::mutex> guard(FThreadLock);
            pending = FPendingOpens > 0;
        }
        if (!pending && (FDialling != 0 || IsOpen()))
            return;
        if (!pending && !TThreadOpen::Start(this))
            return;
    }
    WaitForPendingOpens();
}

void TModbusOnModem::StartOpenThread()
{
    {
        // One dial at a time: a second choice of the option while the first dial thread is
        // on its way to the port finds that one.
        std::lock_guard<std::mutex> start(FStartLock);
        {
            std::lock_guard<std::mutex> guard(FThreadLock);
            if (FPendingOpens > 0)
                return;
        }
        if (FDialling != 0 || !TThreadOpen::Start(this))
            return;
    }
    WaitForPendingOpens();
}

void TModbusOnModem::WaitForPendingOpens()
{
    std::unique_lock<std::mutex> held(FThreadLock);
    FThreadChanged.wait_for(held, std::chrono::milliseconds(PortTakenWait),
                            [&] { return FPendingOpens == 0; });
}

void TModbusOnModem::PortTried()
{
    if (PendingOpenOf != this)
        return;
    PendingOpenOf = nullptr;
    std::lock_guard<std::mutex> guard(FThreadLock);
    --FPendingOpens;
    FThreadChanged.notify_all();
}

bool TModbusOnModem::ThreadStarting(bool Open)
{
    std::lock_guard<std::mutex> guard(FThreadLock);
    if (FDestroying)
        return false;
    ++FThreads;
    if (Open)
        ++FPendingOpens;
    return true;
}

void TModbusOnModem::ThreadEnded()
{
    // The last touch of the object: the destructor may go on once this has been seen.
    std::lock_guard<std::mutex> guard(FThreadLock);
    --FThreads;
    FThreadChanged.notify_all();
}

// ---------------------------------------------------------------------------------------------

template <typename F> static void RunModemThread(const QString &ClassName, F Body)
{
    try {
        Body();
    } catch (const EAbort &) {
        // A silent abort (a cancelled dial) is shown nowhere.
    } catch (const Exception &e) {
        ApplicationHandleException(ClassName, e);
    } catch (...) {
        // Anything else only ends the thread.
    }
}

bool TThreadOpen::Start(TModbusOnModem *Port)
{
    if (!Port->ThreadStarting(true))
        return false;
    std::thread([Port] {
        PendingOpenOf = Port;
        RunModemThread(QStringLiteral("TThreadOpen"), [Port] {
            try {
                Port->Open();
            } catch (const EModbusError &e) {
                // A port that another dial holds too long is left to it without a word.
                if (e.Code != mbePortBusy)
                    throw;
            }
        });
        // An open that ended before it got to the port.
        Port->PortTried();
        Port->ThreadEnded();
    }).detach();
    return true;
}

void TThreadClose::Start(TModbusOnModem *Port)
{
    if (!Port->ThreadStarting(false))
        return;
    std::thread([Port] {
        RunModemThread(QStringLiteral("TThreadClose"), [Port] { Port->Close(); });
        Port->ThreadEnded();
    }).detach();
}
