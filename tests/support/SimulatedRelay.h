#pragma once
// A relay on the line for tests. It answers as one or more Modbus slaves over a pseudo-terminal
// (RTU, ASCII or the USER framing) or over loopback TCP (MBAP), holds objects by ident (a GET
// returns the stored bytes as they go on the wire, a SET stores them), serves holding registers
// (function 3) and diagnostics (function 8), and can be told to misbehave on the next requests:
//
//     TSimulatedRelay relay(TRelayFraming::RTU);
//     relay.SetObject(1, QByteArray::fromHex("1234"));
//     relay.FailNext(TRelayFault::CorruptChecksum);
//     ... port.SetDeviceName(relay.DevicePath()) ...
//     QCOMPARE(relay.LastFrame(), QByteArray::fromHex("01120001601D"));
//
// It records every frame it receives, so that tests can assert exact bytes. It serves on a
// thread of its own from construction to destruction.

#include "PseudoTerminal.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

enum class TRelayFraming { RTU, ASCII, USER, MBAP };

enum class TRelayFault {
    None,             // answer normally
    Exception,        // exception response with the options' ExceptionCode
    Late,             // answer after the options' Delay
    Silent,           // no answer at all
    Split,            // the first SplitAt bytes, a pause of Delay, then the rest
    CorruptChecksum,  // CRC, LRC or USER checksum wrong (MBAP has none: answered normally)
    WrongAddress,     // from the request's address + 1 (the unit identifier on TCP)
    WrongFunction,    // function code + 1
    WrongIdent,       // object ident + 1 (object requests only)
    ExtraBytes,       // two more data bytes (EE EE) inside an otherwise well-formed reply
    GarbageInFront,   // the options' Garbage before the frame
    WrongLength,      // USER and MBAP length field one too big
    WrongTransaction, // MBAP transaction identifier + 1
    Disconnect,       // TCP: close the connection instead of answering
    WrongEcho,        // file objects: Offset + 1 in the echoed request record
    ShortBlock,       // file objects: one byte less than the piece asked for
};

struct TRelayFaultOptions {
    std::uint8_t ExceptionCode = 2;
    // Milliseconds, for Late and Split.
    int Delay = 1000;
    // Bytes sent before the pause of Split; -1: half the frame.
    int SplitAt = -1;
    QByteArray Garbage = QByteArray("\x00\x55", 2);
};

// A request as the relay understood it; the PDU is everything after the function code.
struct TRelayRequest {
    std::uint8_t Address = 0;
    std::uint8_t Function = 0;
    QByteArray PDU;
};

class TSimulatedRelay {
public:
    explicit TSimulatedRelay(TRelayFraming Framing, QList<std::uint8_t> Addresses = {1});
    ~TSimulatedRelay();
    TSimulatedRelay(const TSimulatedRelay &) = delete;
    TSimulatedRelay &operator=(const TSimulatedRelay &) = delete;

    TRelayFraming Framing() const { return FFraming; }
    // Serial framings: the device the port under test opens.
    QString DevicePath() const;
    // MBAP: the loopback port it listens on (127.0.0.1).
    std::uint16_t Port() const { return FPort; }

    // Objects by ident, bytes as they travel (multi-byte values most significant byte first),
    // each address holding its own, as every unit behind one line is a relay of its own. Without
    // an address every address of the relay gets its own copy. As a real relay, it answers an
    // object it was never given, read or written, with exception 2 (illegal data address); a
    // SET stores into the unit's own object, a broadcast SET into every unit that has it.
    void SetObject(std::uint16_t Ident, const QByteArray &Bytes);
    void SetObject(std::uint8_t Address, std::uint16_t Ident, const QByteArray &Bytes);
    // The object of the relay's first address.
    QByteArray Object(std::uint16_t Ident) const;
    QByteArray Object(std::uint8_t Address, std::uint16_t Ident) const;
    // Holding registers for function 3, each address holding its own; without a slave every
    // address gets the register. A request that reaches a register never set is answered with
    // exception 2, as a real device does.
    void SetRegister(std::uint16_t Address, std::uint16_t Value);
    void SetRegister(std::uint8_t Slave, std::uint16_t Address, std::uint16_t Value);
    // 0 for a register never set.
    std::uint16_t Register(std::uint8_t Slave, std::uint16_t Address) const;
    // Function 16 at Slave writes holding registers (into that address's own ones) instead of
    // being an object request.
    void SetRegisterDevice(std::uint8_t Slave);
    // A file object: every request record is answered by its echo and the piece it asks for,
    // the 32-byte header for Offset FFFFFFFF and Count 32, else Count bytes of the data from
    // Offset. File is the header followed by the data (MakeFileObject).
    void SetFileObject(std::uint16_t Ident, const QByteArray &File);
    // USER framing: the answer to the raw device-code query FF 01 FF; none while empty.
    void SetDeviceCodeReply(const QByteArray &Reply);
    // Function 8: the diagnostic register (sub-function 2) and counters of sub-functions 11 to
    // 18 that replace the relay's own counts.
    void SetDiagnosticRegister(std::uint16_t Value);
    void SetDiagnosticCounter(std::uint16_t SubFunction, std::uint16_t Value);
    // USER frames without the 0xFF start (function 0): the reply to each of them.
    void SetRawReply(const QByteArray &Reply);
    // Replaces the built-in answer of a request: the reply PDU with the function code first,
    // or nothing to keep the built-in one. Runs on the relay's thread; set it before traffic.
    std::function<std::optional<QByteArray>(const TRelayRequest &)> OnRequest;
    // Told of every frame received, on the relay's thread; set it before traffic.
    std::function<void(const QByteArray &)> OnFrame;

    // The next request to one of the relay's addresses (a broadcast does not count) meets
    // Fault; several calls queue up, one per request.
    void FailNext(TRelayFault Fault, const TRelayFaultOptions &Options = {});

    // Every frame received, as it came off the line, in order.
    QList<QByteArray> Frames() const;
    QByteArray LastFrame() const;
    bool WaitForFrames(int Count, int Milliseconds = 5000) const;
    void ClearFrames();
    // Replies sent so far.
    int Answered() const { return FAnswered; }

private:
    struct TFault {
        TRelayFault Fault;
        TRelayFaultOptions Options;
    };
    struct TClient {
        int Socket;
        QByteArray Input;
    };

    void Serve();
    void ServeSerial();
    void ServeTcp();
    // Takes complete frames off the front of Input; Silence says the line went quiet.
    void TakeSerialFrames(QByteArray &Input, bool Silence);
    void TakeTcpFrames(TClient &Client);
    void Record(const QByteArray &Frame);
    void Answer(int Out, const TRelayRequest &Request, std::uint16_t Transaction);
    QByteArray ReplyPDU(const TRelayRequest &Request, bool &Reply);
    QByteArray Diagnostics(const QByteArray &PDU, bool &Reply);
    QByteArray FilePiece(std::uint16_t Ident, const QByteArray &Record) const;
    // With FLock held: the unit's own object or register, none when it was never given.
    QByteArray *ObjectSlot(std::uint8_t Address, std::uint16_t Ident);
    std::optional<std::uint16_t> RegisterValue(std::uint8_t Slave, std::uint16_t Address) const;
    QByteArray Frame(std::uint8_t Address, const QByteArray &PDU, std::uint16_t Transaction,
                     TRelayFault Fault) const;
    void Send(int Out, const QByteArray &Bytes);
    // A set reply (a member guarded by FLock) as it stands now, counted as answered; nothing
    // while it is empty.
    void SendStored(int Out, const QByteArray &Stored);
    // Sleeps up to Milliseconds; false when the relay is being destroyed.
    bool Pause(int Milliseconds);
    bool Mine(std::uint8_t Address) const;

    const TRelayFraming FFraming;
    const QList<std::uint8_t> FAddresses;
    std::unique_ptr<TPseudoTerminal> FPty;
    int FListen = -1;
    std::uint16_t FPort = 0;
    int FWake = -1;
    std::atomic<bool> FStop{false};
    std::atomic<int> FAnswered{0};

    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    QMap<std::uint8_t, QMap<std::uint16_t, QByteArray>> FOwnObjects;
    QMap<std::uint8_t, QMap<std::uint16_t, std::uint16_t>> FOwnRegisters;
    QList<std::uint8_t> FRegisterDevices;
    QMap<std::uint16_t, QByteArray> FFiles;
    QByteArray FDeviceCodeReply;
    QMap<std::uint16_t, std::uint16_t> FCounterOverrides;
    std::uint16_t FDiagnosticRegister = 0;
    QByteArray FRawReply;
    std::deque<TFault> FFaults;
    QList<QByteArray> FFrames;
    // The relay's own counts, for function 8.
    std::uint16_t FBusMessages = 0;
    std::uint16_t FBusErrors = 0;
    std::uint16_t FExceptions = 0;
    std::uint16_t FSlaveMessages = 0;
    std::uint16_t FNoResponse = 0;
    bool FListenOnly = false;
    // The fault of the request being answered.
    TFault FCurrent{TRelayFault::None, {}};

    std::thread FThread;
};

// A file object's bytes as a relay holds them: the 32-byte header (DataSize, Version and both
// CRCs over what they cover) followed by Data. SpoilHeaderCRC and SpoilDataCRC make that CRC
// wrong.
struct TFileObjectOptions {
    std::uint16_t Version = 100;
    bool SpoilHeaderCRC = false;
    bool SpoilDataCRC = false;
};
QByteArray MakeFileObject(const QByteArray &Data, const TFileObjectOptions &Options = {});
// One identification record: the tag (little-endian), the length and the text.
QByteArray FileRecord(std::uint16_t Tag, const QByteArray &Text);
