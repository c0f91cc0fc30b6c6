#pragma once
// The kernel side of one serial line, kept behind a small interface so that the driver above
// it can be handed a stand-in: the tests give it a pseudo-terminal that also plays the
// modem-status lines, which a pseudo-terminal does not have.
//
// Every call but StopLineWait is made by one thread at a time (the driver serialises them);
// WaitLineEvents runs on the driver's event thread while the others go on.

#include <QString>
#include <cstddef>
#include <cstdint>

enum class TLineParity : std::uint8_t { None, Odd, Even, Mark, Space };
enum class TLineStopBits : std::uint8_t { One, OneAndHalf, Two };
// How an output line is driven: held low, held high, by the input buffer's fill level
// (handshake), or high only while sending (toggle, RTS alone).
enum class TLineControl : std::uint8_t { Disable, Enable, Handshake, Toggle };

// Frame format, flow control and special characters of a line, the fields a serial control
// block carries. What the kernel has no means for is kept by the backend and read back as set,
// so that a caller always sees the whole block.
struct TSerialLineSettings {
    std::uint32_t BaudRate = 9600;
    std::uint8_t ByteSize = 8;
    TLineParity Parity = TLineParity::None;
    TLineStopBits StopBits = TLineStopBits::One;
    std::uint16_t XonLimit = 0;
    std::uint16_t XoffLimit = 0;
    char XonChar = 17;
    char XoffChar = 19;
    char ErrorChar = 0;
    char EofChar = 0;
    char EventChar = 10;
    bool ParityCheck = false;
    bool OutxCtsFlow = false;
    bool OutxDsrFlow = false;
    TLineControl DtrControl = TLineControl::Disable;
    bool DsrSensitivity = false;
    bool TXContinueOnXoff = false;
    bool OutX = false;
    bool InX = false;
    bool ErrorCharReplace = false;
    bool DiscardNull = false;
    TLineControl RtsControl = TLineControl::Disable;
    bool AbortOnError = false;
};

// Line events, by the bit that the serial driver's event sets use for them.
constexpr unsigned LineEventChar = 0x0001;
constexpr unsigned LineEventFlag = 0x0002;
constexpr unsigned LineEventTxEmpty = 0x0004;
constexpr unsigned LineEventCTS = 0x0008;
constexpr unsigned LineEventDSR = 0x0010;
constexpr unsigned LineEventCarrier = 0x0020;
constexpr unsigned LineEventBreak = 0x0040;
constexpr unsigned LineEventError = 0x0080;
constexpr unsigned LineEventRing = 0x0100;
constexpr unsigned LineEventRx80Full = 0x0400;
constexpr unsigned LineEventsModem = LineEventCTS | LineEventDSR | LineEventCarrier | LineEventRing;

// Modem input lines.
constexpr unsigned SerialLineCTS = 0x1;
constexpr unsigned SerialLineDSR = 0x2;
constexpr unsigned SerialLineRing = 0x4;
constexpr unsigned SerialLineCarrier = 0x8;

// The line events of the modem input lines in Changed (SerialLine* bits): one mapping for the
// kernel's lines and for every stand-in of them, so that a fault in it shows wherever lines move.
constexpr unsigned ModemLineEvents(unsigned Changed)
{
    return (Changed & SerialLineCTS ? LineEventCTS : 0) |
           (Changed & SerialLineDSR ? LineEventDSR : 0) |
           (Changed & SerialLineRing ? LineEventRing : 0) |
           (Changed & SerialLineCarrier ? LineEventCarrier : 0);
}

enum class TLineWait { Events, Stopped, Failed };

class TSerialBackend {
public:
    virtual ~TSerialBackend() = default;

    // Opens Path for reading and writing, exclusively; on failure false with errno set.
    // The line settings stay as the device has them until SetLineSettings.
    virtual bool Open(const QString &Path) = 0;
    // Ends a line wait that is still running first, then releases the device.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    // False with errno set (EINVAL for a format the line cannot take); the line keeps its
    // previous settings then.
    virtual bool SetLineSettings(const TSerialLineSettings &Settings) = 0;
    virtual bool GetLineSettings(TSerialLineSettings &Settings) = 0;
    // Discards both queues and sets their sizes where the device has a say in them.
    virtual bool SetQueueSizes(std::uint32_t Input, std::uint32_t Output) = 0;
    // The sizes the device reports, 0 where it does not say.
    virtual void GetQueueSizes(std::uint32_t &Input, std::uint32_t &Output) = 0;
    virtual bool QueueCounts(std::uint32_t &Input, std::uint32_t &Output) = 0;
    virtual bool Purge(bool Input, bool Output) = 0;

    // Non-blocking transfers: the bytes moved (0 when none could move now), or -1 with errno.
    // A read that finds the device hung up fails with EIO.
    virtual std::ptrdiff_t Read(void *Buffer, std::size_t Count) = 0;
    virtual std::ptrdiff_t Write(const void *Buffer, std::size_t Count) = 0;
    // Sleep until input arrives (output may go on) or Microseconds pass; returns at once when
    // the device has failed.
    virtual void WaitReadable(int Microseconds) = 0;
    virtual void WaitWritable(int Microseconds) = 0;

    virtual bool SetBreak(bool On) = 0;
    virtual bool SetDTR(bool On) = 0;
    virtual bool SetRTS(bool On) = 0;
    // SerialLine* bits of the modem input lines; false when the device has none.
    virtual bool GetModemStatus(unsigned &Lines) = 0;

    // Blocks until one of the Watch events happens (Events tells which), StopLineWait is
    // called, or the device fails (hang-up, unplugged adapter).
    virtual TLineWait WaitLineEvents(unsigned Watch, unsigned &Events) = 0;
    // Ends the current and every later WaitLineEvents until the next Open; any thread.
    virtual void StopLineWait() = 0;
};
