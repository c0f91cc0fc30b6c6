#pragma once
// The port object of a serial line (RS232 or RS485): the RTU, ASCII and USER framings, the
// exchange on the line with its timing rules, opening and closing through the serial driver,
// the line settings and the channel properties of a serial line.

#include "ModbusObj.h"
#include "XComDrv.h"

#include <QString>

#include <array>
#include <atomic>
#include <memory>

// The serial ports of the machine as found by EnumerateSerialPorts, comma-separated.
QString SerialPortList();
void SetSerialPortList(const QString &List);
// Lists the serial devices that can be opened exclusively right now.
void EnumerateSerialPorts();

constexpr int FrameSize = 4096;

class TModbusOnCOM : public TCustomModbus {
public:
    explicit TModbusOnCOM(TModbusDiagnostic *Diagnostic);
    ~TModbusOnCOM() override;

    // Takes over the base settings and, from a serial port object, its line settings, response
    // timeout and mode; never its port name.
    void Assign(const TCustomModbus *Source) override;

    void GetProtocolName(QString &Name) override;
    void GetProperty(int Index, QString &ListItems, int &ItemIndex, int &Style) override;
    void SetProperty(int Index, const QString &Text, int ItemIndex) override;
    int OptionCount() override;
    void Open() override;
    void Close() override;
    bool IsOpen() override;
    void GetPortName(QString &Name) override;

    void SetMode(ModbusMode Value) { Mode = Value; }
    // Also the wait for the port mutex.
    void SetResponseTimeout(int Value);
    TBaudRate GetBaudRate() const;
    TDataBits GetDataBits() const;
    TParity GetParity() const;
    TStopBits GetStopBits() const;
    void SetBaudRate(TBaudRate Value);
    void SetDataBits(TDataBits Value);
    void SetParity(TParity Value);
    void SetStopBits(TStopBits Value);
    void GetDeviceName(QString &Name) const;
    // A new name closes the port first.
    void SetDeviceName(const QString &Name);
    void PurgeLine();
    // One byte that is queued; false when none is.
    bool ReadByte(std::uint8_t &Value);
    void LineEvent(TXCustomComm *Sender, TDeviceEvents Events);

    std::atomic<ModbusMode> Mode{mmRTU};
    // Longest wait for the first byte of a reply (and, in USER mode, between bytes), ms.
    std::atomic<int> ResponseTimeout{500};
    const std::unique_ptr<TXModem> Comm;

protected:
    void BuildFrame(const TPDUBuffer &PDU, std::uint16_t Length) override;
    void Exchange() override;
    void ParseReply(TPDUBuffer &PDU, std::uint16_t &Length) override;

    void BuildRTUFrame(const TPDUBuffer &PDU, std::uint16_t Length);
    void BuildASCIIFrame(const TPDUBuffer &PDU, std::uint16_t Length);
    void BuildUSERFrame(const TPDUBuffer &PDU, std::uint16_t Length);
    void ExchangeRTU();
    void ExchangeASCII();
    void ExchangeUSER();
    void ParseRTUReply(TPDUBuffer &PDU, std::uint16_t &Length);
    void ParseASCIIReply(TPDUBuffer &PDU, std::uint16_t &Length);
    void ParseUSERReply(TPDUBuffer &PDU, std::uint16_t &Length);

    // The end-of-frame silence of RTU at the current rate, ms. Virtual for a scripted line,
    // whose reply is queued whole before it is read: there the silence is over at once.
    virtual int RTUGap() const;

    // The line frame: the request while sending, then the reply.
    std::array<std::uint8_t, FrameSize> Frame{};
    int FrameLength = 0;

private:
    void DiscardStaleInput(int Pause);
    void WriteFrame(bool WithText);
    // Waits up to ResponseTimeout for the first byte of the reply and counts the response
    // time.
    std::uint8_t FirstByte();
    void StoreByte(std::uint8_t Value);
    // How long writing Count bytes may take: the time the line needs for them plus the write
    // constant of the driver's timeouts.
    std::uint32_t WriteTimeLimit(int Count) const;
    void AfterDriverError(const EDeviceError &Error);
};
