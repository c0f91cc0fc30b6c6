/*
 * Simulates modem lines and a draining output queue on top of the POSIX serial backend. The queue
 * has no timer: Write adds bytes, and Drain works out from the elapsed time how many have left
 * whenever the figure is needed or its conditions change. FQueueLock guards this bookkeeping.
 */
#include "SimulatedLinesBackend.h"

#include <chrono>

static std::int64_t NowMicroseconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// The caller must hold FQueueLock.
void TSimulatedLinesBackend::Drain()
{
    const std::int64_t now = NowMicroseconds();
    // A byte is counted as ten bits on the line: at 9600 baud, 100 ms removes 96 bytes.
    if (!FStalled)
        FQueued = std::max(0.0, FQueued - (now - FDrainedAt) * 1e-6 * FRate / 10);
    // Moves on during a stall too, so the stalled time is not drained afterwards.
    FDrainedAt = now;
}

void TSimulatedLinesBackend::StallOutput(bool On)
{
    std::lock_guard<std::mutex> guard(FQueueLock);
    // Settles the time so far under the old state before the switch.
    Drain();
    FStalled = On;
}

bool TSimulatedLinesBackend::SetLineSettings(const TSerialLineSettings &Settings)
{
    if (!TPosixSerialBackend::SetLineSettings(Settings))
        return false;
    std::lock_guard<std::mutex> guard(FQueueLock);
    // The elapsed time is charged at the old rate before the new one applies.
    Drain();
    FRate = Settings.BaudRate;
    return true;
}

bool TSimulatedLinesBackend::QueueCounts(std::uint32_t &Input, std::uint32_t &Output)
{
    if (!TPosixSerialBackend::QueueCounts(Input, Output))
        return false;
    if (FJammed)
        ++Input;
    if (FSimulateQueue) {
        std::lock_guard<std::mutex> guard(FQueueLock);
        Drain();
        // Rounds up, so 0.2 of a byte left still reports 1.
        Output = std::uint32_t(FQueued + 0.999);
    }
    return true;
}

bool TSimulatedLinesBackend::Purge(bool Input, bool Output)
{
    if (Output) {
        std::lock_guard<std::mutex> guard(FQueueLock);
        FQueued = 0;
    }
    return TPosixSerialBackend::Purge(Input, Output);
}

std::ptrdiff_t TSimulatedLinesBackend::Write(const void *Buffer, std::size_t Count)
{
    const std::ptrdiff_t n = TPosixSerialBackend::Write(Buffer, Count);
    if (n > 0 && FSimulateQueue) {
        std::lock_guard<std::mutex> guard(FQueueLock);
        // Draining first keeps the new bytes from being charged for time before they were written.
        Drain();
        FQueued += double(n);
    }
    return n;
}

bool TSimulatedLinesBackend::SetBreak(bool On)
{
    FBreak = On;
    return IsOpen();
}

bool TSimulatedLinesBackend::SetDTR(bool On)
{
    FDTR = On;
    return IsOpen();
}

bool TSimulatedLinesBackend::SetRTS(bool On)
{
    FRTS = On;
    return IsOpen();
}

bool TSimulatedLinesBackend::GetModemStatus(unsigned &Lines)
{
    Lines = FLines;
    return IsOpen();
}

void TSimulatedLinesBackend::SetLines(unsigned Lines)
{
    // The exclusive or leaves the lines that changed, so setting the same lines again posts no
    // event.
    const unsigned events = ModemLineEvents(FLines.exchange(Lines) ^ Lines);
    if (events)
        PostLineEvents(events);
}
