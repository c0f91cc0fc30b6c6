#pragma once
// What the fuzz targets share: the application object some readers expect, a private folder
// for the files that file readers take, and a serial line whose far end is the fuzzer's input.

#include "serial/SerialBackend.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

// Creates the application object and the private folder, which also holds the registry's
// hives; call from LLVMFuzzerInitialize.
void FuzzInitialize(int *argc, char ***argv);

// A file of the private folder holding Bytes, written afresh for every input.
QString FuzzFile(const QString &Name, const std::uint8_t *Bytes, std::size_t Size);
// The private folder itself.
QString FuzzFolder();

// The fuzzer's input, taken from its front.
class TFuzzInput {
public:
    TFuzzInput(const std::uint8_t *Data, std::size_t Size) : FData(Data), FSize(Size) {}
    std::uint8_t Byte()
    {
        if (FAt >= FSize)
            return 0;
        return FData[FAt++];
    }
    std::uint16_t Word()
    {
        const std::uint16_t high = Byte();
        return std::uint16_t(high << 8 | Byte());
    }
    // Up to Count bytes.
    QByteArray Bytes(std::size_t Count);
    QByteArray Rest() { return Bytes(FSize - FAt); }
    bool AtEnd() const { return FAt >= FSize; }

private:
    const std::uint8_t *FData;
    std::size_t FSize;
    std::size_t FAt = 0;
};

class TCustomModbus;

// The head of a request to a Modbus port object, as the reply-reader targets take it from the
// input: the relay's address (0 stands for 1: a broadcast reads no reply), a byte that picks
// the request, then the object ident.
struct TFuzzRequest {
    std::uint8_t Address = 1;
    std::uint8_t Kind = 0; // 0 an object read, 1 an object write, 2 a PDU of Function()
    std::uint16_t Ident = 0;
    std::uint8_t Function() const { return std::uint8_t(Ident >> 8); }
};
TFuzzRequest FuzzRequestHead(TFuzzInput &Input);
// Sends Request through Port with a caller's buffer of exactly the room it says it has, so
// that any write past it shows; traps when the size given back lies outside that buffer.
void FuzzSendRequest(TCustomModbus &Port, const TFuzzRequest &Request);

// A serial line that answers each frame written with the reply set beforehand: the reply
// becomes the input queue once the request is out, as a relay answers after the request.
// Modem lines are as set; no line event ever fires, so reads happen only where the driver
// itself reads.
class TScriptedSerialBackend : public TSerialBackend {
public:
    void SetReply(const QByteArray &Reply);
    // The input queue at once, without waiting for a write.
    void SetInput(const QByteArray &Input);
    void SetModemLines(unsigned Lines) { FLines = Lines; }
    // Every byte written since the last SetReply.
    QByteArray Written() const;

    bool Open(const QString &Path) override;
    void Close() override;
    bool IsOpen() const override;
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

private:
    mutable std::mutex FLock;
    std::condition_variable FStop;
    bool FOpen = false;
    bool FStopped = false;
    TSerialLineSettings FSettings;
    QByteArray FReply;
    bool FReplyArmed = false;
    QByteArray FInput;
    qsizetype FRead = 0;
    QByteArray FWritten;
    unsigned FLines = SerialLineCTS | SerialLineDSR;
};
