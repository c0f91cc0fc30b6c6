#pragma once
// Diagnostic counters per interface and slave address: what the server observes as master
// (requests, failures by kind, response times) and the slave's own counters as last read from
// the device. Request threads count into them while the diagnostic window reads them and the
// file is written, so every operation here is safe from any thread. Counter sets and interface
// entries are shared objects: clearing or loading drops them from the lists, while a request
// thread that is counting into one keeps it alive until it lets go.

#include "vcl/DateTime.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Sender is the diagnostics object when an interface entry was added, or the interface entry
// when a counter set was added to it.
using TDiagnosticChangeEvent = std::function<void(void *Sender)>;

// The change event, shared by the diagnostics object and its interface entries, so that an entry
// reports to whatever event the diagnostics object has now (none while a file is loaded).
class TDiagnosticChangeHook {
public:
    explicit TDiagnosticChangeHook(TDiagnosticChangeEvent Event = {}) : FEvent(std::move(Event)) {}
    void Set(TDiagnosticChangeEvent Event);
    TDiagnosticChangeEvent Get() const;
    // Runs the event outside the lock: a handler may walk the lists or set another event.
    void Fire(void *Sender) const;

private:
    mutable std::mutex FLock;
    TDiagnosticChangeEvent FEvent;
};

// A counter is known when it lies in 0 to MaxCounter; -1 (and 65536 for a minimum or the
// diagnostic register) means unknown.
constexpr int MaxDiagnosticCounter = 65535;
inline bool IsKnownCounter(int Value)
{
    return Value >= 0 && Value <= MaxDiagnosticCounter;
}

// One counter set as plain values. Dates are local time, 0 means none.
struct TModbusDiagnosticValues {
    int Address = 0;
    int TotalMessage = 0;
    int ExceptionError = 0;
    int CommunicationError = 0;
    int TimeoutError = 0;
    int MinTimeResponse = 65536;
    int MaxTimeResponse = -1;
    int MeanTimeResponse = -1;
    int MeanSumCountResponse = 0;
    int MeanSumTimeResponse = -1;
    TDateTime MasterReadDate;
    int DiagnosticRegister = -1;
    int BusExceptionError = -1;
    int SlaveBusy = -1;
    int BusCharacterOverrun = -1;
    int SlaveMessage = -1;
    int SlaveNoResponse = -1;
    int SlaveNAK = -1;
    int BusCommunicationError = -1;
    int BusMessage = -1;
    TDateTime SlaveReadDate;
    TDateTime SlaveClearDate;
    TDateTime MasterClearDate;
    int OtherError = 0;
};

class TModbusDiagnosticCounters {
public:
    explicit TModbusDiagnosticCounters(int Address);
    TModbusDiagnosticCounters(const TModbusDiagnosticCounters &) = delete;
    TModbusDiagnosticCounters &operator=(const TModbusDiagnosticCounters &) = delete;

    int Address() const { return FAddress; }
    // A consistent copy of every counter.
    TModbusDiagnosticValues Values() const;

    // The request path; each also stamps MasterReadDate.
    void IncTotalMessage();
    void IncExceptionError();
    void IncTimeoutError();
    void IncCommunicationError();
    void IncOtherError();
    void AddResponseTime(std::uint32_t Milliseconds);

    void ClearMasterCounters();

    void SetDiagnosticRegister(int Value);
    void SetBusExceptionError(int Value);
    void SetSlaveBusy(int Value);
    void SetBusCharacterOverrun(int Value);
    void SetSlaveMessage(int Value);
    void SetSlaveNoResponse(int Value);
    void SetSlaveNAK(int Value);
    void SetBusCommunicationError(int Value);
    void SetBusMessage(int Value);
    void SetMasterReadDate(TDateTime Value);
    void SetMasterClearDate(TDateTime Value);
    void SetSlaveReadDate(TDateTime Value);
    void SetSlaveClearDate(TDateTime Value);

    // Stores ValueText in the counter of that file name (case ignored); an unknown name changes
    // nothing, a text that is no integer raises EConvertError.
    void SetCounterByName(const QString &Name, const QString &ValueText);

private:
    void IncMasterCount(int TModbusDiagnosticValues::*Counter);
    void Set(int TModbusDiagnosticValues::*Counter, int Value);
    void Set(TDateTime TModbusDiagnosticValues::*Date, TDateTime Value);

    const int FAddress;
    mutable std::mutex FLock;
    TModbusDiagnosticValues F;
};

using TModbusDiagnosticCountersPtr = std::shared_ptr<TModbusDiagnosticCounters>;

// The views over several sets. The means leave out sets (or interfaces) whose mean is unknown:
// an unmeasured set would otherwise pull the mean of the measured ones down.
struct TModbusDiagnosticSums {
    int TotalMessage = 0;
    int CommunicationError = 0;
    int ExceptionError = 0;
    int TimeoutError = 0;
    int OtherError = 0;
    int MinTimeResponse = 65535;
    int MaxTimeResponse = 0;
    // 0 without sets, -1 when none has a known mean.
    int MeanTimeResponse = 0;
    // How many sets (or interfaces) the mean was taken over.
    int MeanCount = 0;
};

// The counter sets of one interface, in the order their addresses were first used.
class TModbusDiagnosticPort {
public:
    explicit TModbusDiagnosticPort(TDiagnosticChangeEvent OnChange = {});
    explicit TModbusDiagnosticPort(std::shared_ptr<TDiagnosticChangeHook> OnChange);
    TModbusDiagnosticPort(const TModbusDiagnosticPort &) = delete;
    TModbusDiagnosticPort &operator=(const TModbusDiagnosticPort &) = delete;

    // The set of Address; created (and announced) when missing and AutoAdd is true, else null.
    TModbusDiagnosticCountersPtr GetCounters(int Address, bool AutoAdd);
    TModbusDiagnosticCountersPtr AddCounters(int Address);
    void Clear();
    int Count() const;
    // Null when Index is out of range: the list may shrink between Count and Counters.
    TModbusDiagnosticCountersPtr Counters(int Index) const;
    std::vector<TModbusDiagnosticCountersPtr> CounterList() const;
    TModbusDiagnosticSums Sums() const;

private:
    mutable std::mutex FLock;
    std::vector<TModbusDiagnosticCountersPtr> FCounters;
    const std::shared_ptr<TDiagnosticChangeHook> FOnChange;
};

using TModbusDiagnosticPortPtr = std::shared_ptr<TModbusDiagnosticPort>;

// All interfaces, by name (case ignored), in the order of first use.
class TModbusDiagnostic {
public:
    static constexpr int MaxCounter = MaxDiagnosticCounter;

    TModbusDiagnostic() = default;
    TModbusDiagnostic(const TModbusDiagnostic &) = delete;
    TModbusDiagnostic &operator=(const TModbusDiagnostic &) = delete;

    TModbusDiagnosticCountersPtr GetCounters(const QString &InterfaceName, int Address,
                                             bool AutoAdd);
    TModbusDiagnosticPortPtr AddPort(const QString &InterfaceName);
    void Clear();
    int Count() const;
    TModbusDiagnosticPortPtr Ports(int Index) const;
    QString Names(int Index) const;
    TModbusDiagnosticSums Sums() const;

    void SetOnChange(TDiagnosticChangeEvent OnChange);
    TDiagnosticChangeEvent OnChange() const;

    // Writes the file atomically; raises EInOutError when it cannot be written.
    void SaveDiagnostics(const QString &FileName) const;
    // Replaces the entries with those of the file once all of it has been read as XML. Raises
    // on a missing or unreadable file and on a document that is no XML (the entries stay). A
    // counter set with a count or address that is no number is left out, a date that is no date
    // leaves only that date unset; the result is how many sets were damaged so.
    int LoadDiagnostics(const QString &FileName);

private:
    struct TEntry {
        QString Name;
        TModbusDiagnosticPortPtr Port;
    };
    std::vector<TEntry> Entries() const;

    mutable std::mutex FLock;
    std::vector<TEntry> FEntries;
    const std::shared_ptr<TDiagnosticChangeHook> FOnChange =
        std::make_shared<TDiagnosticChangeHook>();
    // One file operation at a time: two loads must not interleave their clear and refill.
    mutable std::mutex FFileLock;
};
