#pragma once
// The kernel serial interface over a pseudo-terminal, with the modem lines a pseudo-terminal
// lacks played by the test: it sees DTR, RTS and break as the driver set them and sets CTS,
// DSR, ring and carrier, and can report a line error, each as the driver's line events.

#include "serial/PosixSerialBackend.h"

#include <atomic>

class TSimulatedLinesBackend : public TPosixSerialBackend {
public:
    bool SetBreak(bool On) override;
    bool SetDTR(bool On) override;
    bool SetRTS(bool On) override;
    bool GetModemStatus(unsigned &Lines) override;

    // SerialLine* bits; every line that changes is reported as its line event.
    void SetLines(unsigned Lines);
    void RaiseLineError() { PostLineEvents(LineEventError); }

    bool DTR() const { return FDTR; }
    bool RTS() const { return FRTS; }
    bool Break() const { return FBreak; }

private:
    std::atomic<bool> FDTR{false};
    std::atomic<bool> FRTS{false};
    std::atomic<bool> FBreak{false};
    std::atomic<unsigned> FLines{0};
};
