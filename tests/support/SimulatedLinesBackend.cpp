#include "SimulatedLinesBackend.h"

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
    const unsigned changed = FLines.exchange(Lines) ^ Lines;
    unsigned events = 0;
    if (changed & SerialLineCTS)
        events |= LineEventCTS;
    if (changed & SerialLineDSR)
        events |= LineEventDSR;
    if (changed & SerialLineRing)
        events |= LineEventRing;
    if (changed & SerialLineCarrier)
        events |= LineEventCarrier;
    if (events)
        PostLineEvents(events);
}
