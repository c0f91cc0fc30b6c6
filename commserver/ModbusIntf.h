#pragma once
// The channel list of the communication server and the base of its channel objects. The list
// knows every live channel, owns the port objects that serial channels of one port name share
// and the diagnostic counters, chooses the port object that carries each request, and runs the
// housekeeping thread that closes idle ports. A channel object is what a client creates on the
// bus: it owns its own port object, which holds the channel's settings.

#include "ModbusDiagnostic.h"
#include "ModbusObj.h"
#include "com/ComServer.h"
#include "messages/WindowMessages.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TDCOMCustomModbus;

// The window messages of the communication server. All are posted.
constexpr UINT WM_NULL = 0;
// wParam: the port object's TThreadStringList to drain; lParam: 0 a plain line, 1 a modem line
// was opened, 2 a modem connection was made or its dialling ended.
constexpr UINT WM_LOG_NOTICE = WM_USER + 45;
constexpr UINT WM_BUSY_BEGIN = WM_USER + 46;
constexpr UINT WM_BUSY_END = WM_USER + 47;
// To every window of the program: a channel came or went, or a shared port was made.
constexpr UINT WM_LIST_CHANGED = WM_USER + 48;
// lParam 1 while some modem line is connected, else 0.
constexpr UINT WM_MODEM_CONNECTED = WM_USER + 49;
// wParam: the channel list after an update pass, the diagnostics object after a change of the
// counters; lParam tells which of the two (the diagnostics object is the list's first member,
// so their addresses may be one).
constexpr UINT WM_DIAGNOSTIC_CHANGED = WM_USER + 50;
constexpr LPARAM DiagnosticUpdatePass = 0;
constexpr LPARAM DiagnosticEntryAdded = 1;
// From a diagnostic request thread: wParam the request's tag, lParam the data word (low 16
// bits) and the sub-function (bits 16 to 23).
constexpr UINT WM_REQUEST_RESULT = WM_USER + 52;
constexpr UINT WM_REQUEST_EXCEPTION = WM_USER + 53;

using TModbusPort = std::shared_ptr<TCustomModbus>;

class TListCOM;

// The housekeeping thread: a pass of the channel list about once a second.
class TUpdateThread {
public:
    explicit TUpdateThread(TListCOM &List);
    TUpdateThread(const TUpdateThread &) = delete;
    TUpdateThread &operator=(const TUpdateThread &) = delete;
    // Stops the thread and waits for it.
    ~TUpdateThread();
    void Terminate();

private:
    void Execute();

    TListCOM &FList;
    std::mutex FLock;
    std::condition_variable FEvent;
    bool FTerminated = false;
    std::thread FThread;
};

class TListCOM {
public:
    TListCOM();
    TListCOM(const TListCOM &) = delete;
    TListCOM &operator=(const TListCOM &) = delete;
    // Stops the update thread before anything it touches goes.
    ~TListCOM();

    // Guards the lists and the choice of a port. Recursive: a walk of the channels may choose a
    // port. Never held while a thread waits for a port mutex.
    void Lock() { FLock.lock(); }
    void Unlock() { FLock.unlock(); }

    // Called by a channel's initialisation and destruction while it holds Lock.
    void AddChannel(TDCOMCustomModbus *Channel);
    void RemoveChannel(TDCOMCustomModbus *Channel);

    // The port object that carries the requests of a channel whose own port object is Port:
    // the shared port object of its port name for a serial channel (made at the first
    // request), Port itself for every other kind.
    TModbusPort GetPort(const TModbusPort &Port, bool Open);
    // The first shared port object of exactly Port's class that opens the device that Name
    // opens (SerialPortIdentity); null when there is none.
    TModbusPort FindPort(const TCustomModbus &Port, const QString &Name);
    // The serving port of the first channel whose description is Description (case ignored).
    TModbusPort FindChannelPort(const QString &Description);
    int PortCount();
    int ChannelCount();

    void SetLogWindow(HWND Window, UINT Message);
    void SetBusyWindow(HWND Window, UINT StartMessage, UINT EndMessage);
    void SetDiagnosticWindow(HWND Window);
    void ListChanged();
    void DiagnosticChanged(void *Sender);
    // One pass of housekeeping: closes ports idle past their time, reports the modem state and
    // refreshes the diagnostics display.
    void Update();
    // Ends the housekeeping for good (the program's end) and waits for a pass under way.
    void StopUpdates() { FUpdateThread.reset(); }

    // A channel's own port object, freed when its last user lets it go: after every log notice
    // that it posted has been handled, so that no notice points at a freed list of lines.
    TModbusPort OwnPort(TCustomModbus *Port);

    // Requests on a line now, of any channel, let go or not: while one runs, this process
    // holds the line's device, and another server could not open it.
    int RequestsOnLines() const { return FRequestsOnLines; }
    // Runs on the thread of the request after which none is left on a line. Before the first
    // request.
    void SetOnLinesFree(std::function<void()> Handler) { FOnLinesFree = std::move(Handler); }
    void RequestBegins() { ++FRequestsOnLines; }
    void RequestEnds()
    {
        if (--FRequestsOnLines == 0 && FOnLinesFree)
            FOnLinesFree();
    }

    TModbusDiagnostic Diagnostic;

private:
    static bool IsWindowHandle(HWND Window) { return Window != 0 && Window != INVALID_HWND; }
    // Under Lock: whether a channel, a request or anything else still holds the shared port.
    bool SharedPortInUse(const TModbusPort &Shared);
    void GiveNotifyTargets(TCustomModbus &Port);
    static void RetirePort(TCustomModbus *Port);

    std::vector<TDCOMCustomModbus *> FChannels;
    std::vector<TModbusPort> FSharedPorts;
    std::recursive_mutex FLock;
    std::atomic<HWND> FLogWindow{0};
    std::atomic<UINT> FLogMessage{0};
    std::atomic<UINT> FBusyStartMessage{0};
    std::atomic<UINT> FBusyEndMessage{0};
    std::atomic<HWND> FBusyWindow{0};
    std::atomic<HWND> FDiagnosticWindow{0};
    bool FModemConnected = false;
    std::atomic<int> FRequestsOnLines{0};
    std::function<void()> FOnLinesFree;
    // Last, so that it goes first.
    std::unique_ptr<TUpdateThread> FUpdateThread;
};

// The one channel list, made by the first call.
TListCOM *ListCOM();
// Ends the list at program end, once no channel is left.
void FreeListCOM();

// A serial port object for the port name Name, shared by every serial channel of that name.
TModbusPort NewSharedSerialPort(const QString &Name, TModbusDiagnostic *Diagnostic);

// The type library that the communication server serves.
QByteArray PortivaTypeLibrary();

// The longest response and TCP timeout a client may set, and the longest idle time; larger or
// negative values would keep a request, or an idle port, forever.
constexpr int MaxChannelTimeout = 60000;
constexpr int MaxTimeAutoClose = 24 * 3600 * 1000;
// The tag of the time-synchronisation option of every channel kind.
constexpr int TimeSynchronisationTag = 3;

// Base of the channel objects. The members run on workers of the bus, several at a time, also
// for one channel. Requests go to the serving port (ListCOM's GetPort) under its mutex; the
// property members work on the own port under the settings lock.
class TDCOMCustomModbus : public TComObject {
public:
    TDCOMCustomModbus();
    // Leaves the channel list; the own port goes when its last user lets it go.
    ~TDCOMCustomModbus() override;

    // Under the list's Lock: makes the own port and joins the list.
    void Initialize() override;
    QList<const TComInterfaceBinding *> Bindings() const override;

    HRESULT Open();
    HRESULT Close();
    bool IsOpen();
    bool IsBusy();
    int Get_TypeInterface();
    QString Get_InterfaceName();
    void Set_InterfaceName(const QString &Value);
    QString Get_ProtocolName();
    bool Get_AutoOpen();
    void Set_AutoOpen(bool Value);
    bool Get_AutoClose();
    void Set_AutoClose(bool Value);
    int Get_TimeAutoClose();
    void Set_TimeAutoClose(int Value);
    HRESULT SendFrameModbus(int &ModbusAddress, int &ModbusFunction, QByteArray &Data, int &Size);
    bool ObjectParameters(int Ident, int &typ_ob, int &ile_quest);
    HRESULT GetObject(const QString &SourceName, int ModbusAddress, int ModbusIdent,
                      QByteArray &Data, int &Size, int Repetition);
    HRESULT SetObject(const QString &SourceName, int ModbusAddress, int ModbusIdent,
                      QByteArray &Data, int &Size, int Repetition);
    void GetProperty(int Indx, QString &ListItems, int &ItemIndex, int &Style);
    void SetProperty(int Indx, const QString &Text, int ItemIndex);
    QString GetPropertyName(int Indx);
    // Several properties in one call, as GetPropertyName and GetProperty (SetProperty) give
    // (take) them one by one, in the order given: a client that loads or saves many channels
    // then waits for one reply per channel, not for three per property. At most
    // MaxPropertiesPerCall indexes; SetProperties stops at the first that fails.
    static constexpr int MaxPropertiesPerCall = 64;
    void GetProperties(const QList<int> &Indx, QStringList &Names, QStringList &ListItems,
                       QList<int> &ItemIndex, QList<int> &Style);
    void SetProperties(const QList<int> &Indx, const QStringList &Text,
                       const QList<int> &ItemIndex);
    QString Get_ServerName();
    void Set_ServerName(const QString &Value);
    QString GetIntfDescription();
    QString GetPropertyDescription(int Indx);
    int OptionCount();
    void OptionProperty(int AIndx, QString &AText, int &ARequisitePowers, int &ALevel, int &ATag,
                        int &AMode);
    void OptionExecute(int AIndx, int AUserPowers, const QString &AUserName,
                       const QString &AUserPasswod, int ALeft, int ATop, int AWidth, int AHeight);
    QString GetErrorText(HRESULT ErrorCode);
    HRESULT PDU(const QString &SourceName, int ModbusAddress, int ModbusFunction, QByteArray &Data,
                int &Size, int Repetition);

    using TRequestBody = std::function<HRESULT(TCustomModbus &Serving)>;
    using TRequestAnswer = std::function<void(TComCall &Call, HRESULT Value)>;
    // A request of the bus: it waits in the serving port's queue, holding no worker, and runs
    // Body there like Request; Answer writes the reply from the result (0x80000200 when its
    // wait for the port runs out, or nobody waits for it any more).
    void QueueRequest(TComCall &Call, TRequestBody Body, TRequestAnswer Answer);

    // The channel's own port object.
    TModbusPort Port;

protected:
    // The own port object of the kind, port name Name, made through ListCOM()->OwnPort.
    virtual TModbusPort CreatePort(const QString &Name) = 0;
    // The port name that initialisation gives CreatePort.
    virtual QString DefaultPortName() const = 0;
    // Closes the serving port's line under its mutex; a modem channel overrides it, so that a
    // close while the line dials cancels the dial instead of waiting for it.
    virtual void CloseServing(TCustomModbus &Serving);
    // Opens the serving port's line under its mutex; a modem channel's port takes the mutex
    // itself, so that an open that waited for a dial in progress takes that dial's outcome.
    virtual void OpenServing(TCustomModbus &Serving);
    // Brings settings that a text property set (a timeout) into their range.
    virtual void ClampSettings() {}

    // Runs Body with the serving port's mutex held and the channel's settings taken over by a
    // shared port; 0x80000200 when the mutex stays taken, 0x80000000 + code for a Modbus
    // failure, 0x8000FFFF for any other.
    HRESULT Request(bool Open, const std::function<HRESULT(TCustomModbus &Serving)> &Body);
    // Runs Body on Serving once its mutex is taken before Deadline, with MayRepeat asked before
    // every repetition.
    HRESULT Serve(const TModbusPort &Serving, TRequestQueue::TClock::time_point Deadline,
                  std::function<bool()> MayRepeat,
                  const std::function<HRESULT(TCustomModbus &Serving)> &Body);
    // When a request that starts waiting for Serving now stops waiting.
    static TRequestQueue::TClock::time_point PortDeadline(TCustomModbus &Serving);
    // Holds the mutex of the own port when the own port serves its requests itself (its line
    // is the channel's), so that a setter that closes the line never pulls it from under a
    // request; raises 0x80000200 when the mutex stays taken.
    std::unique_lock<std::recursive_timed_mutex> LockOwnLine();
    static void RaisePortBusy();

    // Serialises the setters of the own port with the Assign of a shared port.
    std::mutex SettingsLock;

private:
    QString FServerName;
};
