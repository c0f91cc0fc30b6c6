#pragma once
// The kernel serial interface over a pseudo-terminal, with the modem lines a pseudo-terminal
// lacks played by the test: it sees DTR, RTS and break as the driver set them and sets CTS,
// DSR, ring and carrier, and can report a line error, each as the driver's line events.

#include "serial/PosixSerialBackend.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class TSimulatedLinesBackend : public TPosixSerialBackend {
public:
    bool SetBreak(bool On) override;
    bool SetDTR(bool On) override;
    bool SetRTS(bool On) override;
    bool GetModemStatus(unsigned &Lines) override;
    bool SetLineSettings(const TSerialLineSettings &Settings) override;
    bool QueueCounts(std::uint32_t &Input, std::uint32_t &Output) override;
    bool Purge(bool Input, bool Output) override;
    std::ptrdiff_t Write(const void *Buffer, std::size_t Count) override;

    // Plays a UART's output queue, which a pseudo-terminal does not have: written bytes wait
    // there and leave at the line's rate, ten bits a character; while stalled (flow control
    // holding the line) none leave.
    void SimulateOutputQueue(bool On) { FSimulateQueue = On; }
    void StallOutput(bool On);
    // A line that never falls silent: the input queue always shows a byte more.
    void JamInput(bool On) { FJammed = On; }

    // SerialLine* bits; every line that changes is reported as its line event.
    void SetLines(unsigned Lines);
    void RaiseLineError() { PostLineEvents(LineEventError); }

    bool DTR() const { return FDTR; }
    bool RTS() const { return FRTS; }
    bool Break() const { return FBreak; }

private:
    void Drain();

    std::mutex FQueueLock;
    std::atomic<bool> FSimulateQueue{false};
    std::atomic<bool> FJammed{false};
    bool FStalled = false;
    std::uint32_t FRate = 9600;
    double FQueued = 0;
    std::int64_t FDrainedAt = 0;
    std::atomic<bool> FDTR{false};
    std::atomic<bool> FRTS{false};
    std::atomic<bool> FBreak{false};
    std::atomic<unsigned> FLines{0};
};
