#pragma once
// A serial line through the kernel's tty interface: termios2 for the frame format (any rate
// through BOTHER), TIOCINQ/TIOCOUTQ for the queues, TIOCMBIS/TIOCMBIC/TIOCMGET for the modem
// lines, and epoll with an eventfd for line events, so that a wait ends at once on close.

#include "serial/SerialBackend.h"

#include <atomic>
#include <mutex>
#include <thread>

class TPosixSerialBackend : public TSerialBackend {
public:
    TPosixSerialBackend();
    ~TPosixSerialBackend() override;

    bool Open(const QString &Path) override;
    void Close() override;
    bool IsOpen() const override { return FFile >= 0; }

    bool SetLineSettings(const TSerialLineSettings &Settings) override;
    bool GetLineSettings(TSerialLineSettings &Settings) override;
    bool SetQueueSizes(std::uint32_t Input, std::uint32_t Output) override;
    void GetQueueSizes(std::uint32_t &Input, std::uint32_t &Output) override;
    bool QueueCounts(std::uint32_t &Input, std::uint32_t &Output) override;
    bool Purge(bool Input, bool Output) override;

    std::ptrdiff_t Read(void *Buffer, std::size_t Count) override;
    std::ptrdiff_t Write(const void *Buffer, std::size_t Count) override;
    void WaitReadable(int Microseconds) override;
    void WaitWritable(int Microseconds) override;

    bool SetBreak(bool On) override;
    bool SetDTR(bool On) override;
    bool SetRTS(bool On) override;
    bool GetModemStatus(unsigned &Lines) override;

    TLineWait WaitLineEvents(unsigned Watch, unsigned &Events) override;
    void StopLineWait() override;

protected:
    // Hands events to the running (or next) WaitLineEvents; any thread.
    void PostLineEvents(unsigned Events);
    int Descriptor() const { return FFile; }

private:
    // The device's own modem lines, whatever a derived class plays.
    bool ReadModemLines(unsigned &Lines);
    // Events the input path shows: data arrived, the input queue is filling, line errors.
    unsigned InputEvents();
    // Modem-line changes since the last look.
    unsigned ModemEvents();
    void StartModemWatch();
    void StopModemWatch();
    void ModemWatch();

    int FFile = -1;
    int FEpoll = -1;
    std::atomic<int> FWake{-1};
    std::atomic<bool> FStop{false};
    std::atomic<unsigned> FPosted{0};
    TSerialLineSettings FSettings;
    bool FLevelsApplied = false;
    std::atomic<std::uint32_t> FInputSize{0};

    // Counters and line states last seen, shared by the waiting and the watching thread.
    std::mutex FStatusLock;
    bool FHaveCounts = false;
    struct {
        int CTS, DSR, Ring, Carrier, Errors, Breaks;
    } FCounts{};
    unsigned FLastLines = 0;

    std::thread FWatcher;
    std::atomic<bool> FWatchStop{false};
    std::atomic<bool> FWatchDone{false};
    // The driver has no TIOCMIWAIT: the modem lines are looked at on a short period instead.
    std::atomic<bool> FModemPolling{false};
    bool FModemChecked = false;
};
