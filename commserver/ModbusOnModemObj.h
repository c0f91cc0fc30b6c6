#pragma once
// The port object of a dial-up line: a serial port object whose line runs through a Hayes
// modem. Opening dials the relay's modem, closing hangs up; framing and exchanges are the
// serial line's. Dialling and hanging up run on short-lived threads of their own.

#include "ModbusOnCOMObj.h"
#include "PortivaTypes.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// The dial number a new modem channel has until it is given one.
extern const char *const DefaultDialNumber;

class TModbusOnModem : public TModbusOnCOM {
public:
    explicit TModbusOnModem(TModbusDiagnostic *Diagnostic);
    // Hangs up and waits for the object's own threads.
    ~TModbusOnModem() override;

    // Dials; the port mutex is held for the whole dialling. An open that fails closes the port
    // again and raises; an open that waited for another one's dial takes its outcome.
    void Open() override;
    // Hangs up (DTR drop) and closes; also cancels a dial in progress.
    void Close() override;
    void GetPortName(QString &Name) override;
    int OptionCount() override;
    void OptionProperty(int Index, QString &Text, int &RequisitePowers, int &Level, int &Tag,
                        int &Mode) override;
    void OptionExecute(int Index, int UserPowers, const QString &UserName,
                       const QString &UserPassword, int Left, int Top, int Width,
                       int Height) override;
    void GetProperty(int Index, QString &ListItems, int &ItemIndex, int &Style) override;
    void SetProperty(int Index, const QString &Text, int ItemIndex) override;

    TDialType DialType() const;
    void SetDialType(TDialType Value);
    QString DialNumber() const;
    void SetDialNumber(const QString &Value);
    QString InitString() const;
    void SetInitString(const QString &Value);
    // The auto-disconnect time as its index in the table of times.
    int GetAutoDisconnect() const;
    void SetAutoDisconnect(int Index);
    // Port open and carrier on.
    bool Connected();
    // Milliseconds of the monotonic clock at the last connection.
    std::int64_t ConnectTime() const { return FConnectTime; }

    // The option "Połączenie": hangs up a line that is open or dialling, else dials; returns
    // once the dialling has taken the port.
    void ToggleConnection();
    // Starts dialling on a thread of its own unless a dial is already on its way, and returns
    // once the dial holds the port; for a request that finds the line closed.
    void StartDialling();

protected:
    // The line is dialled for a request by the channel list, and the request has waited for
    // that dial; a line still closed means the dial failed, and dialling once more from here
    // would ring the number a second time.
    void OpenForRequest() override;

private:
    friend class TThreadOpen;
    friend class TThreadClose;

    void SetConnectHandlers();
    void SetDisconnectHandlers();
    void RemoveModemHandlers();
    void DiallingHandler();
    void ConnectedHandler();
    void DisconnectingHandler();
    void DisconnectedHandler();
    // Raises the silent abort when a close has cancelled the dial in progress.
    void CheckCancelled();
    // Logs the failure and closes the port again.
    void OpenFailed(const QString &LogText);
    bool ThreadStarting(bool Open);
    void ThreadEnded();
    // Starts an open thread and waits until it has tried to take the port.
    void StartOpenThread();
    // Waits until every open thread started has tried to take the port.
    void WaitForPendingOpens();
    // An open thread has taken the port (or given up on it).
    void PortTried();

    // A close runs; the disconnected handler then starts no close of its own.
    std::atomic<bool> FClosing{false};
    std::atomic<std::int64_t> FConnectTime{0};
    // Closes, and the check whether there is anything to close, one at a time.
    std::mutex FCloseLock;
    // The number of the dial in progress (0: none) and of the last one a close cancelled;
    // dials run one at a time under the port mutex and are numbered by FDialsEnded.
    std::atomic<std::uint64_t> FDialling{0};
    std::atomic<std::uint64_t> FCancelled{0};
    // Counts the dials that have ended, so that an open that waited for one takes its outcome
    // rather than dialling again.
    std::atomic<std::uint64_t> FDialsEnded{0};
    std::atomic<bool> FDestroying{false};
    // Makes the check for a dial on its way and the start of one a single step.
    std::mutex FStartLock;
    // The object's own threads, and the open threads among them that have not yet tried to
    // take the port.
    std::mutex FThreadLock;
    std::condition_variable FThreadChanged;
    int FThreads = 0;
    int FPendingOpens = 0;
};

// Runs the port object's Open (the dial) on a thread that frees itself; errors go to the
// program's error handler.
class TThreadOpen {
public:
    // False when the port object is going and no thread was started.
    static bool Start(TModbusOnModem *Port);
};

// Runs the port object's Close (the hang-up) likewise.
class TThreadClose {
public:
    static void Start(TModbusOnModem *Port);
};
