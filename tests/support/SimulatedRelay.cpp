/*
 * Serves a test's requests on a thread of its own: bytes from the pseudo-terminal or a TCP client
 * collect in an input buffer, are cut into frames, recorded, checked and turned into a request.
 * Answer then takes the next queued fault, lets OnRequest or ReplyPDU build the reply, spoils it
 * as the fault says, wraps it with Frame and sends it. The test's thread changes objects,
 * registers and faults through setters that share FLock with the serving thread, while FCurrent is
 * touched by the serving thread alone. FLock is not recursive, so callbacks and sends run without
 * it, and ReplyPDU's helpers expect it to be held already.
 */
#include "SimulatedRelay.h"

#include "CRCUnit.h"
#include "VORNHeaderDef.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

// A frame on the serial line whose end cannot be told from its bytes ends with this silence.
static const int SerialSilence = 20;

// High byte first, the order of Modbus words: 0x1234 goes out as 12 34.
static void AppendWord(QByteArray &Bytes, std::uint16_t Value)
{
    Bytes.append(char(Value >> 8));
    Bytes.append(char(Value & 0xFF));
}

// The bytes pass through uint8_t because a plain char of 0x80 or more may be negative and would
// spoil the OR. The caller makes sure that At + 1 lies inside Bytes.
static std::uint16_t WordAt(const QByteArray &Bytes, int At)
{
    return std::uint16_t(std::uint8_t(Bytes[At]) << 8 | std::uint8_t(Bytes[At + 1]));
}

// Four bytes are the least a frame can have: address, function and two of CRC. ModbusCRC16 gives
// the byte sent first in its upper half, so the comparison runs high byte first, as Frame writes
// it.
static bool RtuChecksumOk(const QByteArray &Frame)
{
    if (Frame.size() < 4)
        return false;
    const std::uint16_t crc = ModbusCRC16(Frame.constData(), Frame.size() - 2, 0xFFFF);
    return std::uint8_t(Frame[Frame.size() - 2]) == crc >> 8 &&
           std::uint8_t(Frame[Frame.size() - 1]) == (crc & 0xFF);
}

// Adds the bytes from From up to but not including To, modulo 256. A check byte is the negated
// sum, so a good frame adds up to zero with it: 01 03 gives 04, the check is FC, and the total
// 0x100 wraps to 0.
static std::uint8_t Sum(const QByteArray &Bytes, int From, int To)
{
    std::uint8_t sum = 0;
    for (int i = From; i < To; ++i)
        sum += std::uint8_t(Bytes[i]);
    return sum;
}

TSimulatedRelay::TSimulatedRelay(TRelayFraming Framing, QList<std::uint8_t> Addresses)
    : FFraming(Framing), FAddresses(std::move(Addresses))
{
    // Written once, by the destructor, and never read, so from then on it stays readable and each
    // poll that includes it returns at once.
    FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (Framing == TRelayFraming::MBAP) {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // The port is left at 0, which makes the kernel choose a free one; getsockname below reads
        // it back for Port(). Relays in parallel tests therefore do not collide.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(FListen, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(FListen, 8) != 0 ||
            ::getsockname(FListen, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("relay cannot listen on the loopback address");
        FPort = ntohs(address.sin_port);
    } else {
        FPty = std::make_unique<TPseudoTerminal>();
    }
    // Started last, because the thread uses the descriptors and the pseudo-terminal without a lock
    // and they must be in place before it runs.
    FThread = std::thread([this] { Serve(); });
}

TSimulatedRelay::~TSimulatedRelay()
{
    // The flag is set before the wake-up so that the woken thread finds it, and the join comes
    // before the closes so that the thread cannot use a descriptor number that is already closed.
    FStop = true;
    ::eventfd_write(FWake, 1);
    FThread.join();
    if (FListen >= 0)
        ::close(FListen);
    ::close(FWake);
}

// Empty with MBAP framing, where no pseudo-terminal is created.
QString TSimulatedRelay::DevicePath() const
{
    return FPty ? FPty->SlavePath() : QString();
}

void TSimulatedRelay::SetObject(std::uint16_t Ident, const QByteArray &Bytes)
{
    std::lock_guard<std::mutex> guard(FLock);
    for (std::uint8_t address : FAddresses)
        FOwnObjects[address][Ident] = Bytes;
}

void TSimulatedRelay::SetObject(std::uint8_t Address, std::uint16_t Ident, const QByteArray &Bytes)
{
    std::lock_guard<std::mutex> guard(FLock);
    FOwnObjects[Address][Ident] = Bytes;
}

QByteArray TSimulatedRelay::Object(std::uint16_t Ident) const
{
    return FAddresses.isEmpty() ? QByteArray() : Object(FAddresses.first(), Ident);
}

// An object never set and one stored empty both come back as an empty array; on the wire they
// differ, the first being answered with an exception.
QByteArray TSimulatedRelay::Object(std::uint8_t Address, std::uint16_t Ident) const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FOwnObjects.value(Address).value(Ident);
}

// Uses find rather than operator[], so that asking for an unknown object does not create it. The
// pointer leads into the map and holds only while FLock is held and the map is left unchanged.
QByteArray *TSimulatedRelay::ObjectSlot(std::uint8_t Address, std::uint16_t Ident)
{
    const auto own = FOwnObjects.find(Address);
    if (own == FOwnObjects.end())
        return nullptr;
    const auto object = own->find(Ident);
    return object == own->end() ? nullptr : &*object;
}

void TSimulatedRelay::SetRegister(std::uint16_t Address, std::uint16_t Value)
{
    std::lock_guard<std::mutex> guard(FLock);
    for (std::uint8_t slave : FAddresses)
        FOwnRegisters[slave][Address] = Value;
}

void TSimulatedRelay::SetRegister(std::uint8_t Slave, std::uint16_t Address, std::uint16_t Value)
{
    std::lock_guard<std::mutex> guard(FLock);
    FOwnRegisters[Slave][Address] = Value;
}

std::uint16_t TSimulatedRelay::Register(std::uint8_t Slave, std::uint16_t Address) const
{
    std::lock_guard<std::mutex> guard(FLock);
    return RegisterValue(Slave, Address).value_or(0);
}

// The optional keeps a register that holds 0 apart from one never set, which function 3 must
// refuse.
std::optional<std::uint16_t> TSimulatedRelay::RegisterValue(std::uint8_t Slave,
                                                            std::uint16_t Address) const
{
    const auto own = FOwnRegisters.constFind(Slave);
    if (own == FOwnRegisters.cend() || !own->contains(Address))
        return std::nullopt;
    return own->value(Address);
}

// Adding a slave twice changes nothing. It does not extend FAddresses: a slave missing there is
// still not answered.
void TSimulatedRelay::SetRegisterDevice(std::uint8_t Slave)
{
    std::lock_guard<std::mutex> guard(FLock);
    if (!FRegisterDevices.contains(Slave))
        FRegisterDevices.append(Slave);
}

void TSimulatedRelay::SetFileObject(std::uint16_t Ident, const QByteArray &File)
{
    std::lock_guard<std::mutex> guard(FLock);
    FFiles[Ident] = File;
}

void TSimulatedRelay::SetDeviceCodeReply(const QByteArray &Reply)
{
    std::lock_guard<std::mutex> guard(FLock);
    FDeviceCodeReply = Reply;
}

void TSimulatedRelay::SetDiagnosticRegister(std::uint16_t Value)
{
    std::lock_guard<std::mutex> guard(FLock);
    FDiagnosticRegister = Value;
}

// The override is kept when sub-function 10 clears the counters, and goes on replacing the relay's
// own count.
void TSimulatedRelay::SetDiagnosticCounter(std::uint16_t SubFunction, std::uint16_t Value)
{
    std::lock_guard<std::mutex> guard(FLock);
    FCounterOverrides[SubFunction] = Value;
}

void TSimulatedRelay::SetRawReply(const QByteArray &Reply)
{
    std::lock_guard<std::mutex> guard(FLock);
    FRawReply = Reply;
}

void TSimulatedRelay::FailNext(TRelayFault Fault, const TRelayFaultOptions &Options)
{
    std::lock_guard<std::mutex> guard(FLock);
    FFaults.push_back({Fault, Options});
}

QList<QByteArray> TSimulatedRelay::Frames() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FFrames;
}

QByteArray TSimulatedRelay::LastFrame() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FFrames.isEmpty() ? QByteArray() : FFrames.last();
}

// Counts all frames since the last ClearFrames, those already there included, and returns false on
// timeout. Frames are recorded before they are answered, so success does not mean that the reply
// has been sent.
bool TSimulatedRelay::WaitForFrames(int Count, int Milliseconds) const
{
    std::unique_lock<std::mutex> held(FLock);
    return FChanged.wait_for(held, std::chrono::milliseconds(Milliseconds),
                             [&] { return FFrames.size() >= Count; });
}

void TSimulatedRelay::ClearFrames()
{
    std::lock_guard<std::mutex> guard(FLock);
    FFrames.clear();
}

void TSimulatedRelay::Record(const QByteArray &Frame)
{
    // Called before the lock is taken, so the callback can itself use methods such as SetObject or
    // Frames without deadlock.
    if (OnFrame)
        OnFrame(Frame);
    std::lock_guard<std::mutex> guard(FLock);
    FFrames.append(Frame);
    ++FBusMessages;
    FChanged.notify_all();
}

bool TSimulatedRelay::Mine(std::uint8_t Address) const
{
    return FAddresses.contains(Address);
}

// Stored refers to a member the test may replace at the same time, so it is copied under the lock
// and sent after the lock is released. These replies bypass Answer and use up no queued fault.
void TSimulatedRelay::SendStored(int Out, const QByteArray &Stored)
{
    QByteArray reply;
    {
        std::lock_guard<std::mutex> guard(FLock);
        reply = Stored;
    }
    if (!reply.isEmpty()) {
        Send(Out, reply);
        ++FAnswered;
    }
}

// Waits on the wake descriptor instead of sleeping, so destruction ends even a long Late or Split
// delay at once.
bool TSimulatedRelay::Pause(int Milliseconds)
{
    pollfd p{FWake, POLLIN, 0};
    ::poll(&p, 1, Milliseconds);
    return !FStop;
}

// Repeats until all bytes are out, as one call may take only a part. On a full buffer it waits in
// steps of 50 ms so that FStop is noticed; on other errors the rest is dropped. MSG_NOSIGNAL turns
// a client that has gone into an error return instead of a SIGPIPE that would end the test
// process.
void TSimulatedRelay::Send(int Out, const QByteArray &Bytes)
{
    qsizetype done = 0;
    while (done < Bytes.size() && !FStop) {
        const ssize_t n =
            FFraming == TRelayFraming::MBAP
                ? ::send(Out, Bytes.constData() + done, Bytes.size() - done, MSG_NOSIGNAL)
                : ::write(Out, Bytes.constData() + done, Bytes.size() - done);
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            pollfd p{Out, POLLOUT, 0};
            ::poll(&p, 1, 50);
        }
    }
}

void TSimulatedRelay::Serve()
{
    if (FFraming == TRelayFraming::MBAP)
        ServeTcp();
    else
        ServeSerial();
}

void TSimulatedRelay::ServeSerial()
{
    QByteArray input;
    while (!FStop) {
        pollfd p[2] = {{FPty->Master(), POLLIN, 0}, {FWake, POLLIN, 0}};
        // With nothing buffered there is no frame to end, so it waits without limit; with a
        // partial frame, a timeout is the silence that ends it.
        const int n = ::poll(p, 2, input.isEmpty() ? -1 : SerialSilence);
        if (FStop)
            return;
        if (n == 0) {
            TakeSerialFrames(input, true);
            continue;
        }
        // Input is looked at before hang-up, so bytes written just before the device was closed
        // are still read.
        if (p[0].revents & POLLIN) {
            char buffer[4096];
            const ssize_t got = ::read(FPty->Master(), buffer, sizeof buffer);
            if (got > 0) {
                input.append(buffer, got);
                TakeSerialFrames(input, false);
            }
        } else if (p[0].revents & (POLLHUP | POLLERR)) {
            // Nobody has the device open; look again shortly.
            Pause(5);
        }
    }
}

// Each pass cuts off at most one frame and leaves the loop when none is complete, keeping the rest
// in Input for the next read. With Silence set, an unfinished rest is taken as a frame too, so it
// cannot run into the next request.
void TSimulatedRelay::TakeSerialFrames(QByteArray &Input, bool Silence)
{
    const int out = FPty->Master();
    while (!Input.isEmpty()) {
        QByteArray frame;
        TRelayRequest request;
        bool understood = false;
        switch (FFraming) {
        case TRelayFraming::RTU:
            // A frame whose checksum closes is complete at once; anything else after a silence.
            if (RtuChecksumOk(Input) || Silence) {
                frame = Input;
                Input.clear();
                // Checked again because silence also ends frames with a bad checksum. The PDU
                // leaves out address, function and CRC: 01 03 00 00 00 01 plus two CRC bytes is 8
                // long and gives the 4 bytes 00 00 00 01.
                understood = RtuChecksumOk(frame);
                if (understood) {
                    request = {std::uint8_t(frame[0]), std::uint8_t(frame[1]),
                               frame.mid(2, frame.size() - 4)};
                }
            }
            break;
        // The line feed ends the frame; text without one is taken at silence and counts as not
        // understood.
        case TRelayFraming::ASCII: {
            const int end = Input.indexOf('\n');
            if (end < 0) {
                if (Silence) {
                    frame = Input;
                    Input.clear();
                }
                break;
            }
            frame = Input.left(end + 1);
            Input.remove(0, end + 1);
            const int start = frame.indexOf(':');
            QByteArray hex = frame.mid(start + 1);
            while (hex.endsWith('\n') || hex.endsWith('\r'))
                hex.chop(1);
            // fromHex skips characters that are not hex digits, so the size comparison below is
            // what rejects a frame containing them. Three bytes are the minimum: address, function
            // and LRC.
            const QByteArray bytes = QByteArray::fromHex(hex);
            if (start >= 0 && hex.size() % 2 == 0 && bytes.size() >= 3 &&
                bytes.size() * 2 == hex.size() && Sum(bytes, 0, bytes.size()) == 0) {
                understood = true;
                request = {std::uint8_t(bytes[0]), std::uint8_t(bytes[1]),
                           bytes.mid(2, bytes.size() - 3)};
            }
            break;
        }
        case TRelayFraming::USER:
            if (std::uint8_t(Input[0]) != 0xFF) {
                // A raw frame (function 0) has no structure: it ends with the silence.
                if (Silence) {
                    frame = Input;
                    Input.clear();
                    Record(frame);
                    SendStored(out, FRawReply);
                    continue;
                }
            } else if (Input.size() >= 5) {
                // The length, low byte first, counts the data and the check byte after the five
                // bytes FF, address, function and length. A length of 3 means a frame of 8 bytes
                // with 2 of data; the sum starts at index 1, leaving out the FF.
                const int length = std::uint8_t(Input[3]) | std::uint8_t(Input[4]) << 8;
                if (Input.size() >= 5 + length) {
                    frame = Input.left(5 + length);
                    Input.remove(0, 5 + length);
                    if (length >= 1 && Sum(frame, 1, frame.size()) == 0) {
                        understood = true;
                        request = {std::uint8_t(frame[1]), std::uint8_t(frame[2]),
                                   frame.mid(5, length - 1)};
                    }
                } else if (Silence) {
                    frame = Input;
                    Input.clear();
                }
            } else if (Silence) {
                frame = Input;
                Input.clear();
                // The device-code query has no length and no checksum: only the silence ends it.
                if (frame == QByteArray::fromHex("FF01FF")) {
                    Record(frame);
                    SendStored(out, FDeviceCodeReply);
                    continue;
                }
            }
            break;
        // Serve sends this framing to ServeTcp, so the case only completes the switch.
        case TRelayFraming::MBAP:
            break;
        }
        // No frame was complete: the bytes stay in Input until more arrive or the line falls
        // silent.
        if (frame.isEmpty())
            return;
        // Recorded before the check result is used, so tests also see damaged frames and they
        // count as bus messages.
        Record(frame);
        if (!understood) {
            // A real slave drops a frame it cannot check.
            std::lock_guard<std::mutex> guard(FLock);
            ++FBusErrors;
            continue;
        }
        Answer(out, request, 0);
    }
}

void TSimulatedRelay::ServeTcp()
{
    // The poll list is rebuilt on each pass with the wake descriptor at 0, the listener at 1 and
    // client i at i + 2. A client accepted below goes to the end of clients, beyond this list, and
    // is first read on the next pass.
    std::vector<TClient> clients;
    while (!FStop) {
        std::vector<pollfd> p;
        p.push_back({FWake, POLLIN, 0});
        p.push_back({FListen, POLLIN, 0});
        for (const TClient &c : clients)
            p.push_back({c.Socket, POLLIN, 0});
        ::poll(p.data(), p.size(), -1);
        if (FStop)
            break;
        if (p[1].revents & POLLIN) {
            const int s = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (s >= 0) {
                // Without this the second part of a Split reply could be held back until the first
                // is acknowledged, which would alter the pause under test.
                const int on = 1;
                ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                clients.push_back({s, {}});
            }
        }
        for (std::size_t i = 2; i < p.size(); ++i) {
            TClient &c = clients[i - 2];
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t got = ::recv(c.Socket, buffer, sizeof buffer, 0);
            // Zero means the client closed the connection; an error is handled alike. The entry is
            // only marked with -1, since erasing it inside the loop would shift the later clients
            // against their poll entries.
            if (got <= 0) {
                ::close(c.Socket);
                c.Socket = -1;
                continue;
            }
            c.Input.append(buffer, got);
            TakeTcpFrames(c);
        }
        std::erase_if(clients, [](const TClient &c) { return c.Socket < 0; });
    }
    for (const TClient &c : clients)
        ::close(c.Socket);
}

// The length at bytes 4 and 5 counts what follows the first six bytes, unit identifier included: a
// length of 6 makes a frame of 12. Several requests in one read are answered in turn, and an
// incomplete one waits in Client.Input.
void TSimulatedRelay::TakeTcpFrames(TClient &Client)
{
    while (Client.Socket >= 0 && Client.Input.size() >= 7) {
        const int length = WordAt(Client.Input, 4);
        if (Client.Input.size() < 6 + length)
            return;
        const QByteArray frame = Client.Input.left(6 + length);
        Client.Input.remove(0, 6 + length);
        Record(frame);
        // A length below 2 leaves no room for the unit identifier and function read below, and
        // Modbus TCP requires a protocol identifier of 0.
        if (length < 2 || WordAt(frame, 2) != 0) {
            std::lock_guard<std::mutex> guard(FLock);
            ++FBusErrors;
            continue;
        }
        const TRelayRequest request{std::uint8_t(frame[6]), std::uint8_t(frame[7]), frame.mid(8)};
        Answer(Client.Socket, request, WordAt(frame, 0));
        // Answer leaves the fault it applied in FCurrent. The -1 ends this loop, dropping requests
        // still buffered, and lets ServeTcp remove the client.
        if (FCurrent.Fault == TRelayFault::Disconnect) {
            ::close(Client.Socket);
            Client.Socket = -1;
        }
    }
}

void TSimulatedRelay::Answer(int Out, const TRelayRequest &Request, std::uint16_t Transaction)
{
    // Reset first, so that a request returning early does not show the previous request's fault to
    // TakeTcpFrames.
    FCurrent = {TRelayFault::None, {}};
    // A broadcast is carried out but gets no reply. A request for an address that is not the
    // relay's ends here too, before it could use up a fault or count as a slave message.
    const bool broadcast = Request.Address == 0;
    if (!broadcast && !Mine(Request.Address))
        return;
    {
        std::lock_guard<std::mutex> guard(FLock);
        ++FSlaveMessages;
        if (!broadcast && !FFaults.empty()) {
            FCurrent = FFaults.front();
            FFaults.pop_front();
        }
    }
    bool reply = true;
    QByteArray pdu;
    std::optional<QByteArray> own;
    // Called without FLock, so the callback may read and set the relay's data. When it supplies a
    // reply, ReplyPDU does not run and a write in the request is not stored.
    if (OnRequest)
        own = OnRequest(Request);
    if (own)
        pdu = *own;
    else
        pdu = ReplyPDU(Request, reply);
    {
        std::lock_guard<std::mutex> guard(FLock);
        // The request has been carried out by now, so in listen-only mode a write is stored though
        // unanswered. For a restart, Diagnostics has already decided about the reply.
        const bool restart =
            Request.Function == 8 && Request.PDU.size() >= 2 && WordAt(Request.PDU, 0) == 1;
        if (FListenOnly && !restart)
            reply = false;
    }
    const TRelayFault fault = FCurrent.Fault;
    // Silent and Disconnect suppress only the reply: a SET has already taken effect, as when an
    // answer is lost on the line.
    if (broadcast || !reply || fault == TRelayFault::Silent || fault == TRelayFault::Disconnect) {
        std::lock_guard<std::mutex> guard(FLock);
        ++FNoResponse;
        return;
    }
    // Replaces a finished reply, so the request's effect remains. Function 0x12 with the default
    // code becomes 92 02.
    if (fault == TRelayFault::Exception) {
        pdu = QByteArray(1, char(Request.Function | 0x80));
        pdu.append(char(FCurrent.Options.ExceptionCode));
    }
    // Counts built-in and injected exceptions alike, before WrongFunction can alter the function
    // code.
    if (std::uint8_t(pdu[0]) & 0x80) {
        std::lock_guard<std::mutex> guard(FLock);
        ++FExceptions;
    }
    if (fault == TRelayFault::WrongFunction)
        pdu[0] = char(pdu[0] + 1);
    const std::uint8_t function = Request.Function;
    // An object reply carries its ident after the function code, hence at least three bytes.
    // Exception replies have none and are left alone below.
    const bool object = function >= 16 && function <= 27 && function != 17 && pdu.size() >= 3;
    if (fault == TRelayFault::WrongIdent && object && !(std::uint8_t(pdu[0]) & 0x80)) {
        const std::uint16_t ident = WordAt(pdu, 1) + 1;
        pdu[1] = char(ident >> 8);
        pdu[2] = char(ident & 0xFF);
    }
    // Added before framing, so checksum and length field cover the two bytes and only the amount
    // of data is wrong.
    if (fault == TRelayFault::ExtraBytes)
        pdu.append("\xEE\xEE", 2);
    const std::uint8_t address =
        fault == TRelayFault::WrongAddress ? std::uint8_t(Request.Address + 1) : Request.Address;
    // The altered address goes in before the checksum is made, so WrongAddress yields a valid
    // frame from another unit. Garbage is put in front afterwards and lies outside the checksum.
    QByteArray bytes = Frame(address, pdu, Transaction, fault);
    if (fault == TRelayFault::GarbageInFront)
        bytes.prepend(FCurrent.Options.Garbage);
    if (fault == TRelayFault::Late && !Pause(FCurrent.Options.Delay))
        return;
    if (fault == TRelayFault::Split) {
        // By default a 7-byte frame is sent as 3 bytes, the pause, then 4.
        const int at =
            FCurrent.Options.SplitAt >= 0 ? FCurrent.Options.SplitAt : int(bytes.size() / 2);
        Send(Out, bytes.left(at));
        if (!Pause(FCurrent.Options.Delay))
            return;
        Send(Out, bytes.mid(at));
    } else {
        Send(Out, bytes);
    }
    ++FAnswered;
}

// Builds the reply from the function code on, without address or checksum. Only Diagnostics
// changes Reply. The lock is held throughout, so a read of several registers cannot mix values
// from before and after a test's change.
QByteArray TSimulatedRelay::ReplyPDU(const TRelayRequest &Request, bool &Reply)
{
    const std::uint8_t function = Request.Function;
    const QByteArray &pdu = Request.PDU;
    QByteArray out(1, char(function));
    const auto exception = [&](std::uint8_t Code) {
        QByteArray e(1, char(function | 0x80));
        e.append(char(Code));
        return e;
    };
    std::lock_guard<std::mutex> guard(FLock);
    switch (function) {
    case 3: {
        if (pdu.size() != 4)
            return exception(3);
        const std::uint16_t start = WordAt(pdu, 0);
        const std::uint16_t count = WordAt(pdu, 2);
        // At most 125 registers, the Modbus limit: their 250 bytes still fit the one-byte count.
        if (count < 1 || count > 125)
            return exception(3);
        out.append(char(count * 2));
        for (int i = 0; i < count; ++i) {
            const std::optional<std::uint16_t> value =
                RegisterValue(Request.Address, std::uint16_t(start + i));
            // One missing register refuses the whole request; the values gathered so far are
            // dropped.
            if (!value)
                return exception(2);
            AppendWord(out, *value);
        }
        return out;
    }
    case 8:
        return Diagnostics(pdu, Reply);
    case 16:
        if (FRegisterDevices.contains(Request.Address)) {
            if (pdu.size() < 5)
                return exception(3);
            const std::uint16_t start = WordAt(pdu, 0);
            const std::uint16_t count = WordAt(pdu, 2);
            const int bytes = std::uint8_t(pdu[4]);
            // The byte count must agree with both the register count and the actual size: 2
            // registers need a byte count of 4 and a PDU of 9 bytes.
            if (count < 1 || count > 123 || bytes != 2 * count || pdu.size() != 5 + bytes)
                return exception(3);
            // All registers are checked before the first is written, so a refused request changes
            // nothing.
            for (int i = 0; i < count; ++i)
                if (!RegisterValue(Request.Address, std::uint16_t(start + i)))
                    return exception(2);
            for (int i = 0; i < count; ++i)
                FOwnRegisters[Request.Address][std::uint16_t(start + i)] = WordAt(pdu, 5 + 2 * i);
            out.append(pdu.left(4));
            return out;
        }
        [[fallthrough]];
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
    case 27: {
        if (pdu.size() < 2)
            return exception(3);
        const std::uint16_t ident = WordAt(pdu, 0);
        // Odd codes from 19 on write; 16 writes when it brings data.
        const bool write =
            (function >= 19 && function % 2 == 1) || (function == 16 && pdu.size() > 2);
        out.append(pdu.left(2));
        // Comes before the object lookup, since a file need not exist as an object. A read with
        // nothing after the ident is an ordinary object read, even for a file's ident.
        if (!write && pdu.size() > 2 && FFiles.contains(ident)) {
            out.append(FilePiece(ident, pdu.mid(2)));
            return out;
        }
        // Address 0 has no objects of its own, so the write goes through the units and skips those
        // without the ident. Answer discards the reply.
        if (Request.Address == 0 && write) {
            for (auto &own : FOwnObjects)
                if (own.contains(ident))
                    own[ident] = pdu.mid(2);
            return out;
        }
        QByteArray *object = ObjectSlot(Request.Address, ident);
        if (!object)
            return exception(2);
        // A write replaces the whole object and is answered by function and ident alone: 13 00 01
        // 12 34 stores 12 34 and returns 13 00 01.
        if (write)
            *object = pdu.mid(2);
        else
            out.append(*object);
        return out;
    }
    default:
        return exception(1);
    }
}

// Reads FFiles, so the caller must hold FLock. A record that is too short yields nothing, and the
// reply then carries just the ident.
QByteArray TSimulatedRelay::FilePiece(std::uint16_t Ident, const QByteArray &Record) const
{
    // The record as the server sends it: Selector only in the 10-byte form, all little-endian.
    const int length = (Ident & 0xF000) == 0x2000 ? 10 : 6;
    if (Record.size() < length)
        return QByteArray();
    // Offset and Count are the last six bytes in both forms, so they start at 4 in the long record
    // and at 0 in the short one.
    const int at = length - 6;
    std::uint32_t offset = 0;
    for (int i = 3; i >= 0; --i)
        offset = offset << 8 | std::uint8_t(Record[at + i]);
    const int count = std::uint8_t(Record[at + 4]) | std::uint8_t(Record[at + 5]) << 8;
    const QByteArray &file = FFiles.value(Ident);
    // Offsets count from the first data byte, hence the header size is added. A piece reaching
    // past the end is cut: with 100 bytes of data, Offset 96 and Count 32 give 4 bytes, and an
    // Offset of 100 gives none.
    QByteArray piece = offset == FileHeaderOffset && count == FileHeaderSize
                           ? file.left(FileHeaderSize)
                           : file.mid(qsizetype(FileHeaderSize) + offset, count);
    QByteArray echo = Record.left(length);
    if (FCurrent.Fault == TRelayFault::WrongEcho) {
        const std::uint32_t wrong = offset + 1;
        for (int i = 0; i < 4; ++i)
            echo[at + i] = char(wrong >> (8 * i) & 0xFF);
    }
    if (FCurrent.Fault == TRelayFault::ShortBlock && !piece.isEmpty())
        piece.chop(1);
    return echo + piece;
}

QByteArray MakeFileObject(const QByteArray &Data, const TFileObjectOptions &Options)
{
    TFileHeader header;
    header.DataSize = std::uint32_t(Data.size());
    header.Version = Options.Version;
    header.DataCRC = ModbusCRC16(Data.constData(), std::uint32_t(Data.size()), 0xFFFF);
    if (Options.SpoilDataCRC)
        header.DataCRC ^= 0x0101;
    // Computed over the first 30 bytes once the other fields are set, a spoiled data CRC included,
    // so SpoilDataCRC leaves the header CRC valid. The XOR flips a bit in both bytes, so a spoiled
    // CRC surely differs.
    header.HeaderCRC = ModbusCRC16(&header, 30, 0xFFFF);
    if (Options.SpoilHeaderCRC)
        header.HeaderCRC ^= 0x0101;
    return QByteArray(reinterpret_cast<const char *>(&header), sizeof header) + Data;
}

// The length takes one byte, so Text may have at most 255. Tag 1 with the text AB gives 01 00 02
// 41 42.
QByteArray FileRecord(std::uint16_t Tag, const QByteArray &Text)
{
    QByteArray record;
    record.append(char(Tag & 0xFF));
    record.append(char(Tag >> 8));
    record.append(char(Text.size()));
    return record + Text;
}

// Runs under the lock ReplyPDU took and must not lock again. A request without a sub-function is
// refused with 88 03, function 8 with the exception bit.
QByteArray TSimulatedRelay::Diagnostics(const QByteArray &PDU, bool &Reply)
{
    QByteArray out(1, char(8));
    if (PDU.size() < 2) {
        out[0] = char(0x88);
        out.append(char(3));
        return out;
    }
    const std::uint16_t sub = WordAt(PDU, 0);
    // An override for the sub-function wins over the relay's own count. The query itself has been
    // counted before this point, so the bus and slave message counts include it.
    const auto counter = [&](std::uint16_t Own) {
        out.append(PDU.left(2));
        AppendWord(out, FCounterOverrides.value(sub, Own));
        return out;
    };
    switch (sub) {
    case 0:
        return out + PDU;
    case 1:
        // Restart communications: leaves listen-only mode; the reply only comes when the
        // relay was listening normally.
        Reply = !FListenOnly;
        FListenOnly = false;
        return out + PDU;
    case 2:
        out.append(PDU.left(2));
        AppendWord(out, FDiagnosticRegister);
        return out;
    case 4:
        // This request is already unanswered; Answer keeps the later ones silent until a restart.
        FListenOnly = true;
        Reply = false;
        return out;
    case 10:
        // This request was counted before the reset, so sub-function 11 asked right afterwards
        // reports 1, for its own frame.
        FBusMessages = FBusErrors = FExceptions = FSlaveMessages = FNoResponse = 0;
        FDiagnosticRegister = 0;
        return out + PDU;
    case 11:
        return counter(FBusMessages);
    case 12:
        return counter(FBusErrors);
    case 13:
        return counter(FExceptions);
    case 14:
        return counter(FSlaveMessages);
    case 15:
        return counter(FNoResponse);
    // The relay keeps no counts for these three, so they report 0 unless the test set a value.
    case 16:
    case 17:
    case 18:
        return counter(0);
    case 20:
        return out + PDU;
    default:
        out[0] = char(0x88);
        out.append(char(1));
        return out;
    }
}

// Puts address and PDU into the framing in use. The checksum faults alter the finished check
// value, so the rest of the frame stays correct. Transaction matters only for MBAP.
QByteArray TSimulatedRelay::Frame(std::uint8_t Address, const QByteArray &PDU,
                                  std::uint16_t Transaction, TRelayFault Fault) const
{
    QByteArray body(1, char(Address));
    body.append(PDU);
    switch (FFraming) {
    case TRelayFraming::RTU: {
        std::uint16_t crc = ModbusCRC16(body.constData(), body.size(), 0xFFFF);
        // Flips all bits of the CRC byte sent last, so the check cannot pass by chance.
        if (Fault == TRelayFault::CorruptChecksum)
            crc ^= 0x00FF;
        body.append(char(crc >> 8));
        body.append(char(crc & 0xFF));
        return body;
    }
    case TRelayFraming::ASCII: {
        // The LRC is taken over the binary bytes, before they become hex digits; the colon and
        // line end are not part of it.
        std::uint8_t lrc = std::uint8_t(-Sum(body, 0, body.size()));
        if (Fault == TRelayFault::CorruptChecksum)
            ++lrc;
        body.append(char(lrc));
        return ":" + body.toHex().toUpper() + "\r\n";
    }
    case TRelayFraming::USER: {
        QByteArray frame;
        frame.append(char(0xFF));
        frame.append(char(Address));
        frame.append(PDU.left(1));
        // The function code is not counted but the check byte is: a PDU of 5 bytes has 4 of data
        // and gives 5. WrongLength changes it before the check byte is made, so the sum still
        // closes and only the length is wrong.
        int length = int(PDU.size()) - 1 + 1;
        if (Fault == TRelayFault::WrongLength)
            ++length;
        frame.append(char(length & 0xFF));
        frame.append(char(length >> 8));
        frame.append(PDU.mid(1));
        std::uint8_t check = std::uint8_t(-Sum(frame, 1, frame.size()));
        if (Fault == TRelayFault::CorruptChecksum)
            ++check;
        frame.append(char(check));
        return frame;
    }
    case TRelayFraming::MBAP: {
        QByteArray frame;
        AppendWord(frame, Fault == TRelayFault::WrongTransaction ? Transaction + 1 : Transaction);
        AppendWord(frame, 0);
        // Counts the unit identifier and the PDU, all that follows this field; WrongLength adds
        // one without adding a byte.
        AppendWord(frame, std::uint16_t(body.size() + (Fault == TRelayFault::WrongLength)));
        frame.append(body);
        return frame;
    }
    }
    return body;
}
