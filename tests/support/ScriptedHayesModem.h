#pragma once
// A Hayes modem on the master side of a pseudo-terminal, for the tests of the modem driver and
// the modem port object. It answers AT commands as a real modem does (echo, verbose or numeric
// results, quiet mode, S-registers), dials with a result the test chooses, raises the carrier
// on connect and then passes the data to and from a far end, which a relay simulated on a
// second pseudo-terminal can be. The modem-status lines reach the driver through the backend
// that MakeBackend gives; the same backend tells the modem when DTR and RTS change, so that a
// DTR drop hangs up (&D2) and, on hardware flow control (&K3), the far end's data waits while
// RTS is low.

#include "PseudoTerminal.h"
#include "serial/SerialBackend.h"

#include <QByteArray>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class TScriptedHayesModem {
public:
    // What a dial ends with.
    enum class TDial { Connect, Busy, NoCarrier, NoDialtone, NoAnswer, Error, Silence };

    explicit TScriptedHayesModem(TPseudoTerminal &Terminal);
    ~TScriptedHayesModem();
    TScriptedHayesModem(const TScriptedHayesModem &) = delete;
    TScriptedHayesModem &operator=(const TScriptedHayesModem &) = delete;

    // The backend to hand the driver before it opens the terminal's slave side.
    std::unique_ptr<TSerialBackend> MakeBackend();

    // Switched on (DSR and CTS up) from the start.
    void SetPowered(bool On);
    // A modem that takes commands but never answers them.
    void SetDeaf(bool On);
    // The result of the next dials, after DelayMs.
    void SetDialResult(TDial Result, int DelayMs = 30);
    // The carrier comes first and the CONNECT line LeadMs later, as some modems do it.
    void SetCarrierFirst(bool On, int LeadMs = 150);
    // When the carrier comes against the CONNECT line: OffsetMs before it (negative), with it
    // (0, the default) or after it (positive). Real modems do each.
    void SetCarrierOffset(int OffsetMs);
    // The silence after "+++" that makes it an escape.
    void SetGuardTime(int Milliseconds);
    // The far end while on line: the modem reads and writes this descriptor (the slave side of
    // a second pseudo-terminal, whose master a simulated relay serves). Without one, data sent
    // on line is dropped.
    void SetFarEnd(int Descriptor);
    // The same with a device the modem opens itself, such as a simulated relay's.
    bool OpenFarEnd(const QString &DevicePath);
    // The far end hangs up: the carrier drops and "NO CARRIER" follows.
    void RemoteHangUp();

    // Every command line taken, without its CR, in order.
    QStringList Commands() const;
    // Every byte the driver sent.
    QByteArray Received() const;
    bool WaitForCommands(int Count, int Milliseconds = 10000) const;
    bool OnLine() const;
    bool WaitOnLine(bool On, int Milliseconds = 10000) const;
    bool DTR() const { return FDTR; }
    bool RTS() const { return FRTS; }
    // RTS as it stood when the last dial command was taken.
    bool RTSAtDial() const;

    // What the modem shares with the backend it made.
    struct TLink;

private:
    enum class TMode { Command, Dialling, OnLine, OnLineCommand };

    void Run();
    void Take(char C);
    void TakeLine(const QByteArray &Line);
    bool Execute(const QByteArray &Command);
    void Result(int Code, const QByteArray &Text = QByteArray());
    void Reply(const QByteArray &Bytes);
    void UpdateLines();
    void DropCarrier();
    void Timers();
    void Reset();

    TPseudoTerminal &FTerminal;
    std::shared_ptr<TLink> FLink;
    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FDTR{false};
    std::atomic<bool> FRTS{false};
    bool FLastDTR = false;

    bool FPowered = true;
    bool FDeaf = false;
    bool FEcho = true;
    bool FVerbose = true;
    bool FQuiet = false;
    int FDTRMode = 2;
    // &K3: data from the far end goes to the driver only while RTS is up.
    bool FHardwareFlow = false;
    QByteArray FHeld;
    bool FRTSAtDial = false;
    std::uint8_t FRegisters[40] = {};
    TMode FMode = TMode::Command;
    bool FCarrier = false;
    QByteArray FLine;
    QByteArray FLastLine;
    TDial FDialResult = TDial::Connect;
    int FDialDelay = 30;
    int FCarrierOffset = 0;
    std::int64_t FCarrierAt = 0;
    int FGuardTime = 200;
    std::int64_t FDialEnd = 0;
    std::int64_t FConnectLineAt = 0;
    std::int64_t FAbortEnd = 0;
    int FPlusCount = 0;
    std::int64_t FLastOnLineByte = 0;
    int FFarEnd = -1;
    int FOwnFarEnd = -1;
    QStringList FCommands;
    QByteArray FReceived;
};
