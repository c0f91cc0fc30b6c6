/*
 * Counts what happens to Modbus requests per interface and slave address, sums those counts for
 * display, and saves them to and loads them from an XML file. A request looks up its counter set
 * by interface name and then by address, creating either on demand, and counts into the set under
 * the set's own lock. Readers copy a list or a set under its lock and work on the copy, so no list
 * lock is held while an event runs or the file is written. Loading parses and checks the whole
 * file before it touches the lists, then refills them through the same lookup with the change
 * event switched off.
 */
#include "ModbusDiagnostic.h"

#include "StrUtilsLibrary.h"
#include "vcl/SysUtils.h"
#include "xml/XMLDocument.h"

#include <QDate>
#include <QDomDocument>
#include <QFile>
#include <QSaveFile>
#include <QTime>
#include <QXmlStreamWriter>

#include <algorithm>

// Master counts run from 0 to 65534 and start again at 0, so 65535 is never stored.
static int NextMasterCount(int Value)
{
    // 65533 + 1 gives 65534, and 65534 + 1 gives 65535 % 65535 = 0. A stored -1 also steps to 0.
    return (Value + 1) % MaxDiagnosticCounter;
}

// Narrows a 64-bit sum to int by pinning it at the int limits, so a large total stays large
// instead of turning negative.
static int ClampToInt(std::int64_t Value)
{
    return static_cast<int>(std::clamp<std::int64_t>(Value, INT32_MIN, INT32_MAX));
}

// ---------------------------------------------------------------------------------------------

TModbusDiagnosticCounters::TModbusDiagnosticCounters(int Address) : FAddress(Address)
{
    // The address is held twice: FAddress is const and so readable without the lock, while the
    // copy in F travels with the values that Values() hands out.
    F.Address = Address;
}

TModbusDiagnosticValues TModbusDiagnosticCounters::Values() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return F;
}

// Shared step of the Inc methods: the member pointer picks the counter, and the count and its time
// stamp change under one lock, so no reader sees one without the other.
void TModbusDiagnosticCounters::IncMasterCount(int TModbusDiagnosticValues::*Counter)
{
    const TDateTime now = TDateTime::Now();
    std::lock_guard<std::mutex> guard(FLock);
    F.*Counter = NextMasterCount(F.*Counter);
    F.MasterReadDate = now;
}

void TModbusDiagnosticCounters::IncTotalMessage()
{
    IncMasterCount(&TModbusDiagnosticValues::TotalMessage);
}

void TModbusDiagnosticCounters::IncExceptionError()
{
    IncMasterCount(&TModbusDiagnosticValues::ExceptionError);
}

void TModbusDiagnosticCounters::IncTimeoutError()
{
    IncMasterCount(&TModbusDiagnosticValues::TimeoutError);
}

void TModbusDiagnosticCounters::IncCommunicationError()
{
    IncMasterCount(&TModbusDiagnosticValues::CommunicationError);
}

void TModbusDiagnosticCounters::IncOtherError()
{
    IncMasterCount(&TModbusDiagnosticValues::OtherError);
}

void TModbusDiagnosticCounters::AddResponseTime(std::uint32_t Milliseconds)
{
    const TDateTime now = TDateTime::Now();
    // Widened to 64 bits so that adding it to the running sum below cannot overflow before the
    // clamp.
    const std::int64_t t = Milliseconds;
    std::lock_guard<std::mutex> guard(FLock);
    // Only a file can make the minimum negative.
    if (F.MinTimeResponse < 0)
        F.MinTimeResponse = ClampToInt(t);
    // The start values need no special case: a minimum of 65536 gives way to any shorter time, and
    // a maximum of -1 to any time at all.
    F.MinTimeResponse = ClampToInt(std::min<std::int64_t>(F.MinTimeResponse, t));
    F.MaxTimeResponse = ClampToInt(std::max<std::int64_t>(F.MaxTimeResponse, t));
    // Count and sum must move together, since the mean is their quotient. Times of 10 and 21 ms
    // give count 1, sum 10, mean 10, then count 2, sum 31, mean 31 / 2 = 15.
    F.MeanSumCountResponse = NextMasterCount(F.MeanSumCountResponse);
    if (F.MeanSumCountResponse > 0) {
        // The sum is 32 bits in the file; it saturates rather than wrapping into "no sum yet".
        F.MeanSumTimeResponse =
            F.MeanSumTimeResponse < 0 ? ClampToInt(t) : ClampToInt(F.MeanSumTimeResponse + t);
        F.MeanTimeResponse = F.MeanSumTimeResponse / F.MeanSumCountResponse;
    } else {
        // The count has just wrapped from 65534 to 0, so dividing by it is impossible. The
        // averaging starts over: this time serves as the mean by itself, and the next one begins a
        // new sum with count 1.
        F.MeanSumTimeResponse = 0;
        F.MeanTimeResponse = ClampToInt(t);
    }
    F.MasterReadDate = now;
}

// Puts the master half back to the defaults of a new set in one locked step; the address and the
// slave's counters stay. Both master dates go to "none" too, so a caller that wants to record a
// clear date has to set it after this call.
void TModbusDiagnosticCounters::ClearMasterCounters()
{
    std::lock_guard<std::mutex> guard(FLock);
    F.TotalMessage = 0;
    F.ExceptionError = 0;
    F.CommunicationError = 0;
    F.TimeoutError = 0;
    F.OtherError = 0;
    // 65536 lies just above the known range, so it reads as unknown and still loses to the first
    // real time; 0 would stay the minimum for good.
    F.MinTimeResponse = 65536;
    F.MaxTimeResponse = -1;
    F.MeanTimeResponse = -1;
    F.MeanSumCountResponse = 0;
    F.MeanSumTimeResponse = -1;
    F.MasterClearDate = TDateTime();
    F.MasterReadDate = TDateTime();
}

// Stores the value without a range check and without touching any date. Values outside 0 to 65535
// are sorted out by the readers with IsKnownCounter.
void TModbusDiagnosticCounters::Set(int TModbusDiagnosticValues::*Counter, int Value)
{
    std::lock_guard<std::mutex> guard(FLock);
    F.*Counter = Value;
}

void TModbusDiagnosticCounters::Set(TDateTime TModbusDiagnosticValues::*Date, TDateTime Value)
{
    std::lock_guard<std::mutex> guard(FLock);
    F.*Date = Value;
}

// This and the setters below each take the lock for one value only, so a reader may see some new
// and some old values between two calls. None of them stamps SlaveReadDate; the caller sets it.
void TModbusDiagnosticCounters::SetDiagnosticRegister(int Value)
{
    Set(&TModbusDiagnosticValues::DiagnosticRegister, Value);
}

void TModbusDiagnosticCounters::SetBusExceptionError(int Value)
{
    Set(&TModbusDiagnosticValues::BusExceptionError, Value);
}

void TModbusDiagnosticCounters::SetSlaveBusy(int Value)
{
    Set(&TModbusDiagnosticValues::SlaveBusy, Value);
}

void TModbusDiagnosticCounters::SetBusCharacterOverrun(int Value)
{
    Set(&TModbusDiagnosticValues::BusCharacterOverrun, Value);
}

void TModbusDiagnosticCounters::SetSlaveMessage(int Value)
{
    Set(&TModbusDiagnosticValues::SlaveMessage, Value);
}

void TModbusDiagnosticCounters::SetSlaveNoResponse(int Value)
{
    Set(&TModbusDiagnosticValues::SlaveNoResponse, Value);
}

void TModbusDiagnosticCounters::SetSlaveNAK(int Value)
{
    Set(&TModbusDiagnosticValues::SlaveNAK, Value);
}

void TModbusDiagnosticCounters::SetBusCommunicationError(int Value)
{
    Set(&TModbusDiagnosticValues::BusCommunicationError, Value);
}

void TModbusDiagnosticCounters::SetBusMessage(int Value)
{
    Set(&TModbusDiagnosticValues::BusMessage, Value);
}

// Holds only until the next counted request, which stamps the current time over it.
void TModbusDiagnosticCounters::SetMasterReadDate(TDateTime Value)
{
    Set(&TModbusDiagnosticValues::MasterReadDate, Value);
}

void TModbusDiagnosticCounters::SetMasterClearDate(TDateTime Value)
{
    Set(&TModbusDiagnosticValues::MasterClearDate, Value);
}

void TModbusDiagnosticCounters::SetSlaveReadDate(TDateTime Value)
{
    Set(&TModbusDiagnosticValues::SlaveReadDate, Value);
}

void TModbusDiagnosticCounters::SetSlaveClearDate(TDateTime Value)
{
    Set(&TModbusDiagnosticValues::SlaveClearDate, Value);
}

// Ties the name of a counter in the file to its field, so that SetCounterByName needs no branch
// per counter. A name that differs from the one WriteDevice writes would be skipped silently on
// load.
struct TNamedCounter {
    const char *Name;
    int TModbusDiagnosticValues::*Counter;
};

// Every counter the file holds, master and slave, so that a load gives back all that a save
// wrote.
static const TNamedCounter NamedCounters[] = {
    {"TotalMessage", &TModbusDiagnosticValues::TotalMessage},
    {"ExceptionError", &TModbusDiagnosticValues::ExceptionError},
    {"CommunicationError", &TModbusDiagnosticValues::CommunicationError},
    {"TimeoutError", &TModbusDiagnosticValues::TimeoutError},
    {"MinTimeResponse", &TModbusDiagnosticValues::MinTimeResponse},
    {"MaxTimeResponse", &TModbusDiagnosticValues::MaxTimeResponse},
    {"MeanTimeResponse", &TModbusDiagnosticValues::MeanTimeResponse},
    {"MeanSumCountResponse", &TModbusDiagnosticValues::MeanSumCountResponse},
    {"MeanSumTimeResponse", &TModbusDiagnosticValues::MeanSumTimeResponse},
    {"DiagnosticRegister", &TModbusDiagnosticValues::DiagnosticRegister},
    {"BusExceptionError", &TModbusDiagnosticValues::BusExceptionError},
    {"SlaveBusy", &TModbusDiagnosticValues::SlaveBusy},
    {"BusCharacterOverrun", &TModbusDiagnosticValues::BusCharacterOverrun},
    {"SlaveMessage", &TModbusDiagnosticValues::SlaveMessage},
    {"SlaveNoResponse", &TModbusDiagnosticValues::SlaveNoResponse},
    {"SlaveNAK", &TModbusDiagnosticValues::SlaveNAK},
    {"BusCommunicationError", &TModbusDiagnosticValues::BusCommunicationError},
    {"BusMessage", &TModbusDiagnosticValues::BusMessage},
    {"OtherError", &TModbusDiagnosticValues::OtherError},
};

// Strict decimal conversion: blanks around the number are accepted, but an empty text, trailing
// characters or a value beyond int raise EConvertError. The message quotes at most 64 characters,
// as the text may come from a file.
static int StrToInt(const QString &Text)
{
    bool ok = false;
    const int value = Text.trimmed().toInt(&ok, 10);
    if (!ok)
        throw EConvertError(
            QStringLiteral(u"'%1' nie jest poprawną liczbą całkowitą").arg(Text.left(64)));
    return value;
}

void TModbusDiagnosticCounters::SetCounterByName(const QString &Name, const QString &ValueText)
{
    for (const TNamedCounter &c : NamedCounters) {
        if (Name.compare(QLatin1String(c.Name), Qt::CaseInsensitive) == 0) {
            // The text is converted before Set runs, so a bad text leaves the old value in place.
            // Under an unknown name the text is not even looked at.
            Set(c.Counter, StrToInt(ValueText));
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------

// Minimum from 65535, maximum from 0, the sums of the counts, and the mean of the means of the
// items that have one.
template <typename T, typename Getter>
static TModbusDiagnosticSums SumOver(const std::vector<T> &Items, Getter Get)
{
    TModbusDiagnosticSums s;
    // Summed in 64 bits and clamped once at the end, so many large counters cannot overflow on the
    // way.
    std::int64_t total = 0, comm = 0, exc = 0, timeout = 0, other = 0, meanSum = 0;
    int known = 0;
    for (const T &item : Items) {
        const TModbusDiagnosticSums v = Get(item);
        total += v.TotalMessage;
        comm += v.CommunicationError;
        exc += v.ExceptionError;
        timeout += v.TimeoutError;
        other += v.OtherError;
        // An unknown minimum of 65536 never beats the starting 65535, and an unknown maximum of -1
        // never beats 0, so neither needs a check.
        s.MinTimeResponse = std::min(s.MinTimeResponse, v.MinTimeResponse);
        s.MaxTimeResponse = std::max(s.MaxTimeResponse, v.MaxTimeResponse);
        // Each item with a mean weighs the same, however many responses or sets stand behind it.
        // Means of 10, 21 and unknown give 31 / 2 = 15 with a MeanCount of 2.
        if (v.MeanCount > 0) {
            meanSum += v.MeanTimeResponse;
            ++known;
        }
    }
    s.TotalMessage = ClampToInt(total);
    s.CommunicationError = ClampToInt(comm);
    s.ExceptionError = ClampToInt(exc);
    s.TimeoutError = ClampToInt(timeout);
    s.OtherError = ClampToInt(other);
    s.MeanCount = known;
    if (known > 0)
        s.MeanTimeResponse = static_cast<int>(meanSum / known);
    else
        s.MeanTimeResponse = Items.empty() ? 0 : -1;
    return s;
}

void TDiagnosticChangeHook::Set(TDiagnosticChangeEvent Event)
{
    std::lock_guard<std::mutex> guard(FLock);
    FEvent = std::move(Event);
}

TDiagnosticChangeEvent TDiagnosticChangeHook::Get() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FEvent;
}

// Works on a copy of the event, so a handler that is replaced while it runs is not destroyed under
// itself. For the same reason a replaced handler may still finish a call after Set has returned.
void TDiagnosticChangeHook::Fire(void *Sender) const
{
    const TDiagnosticChangeEvent event = Get();
    if (event)
        event(Sender);
}

// For an entry that stands alone: it gets a hook of its own. Entries of a TModbusDiagnostic use
// the constructor below and share its hook, which must not be null because Fire is called on it
// unchecked.
TModbusDiagnosticPort::TModbusDiagnosticPort(TDiagnosticChangeEvent OnChange)
    : FOnChange(std::make_shared<TDiagnosticChangeHook>(std::move(OnChange)))
{}

TModbusDiagnosticPort::TModbusDiagnosticPort(std::shared_ptr<TDiagnosticChangeHook> OnChange)
    : FOnChange(std::move(OnChange))
{}

TModbusDiagnosticCountersPtr TModbusDiagnosticPort::GetCounters(int Address, bool AutoAdd)
{
    TModbusDiagnosticCountersPtr added;
    {
        // Search and append share one lock, so two threads that ask for the same new address get
        // the same set rather than one each.
        std::lock_guard<std::mutex> guard(FLock);
        for (const TModbusDiagnosticCountersPtr &c : FCounters)
            if (c->Address() == Address)
                return c;
        if (!AutoAdd)
            return nullptr;
        added = std::make_shared<TModbusDiagnosticCounters>(Address);
        FCounters.push_back(added);
    }
    // Announced outside the lock: the handler may walk the lists.
    FOnChange->Fire(this);
    return added;
}

// Appends without searching, so an address can end up in the list twice. GetCounters then returns
// the earlier set, while Sums and a save cover both.
TModbusDiagnosticCountersPtr TModbusDiagnosticPort::AddCounters(int Address)
{
    auto added = std::make_shared<TModbusDiagnosticCounters>(Address);
    {
        std::lock_guard<std::mutex> guard(FLock);
        FCounters.push_back(added);
    }
    FOnChange->Fire(this);
    return added;
}

// Raises no change event, so whoever shows the list has to refresh it. The sets themselves live on
// for as long as someone holds a pointer to them.
void TModbusDiagnosticPort::Clear()
{
    std::lock_guard<std::mutex> guard(FLock);
    FCounters.clear();
}

int TModbusDiagnosticPort::Count() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return static_cast<int>(FCounters.size());
}

TModbusDiagnosticCountersPtr TModbusDiagnosticPort::Counters(int Index) const
{
    std::lock_guard<std::mutex> guard(FLock);
    if (Index < 0 || Index >= static_cast<int>(FCounters.size()))
        return nullptr;
    return FCounters[Index];
}

// Copies the pointers, not the counters: the caller can walk the result without the list lock and
// still sees the sets count on.
std::vector<TModbusDiagnosticCountersPtr> TModbusDiagnosticPort::CounterList() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FCounters;
}

TModbusDiagnosticSums TModbusDiagnosticPort::Sums() const
{
    return SumOver(CounterList(), [](const TModbusDiagnosticCountersPtr &c) {
        // One copy per set, so that the figures of a set belong together. Each set is locked only
        // briefly, and different sets are read at slightly different moments.
        const TModbusDiagnosticValues v = c->Values();
        TModbusDiagnosticSums s;
        s.TotalMessage = v.TotalMessage;
        s.CommunicationError = v.CommunicationError;
        s.ExceptionError = v.ExceptionError;
        s.TimeoutError = v.TimeoutError;
        s.OtherError = v.OtherError;
        s.MinTimeResponse = v.MinTimeResponse;
        s.MaxTimeResponse = v.MaxTimeResponse;
        s.MeanTimeResponse = v.MeanTimeResponse;
        // A set counts as one mean or none, which is how SumOver learns to leave out the sets
        // without a measured response.
        s.MeanCount = IsKnownCounter(v.MeanTimeResponse) ? 1 : 0;
        return s;
    });
}

// ---------------------------------------------------------------------------------------------

std::vector<TModbusDiagnostic::TEntry> TModbusDiagnostic::Entries() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FEntries;
}

// Looks up in two steps: the interface here, then the address in its entry. This lock is released
// before the entry takes its own, so the two are never held together. A new interface with a new
// address raises two events, first with this object as sender, then with the entry.
TModbusDiagnosticCountersPtr TModbusDiagnostic::GetCounters(const QString &InterfaceName,
                                                            int Address, bool AutoAdd)
{
    TModbusDiagnosticPortPtr port;
    bool added = false;
    {
        std::lock_guard<std::mutex> guard(FLock);
        for (const TEntry &e : FEntries) {
            if (e.Name.compare(InterfaceName, Qt::CaseInsensitive) == 0) {
                port = e.Port;
                break;
            }
        }
        if (!port) {
            if (!AutoAdd)
                return nullptr;
            // The entry shares the hook itself rather than a copy of the event, so a later
            // SetOnChange also reaches entries that already exist.
            port = std::make_shared<TModbusDiagnosticPort>(FOnChange);
            FEntries.push_back({InterfaceName, port});
            added = true;
        }
    }
    if (added)
        FOnChange->Fire(this);
    return port->GetCounters(Address, AutoAdd);
}

// Adds an entry even when the name is already there. GetCounters finds the first of them, and
// after a save and load entries of the same name come back as one.
TModbusDiagnosticPortPtr TModbusDiagnostic::AddPort(const QString &InterfaceName)
{
    auto port = std::make_shared<TModbusDiagnosticPort>(FOnChange);
    {
        std::lock_guard<std::mutex> guard(FLock);
        FEntries.push_back({InterfaceName, port});
    }
    FOnChange->Fire(this);
    return port;
}

void TModbusDiagnostic::Clear()
{
    std::lock_guard<std::mutex> guard(FLock);
    FEntries.clear();
}

int TModbusDiagnostic::Count() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return static_cast<int>(FEntries.size());
}

// Ports and Names lock separately, so the same Index refers to the same entry only as long as
// nobody clears the list between the two calls.
TModbusDiagnosticPortPtr TModbusDiagnostic::Ports(int Index) const
{
    std::lock_guard<std::mutex> guard(FLock);
    if (Index < 0 || Index >= static_cast<int>(FEntries.size()))
        return nullptr;
    return FEntries[Index].Port;
}

QString TModbusDiagnostic::Names(int Index) const
{
    std::lock_guard<std::mutex> guard(FLock);
    if (Index < 0 || Index >= static_cast<int>(FEntries.size()))
        return QString();
    return FEntries[Index].Name;
}

TModbusDiagnosticSums TModbusDiagnostic::Sums() const
{
    // The items here are whole interfaces, so the result is a mean of interface means: one set
    // with mean 10 on the first and three sets with mean 20 on the second give 15, not 17.
    return SumOver(Entries(), [](const TEntry &e) { return e.Port->Sums(); });
}

void TModbusDiagnostic::SetOnChange(TDiagnosticChangeEvent OnChange)
{
    FOnChange->Set(std::move(OnChange));
}

TDiagnosticChangeEvent TModbusDiagnostic::OnChange() const
{
    return FOnChange->Get();
}

// ---------------------------------------------------------------------------------------------
// diagnostic.xml

static void WriteDates(QXmlStreamWriter &W, TDateTime ClearDate, TDateTime ReadDate)
{
    // Must run straight after the start element, because the stream writer takes attributes only
    // before any content. A date whose conversion fails is simply left out.
    QString text;
    if (DateTimeToXMLText(ClearDate, text, false))
        W.writeAttribute(QStringLiteral("clearDate"), text);
    if (DateTimeToXMLText(ReadDate, text, false))
        W.writeAttribute(QStringLiteral("readDate"), text);
}

static void WriteCount(QXmlStreamWriter &W, const char *Name, int Value, bool InMilliseconds)
{
    W.writeStartElement(QStringLiteral("count"));
    W.writeAttribute(QStringLiteral("name"), QLatin1String(Name));
    // The unit is for people reading the file; loading looks only at the name and the text.
    if (InMilliseconds)
        W.writeAttribute(QStringLiteral("unit"), QStringLiteral("ms"));
    W.writeCharacters(QString::number(Value));
    W.writeEndElement();
}

// Writes one device as a masterCount and a slaveCount group. Unknown values are left out instead
// of written as -1 or 65536, so after a load those fields keep the defaults of a new set.
static void WriteDevice(QXmlStreamWriter &W, const TModbusDiagnosticValues &V)
{
    W.writeStartElement(QStringLiteral("device"));
    W.writeAttribute(QStringLiteral("address"), QString::number(V.Address));

    W.writeStartElement(QStringLiteral("masterCount"));
    WriteDates(W, V.MasterClearDate, V.MasterReadDate);
    WriteCount(W, "TotalMessage", V.TotalMessage, false);
    WriteCount(W, "CommunicationError", V.CommunicationError, false);
    WriteCount(W, "ExceptionError", V.ExceptionError, false);
    WriteCount(W, "TimeoutError", V.TimeoutError, false);
    WriteCount(W, "OtherError", V.OtherError, false);
    if (IsKnownCounter(V.MinTimeResponse))
        WriteCount(W, "MinTimeResponse", V.MinTimeResponse, true);
    if (IsKnownCounter(V.MaxTimeResponse))
        WriteCount(W, "MaxTimeResponse", V.MaxTimeResponse, true);
    if (IsKnownCounter(V.MeanTimeResponse))
        WriteCount(W, "MeanTimeResponse", V.MeanTimeResponse, true);
    // The running sum grows past 65535 and is kept whole, so a loaded mean goes on correctly.
    if (V.MeanSumTimeResponse >= 0)
        WriteCount(W, "MeanSumTimeResponse", V.MeanSumTimeResponse, true);
    // Needed along with the sum: a mean alone could not be carried on by AddResponseTime after a
    // load.
    WriteCount(W, "MeanSumCountResponse", V.MeanSumCountResponse, false);
    W.writeEndElement();

    W.writeStartElement(QStringLiteral("slaveCount"));
    WriteDates(W, V.SlaveClearDate, V.SlaveReadDate);
    const std::pair<const char *, int> slave[] = {
        {"DiagnosticRegister", V.DiagnosticRegister},
        {"BusMessage", V.BusMessage},
        {"BusCommunicationError", V.BusCommunicationError},
        {"BusExceptionError", V.BusExceptionError},
        {"SlaveMessage", V.SlaveMessage},
        {"SlaveNoResponse", V.SlaveNoResponse},
        {"SlaveNAK", V.SlaveNAK},
        {"SlaveBusy", V.SlaveBusy},
        {"BusCharacterOverrun", V.BusCharacterOverrun},
    };
    for (const auto &[name, value] : slave)
        if (IsKnownCounter(value))
            WriteCount(W, name, value, false);
    W.writeEndElement();

    W.writeEndElement();
}

void TModbusDiagnostic::SaveDiagnostics(const QString &FileName) const
{
    std::lock_guard<std::mutex> fileGuard(FFileLock);
    // Written beside the old file and renamed over it, so a failed save leaves the old file.
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly))
        throw EFCreateError(QStringLiteral(u"Nie można utworzyć pliku \"%1\": %2")
                                .arg(FileName, file.errorString()));
    QXmlStreamWriter w(&file);
    w.setAutoFormatting(true);
    w.writeStartDocument(QStringLiteral("1.0"));
    w.writeStartElement(QStringLiteral("diagnostic"));
    // Both lists are walked as copies, so requests go on counting during the write. Each device is
    // consistent in itself, but the file is no snapshot of one single moment.
    for (const TEntry &e : Entries()) {
        w.writeStartElement(QStringLiteral("interface"));
        // The name is the port text, which holds what clients gave (a dial number, a host
        // name): a character that XML cannot carry must not cost the whole file.
        w.writeAttribute(QStringLiteral("ident"), XmlSafe(e.Name));
        for (const TModbusDiagnosticCountersPtr &c : e.Port->CounterList())
            WriteDevice(w, c->Values());
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndDocument();
    // The order matters: after a write error commit is not reached, and the QSaveFile drops its
    // temporary file when it is destroyed.
    if (w.hasError() || !file.commit())
        throw EWriteError(QStringLiteral(u"Nie można zapisać pliku \"%1\": %2")
                              .arg(FileName, file.errorString()));
}

// Puts the change event back however the loading ends.
struct TOnChangeRestore {
    TModbusDiagnostic &Diagnostic;
    TDiagnosticChangeEvent Saved;
    ~TOnChangeRestore() { Diagnostic.SetOnChange(std::move(Saved)); }
};

// Runs in two phases: the document is first turned into checked sets, then the lists are cleared
// and refilled. Every raise for a file that won't open or parse comes before the clear. No change
// event announces the new contents, so the caller has to refresh its view.
int TModbusDiagnostic::LoadDiagnostics(const QString &FileName)
{
    std::lock_guard<std::mutex> fileGuard(FFileLock);

    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral(u"Nie można otworzyć pliku \"%1\": %2")
                              .arg(FileName, file.errorString()));
    QDomDocument doc;
    QString message;
    int line = 0, column = 0;
    if (!doc.setContent(&file, &message, &line, &column))
        throw EReadError(
            QStringLiteral("%1 (%2, %3:%4)").arg(message, FileName).arg(line).arg(column));

    // Everything is read and checked first and taken over only then: a bad count or address
    // loses its own set, never the sets after it, nor the counters in memory when the file is
    // no XML. A date that does not convert leaves only that date out.
    struct TDate {
        // Master and Clear together choose one of the four date setters when the set is taken
        // over.
        bool Master;
        bool Clear;
        TDateTime Value;
    };
    struct TLoadedSet {
        QString Interface;
        // Sets are told apart by this text, not by the number: "1" and "01" are collected and
        // judged separately, yet both end up in the counters of address 1, where the later value
        // wins.
        QString AddressText;
        int Address = 0;
        // Bad drops the whole set, DateLeftOut only reports a lost date. A set with both still
        // counts as one damaged set.
        bool Bad = false;
        bool DateLeftOut = false;
        std::vector<std::pair<QString, QString>> Counts;
        std::vector<TDate> Dates;
    };
    std::vector<TLoadedSet> sets;

    // Walked with a stack of its own, not by recursion: the nesting depth comes from the file.
    struct TItem {
        // An element together with what its ancestors said about interface and address, since a
        // count carries neither itself.
        QDomElement Element;
        QString Interface;
        QString Address;
        bool HasAddress;
    };
    std::vector<TItem> stack;
    stack.push_back({doc.documentElement(), QString(), QString(), false});
    // Finds or creates the set an element belongs to. The reference points into the vector and is
    // good only until the next call, which may add a set and move the others.
    auto setOf = [&sets](const TItem &item) -> TLoadedSet & {
        const QString address = item.HasAddress ? item.Address : QString();
        for (TLoadedSet &s : sets)
            if (s.AddressText == address &&
                s.Interface.compare(item.Interface, Qt::CaseInsensitive) == 0)
                return s;
        TLoadedSet s;
        s.Interface = item.Interface;
        s.AddressText = address;
        try {
            // An element outside any device with an address has no number to convert either, so it
            // makes a bad set and shows up in the result.
            s.Address = StrToInt(address);
        } catch (const Exception &) {
            s.Bad = true;
        }
        sets.push_back(std::move(s));
        return sets.back();
    };
    while (!stack.empty()) {
        // Moved out before the pop, because the insert at the end of the loop may reallocate the
        // stack.
        TItem item = std::move(stack.back());
        stack.pop_back();
        const QDomElement &e = item.Element;
        const QString tag = e.tagName();
        if (tag.compare(QLatin1String("count"), Qt::CaseInsensitive) == 0) {
            const QString text = e.text();
            // A count without a name or text is passed over; it neither creates a set nor marks
            // one as damaged.
            if (e.hasAttribute(QStringLiteral("name")) && !text.isEmpty()) {
                TLoadedSet &set = setOf(item);
                try {
                    // Only a trial, the number is thrown away. It ensures that SetCounterByName
                    // cannot raise later, when the old entries are already gone.
                    StrToInt(text);
                    set.Counts.emplace_back(e.attribute(QStringLiteral("name")), text);
                } catch (const Exception &) {
                    set.Bad = true;
                }
            }
        } else if ((tag == QLatin1String("masterCount") || tag == QLatin1String("slaveCount")) &&
                   !e.firstChildElement().isNull()) {
            // Reached only for a group with at least one child element; an empty group brings
            // neither a set nor its dates.
            TLoadedSet &set = setOf(item);
            const bool master = tag == QLatin1String("masterCount");
            for (const bool clear : {true, false}) {
                const QString text =
                    e.attribute(clear ? QStringLiteral("clearDate") : QStringLiteral("readDate"));
                TDateTime date;
                // A missing or blank date is normal and means none; only a text that is there but
                // does not convert marks the set.
                if (XMLTextToDateTime(text, date))
                    set.Dates.push_back({master, clear, date});
                else if (!text.trimmed().isEmpty())
                    set.DateLeftOut = true;
            }
        }
        // Children inherit the context of this element, and an interface or device replaces its
        // part of it below. The null element is filled in for each child.
        TItem inner{QDomElement(), item.Interface, item.Address, item.HasAddress};
        // The name as a save writes it: a character that XML cannot carry (a lone surrogate
        // that a UTF-7 or UTF-16 text decodes to) would be written as another one, and two
        // names that differ only there would be one interface once the file is saved and read.
        if (tag == QLatin1String("interface") && e.hasAttribute(QStringLiteral("ident")))
            inner.Interface = XmlSafe(e.attribute(QStringLiteral("ident")));
        if (tag == QLatin1String("device") && e.hasAttribute(QStringLiteral("address"))) {
            inner.Address = e.attribute(QStringLiteral("address"));
            inner.HasAddress = true;
        }
        // Children go on the stack last first, so they are visited in document order.
        std::vector<TItem> children;
        // Document order counts twice: it sets the order of the entries in the lists, and of two
        // counts with the same name the later one wins.
        for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
            inner.Element = c;
            children.push_back(inner);
        }
        stack.insert(stack.end(), std::make_move_iterator(children.rbegin()),
                     std::make_move_iterator(children.rend()));
    }

    // Must come before the event is switched off, as it reads the event to put back. The switch is
    // needed because GetCounters below would otherwise fire for every entry it adds, while the
    // lists are half filled.
    TOnChangeRestore restore{*this, OnChange()};
    SetOnChange({});
    Clear();
    int damaged = 0;
    for (const TLoadedSet &loaded : sets) {
        if (loaded.Bad || loaded.DateLeftOut)
            ++damaged;
        if (loaded.Bad)
            continue;
        // Never null, as missing entries are added. Loaded sets with the same interface and
        // numeric address meet in one counter set here.
        const TModbusDiagnosticCountersPtr set =
            GetCounters(loaded.Interface, loaded.Address, true);
        for (const auto &count : loaded.Counts)
            set->SetCounterByName(count.first, count.second);
        // Applied after the counts, though the order is free: storing a count by name stamps no
        // date.
        for (const TDate &d : loaded.Dates) {
            if (d.Master)
                d.Clear ? set->SetMasterClearDate(d.Value) : set->SetMasterReadDate(d.Value);
            else
                d.Clear ? set->SetSlaveClearDate(d.Value) : set->SetSlaveReadDate(d.Value);
        }
    }
    return damaged;
}
