#pragma once
// The port object of a Modbus/TCP channel: the request core of TCustomModbus over one TCP
// client connection, with the MBAP header in front of each frame.

#include "ModbusObj.h"
#include "sockets/ClientSocket.h"

#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

// The MBAP header: transaction, protocol, length, unit identifier, function code.
constexpr int MBAPHeaderSize = 8;
constexpr int TCPFrameSize = 4096;
// The longest PDU that still fits the frame behind its header.
constexpr int MaxTCPPDULength = TCPFrameSize - MBAPHeaderSize;
// The longest wait a client may set; a larger or negative value would leave a request hanging
// on a silent peer for good.
constexpr int MaxTCPTimeout = 60000;

class TModbusOnTCP : public TCustomModbus {
public:
    explicit TModbusOnTCP(TModbusDiagnostic *Diagnostic);
    ~TModbusOnTCP() override;

    void GetProtocolName(QString &Name) override;
    // Adds the port (12), the host (13) and the TCP timeout (14).
    void GetProperty(int Index, QString &ListItems, int &ItemIndex, int &Style) override;
    // Takes the interface name (3), port, host and timeout; a port or timeout text that is no
    // integer raises EConvertError and changes nothing.
    void SetProperty(int Index, const QString &Text, int ItemIndex) override;
    void Open() override;
    void Close() override;
    bool IsOpen() override;
    // Host and port joined by ":", "localhost:502" by default.
    void GetPortName(QString &Name) override;

    // The host name, or the address when no host name is set.
    void GetHost(QString &Text);
    int GetTCPPort();
    // Another port closes the connection; the same one keeps it.
    void SetTCPPort(int Value);
    // A dotted address becomes the address, anything else the host name; blanks are dropped.
    // A change of target closes the connection.
    void SetHostOrAddress(const QString &Text);
    // Clamped to 0 .. MaxTCPTimeout; the port mutex wait follows it.
    void SetTCPTimeout(int Value);
    // Four dot-separated whole numbers from 0 to 255.
    static bool IsIPAddress(const QString &Text);
    // Looks the host name up for the next connect; 11001 when it does not resolve. Nothing to
    // do for a numeric address.
    void ResolveHost();

    // Bounds every write and the whole wait for a reply, in ms.
    std::atomic<int> TCPTimeout{3000};

protected:
    void BuildFrame(const TPDUBuffer &PDU, std::uint16_t Length) override;
    void Exchange() override;
    void ParseReply(TPDUBuffer &PDU, std::uint16_t &Length) override;

    // The request frame, then the reply as read. Only the holder of the port mutex uses them.
    std::array<std::uint8_t, TCPFrameSize> Frame{};
    int FrameLength = 0;
    TClientSocket Socket;

private:
    void ReceiveReply(int Timeout);
    // Serialises changes of the target, which arrive without the port mutex.
    std::mutex FTargetLock;
};
