/*
 * Carries requests to Modbus relays for all kinds of port: it turns an object read or write, a raw
 * PDU or a single frame into an exchange on the line, and the outcome into an HRESULT. A request
 * sets the address, function and PDU fields of the port object, opens the line if allowed, and
 * passes through Transact, which leaves the reply in the same PDU fields. Since these fields are
 * the request's working state, one request at a time may run on a port, under PortMutex. Failures
 * go through RaiseModbusError, which may close the line, counts the error and throws; the request
 * methods turn the exception into a result. The rest serves log lines and busy notices, the
 * property tables and the clock broadcast.
 */
#include "ModbusObj.h"

#include "ModbusDiagnostic.h"
#include "vcl/NumberText.h"
#include "vcl/SysUtils.h"

#include <QCoreApplication>
#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <iterator>

// Reads the steady clock, so setting the system time neither ages nor renews a stamp. Its epoch is
// arbitrary: only the difference of two values has a meaning.
std::int64_t MonotonicMSecs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Looks only at the first "(" and the first ")" after it: "Connect failed (10061)" gives 10061,
// while "(x) failed (5)" gives false because the first pair holds no number. Number is left alone
// whenever the result is false.
bool ErrorNumberInText(const QString &Text, int &Number)
{
    const int open = Text.indexOf(QLatin1Char('('));
    if (open < 0)
        return false;
    const int close = Text.indexOf(QLatin1Char(')'), open + 1);
    if (close < 0)
        return false;
    const QString inner = Text.mid(open + 1, close - open - 1).trimmed();
    if (inner.isEmpty() ||
        !std::all_of(inner.begin(), inner.end(), [](QChar c) { return c.isDigit(); }))
        return false;
    bool ok = false;
    // The digits may still form a number too large for an int; ok is then false and the text
    // counts as one without a number.
    const int value = inner.toInt(&ok);
    // A number of 0 would turn the failure into success.
    if (!ok || value <= 0)
        return false;
    Number = value;
    return true;
}

// The context "ModbusObj" must be the one that the QT_TRANSLATE_NOOP marks use, or the lookup
// finds nothing and returns the source text.
static QString Translated(const char *Text)
{
    return QCoreApplication::translate("ModbusObj", Text);
}

// Kept untranslated and translated at each use, since a static is initialised before the program
// can install a translator.
static const char *const TimeSynchronisationText =
    QT_TRANSLATE_NOOP("ModbusObj", "Synchronizacja czasu");

// ---------------------------------------------------------------------------------------------

TCustomModbus::TCustomModbus(TModbusDiagnostic *Diagnostic)
    : LastTick(MonotonicMSecs()), Diagnostic(Diagnostic)
{}

TCustomModbus::~TCustomModbus() = default;

// Copies the common settings, each on its own and not as one snapshot, so the caller has to keep
// setters of Source away meanwhile. InterfaceType is not copied.
void TCustomModbus::Assign(const TCustomModbus *Source)
{
    if (!Source)
        throw EConvertError(QStringLiteral("Cannot assign a nil to a port object"));
    QString name;
    // The name goes through a local copy: Source's name lock is released before this object's own
    // is taken, so two ports that assign to each other cannot deadlock.
    Source->GetInterfaceName(name);
    SetInterfaceName(name);
    AutoOpen = Source->AutoOpen.load();
    AutoClose = Source->AutoClose.load();
    SlaveAddress = Source->SlaveAddress.load();
    TimeAutoClose = Source->TimeAutoClose.load();
}

void TCustomModbus::SetInterfaceName(const QString &Value)
{
    std::lock_guard<std::mutex> guard(FNameLock);
    FInterfaceName = Value;
}

void TCustomModbus::GetInterfaceName(QString &Name) const
{
    {
        std::lock_guard<std::mutex> guard(FNameLock);
        Name = FInterfaceName;
    }
    // Port objects carry no component name, so the default is the suffix alone.
    if (Name.isEmpty())
        Name = Translated(QT_TRANSLATE_NOOP("ModbusObj", ": Bez nazwy"));
}

// ---------------------------------------------------------------------------------------------
// Object table

struct TObjectRange {
    // Both ends belong to the range; a single identifier has First equal to Last.
    std::uint16_t First, Last;
    ObjectType Kind;
    // Number of data bytes that a read sends after the identifier; a write sends as many as its
    // caller gives instead.
    std::uint16_t RequestLength;
};

// No two ranges overlap, so the order of the rows does not matter; a new row that overlaps another
// would be decided by whichever comes first. Identifier 5000, for example, falls in 4096 to 8191:
// a typ_BB object whose read sends 6 request bytes.
static const TObjectRange ObjectTable[] = {
    {1, 2, typ_2B, 0},       {3, 3, typ_H, 0},         {4, 4, typ_TT, 0},
    {16, 16, typ_BB, 2},     {20, 21, typ_BB, 2},      {47, 50, typ_BB, 2},
    {278, 278, typ_BB, 2},   {280, 280, typ_BB, 2},    {17, 19, typ_2B, 0},
    {30, 30, typ_2B, 0},     {282, 283, typ_2B, 0},    {285, 286, typ_2B, 0},
    {288, 289, typ_2B, 0},   {297, 297, typ_2B, 0},    {786, 788, typ_2B, 0},
    {792, 798, typ_2B, 0},   {273, 273, typ_0B, 0},    {277, 277, typ_0B, 0},
    {281, 281, typ_0B, 0},   {284, 284, typ_0B, 0},    {293, 296, typ_0B, 0},
    {302, 302, typ_0B, 0},   {768, 768, typ_0B, 0},    {785, 785, typ_0B, 0},
    {800, 801, typ_0B, 0},   {816, 816, typ_0B, 0},    {832, 832, typ_0B, 0},
    {1424, 1425, typ_0B, 0}, {279, 279, typ_TT, 0},    {303, 303, typ_4B, 0},
    {1408, 1410, typ_BB, 2}, {1411, 1411, typ_2B, 2},  {1440, 1519, typ_BB, 6},
    {4096, 8191, typ_BB, 6}, {8192, 8192, typ_BB, 10},
};

// Kind and RequestLength are set in every case; an identifier that no row covers counts as typ_BB
// without request bytes. The result does not tell whether the identifier is known: false marks 291
// and 293, which TransferObject then tries only once.
bool TCustomModbus::GetObjectParameters(std::uint16_t Ident, ObjectType &Kind,
                                        std::uint16_t &RequestLength)
{
    Kind = typ_BB;
    RequestLength = 0;
    for (const TObjectRange &r : ObjectTable) {
        if (Ident >= r.First && Ident <= r.Last) {
            Kind = r.Kind;
            RequestLength = r.RequestLength;
            break;
        }
    }
    return Ident != 291 && Ident != 293;
}

// Depends on Kind, so GetObjectParameters must have run before. A write uses the read's function
// plus one, except for typ_0B, which has 16 both ways.
std::uint8_t TCustomModbus::ObjectFunction(bool Write)
{
    switch (Kind) {
    case typ_BB:
        return Write ? 23 : 22;
    case typ_0B:
        return 16;
    case typ_2B:
        return Write ? 19 : 18;
    case typ_4B:
        return Write ? 21 : 20;
    case typ_TT:
        return Write ? 25 : 24;
    case typ_H:
        return Write ? 27 : 26;
    }
    RaiseModbusError(mbeNoObjectKind);
    return 0;
}

// Puts the identifier first, high byte first, and the data behind it. Identifier 303 is 0x012F and
// typ_4B, so the data 78 56 34 12 become the PDU 01 2F 12 34 56 78.
void TCustomModbus::BuildObjectPDU(const std::uint8_t *Data, std::uint16_t Length)
{
    // The identifier takes two bytes of the PDU; without this test longer data would be written
    // past its end.
    if (Length > PDUSize - 2)
        RaiseModbusError(mbeFrameCapacity);
    PDU[0] = Ident >> 8;
    PDU[1] = Ident & 0xFF;
    // Relays send multi-byte values most significant byte first; callers keep them least
    // significant byte first.
    if (Kind == typ_BB)
        std::copy(Data, Data + Length, PDU.begin() + 2);
    else
        std::reverse_copy(Data, Data + Length, PDU.begin() + 2);
    PDULength = Length + 2;
}

// Reverses BuildObjectPDU: the reply 01 2F 12 34 56 78 has PDULength 6, so 4 data bytes come out
// as 78 56 34 12. Size is the capacity on entry and the number of bytes on return. Data and Size
// change only after the last check, so a repeated attempt still finds the caller's request bytes
// and size.
void TCustomModbus::ExtractObjectData(TByteSpan Data, int &Size)
{
    if (PDULength < 2)
        RaiseModbusError(mbeFrameTooShort);
    // A reply that names another object must not be taken for the answer to this one.
    if (((PDU[0] << 8) | PDU[1]) != Ident)
        RaiseModbusError(mbeIdent);
    // A caller without room for data still has the length and identifier of the reply checked;
    // only the copy is left out. For a write, Size is the number of bytes sent, so a reply with
    // more data than that is refused below.
    if (Size <= 0)
        return;
    const int count = PDULength - 2;
    // The capacity is what the caller says, but never more than its buffer really holds.
    if (std::min<std::size_t>(Size, Data.size()) < static_cast<std::size_t>(count))
        RaiseModbusError(mbeTooMuchData);
    const auto first = PDU.begin() + 2, last = PDU.begin() + PDULength;
    if (Kind == typ_BB)
        std::copy(first, last, Data.begin());
    else
        std::reverse_copy(first, last, Data.begin());
    Size = count;
}

// One attempt on the line. BuildFrame takes the request from PDU and PDULength, and ParseReply
// puts the reply into the same two, so a repetition has to set them up again.
void TCustomModbus::Transact()
{
    BuildFrame(PDU, PDULength);
    if (Diagnostic) {
        QString port;
        GetPortName(port);
        // Counted before the exchange, so attempts that fail are in the total too, and each
        // repetition counts as a message of its own.
        Diagnostic->GetCounters(port, SlaveAddress, true)->IncTotalMessage();
    }
    Exchange();
    // A broadcast has no reply.
    if (SlaveAddress != 0)
        ParseReply(PDU, PDULength);
}

// The common way out for failures: closes the line where needed, counts the error, then throws
// through CheckModbusResult. Callers go on without a return after it, relying on a non-zero code
// not coming back; a Code of 0 does nothing.
void TCustomModbus::RaiseModbusError(int Code, const QString &Text)
{
    if (Code == 0)
        return;
    bool close;
    if (Code >= mbeSocketBase) {
        int number = 0;
        // The number in the text is more exact than the general code: with "(10054)" in Text, Code
        // becomes 10054, and the counters and the exception below use that.
        if (!Text.isEmpty() && ErrorNumberInText(Text, number))
            Code = number;
        close = true;
    } else {
        // An exception response is a well-formed reply and a busy port was never touched; a
        // modem line stays connected, dialling again costs far more than a retry.
        close = !IsExceptionResponse(Code) && InterfaceType != niMODEM && Code != mbePortBusy;
    }
    // Close may fail and come back here. The flag keeps that inner call from closing again without
    // end; it still counts and throws its own error.
    if (close && !FClosingOnError) {
        FClosingOnError = true;
        try {
            Close();
        } catch (...) {
            // Without this reset, one failed Close would keep every later error from closing the
            // line.
            FClosingOnError = false;
            throw;
        }
        FClosingOnError = false;
    }
    if (Diagnostic) {
        QString port;
        GetPortName(port);
        const TModbusDiagnosticCountersPtr counters =
            Diagnostic->GetCounters(port, SlaveAddress, true);
        if (IsExceptionResponse(Code))
            counters->IncExceptionError();
        else if (Code == mbeTimeout)
            counters->IncTimeoutError();
        else if (Code == 2 || Code == 4 || Code == 8 || Code == mbeChecksum)
            counters->IncCommunicationError();
        else
            counters->IncOtherError();
    }
    QString port;
    GetPortName(port);
    CheckModbusResult(SourceName, port, static_cast<HRESULT>(Code));
}

void TCustomModbus::RaisePendingLineError()
{
    // Takes and clears the code in one atomic step, so an error noted by another thread is raised
    // once and one noted just afterwards is not lost.
    const int code = PendingLineError.exchange(0);
    if (code != 0)
        RaiseModbusError(code);
}

// ---------------------------------------------------------------------------------------------
// Requests

void TCustomModbus::OpenForRequest()
{
    if (IsOpen())
        return;
    // Both callees may throw. In the repeated requests this happens while an attempt is being
    // prepared, so a line that does not open ends the request without repetitions.
    if (AutoOpen)
        Open();
    else
        RaiseModbusError(mbeNotOpen);
}

// Posts the end notice however the request ends.
struct TBusyScope {
    TCustomModbus &Port;
    // The notice goes out before the line is opened, so the time spent opening counts as busy.
    explicit TBusyScope(TCustomModbus &Port) : Port(Port) { Port.BusyBegin(); }
    ~TBusyScope() { Port.BusyEnd(); }
};

// Whether a failure ends the repetitions at once: an exception response other than busy (6)
// and gateway target not responding (11). The test looks at the marker bit alone, so socket
// codes that carry it end the repetitions too.
static bool EndsRepetitions(int Code)
{
    if ((Code & mbeExceptionResponse) == 0)
        return false;
    // The relay's exception code is the second byte: a low word of 0x0600 gives 6, which allows
    // another attempt, and 0x0200 gives 2, which ends them.
    const int x = (Code & 0xFFFF) >> 8;
    return x != 6 && x != 11;
}

static void CheckSendSize(int Size, TByteSpan Data)
{
    // Size is later cut to 16 bits, where 70000 would turn into 4464, so it is refused here. A
    // Size of 0 passes. The exception is no EModbusError, so the request ends at once with
    // ModbusUnexpectedResult.
    if (Size < 0 || Size > 0xFFFF || static_cast<std::size_t>(Size) > Data.size())
        throw ERangeError(QStringLiteral("Range check error"));
}

// The most attempts of one request, whatever the caller asks.
constexpr int MaxRepetition = 100;

// One request with its repetitions: Prepare sets up each attempt (and may lower the number
// of attempts left), Attempt sends it. An error that ends repetitions, or the error of the
// last attempt, becomes the result; any other failure is reported by its own code, the caller
// learns no more from it. MayRepeat, when set, may end the repetitions before the next one.
template <typename TPrepare, typename TAttempt>
static HRESULT RunWithRepetitions(int Repetition, const std::function<bool()> &MayRepeat,
                                  TPrepare Prepare, TAttempt Attempt)
{
    try {
        // Repetition is the total number of attempts, not the number of extra ones: 3 gives at
        // most three, 250 is cut to 100. As the loop tests at its end, 0 or a negative value still
        // gives one attempt.
        int count = std::min(Repetition, MaxRepetition);
        bool done = false;
        do {
            // Outside the inner try, so a failure in Prepare is never repeated. It runs before the
            // decrement: a Prepare that sets count to 1 leaves 0, and the attempt that follows is
            // the last.
            Prepare(count);
            --count;
            try {
                Attempt();
                done = true;
            } catch (const EModbusError &e) {
                // MayRepeat is asked only when an attempt has failed and another is left, so it
                // never stops the first one.
                if (EndsRepetitions(e.Code) || (count > 0 && MayRepeat && !MayRepeat()))
                    count = 0;
                if (count <= 0)
                    throw;
            }
        } while (!done && count > 0);
        return 0;
    } catch (const EModbusError &e) {
        return ModbusResult(e.Code);
    } catch (...) {
        return ModbusUnexpectedResult;
    }
}

HRESULT TCustomModbus::GetObject(const QString &SourceName, std::uint8_t Address,
                                 std::uint16_t Ident, TByteSpan Data, int &Size, int Repetition)
{
    return TransferObject(false, SourceName, Address, Ident, Data, Size, Repetition);
}

HRESULT TCustomModbus::SetObject(const QString &SourceName, std::uint8_t Address,
                                 std::uint16_t Ident, TByteSpan Data, int &Size, int Repetition)
{
    return TransferObject(true, SourceName, Address, Ident, Data, Size, Repetition);
}

// The common path of object reads and writes. The caller holds the port mutex, since the request
// lives in the fields of the port object.
HRESULT TCustomModbus::TransferObject(bool Write, const QString &SourceName, std::uint8_t Address,
                                      std::uint16_t Ident, TByteSpan Data, int &Size,
                                      int Repetition)
{
    TBusyScope busy(*this);
    return RunWithRepetitions(
        Repetition, MayRepeat,
        [&](int &count) {
            // Address and source name are set before the line is opened, so an error while opening
            // is counted and reported under this request's address and name.
            SlaveAddress = Address;
            this->SourceName = SourceName;
            // Renewed at each attempt, so a long series of repetitions does not leave the stamp of
            // its start.
            LastTick = MonotonicMSecs();
            OpenForRequest();
            this->Ident = Ident;
            // Also puts the table's request length into PDULength, which a read sends and a write
            // replaces with Size below.
            if (!GetObjectParameters(Ident, Kind, PDULength))
                count = 1;
            if (Write) {
                CheckSendSize(Size, Data);
                PDULength = static_cast<std::uint16_t>(Size);
            } else if (PDULength > Data.size()) {
                // A read sends request bytes from the caller's buffer: one that holds fewer is
                // refused before anything goes out.
                throw ERangeError(QStringLiteral("Range check error"));
            }
            FunctionCode = ObjectFunction(Write);
        },
        [&] {
            // For a read of object 1440 this takes 6 bytes from Data, which with the identifier
            // make a PDU of 8 bytes. The same buffer receives the reply afterwards.
            BuildObjectPDU(Data.data(), PDULength);
            Transact();
            if (Address == 0)
                Size = 0;
            else
                ExtractObjectData(Data, Size);
        });
}

// Sends Data as it is, with no identifier and no reversal of bytes. The room for the reply is the
// whole of Data, whatever Size was on entry; on success Size becomes the length of the reply.
HRESULT TCustomModbus::SendPDU(const QString &SourceName, std::uint8_t Address,
                               std::uint8_t Function, TByteSpan Data, int &Size, int Repetition)
{
    TBusyScope busy(*this);
    return RunWithRepetitions(
        Repetition, MayRepeat,
        [&](int &) {
            SlaveAddress = Address;
            this->SourceName = SourceName;
            LastTick = MonotonicMSecs();
            OpenForRequest();
            FunctionCode = Function;
            CheckSendSize(Size, Data);
            PDULength = static_cast<std::uint16_t>(Size);
        },
        [&] {
            if (Size > PDUSize)
                RaiseModbusError(mbeFrameCapacity);
            // The PDU is filled anew for every attempt, because a failed one may have left part of
            // a reply in it. Data still holds the request, as it is overwritten only after
            // success.
            std::copy_n(Data.begin(), Size, PDU.begin());
            Transact();
            if (Address == 0) {
                Size = 0;
            } else {
                if (PDULength > Data.size())
                    RaiseModbusError(mbeTooMuchData);
                std::copy_n(PDU.begin(), PDULength, Data.begin());
                Size = PDULength;
            }
        });
}

// Makes a single attempt and posts no busy notices. Size is the length of the request on entry and
// that of the reply on return.
HRESULT TCustomModbus::SendFrame(std::uint8_t &Address, std::uint8_t &Function, TByteSpan Data,
                                 std::uint16_t &Size)
{
    try {
        LastTick = MonotonicMSecs();
        OpenForRequest();
        SlaveAddress = Address;
        FunctionCode = Function;
        CheckSendSize(Size, Data);
        PDULength = Size;
        if (Size > PDUSize)
            RaiseModbusError(mbeFrameCapacity);
        std::copy_n(Data.begin(), Size, PDU.begin());
        Transact();
        if (PDULength > Data.size())
            RaiseModbusError(mbeTooMuchData);
        std::copy_n(PDU.begin(), PDULength, Data.begin());
        Size = PDULength;
        return 0;
    } catch (const EModbusError &e) {
        // The caller gets the relay's exception code as the one byte of the reply; the parsers
        // leave the request in the PDU, whose first byte would tell it nothing.
        if (IsExceptionResponse(e.Code) && !Data.empty()) {
            // An exception code whose low word is 0x0200 gives the single byte 2.
            Data[0] = (e.Code >> 8) & 0xFF;
            Size = 1;
        }
        return ModbusResult(e.Code);
    } catch (...) {
        return ModbusUnexpectedResult;
    }
}

// ---------------------------------------------------------------------------------------------
// Port mutex

bool TCustomModbus::LockPort()
{
    // Waits up to three seconds longer than MutexWait. On false the mutex is not held, and
    // UnlockPort must not be called.
    return PortMutex.try_lock_for(std::chrono::milliseconds(MutexWait + 3000));
}

void TCustomModbus::UnlockPort()
{
    // Needs the thread that locked the port, once for each successful LockPort.
    PortMutex.unlock();
}

bool TCustomModbus::IsBusy()
{
    // The mutex is recursive, so a thread that holds it gets false here. For other threads the
    // answer may be outdated as soon as it is returned.
    if (!PortMutex.try_lock())
        return true;
    PortMutex.unlock();
    return false;
}

// ---------------------------------------------------------------------------------------------
// Log lines and busy notices; posted, never sent, so a request never waits for a window.

void TCustomModbus::Log(const QString &Text, int Kind)
{
    // Window and message are read once, so the test and the post work with the same values even if
    // SetLogNotify runs in between.
    const HWND window = FLogWindow;
    const UINT message = FLogMessage;
    if (window == INVALID_HWND || message == 0)
        return;
    QString port;
    GetPortName(port);
    // Added before the message is posted, so the receiver finds the line when the notice arrives.
    LogLines.Add(SourceName + QStringLiteral(" [") + port + QStringLiteral("]; ") + Text);
    // The message carries the address of LogLines, not the text: the port object must live until
    // the posted notices have been handled.
    PostMessage(window, message, reinterpret_cast<WPARAM>(&LogLines), Kind);
}

// Writes three characters per byte, the last a space as well: 1F A0 becomes "1F A0 ".
void TCustomModbus::HexText(const std::uint8_t *Data, std::uint16_t Count, QString &Text)
{
    static const char Digits[] = "0123456789ABCDEF";
    Text.clear();
    Text.reserve(Count * 3);
    for (std::uint16_t i = 0; i < Count; ++i) {
        Text.append(QLatin1Char(Digits[Data[i] >> 4]));
        Text.append(QLatin1Char(Digits[Data[i] & 0x0F]));
        Text.append(QLatin1Char(' '));
    }
}

// A Message of 0 switches the log lines off.
void TCustomModbus::SetLogNotify(HWND Window, UINT Message)
{
    FLogWindow = Window;
    FLogMessage = Message;
}

// The two notices are switched separately: a message of 0 silences only its own.
void TCustomModbus::SetBusyNotify(HWND Window, UINT StartMessage, UINT EndMessage)
{
    FBusyWindow = Window;
    FBusyStartMessage = StartMessage;
    FBusyEndMessage = EndMessage;
}

void TCustomModbus::BusyBegin()
{
    const HWND window = FBusyWindow;
    const UINT message = FBusyStartMessage;
    if (window != INVALID_HWND && message != 0)
        PostMessage(window, message, 0, 0);
}

void TCustomModbus::BusyEnd()
{
    const HWND window = FBusyWindow;
    const UINT message = FBusyEndMessage;
    if (window != INVALID_HWND && message != 0)
        PostMessage(window, message, 0, 0);
}

// ---------------------------------------------------------------------------------------------
// Channel properties and options

static QStringList InterfaceTypeNames()
{
    // GetProperty returns InterfaceType as the index into this list, so the order has to follow
    // the values of that type.
    return {Translated(QT_TRANSLATE_NOOP("ModbusObj", "RS232/RS485")),
            Translated(QT_TRANSLATE_NOOP("ModbusObj", "MODEM")),
            Translated(QT_TRANSLATE_NOOP("ModbusObj", "TCP/IP"))};
}

// The results are reset first, so an index not handled here gives an empty list and zeros. Style
// is 2 for a choice from a list, with ItemIndex as the chosen entry, and 1 for a single text.
void TCustomModbus::GetProperty(int Index, QString &ListItems, int &ItemIndex, int &Style)
{
    ListItems.clear();
    ItemIndex = 0;
    Style = 0;
    QString text;
    switch (Index) {
    case piTypeInterface:
        ListItems = StringsToCommaText(InterfaceTypeNames());
        ItemIndex = InterfaceType;
        Style = 2;
        break;
    case piInterfaceName:
        GetInterfaceName(text);
        ListItems = StringsToCommaText({text});
        Style = 1;
        break;
    case piProtocolName:
        GetProtocolName(text);
        ListItems = StringsToCommaText({text});
        Style = 1;
        break;
    default:
        break;
    }
}

int TCustomModbus::OptionCount()
{
    return 1;
}

void TCustomModbus::OptionProperty(int Index, QString &Text, int &RequisitePowers, int &Level,
                                   int &Tag, int &Mode)
{
    Text.clear();
    RequisitePowers = Level = Tag = Mode = 0;
    if (Index == 0) {
        Text = Translated(TimeSynchronisationText);
        // The same value as TimeSynchronisationTag in ModbusIntf.h; the two have to change
        // together.
        Tag = 3;
        Mode = 1;
    }
}

// Takes just the index into account; the user and window arguments have no effect, and an index
// other than 0 does nothing.
void TCustomModbus::OptionExecute(int Index, int, const QString &, const QString &, int, int, int,
                                  int)
{
    if (Index == 0)
        SynchronizeTime();
}

void TCustomModbus::SynchronizeTime()
{
    // Relay clocks keep local time: the seconds count the local wall clock from 1970.
    const QDateTime now = QDateTime::currentDateTime();
    // The local date and time are relabelled as UTC, not converted, so no zone offset is taken
    // off: 01:00:00 local time on 1 January 1970 gives 3600 in every time zone.
    const auto seconds =
        static_cast<std::uint32_t>(QDateTime(now.date(), now.time(), Qt::UTC).toSecsSinceEpoch());
    const auto msec = static_cast<std::uint16_t>(now.time().msec());
    // Least significant byte first, as BuildObjectPDU expects. Object 4 is typ_TT, so the six
    // bytes are reversed for the line: 500 ms is stored as F4 01 and goes out as 01 F4, behind the
    // seconds.
    std::uint8_t buffer[6] = {
        static_cast<std::uint8_t>(msec),          static_cast<std::uint8_t>(msec >> 8),
        static_cast<std::uint8_t>(seconds),       static_cast<std::uint8_t>(seconds >> 8),
        static_cast<std::uint8_t>(seconds >> 16), static_cast<std::uint8_t>(seconds >> 24)};
    // A port that stays taken loses the synchronisation; nobody answers a broadcast anyway.
    if (!LockPort())
        return;
    // Takes over the mutex that LockPort has locked, so it is released on every way out, also when
    // Close throws.
    std::unique_lock<std::recursive_timed_mutex> held(PortMutex, std::adopt_lock);
    int size = sizeof buffer;
    // Address 0 makes it a broadcast: one attempt, no reply to wait for, and the result is
    // dropped.
    SetObject(Translated(TimeSynchronisationText), 0, 4, buffer, size, 1);
    // Closes the line even if it was open before, still under the mutex, so no other thread's
    // request can be using it.
    Close();
}

QString GetPropertyName(int Index)
{
    static const char *const Keys[] = {
        "",         "Host",     "Type",       "Name",      "ProtocolName",  "Device", "Baudrate",
        "Databits", "Parity",   "Stopbits",   "Mode",      "Timeout",       "Port",   "Address",
        "Timeout",  "DialType", "DialNumber", "InitModem", "AutoDisconnect"};
    // Made once and shared: every read of a configuration asks for the name of each property
    // of each channel.
    static const QStringList Names = [] {
        QStringList names;
        for (const char *key : Keys)
            names.append(QString::fromLatin1(key));
        return names;
    }();
    // Only the low byte counts: 0x0105 gives 5, "Device". Beyond the last entry, value() returns
    // an empty string. "Timeout" stands at both 11 and 14, so a name alone does not identify a
    // property.
    const int index = Index & 0xFF;
    return Names.value(index);
}

// Throws instead of falling back to a default, so a mistyped setting is not stored as 0. The
// message quotes at most 64 characters of the text.
int IntegerPropertyValue(const QString &Text)
{
    int value = 0;
    if (!TryPrefixedStrToInt(Text, value))
        throw EConvertError(
            QStringLiteral(u"'%1' nie jest poprawną liczbą całkowitą").arg(Text.left(64)));
    return value;
}

QString GetPropertyDescription(int Index)
{
    // The positions must stay in step with Keys in GetPropertyName: 12 is "Port" there and the
    // TCP/IP port here.
    static const char *const Captions[] = {
        "",
        QT_TRANSLATE_NOOP("ModbusObj", "Nazwa serwera DCOM"),
        QT_TRANSLATE_NOOP("ModbusObj", "Typ interfejsu"),
        "",
        QT_TRANSLATE_NOOP("ModbusObj", "Protokół"),
        QT_TRANSLATE_NOOP("ModbusObj", "Port COM"),
        QT_TRANSLATE_NOOP("ModbusObj", "Szybkość transmisji"),
        QT_TRANSLATE_NOOP("ModbusObj", "Bity danych"),
        QT_TRANSLATE_NOOP("ModbusObj", "Parzystość"),
        QT_TRANSLATE_NOOP("ModbusObj", "Bity stopu"),
        QT_TRANSLATE_NOOP("ModbusObj", "Tryb protokołu"),
        QT_TRANSLATE_NOOP("ModbusObj", "Timeout protokołu"),
        QT_TRANSLATE_NOOP("ModbusObj", "Port TCP/IP"),
        QT_TRANSLATE_NOOP("ModbusObj", "Nazwa hosta (lub adres IP)"),
        QT_TRANSLATE_NOOP("ModbusObj", "Timeout TCP/IP"),
        QT_TRANSLATE_NOOP("ModbusObj", "Rodzaj wybierania"),
        QT_TRANSLATE_NOOP("ModbusObj", "Łącz z numerem"),
        QT_TRANSLATE_NOOP("ModbusObj", "Sekwencja inicjalizująca"),
        QT_TRANSLATE_NOOP("ModbusObj", "Rozłącz nieużywany po")};
    // The index is not masked as in GetPropertyName, so 0x0105 has a name but no description.
    // Positions 0 and 3 have no caption and give an empty string too.
    if (Index < 0 || Index >= int(std::size(Captions)) || !*Captions[Index])
        return QString();
    return Translated(Captions[Index]);
}
