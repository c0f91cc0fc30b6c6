/*
 * Plays a Hayes modem on the master side of a pseudo-terminal. A thread started by the constructor
 * polls the master and the far end, treats each byte as command or data according to FMode, and
 * then runs the timed steps, such as the end of a dial. FLock guards that state: the public
 * methods take it, and the helpers called from the thread expect it to be held. TLink joins the
 * modem to the backend the driver owns; its own lock is taken after FLock, and it carries the
 * modem's lines one way and DTR and RTS the other.
 */
#include "ScriptedHayesModem.h"

#include "SimulatedLinesBackend.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// Steady milliseconds, so that a change of the wall clock cannot move a deadline.
static std::int64_t Now()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// What the modem and the backend that the driver owns share; either may go first.
struct TScriptedHayesModem::TLink {
    std::mutex Lock;
    // Null until a backend is made and again after it is destroyed.
    class TModemLineBackend *Backend = nullptr;
    // Kept here too, so that a backend made later starts with the current lines.
    unsigned Lines = 0;
    // These two point into the modem, at FDTR and FRTS, and are cleared when it is destroyed.
    std::atomic<bool> *DTR = nullptr;
    std::atomic<bool> *RTS = nullptr;

    void SetLines(unsigned Value);
};

class TModemLineBackend : public TSimulatedLinesBackend {
public:
    explicit TModemLineBackend(std::shared_ptr<TScriptedHayesModem::TLink> Link)
        : FLink(std::move(Link))
    {
        std::lock_guard<std::mutex> guard(FLink->Lock);
        FLink->Backend = this;
        // The backend's own SetLines: the link's would lock the same mutex a second time and
        // deadlock.
        SetLines(FLink->Lines);
    }
    ~TModemLineBackend() override
    {
        std::lock_guard<std::mutex> guard(FLink->Lock);
        // A newer backend may have taken the place, and its pointer must stay.
        if (FLink->Backend == this)
            FLink->Backend = nullptr;
    }

    bool SetDTR(bool On) override
    {
        const bool result = TSimulatedLinesBackend::SetDTR(On);
        std::lock_guard<std::mutex> guard(FLink->Lock);
        // The modem's thread finds the change in Timers by comparing with the last value it saw.
        if (FLink->DTR)
            *FLink->DTR = On;
        return result;
    }

    bool SetRTS(bool On) override
    {
        const bool result = TSimulatedLinesBackend::SetRTS(On);
        std::lock_guard<std::mutex> guard(FLink->Lock);
        if (FLink->RTS)
            *FLink->RTS = On;
        return result;
    }

private:
    std::shared_ptr<TScriptedHayesModem::TLink> FLink;
};

void TScriptedHayesModem::TLink::SetLines(unsigned Value)
{
    std::lock_guard<std::mutex> guard(Lock);
    Lines = Value;
    if (Backend)
        Backend->SetLines(Value);
}

TScriptedHayesModem::TScriptedHayesModem(TPseudoTerminal &Terminal)
    : FTerminal(Terminal), FLink(std::make_shared<TLink>())
{
    // The link, the settings and the lines are all set up before the thread starts, so none of
    // this needs FLock.
    FLink->DTR = &FDTR;
    FLink->RTS = &FRTS;
    Reset();
    UpdateLines();
    FThread = std::thread([this] { Run(); });
}

TScriptedHayesModem::~TScriptedHayesModem()
{
    FStop = true;
    // Joined before the close, because the thread polls and reads that descriptor.
    FThread.join();
    if (FOwnFarEnd >= 0)
        ::close(FOwnFarEnd);
    // The backend may outlive the modem, and would then write through pointers to members that are
    // gone.
    std::lock_guard<std::mutex> guard(FLink->Lock);
    FLink->DTR = nullptr;
    FLink->RTS = nullptr;
}

std::unique_ptr<TSerialBackend> TScriptedHayesModem::MakeBackend()
{
    return std::make_unique<TModemLineBackend>(FLink);
}

// Switching off drops the carrier without a NO CARRIER result and leaves registers and settings as
// they are.
void TScriptedHayesModem::SetPowered(bool On)
{
    std::lock_guard<std::mutex> guard(FLock);
    FPowered = On;
    if (!On) {
        FCarrier = false;
        FMode = TMode::Command;
    }
    UpdateLines();
}

// A deaf modem still records command lines, but neither echoes nor runs them.
void TScriptedHayesModem::SetDeaf(bool On)
{
    std::lock_guard<std::mutex> guard(FLock);
    FDeaf = On;
}

// The delay is read when a dial starts and the result when it ends, so a call made during a dial
// changes its outcome but not its length.
void TScriptedHayesModem::SetDialResult(TDial Result, int DelayMs)
{
    std::lock_guard<std::mutex> guard(FLock);
    FDialResult = Result;
    FDialDelay = DelayMs;
}

void TScriptedHayesModem::SetCarrierFirst(bool On, int LeadMs)
{
    // A lead of 200 becomes an offset of -200: carrier first, CONNECT 200 ms later.
    SetCarrierOffset(On ? -LeadMs : 0);
}

// Negative puts the carrier before the CONNECT line, positive after it, and 0 raises it right
// after the line is written.
void TScriptedHayesModem::SetCarrierOffset(int OffsetMs)
{
    std::lock_guard<std::mutex> guard(FLock);
    FCarrierOffset = OffsetMs;
}

bool TScriptedHayesModem::RTSAtDial() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FRTSAtDial;
}

void TScriptedHayesModem::SetGuardTime(int Milliseconds)
{
    std::lock_guard<std::mutex> guard(FLock);
    FGuardTime = Milliseconds;
}

// The descriptor stays the caller's to close, unlike the one OpenFarEnd opens.
void TScriptedHayesModem::SetFarEnd(int Descriptor)
{
    std::lock_guard<std::mutex> guard(FLock);
    FFarEnd = Descriptor;
}

void TScriptedHayesModem::RemoteHangUp()
{
    std::lock_guard<std::mutex> guard(FLock);
    if (!FCarrier)
        return;
    // The carrier line falls before NO CARRIER is written, so a driver reading that text already
    // finds the line down.
    DropCarrier();
    FMode = TMode::Command;
    Result(3);
}

bool TScriptedHayesModem::OpenFarEnd(const QString &DevicePath)
{
    const int fd = ::open(DevicePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Raw mode keeps the terminal from echoing or translating the bytes of the far end.
    termios raw{};
    ::tcgetattr(fd, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
    std::lock_guard<std::mutex> guard(FLock);
    if (FOwnFarEnd >= 0)
        ::close(FOwnFarEnd);
    FOwnFarEnd = FFarEnd = fd;
    return true;
}

QStringList TScriptedHayesModem::Commands() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FCommands;
}

// Holds command bytes and data alike, in the order read.
QByteArray TScriptedHayesModem::Received() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FReceived;
}

// Count is the total since the modem was made, not the number of new commands; false means the
// time ran out.
bool TScriptedHayesModem::WaitForCommands(int Count, int Milliseconds) const
{
    std::unique_lock<std::mutex> held(FLock);
    return FChanged.wait_for(held, std::chrono::milliseconds(Milliseconds),
                             [&] { return FCommands.size() >= Count; });
}

bool TScriptedHayesModem::OnLine() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FCarrier;
}

bool TScriptedHayesModem::WaitOnLine(bool On, int Milliseconds) const
{
    std::unique_lock<std::mutex> held(FLock);
    return FChanged.wait_for(held, std::chrono::milliseconds(Milliseconds),
                             [&] { return FCarrier == On; });
}

// ---------------------------------------------------------------------------------------------

void TScriptedHayesModem::Reset()
{
    // Z and &F run this too, so it touches settings alone: mode, carrier and the last command line
    // stay.
    FEcho = true;
    FVerbose = true;
    FQuiet = false;
    FDTRMode = 2;
    FHardwareFlow = false;
    std::fill(std::begin(FRegisters), std::end(FRegisters), 0);
    // The escape character, '+'. It is the one register that steers the modem; the others are just
    // stored and given back by S queries.
    FRegisters[2] = 43;
    FRegisters[3] = 13;
    FRegisters[4] = 10;
    FRegisters[5] = 8;
    FRegisters[12] = 50;
}

// Must follow each change of FCarrier or FPowered: it passes the lines to the backend and wakes
// WaitOnLine.
void TScriptedHayesModem::UpdateLines()
{
    unsigned lines = 0;
    if (FPowered)
        lines |= SerialLineDSR | SerialLineCTS;
    if (FCarrier)
        lines |= SerialLineCarrier;
    FLink->SetLines(lines);
    FChanged.notify_all();
}

// Cancels a CONNECT line or a carrier still due, so that neither appears after the hang-up, and
// discards data held for the driver. FMode is left to the caller.
void TScriptedHayesModem::DropCarrier()
{
    FCarrier = false;
    FPlusCount = 0;
    FConnectLineAt = 0;
    FCarrierAt = 0;
    FHeld.clear();
    UpdateLines();
}

void TScriptedHayesModem::Reply(const QByteArray &Bytes)
{
    qsizetype done = 0;
    while (done < Bytes.size()) {
        // The terminal may take part of the bytes, or none while its buffer is full, so the rest
        // is tried again after a poll. Any other error drops what is left.
        const ssize_t n =
            ::write(FTerminal.Master(), Bytes.constData() + done, Bytes.size() - done);
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            pollfd p{FTerminal.Master(), POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
}

// Code is both the index into Words and the digit sent in terse mode, so it must be 0 to 8. Code 3
// gives "NO CARRIER" between line ends, or "3" and a CR after V0. Text replaces the word in
// verbose mode alone.
void TScriptedHayesModem::Result(int Code, const QByteArray &Text)
{
    static const char *const Words[] = {"OK", "CONNECT",     "RING", "NO CARRIER", "ERROR",
                                        "",   "NO DIALTONE", "BUSY", "NO ANSWER"};
    if (FQuiet)
        return;
    if (FVerbose)
        Reply("\r\n" + (Text.isEmpty() ? QByteArray(Words[Code]) : Text) + "\r\n");
    else
        Reply(QByteArray::number(Code) + '\r');
}

void TScriptedHayesModem::Run()
{
    while (!FStop) {
        // Copied under the lock, because the poll below runs without it to let the public methods
        // in.
        int farEnd;
        bool onLine;
        {
            std::lock_guard<std::mutex> guard(FLock);
            farEnd = FFarEnd;
            onLine = FMode == TMode::OnLine;
        }
        // The 5 ms limit keeps Timers running on a quiet line and lets the thread notice FStop.
        pollfd fds[2] = {{FTerminal.Master(), POLLIN, 0}, {farEnd, POLLIN, 0}};
        ::poll(fds, farEnd >= 0 ? 2 : 1, 5);
        char buffer[512];
        // Tried whatever the poll said, so the master has to be non-blocking.
        const ssize_t got = ::read(FTerminal.Master(), buffer, sizeof buffer);
        std::lock_guard<std::mutex> guard(FLock);
        if (got > 0) {
            FReceived.append(buffer, got);
            QByteArray forward;
            for (ssize_t i = 0; i < got; ++i) {
                // Tested for each byte, since an ATO line can switch the mode in the middle of a
                // buffer and make the rest data.
                if (FMode == TMode::OnLine) {
                    // Escape characters go to the far end as well. Their count runs 1, 2, 3 and
                    // then stays at 4, so "++++" is no escape; any other byte sets it back to 0.
                    forward.append(buffer[i]);
                    // Three escape characters and then silence leave the data mode.
                    if (std::uint8_t(buffer[i]) == FRegisters[2])
                        FPlusCount = FPlusCount < 3 ? FPlusCount + 1 : 4;
                    else
                        FPlusCount = 0;
                    // Each data byte restarts the silence that the escape needs.
                    FLastOnLineByte = Now();
                } else {
                    Take(buffer[i]);
                }
            }
            if (!forward.isEmpty() && FFarEnd >= 0)
                (void)::write(FFarEnd, forward.constData(), forward.size());
        }
        if (farEnd >= 0 && (fds[1].revents & POLLIN)) {
            // onLine is the mode before the poll and FMode the mode now; bytes read in a pass that
            // changes the mode are dropped.
            const ssize_t n = ::read(farEnd, buffer, sizeof buffer);
            // What the far end sends while the modem is not on line is lost, as on a real line.
            if (n > 0 && onLine && FMode == TMode::OnLine)
                FHeld.append(buffer, n);
        }
        // On hardware flow control the modem sends only while the driver holds RTS up.
        if (!FHeld.isEmpty() && (!FHardwareFlow || FRTS)) {
            // While RTS is down under &K3 the far end's bytes gather in FHeld and then go out
            // together.
            Reply(FHeld);
            FHeld.clear();
        }
        Timers();
    }
}

// Deadlines are times from Now, with 0 for none. Each is cleared as it falls due, so it acts once.
void TScriptedHayesModem::Timers()
{
    const std::int64_t now = Now();
    if (FMode == TMode::Dialling && FDialEnd != 0 && now >= FDialEnd) {
        FDialEnd = 0;
        switch (FDialResult) {
        case TDial::Connect:
            FMode = TMode::OnLine;
            if (FCarrierOffset < 0) {
                FCarrier = true;
                UpdateLines();
                // Subtracting a negative offset: at 5000 with -200 the carrier is up now and
                // CONNECT is due at 5200.
                FConnectLineAt = now - FCarrierOffset;
            } else {
                Result(1, "CONNECT 9600");
                if (FCarrierOffset == 0) {
                    FCarrier = true;
                    UpdateLines();
                } else {
                    // At 5000 with an offset of 300 the CONNECT line goes out now and the carrier
                    // follows at 5300.
                    FCarrierAt = now + FCarrierOffset;
                }
            }
            break;
        case TDial::Busy:
            FMode = TMode::Command;
            Result(7);
            break;
        case TDial::NoCarrier:
            FMode = TMode::Command;
            Result(3);
            break;
        case TDial::NoDialtone:
            FMode = TMode::Command;
            Result(6);
            break;
        case TDial::NoAnswer:
            FMode = TMode::Command;
            Result(8);
            break;
        case TDial::Error:
            FMode = TMode::Command;
            Result(4);
            break;
        // Stays in Dialling with no deadline, until a character, a DTR drop under &D2 or a
        // power-off ends it.
        case TDial::Silence:
            break;
        }
        FChanged.notify_all();
    }
    if (FAbortEnd != 0 && now >= FAbortEnd) {
        FAbortEnd = 0;
        Result(3);
    }
    if (FConnectLineAt != 0 && now >= FConnectLineAt) {
        FConnectLineAt = 0;
        Result(1, "CONNECT 9600");
    }
    if (FCarrierAt != 0 && now >= FCarrierAt) {
        FCarrierAt = 0;
        // H does not clear FCarrierAt while the carrier is still down, so the mode decides whether
        // the call still stands.
        if (FMode == TMode::OnLine) {
            FCarrier = true;
            UpdateLines();
        }
    }
    // With a guard time of 1000 and the third escape character at 7000, OK follows at 8000. The
    // carrier stays up, and O can return to data.
    if (FMode == TMode::OnLine && FPlusCount == 3 && now - FLastOnLineByte >= FGuardTime) {
        FPlusCount = 0;
        FMode = TMode::OnLineCommand;
        Result(0);
    }
    // Read once, since the driver's thread may change it between the comparison and the store.
    const bool dtr = FDTR;
    if (dtr != FLastDTR) {
        FLastDTR = dtr;
        // &D2: dropping DTR hangs up and leaves the modem in command mode.
        if (!dtr && FDTRMode == 2 &&
            (FCarrier || FMode == TMode::Dialling || FMode == TMode::OnLine)) {
            // DropCarrier leaves the dial deadline alone, so it is cleared here. No result is sent
            // for this hang-up.
            FDialEnd = 0;
            DropCarrier();
            FMode = TMode::Command;
        } else if (!dtr && FDTRMode == 1 && FMode == TMode::OnLine) {
            // &D1: the call is kept and the modem just turns to commands.
            FMode = TMode::OnLineCommand;
            Result(0);
        }
    }
}

void TScriptedHayesModem::Take(char C)
{
    if (FMode == TMode::Dialling) {
        // Any character aborts a dial, but the LF that ends the dial command's line.
        if (C == '\n')
            return;
        // Going on-hook takes a moment; what comes meanwhile is lost, then the result follows.
        FDialEnd = 0;
        FMode = TMode::Command;
        FAbortEnd = Now() + 50;
        FChanged.notify_all();
        return;
    }
    // The on-hook moment after an aborted dial: bytes are dropped without even an echo.
    if (FAbortEnd != 0)
        return;
    // Echoed before the line is run, so the CR's echo comes ahead of the result.
    if (FEcho && !FDeaf && C != '\n')
        Reply(QByteArray(1, C));
    if (C == '\r') {
        const QByteArray line = FLine;
        FLine.clear();
        TakeLine(line);
    } else if (C == '\b') {
        // Does nothing on an empty line.
        FLine.chop(1);
    } else if (C != '\n' && FLine.size() < 256) {
        // Characters past the 256th are dropped, but the CR still ends the line.
        FLine.append(C);
    }
}

void TScriptedHayesModem::TakeLine(const QByteArray &Line)
{
    QByteArray line = Line;
    // Strips leading control characters; a line left empty is not counted as a command.
    while (!line.isEmpty() && std::uint8_t(line[0]) < ' ')
        line.remove(0, 1);
    if (line.isEmpty())
        return;
    // Recorded as typed, before the deaf test, so that WaitForCommands also sees lines that get no
    // answer.
    FCommands.append(QString::fromLatin1(line));
    FChanged.notify_all();
    if (FDeaf)
        return;
    const QByteArray head = line.left(2).toUpper();
    if (head == "A/") {
        // Repeats the last AT line without its first two letters. With no earlier line nothing is
        // answered.
        if (!FLastLine.isEmpty() && !Execute(FLastLine.mid(2)))
            Result(4);
    } else if (head == "AT") {
        // Stored before it runs, so A/ also repeats a line that ended in ERROR.
        FLastLine = line;
        if (!Execute(line.mid(2)))
            Result(4);
    }
}

// Runs the commands after "AT"; false for one the modem does not know, which answers ERROR.
bool TScriptedHayesModem::Execute(const QByteArray &Commands)
{
    const int n = int(Commands.size());
    int i = 0;
    // Reads digits from i onward and moves past them. No digits give 0, so "E" means the same as
    // "E0".
    const auto number = [&] {
        int value = 0;
        while (i < n && Commands[i] >= '0' && Commands[i] <= '9')
            value = value * 10 + (Commands[i++] - '0');
        return value;
    };
    // Collected and sent ahead of the final result. An unknown command later in the line discards
    // it, though settings made before that point remain.
    QByteArray info;
    while (i < n) {
        const char c = char(std::toupper(std::uint8_t(Commands[i++])));
        switch (c) {
        case ' ':
            break;
        case 'E':
            FEcho = number() != 0;
            break;
        case 'V':
            FVerbose = number() != 0;
            break;
        case 'Q':
            // Takes effect at once: "ATQ1" gets no OK, because Result looks at the flag when the
            // line ends.
            FQuiet = number() != 0;
            break;
        case 'X':
        // Accepted for the driver's sake of syntax: the number is read past and changes nothing.
        case 'L':
        case 'M':
            number();
            break;
        case 'Z':
            number();
            Reset();
            break;
        case '&': {
            if (i >= n)
                return false;
            const char a = char(std::toupper(std::uint8_t(Commands[i++])));
            const int value = number();
            if (a == 'F')
                Reset();
            else if (a == 'D')
                FDTRMode = value;
            else if (a == 'K')
                FHardwareFlow = value == 3;
            else if (a != 'C' && a != 'W')
                return false;
            break;
        }
        case 'S': {
            const int reg = number();
            // Refuses a register beyond the array, and a bare "S0" with neither '=' nor '?' after
            // it.
            if (reg >= int(std::size(FRegisters)) || i >= n)
                return false;
            if (Commands[i] == '=') {
                ++i;
                FRegisters[reg] = std::uint8_t(number());
            } else if (Commands[i] == '?') {
                ++i;
                // Three digits with leading zeros: register 2 reads "043" after a reset.
                info +=
                    "\r\n" + QByteArray::number(FRegisters[reg]).rightJustified(3, '0') + "\r\n";
            } else {
                return false;
            }
            break;
        }
        case 'I':
            number();
            info += "\r\nOrvix scripted modem\r\n\r\nHayes compatible\r\n";
            break;
        case 'H':
            number();
            // Hanging up without a call is no error; the line goes on and ends in OK.
            if (FCarrier)
                DropCarrier();
            FMode = TMode::Command;
            break;
        case 'O':
            number();
            // Needs a live call that was left by the escape or by a DTR drop under &D1.
            if (!FCarrier || FMode != TMode::OnLineCommand)
                return false;
            FMode = TMode::OnLine;
            if (!info.isEmpty() && !FQuiet)
                Reply(info);
            Result(1, "CONNECT 9600");
            // The rest of the line is ignored, as the modem is now in data mode.
            return true;
        case 'A':
            // Nobody is calling.
            Result(3);
            return true;
        case 'D': {
            if (FCarrier)
                return false;
            // The dial string takes all that is left of the line.
            const QByteArray dial = Commands.mid(i).trimmed();
            // A trailing ';' means staying in command mode: "ATDT123;" answers OK and starts no
            // call.
            if (dial.endsWith(';'))
                break;
            FMode = TMode::Dialling;
            FDialEnd = Now() + FDialDelay;
            FRTSAtDial = FRTS;
            FChanged.notify_all();
            // No result yet: Timers sends it when FDialEnd falls due.
            return true;
        }
        default:
            return false;
        }
        // The break above left just the switch; this one keeps the digits of the dial string from
        // being read as commands.
        if (c == 'D')
            break;
    }
    if (!info.isEmpty() && !FQuiet)
        Reply(info);
    Result(0);
    return true;
}
