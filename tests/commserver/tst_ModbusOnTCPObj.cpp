/*
 * Checks a Modbus/TCP port object against a small relay that runs in the same process, so that
 * frames, error results, log lines and connection state can be compared exactly. A test queues a
 * fault or raw reply on the relay, makes a request through the port object, then looks at the
 * result and at what the relay recorded. The relay works on its own thread; its queue and records
 * are shared under one mutex, and a pipe wakes it from its wait. Faults have to be queued before
 * the request they are meant for, because the relay takes its plan as the request comes in. Other
 * tests need no relay and check settings alone, and one talks to a pymodbus server in a separate
 * process.
 */
#include "ModbusOnTCPObj.h"
#include "support/FreePort.h"
#include "support/OutsideTools.h"

#include <QProcess>
#include <QTest>
#include <arpa/inet.h>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <linux/sockios.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

QByteArray Hex(const char *Text)
{
    return QByteArray::fromHex(Text);
}

// How the relay answers one request.
enum class TFault {
    // ReplyNext queues its bytes with this value too, so a raw reply goes out whole.
    None,
    // Reads the request and never answers.
    Silent,
    // Reads the request and ends the connection.
    CloseWithoutAnswer,
    // Reads the request and resets the connection.
    Reset,
    // Answers in three segments: part of the header, the rest of it, the data.
    Split,
};

// A Modbus/TCP relay on 127.0.0.1, one connection at a time, on a thread of its own. It answers
// function 3 with registers 0x0100 + their address, GET of ident 1 (function 18) with
// 12 34, and echoes any other PDU; a fault or a raw reply set for the next request replaces
// that answer.
class TMBAPRelay {
public:
    // The socket listens before the constructor returns, so a client can connect at once and waits
    // in the backlog until the thread accepts it.
    TMBAPRelay()
    {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FListen, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(FListen, 4);
        // The address was zeroed, so bind got port 0 and the kernel picked a free port. It has to
        // be read back here, as it is known nowhere else.
        socklen_t len = sizeof a;
        ::getsockname(FListen, reinterpret_cast<sockaddr *>(&a), &len);
        Port = ntohs(a.sin_port);
        ::pipe2(FWake, O_CLOEXEC);
        // Started last: Run uses the listening socket and the pipe from its first step.
        FThread = std::thread([this] { Run(); });
    }
    ~TMBAPRelay()
    {
        // The flag is set before the byte is written, so the thread finds it set when the byte
        // ends its poll. The descriptors may be closed only after the join, since the thread polls
        // them until then.
        FStop = true;
        (void)!::write(FWake[1], "x", 1);
        FThread.join();
        ::close(FListen);
        ::close(FWake[0]);
        ::close(FWake[1]);
    }

    // Plans are used in the order they were queued, one for each request that comes in. A
    // broadcast uses one up as well, even when it gets no answer.
    void FailNext(TFault Fault)
    {
        std::lock_guard lock(FLock);
        FPlan.push_back({Fault, {}});
    }
    // The next request gets these bytes as they stand.
    void ReplyNext(const QByteArray &Raw)
    {
        // An empty Raw counts as no raw reply, and the request then gets its usual answer.
        std::lock_guard lock(FLock);
        FPlan.push_back({TFault::None, Raw});
    }
    // Answer broadcasts too, as some relays wrongly do.
    void AnswerBroadcasts() { FAnswerBroadcasts = true; }
    // Bytes that nobody asked for, sent on the open connection; returns once they have
    // reached the client's socket.
    void SendUnasked(const QByteArray &Bytes)
    {
        // A connection must be open, because Wait sends and clears FUnasked only while FClient is
        // set, and that clearing is what ends the wait here. The byte is written with the lock
        // held; the relay thread cannot look at FUnasked until the wait below releases it.
        std::unique_lock lock(FLock);
        FUnasked = Bytes;
        (void)!::write(FWake[1], "u", 1);
        FChanged.wait(lock, [&] { return FUnasked.isEmpty(); });
    }
    // Waits until Count requests have come in (or a minute has passed).
    QList<QByteArray> Requests(int Count = 0)
    {
        // With Count 0 this returns the present list at once. After a minute it returns whatever
        // has come in, possibly too little, so callers read it with value(0), which gives an empty
        // array instead of failing on a missing entry.
        std::unique_lock lock(FLock);
        FChanged.wait_for(lock, std::chrono::minutes(1), [&] { return FRequests.size() >= Count; });
        return FRequests;
    }
    // Waits until Count answers have reached the client (or a minute has passed).
    void Answers(int Count)
    {
        // Differs from Requests in time: a request is recorded before it is answered, while
        // FAnswers rises only after SendSettled has returned.
        std::unique_lock lock(FLock);
        FChanged.wait_for(lock, std::chrono::minutes(1), [&] { return FAnswers >= Count; });
    }
    int Connections() const { return FConnections; }

    int Port = 0;

private:
    struct TPlan {
        TFault Fault;
        QByteArray Raw;
    };

    // Builds the whole reply frame from the whole request. Reading two registers from 0 arrives as
    // 00 00 00 00 00 06 01 03 00 00 00 02 and gives data 04 01 00 01 01, so the reply is 00 00 00
    // 00 00 07 01 03 04 01 00 01 01.
    static QByteArray Answer(const QByteArray &Request)
    {
        const auto unit = static_cast<char>(Request[6]);
        const auto function = static_cast<std::uint8_t>(Request[7]);
        const QByteArray pdu = Request.mid(8);
        QByteArray data;
        if (function == 3 && pdu.size() == 4) {
            const int start = (std::uint8_t(pdu[0]) << 8) | std::uint8_t(pdu[1]);
            const int count = (std::uint8_t(pdu[2]) << 8) | std::uint8_t(pdu[3]);
            data.append(char(2 * count));
            // The high byte is fixed at 01 and the low byte is the address cut to 8 bits, so the
            // values equal 0x0100 + address only up to address 255.
            for (int i = 0; i < count; ++i)
                data.append(char(0x01)).append(char(start + i));
        } else if (function == 18 && pdu == Hex("0001")) {
            data = Hex("00011234");
        } else {
            data = pdu;
        }
        QByteArray reply = Hex("00000000");
        // The length field counts the unit and function bytes besides the data: 5 data bytes give
        // 7.
        const int length = data.size() + 2;
        reply.append(char(length >> 8)).append(char(length)).append(unit).append(char(function));
        return reply + data;
    }

    // Sends Bytes and returns once the peer's kernel has acknowledged all of them, so they
    // wait in the client's socket.
    static void SendSettled(int Fd, const QByteArray &Bytes)
    {
        ::send(Fd, Bytes.constData(), Bytes.size(), MSG_NOSIGNAL);
        // SIOCOUTQ gives the bytes the peer has not yet acknowledged. It is asked about once a
        // millisecond for up to 60000 rounds, so a peer that stops acknowledging holds the thread
        // for about a minute, not for good.
        for (int i = 0; i < 60000; ++i) {
            int unacked = 0;
            if (::ioctl(Fd, SIOCOUTQ, &unacked) != 0 || unacked == 0)
                return;
            ::poll(nullptr, 0, 1);
        }
    }

    // Waits for the listening socket, the connection or a wake-up; false when stopping.
    bool Wait(int Fd)
    {
        // A true result does not promise that Fd is readable, because a wake-up byte ends the wait
        // too. ReadRequest therefore receives without blocking and comes back here when there was
        // nothing to read.
        if (FStop)
            return false;
        // The poll has no time limit, so the pipe is what lets the destructor and SendUnasked
        // reach a thread that is waiting for a silent client.
        pollfd p[2] = {{Fd, POLLIN, 0}, {FWake[0], POLLIN, 0}};
        ::poll(p, 2, -1);
        if (p[1].revents) {
            char c;
            (void)!::read(FWake[0], &c, 1);
            std::unique_lock lock(FLock);
            // FUnasked is cleared after the bytes have settled, not before, since an empty
            // FUnasked tells SendUnasked that they have arrived.
            if (!FUnasked.isEmpty() && FClient >= 0) {
                SendSettled(FClient, FUnasked);
                FUnasked.clear();
                FChanged.notify_all();
            }
        }
        // Checked again because the byte just read may have come from the destructor.
        return !FStop;
    }

    // Reads one request; empty when the client has gone.
    QByteArray ReadRequest(int Fd)
    {
        QByteArray request;
        // The first 6 bytes end with the length field, which then sets the full size: 00 06 there
        // makes wanted 12. Each receive is capped at what is still missing, so bytes of a
        // following request stay in the socket.
        int wanted = 6;
        while (request.size() < wanted) {
            if (!Wait(Fd))
                return {};
            char buffer[4096];
            const ssize_t n = ::recv(
                Fd, buffer, std::min<int>(sizeof buffer, wanted - request.size()), MSG_DONTWAIT);
            // Zero means that the client closed its side. EAGAIN means only that Wait was ended by
            // a wake-up, so the loop goes on with the bytes it already has.
            if (n == 0 || (n < 0 && errno != EAGAIN))
                return {};
            if (n > 0)
                request.append(buffer, int(n));
            if (request.size() == 6)
                wanted = 6 + ((std::uint8_t(request[4]) << 8) | std::uint8_t(request[5]));
        }
        return request;
    }

    // Answers requests on one connection until the client leaves, the relay stops or a fault ends
    // the connection. It leaves the closing of Fd to Run, which is where a Reset takes effect.
    void Serve(int Fd)
    {
        const int one = 1;
        ::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        for (;;) {
            const QByteArray request = ReadRequest(Fd);
            if (request.isEmpty())
                return;
            TPlan plan{TFault::None, {}};
            {
                // Recording the request and taking its plan share one lock. A test woken by
                // Requests may find the answer still to be sent.
                std::lock_guard lock(FLock);
                FRequests.append(request);
                if (!FPlan.empty()) {
                    plan = FPlan.front();
                    FPlan.pop_front();
                }
                FChanged.notify_all();
            }
            // Unit 0 is the Modbus broadcast address, to which no device replies. The request has
            // been recorded by now, so a test can still examine its frame.
            if (request[6] == 0 && !FAnswerBroadcasts)
                continue;
            const QByteArray reply = plan.Raw.isEmpty() ? Answer(request) : plan.Raw;
            switch (plan.Fault) {
            case TFault::None:
                SendSettled(Fd, reply);
                break;
            // The connection stays open and Serve goes on reading, so the client's own timeout has
            // to end the request.
            case TFault::Silent:
                break;
            case TFault::CloseWithoutAnswer:
                return;
            case TFault::Reset: {
                // Linger switched on with zero seconds makes the later close send a reset instead
                // of an orderly end. That is what lets the client tell this fault from
                // CloseWithoutAnswer.
                const linger abortive{1, 0};
                ::setsockopt(Fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
                return;
            }
            case TFault::Split:
                // The pauses give the client time to take each piece on its own; it must not
                // matter when it does not.
                SendSettled(Fd, reply.left(3));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                // Bytes 3 to 8 finish the length field and bring the unit, the function and the
                // first data byte. A 13-byte register reply is thus sent as 3, 6 and 4 bytes.
                SendSettled(Fd, reply.mid(3, 6));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                SendSettled(Fd, reply.mid(9));
                break;
            }
            std::lock_guard lock(FLock);
            // A Silent request is counted too, although nothing was sent. An ignored broadcast, a
            // close and a reset leave the loop body earlier and are not counted.
            ++FAnswers;
            FChanged.notify_all();
        }
    }

    void Run()
    {
        // A second client waits in the backlog until Serve returns. The port object must therefore
        // close a failed connection before its next one can be served.
        while (Wait(FListen)) {
            const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++FConnections;
            {
                std::lock_guard lock(FLock);
                FClient = fd;
            }
            Serve(fd);
            {
                std::lock_guard lock(FLock);
                // Cleared before the close, so a later wake-up cannot send FUnasked to a
                // descriptor that is closed or already reused.
                FClient = -1;
            }
            ::close(fd);
        }
    }

    int FListen = -1;
    // Read end first, write end second. The value of the byte is not looked at; what to do follows
    // from FStop and FUnasked.
    int FWake[2] = {-1, -1};
    int FClient = -1;
    // This flag and the two members after it are atomic because they are read without FLock.
    std::atomic<bool> FStop{false};
    std::atomic<bool> FAnswerBroadcasts{false};
    std::atomic<int> FConnections{0};
    // Guards FPlan, FUnasked, FRequests and FAnswers, which the test's thread and the relay's
    // thread both use.
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TPlan> FPlan;
    QByteArray FUnasked;
    QList<QByteArray> FRequests;
    int FAnswers = 0;
    std::thread FThread;
};

// A port object aimed at a relay, with its log lines kept.
struct TPort {
    // The default timeout is long so that a slow machine does not turn an expected reply into a
    // timeout; tests that need a timeout to run out pass a short one.
    explicit TPort(int RelayPort, int Timeout = 30000) : Object(nullptr)
    {
        Object.SetHostOrAddress(QStringLiteral("127.0.0.1"));
        Object.SetTCPPort(RelayPort);
        Object.SetTCPTimeout(Timeout);
        Object.SetLogNotify(0, WM_USER + 45);
    }
    QStringList Log()
    {
        // The list is copied while it is locked, so a test can search the copy after the lock is
        // gone.
        QStringList lines = *Object.LogLines.LockList();
        Object.LogLines.UnlockList();
        return lines;
    }
    // Reads two holding registers from 0 at unit 1 through SendPDU.
    HRESULT ReadRegisters(QByteArray *Reply = nullptr)
    {
        // The buffer serves both ways: 4 bytes of start and count go in, and the reply's data
        // overwrites them, with size changed to its length. For registers 0 and 1 that is 04 01 00
        // 01 01 and size 5.
        std::uint8_t data[64] = {0x00, 0x00, 0x00, 0x02};
        int size = 4;
        const HRESULT r = Object.SendPDU(QStringLiteral("Test"), 1, 3, data, size, 1);
        // After a failure the reply is set empty, so leftover request bytes cannot pass for data.
        if (Reply)
            *Reply = QByteArray(reinterpret_cast<char *>(data), r == 0 ? size : 0);
        return r;
    }
    TModbusOnTCP Object;
};

} // namespace

// Each test makes its own relay and port objects, so no connection, queued fault or log line
// carries over to the next row. Slots ending in _data supply the rows for the slot of the same
// name.
class tst_ModbusOnTCPObj : public QObject {
    Q_OBJECT

private slots:
    void defaults()
    {
        TModbusOnTCP port(nullptr);
        QString text;
        port.GetPortName(text);
        QCOMPARE(text, QStringLiteral("localhost:502"));
        port.GetProtocolName(text);
        QCOMPARE(text, QStringLiteral("Modbus on TCP/IP"));
        QCOMPARE(port.InterfaceType, niTCP);
        QVERIFY(!port.AutoClose);
        QVERIFY(!port.IsOpen());
        QCOMPARE(port.TCPTimeout.load(), 3000);
        QCOMPARE(port.MutexWait.load(), 3000);
    }

    // The length field in each frame counts from the unit byte: ident 4096 has unit, function, 2
    // ident bytes and 6 data bytes, hence 00 0a. GET returns the relay's 12 34 as 34 12, without
    // the ident. The bytes set for ident 4096 go out in the order given, whereas ident 4 in
    // broadcastIsSentAndNothingRead has them reversed.
    void requestFramesOnTheWire_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("returned");
        QTest::newRow("GET ident 1") << 0 << Hex("00000000000401120001") << Hex("3412");
        QTest::newRow("function 3") << 1 << Hex("000000000006010300000002") << Hex("0401000101");
        QTest::newRow("SET ident 4096")
            << 2 << Hex("00000000000a01171000aabbccddeeff") << QByteArray();
    }
    void requestFramesOnTheWire()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, returned);
        TMBAPRelay relay;
        TPort port(relay.Port);
        std::uint8_t data[16] = {};
        // For GetObject this is the room in the buffer on entry and the number of bytes received
        // on return.
        int size = sizeof data;
        HRESULT r;
        if (kind == 0) {
            r = port.Object.GetObject(QStringLiteral("Test"), 1, 1, data, size, 1);
        } else if (kind == 1) {
            const std::uint8_t pdu[] = {0, 0, 0, 2};
            std::copy(pdu, pdu + 4, data);
            size = 4;
            r = port.Object.SendPDU(QStringLiteral("Test"), 1, 3, data, size, 1);
        } else {
            const std::uint8_t bytes[] = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
            std::copy(bytes, bytes + 6, data);
            size = 6;
            r = port.Object.SetObject(QStringLiteral("Test"), 1, 0x1000, data, size, 1);
        }
        QCOMPARE(r, HRESULT(0));
        QCOMPARE(relay.Requests(1).value(0), frame);
        // An empty column means that the returned bytes are not compared, as in the SET row.
        if (!returned.isEmpty())
            QCOMPARE(QByteArray(reinterpret_cast<char *>(data), size), returned);
        const QStringList log = port.Log();
        QVERIFY2(log.contains(QStringLiteral("Test [127.0.0.1:%1]; Port otwarty").arg(relay.Port)),
                 qPrintable(log.join('\n')));
        // The expected text comes from HexText itself, so this shows that the logged frame is the
        // one sent and does not test how the digits are laid out.
        QString hex;
        TCustomModbus::HexText(reinterpret_cast<const std::uint8_t *>(frame.constData()),
                               frame.size(), hex);
        QVERIFY(log.contains(QStringLiteral("Test [127.0.0.1:%1]; Q:").arg(relay.Port) + hex));
        // The connection stays for the next request.
        QVERIFY(port.Object.IsOpen());
    }

    void replyArrivingInSegmentsIsAccepted()
    {
        TMBAPRelay relay;
        TPort port(relay.Port);
        relay.FailNext(TFault::Split);
        QByteArray reply;
        QCOMPARE(port.ReadRegisters(&reply), HRESULT(0));
        QCOMPARE(reply, Hex("0401000101"));
    }

    // The first row promises 5 bytes after the length field, 11 in all, but brings 12. A reply
    // whose form or sender is wrong costs the connection, since what follows on it could not be
    // matched to a request.
    void faultyReplies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("staysOpen");
        // The reply to reading two registers is 00 00 00 00 00 07 01 03 04 00 00 01 01.
        QTest::newRow("length 5, 12 bytes") << Hex("000000000005010304000001") << 26 << false;
        QTest::newRow("bytes beyond the frame")
            << Hex("00000000000701030400000101ffff") << 26 << false;
        QTest::newRow("other unit") << Hex("00000000000702030400000101") << 19 << false;
        QTest::newRow("other function") << Hex("00000000000701040400000101") << 18 << false;
        // 0x83 is function 3 with the top bit set, and the code after it gives 0x280. This is a
        // complete and valid frame, so the connection is kept.
        QTest::newRow("exception 2") << Hex("000000000003018302") << 0x280 << true;
        QTest::newRow("exception without code") << Hex("0000000000020183") << 23 << false;
        QTest::newRow("shorter than a header") << Hex("00000000000101") << 23 << false;
        // The first four bytes, transaction and protocol id, may hold anything; the request itself
        // carried zeros there.
        QTest::newRow("transaction id not compared")
            << Hex("12345678000701030400000101") << 0 << true;
    }
    void faultyReplies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, code);
        QFETCH(bool, staysOpen);
        TMBAPRelay relay;
        TPort port(relay.Port);
        relay.ReplyNext(reply);
        // Code 0 in a row stands for success, which is a plain zero and is not passed through
        // ModbusResult.
        QCOMPARE(port.ReadRegisters(), code ? ModbusResult(code) : HRESULT(0));
        QCOMPARE(port.Object.IsOpen(), staysOpen);
        // Whatever happened, the next request on the same object gets its own reply.
        QByteArray next;
        // The raw reply was used up by the first request, so this one gets the relay's usual
        // answer, over a new connection if the first was closed.
        QCOMPARE(port.ReadRegisters(&next), HRESULT(0));
        QCOMPARE(next, Hex("0401000101"));
    }

    void lengthFieldThatNeverFills_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("4 of 10 bytes") << Hex("00000000000a0103aabb");
        QTest::newRow("length beyond the frame buffer") << Hex("00000000ffff0103aabbccdd");
        QTest::newRow("half a header") << Hex("000000");
    }
    void lengthFieldThatNeverFills()
    {
        QFETCH(QByteArray, reply);
        TMBAPRelay relay;
        // The missing bytes do not come, so the timeout is kept short to limit what a wait for
        // them costs.
        TPort port(relay.Port, 500);
        relay.ReplyNext(reply);
        const HRESULT r = port.ReadRegisters();
        // Code 23 is accepted only for a reply under 8 bytes, which here is the 3-byte row. The
        // rows of 10 and 12 bytes must give 26.
        QVERIFY2(r == ModbusResult(26) || (reply.size() < 8 && r == ModbusResult(23)),
                 qPrintable(QString::number(r, 16)));
        QVERIFY(!port.Object.IsOpen());
    }

    // The codes keep three endings apart: no answer in time, an orderly close and a reset. 10060
    // and 10054 are the Winsock numbers for a timeout and a reset.
    void lostConnections_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("code");
        QTest::newRow("silent relay") << int(TFault::Silent) << 10060;
        QTest::newRow("closed without answer") << int(TFault::CloseWithoutAnswer) << 1;
        QTest::newRow("reset during the request") << int(TFault::Reset) << 10054;
    }
    void lostConnections()
    {
        QFETCH(int, fault);
        QFETCH(int, code);
        TMBAPRelay relay;
        // The silent row has to sit out its timeout, so that is short. The others get a long one,
        // so that a slow run cannot report a timeout in place of the close or reset.
        TPort port(relay.Port, fault == int(TFault::Silent) ? 300 : 30000);
        relay.FailNext(TFault(fault));
        QCOMPARE(port.ReadRegisters(), ModbusResult(code));
        QVERIFY(!port.Object.IsOpen());
        QString text;
        ModbusErrorText(code, text);
        // The code is shown in hexadecimal with at least four digits: 10060 appears as 0x274C and
        // 1 as 0x0001.
        const QString codeText =
            QStringLiteral("(kod błędu=0x%1)")
                .arg(QString::number(code, 16).toUpper().rightJustified(4, '0'));
        QVERIFY2(port.Log().last().endsWith(QStringLiteral("E:") + text + codeText),
                 qPrintable(port.Log().join('\n')));
        // The next request connects again.
        port.Object.SetTCPTimeout(30000);
        QCOMPARE(port.ReadRegisters(), HRESULT(0));
        // One connection for the failed request and one for the repeat, so the broken connection
        // was not used again.
        QCOMPARE(relay.Connections(), 2);
    }

    void connectFailures_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("code");
        QTest::newRow("refused") << "127.0.0.1" << 10061;
        // The .invalid domain is reserved and has no hosts, so the lookup fails whatever network
        // the test runs on.
        QTest::newRow("unknown host") << "relay-7.invalid" << 11001;
    }
    void connectFailures()
    {
        QFETCH(QString, host);
        QFETCH(int, code);
        TPort port(FreePort());
        port.Object.SetHostOrAddress(host);
        QCOMPARE(port.ReadRegisters(), ModbusResult(code));
        QVERIFY(!port.Object.IsOpen());
        // Only the refused row has its log text checked: it must name the socket error and the
        // call that failed.
        if (code == 10061) {
            const QString last = port.Log().last();
            QVERIFY2(last.contains(QStringLiteral("]; E:Błąd gniazda Windows: ")),
                     qPrintable(last));
            QVERIFY2(last.endsWith(QStringLiteral(" (10061), w API 'connect'")), qPrintable(last));
        }
    }

    void notConnectedWithoutAutoOpen()
    {
        TMBAPRelay relay;
        TPort port(relay.Port);
        port.Object.AutoOpen = false;
        QCOMPARE(port.ReadRegisters(), ModbusResult(256));
        // Requests without a count does not wait. An empty list shows that nothing was sent.
        QVERIFY(relay.Requests().isEmpty());
    }

    void broadcastIsSentAndNothingRead()
    {
        TMBAPRelay relay;
        relay.AnswerBroadcasts();
        TPort port(relay.Port);
        std::uint8_t data[6] = {1, 2, 3, 4, 5, 6};
        int size = 6;
        QCOMPARE(port.Object.SetObject(QStringLiteral("Test"), 0, 4, data, size, 1), HRESULT(0));
        QCOMPARE(size, 0);
        // The length is 10: unit 0, the function, 2 ident bytes and 6 data bytes. The bytes 1 to 6
        // appear in reverse order.
        QCOMPARE(relay.Requests(1).value(0), Hex("00000000000a00190004060504030201"));
        // The needless answer must already lie in the client's socket when the next request
        // starts. If it came later, the test would not show that waiting bytes are dropped.
        relay.Answers(1);
        // The relay's needless answer to the broadcast is not taken as the next reply.
        QByteArray reply;
        QCOMPARE(port.ReadRegisters(&reply), HRESULT(0));
        QCOMPARE(reply, Hex("0401000101"));
    }

    void leftoversAreDrainedBeforeARequest()
    {
        TMBAPRelay relay;
        TPort port(relay.Port);
        // This first read opens the connection that SendUnasked needs.
        QCOMPARE(port.ReadRegisters(), HRESULT(0));
        // A reply that a relay sent after the request had given up on it.
        relay.SendUnasked(Hex("00000000000701030400000202"));
        QByteArray reply;
        QCOMPARE(port.ReadRegisters(&reply), HRESULT(0));
        QCOMPARE(reply, Hex("0401000101"));
        // Still one connection: the stale reply, with registers 00 00 and 02 02, was read away and
        // not avoided by connecting again.
        QCOMPARE(relay.Connections(), 1);
    }

    void timeoutIsClamped_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("stored");
        QTest::newRow("negative") << -1 << 0;
        QTest::newRow("absurd") << INT_MAX << MaxTCPTimeout;
        QTest::newRow("ordinary") << 1500 << 1500;
    }
    void timeoutIsClamped()
    {
        QFETCH(int, value);
        QFETCH(int, stored);
        TModbusOnTCP port(nullptr);
        port.SetTCPTimeout(value);
        QCOMPARE(port.TCPTimeout.load(), stored);
        QCOMPARE(port.MutexWait.load(), stored);
        // The same limits must hold when the timeout comes as text, so INT_MAX is also sent as
        // 2147483647.
        port.SetProperty(piTCP_Timeout, QString::number(value), 0);
        QCOMPARE(port.TCPTimeout.load(), stored);
    }

    void negativeTimeoutNeverWaitsForEver()
    {
        TMBAPRelay relay;
        TPort port(relay.Port);
        // Connects while the timeout is still long, so the zero timeout set next is met while
        // waiting for the reply, not while connecting.
        QCOMPARE(port.ReadRegisters(), HRESULT(0));
        // Stored as 0. Passed on as -1, it would mean waiting without end in calls such as poll.
        port.Object.SetTCPTimeout(-1);
        relay.FailNext(TFault::Silent);
        QCOMPARE(port.ReadRegisters(), ModbusResult(10060));
    }

    void isIPAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("address");
        QTest::newRow("dotted") << "192.168.1.10" << true;
        QTest::newRow("zeros") << "0.0.0.0" << true;
        // Each part is read as decimal whatever zeros lead it, so 010 does not disqualify the
        // address.
        QTest::newRow("leading zeros") << "010.001.000.255" << true;
        QTest::newRow("256") << "192.168.1.256" << false;
        QTest::newRow("three parts") << "192.168.1" << false;
        QTest::newRow("fourth dot") << "192.168.1.10." << false;
        QTest::newRow("empty part") << "192..1.10" << false;
        QTest::newRow("sign") << "+1.2.3.4" << false;
        QTest::newRow("blank") << "1.2.3. 4" << false;
        QTest::newRow("name") << "plc-1" << false;
        QTest::newRow("empty") << "" << false;
    }
    void isIPAddress()
    {
        QFETCH(QString, text);
        QFETCH(bool, address);
        QCOMPARE(TModbusOnTCP::IsIPAddress(text), address);
    }

    void hostOrAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("portName");
        QTest::newRow("address") << "192.168.1.10"
                                 << "192.168.1.10"
                                 << "192.168.1.10:502";
        QTest::newRow("host") << "plc-1"
                              << "plc-1"
                              << "plc-1:502";
        // A text that fails as an address is still kept as a host name, not refused.
        QTest::newRow("not an address") << "192.168.1.256"
                                        << "192.168.1.256"
                                        << "192.168.1.256:502";
        // Blanks inside the text go as well as those at its ends.
        QTest::newRow("blanks dropped") << " plc 1 "
                                        << "plc1"
                                        << "plc1:502";
    }
    void hostOrAddress()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(QString, portName);
        TModbusOnTCP port(nullptr);
        port.SetHostOrAddress(text);
        QString s;
        port.GetHost(s);
        QCOMPARE(s, shown);
        port.GetPortName(s);
        QCOMPARE(s, portName);
        QString items;
        // Preset to -1 so that a style left unwritten by GetProperty would fail the comparison
        // with 0.
        int index = -1, style = -1;
        port.GetProperty(piTCP_Address, items, index, style);
        QCOMPARE(items, shown);
        QCOMPARE(style, 0);
    }

    void targetChangesCloseOnlyWhenTheyChange_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("staysOpen");
        QTest::newRow("same address") << int(piTCP_Address) << "127.0.0.1" << true;
        QTest::newRow("same address with blanks") << int(piTCP_Address) << " 127.0.0.1" << true;
        // Closes although the name usually leads to the same machine: a different text counts as a
        // new target.
        QTest::newRow("host name") << int(piTCP_Address) << "localhost" << false;
        // The relay's port is known only once the relay runs, so an empty text stands for it and
        // is filled in by the test.
        QTest::newRow("same port") << int(piTCP_Port) << "" << true;
        QTest::newRow("other port") << int(piTCP_Port) << "1" << false;
        QTest::newRow("timeout") << int(piTCP_Timeout) << "100" << true;
    }
    void targetChangesCloseOnlyWhenTheyChange()
    {
        QFETCH(int, index);
        QFETCH(QString, text);
        QFETCH(bool, staysOpen);
        TMBAPRelay relay;
        TPort port(relay.Port);
        port.Object.Open();
        QVERIFY(port.Object.IsOpen());
        port.Object.SetProperty(index, text.isEmpty() ? QString::number(relay.Port) : text, 0);
        QCOMPARE(port.Object.IsOpen(), staysOpen);
        if (!staysOpen)
            QVERIFY(port.Log().last().endsWith(QStringLiteral("Port zamknięty")));
    }

    void properties()
    {
        TModbusOnTCP port(nullptr);
        QString items;
        int index = -1, style = -1;
        port.SetProperty(piTCP_Port, QStringLiteral("1502"), 0);
        port.GetProperty(piTCP_Port, items, index, style);
        QCOMPARE(items, QStringLiteral("1502"));
        QCOMPARE(index, 0);
        QCOMPARE(style, 1);
        port.SetProperty(piTCP_Timeout, QStringLiteral("2500"), 0);
        port.GetProperty(piTCP_Timeout, items, index, style);
        QCOMPARE(items, QStringLiteral("2500"));
        QCOMPARE(style, 1);
        QCOMPARE(port.MutexWait.load(), 2500);
        port.SetProperty(piInterfaceName, QStringLiteral("  Rozdzielnia 1  "), 0);
        port.GetProperty(piInterfaceName, items, index, style);
        // The blanks at both ends are gone, the inner one is kept, and the name comes back in
        // double quotes.
        QCOMPARE(items, QStringLiteral("\"Rozdzielnia 1\""));
        QCOMPARE(style, 1);
        // Indices of serial and modem channels are not served here.
        port.GetProperty(piTimeout, items, index, style);
        // The calls above left a number or name and style 1 in these variables, so GetProperty has
        // to overwrite both even for an index it does not serve.
        QCOMPARE(items, QString());
        QCOMPARE(style, 0);
        // Must pass without an exception; nothing is compared afterwards.
        port.SetProperty(piBaudrate, QStringLiteral("9600"), 3);
    }

    void numberPropertiesRefuseOtherTexts_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("port") << int(piTCP_Port);
        QTest::newRow("timeout") << int(piTCP_Timeout);
    }
    void numberPropertiesRefuseOtherTexts()
    {
        QFETCH(int, index);
        TModbusOnTCP port(nullptr);
        try {
            port.SetProperty(index, QStringLiteral("502x"), 0);
            // Reached only when no exception came, and it ends the test there.
            QFAIL("taken");
        } catch (const EConvertError &error) {
            QCOMPARE(error.Message, QStringLiteral(u"'502x' nie jest poprawną liczbą całkowitą"));
        }
        // The leading 502 of the text equals the default port, so the timeout is the telling case:
        // it must still be 3000, not 502.
        QCOMPARE(port.GetTCPPort(), 502);
        QCOMPARE(port.TCPTimeout.load(), 3000);
    }

    // As the site manager's file holds integers.
    void numberPropertiesInHexadecimal_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("$") << "$1F6" << 502;
        QTest::newRow("0x") << "0x1f6" << 502;
        // A leading blank and a plus sign may stand before the $ mark: hexadecimal 10 is 16.
        QTest::newRow("blank and sign") << " +$10" << 16;
        QTest::newRow("decimal") << "1502" << 1502;
    }
    void numberPropertiesInHexadecimal()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        TModbusOnTCP port(nullptr);
        port.SetProperty(piTCP_Port, text, 0);
        QCOMPARE(port.GetTCPPort(), value);
        port.SetProperty(piTCP_Timeout, text, 0);
        QCOMPARE(port.TCPTimeout.load(), value);
    }

    void oversizedPDUIsRefused()
    {
        TMBAPRelay relay;
        TPort port(relay.Port);
        std::vector<std::uint8_t> data(MaxTCPPDULength + 1);
        int size = MaxTCPPDULength + 1;
        QCOMPARE(port.Object.SendPDU(QStringLiteral("Test"), 1, 16, data, size, 1),
                 ModbusResult(1026));
        // The longest allowed data must pass. The limit counts the bytes after the function code,
        // and the relay echoes function 16, so the same size comes back.
        size = MaxTCPPDULength;
        QCOMPARE(port.Object.SendPDU(QStringLiteral("Test"), 1, 16, data, size, 1), HRESULT(0));
        QCOMPARE(size, MaxTCPPDULength);
    }

    void independentServerAnswersFunction3()
    {
        // pymodbus as the relay: a Modbus/TCP server written by others.
        QVERIFY_OUTSIDE_TOOLS(
            {}, {QStringLiteral("pymodbus.server.async_io"), QStringLiteral("serial_asyncio")});
        const QString python = QStringLiteral("/usr/bin/python3");
        QProcess server;
        server.start(python,
                     {QStringLiteral(ORVIX_SOURCE_DIR "/tests/commserver/pymodbus_server.py")});
        QVERIFY2(server.waitForStarted(60000), qPrintable(server.errorString()));
        // The server's first output line is its port number. Waiting for a complete line prevents
        // reading half a number; toInt gives 0 for anything else, which the check on serverPort
        // catches.
        while (!server.canReadLine())
            QVERIFY2(server.waitForReadyRead(60000), server.readAllStandardError().constData());
        const int serverPort = server.readLine().trimmed().toInt();
        QVERIFY2(serverPort > 0, qPrintable(server.readAllStandardError()));

        TPort port(serverPort);
        // Asks for 16 registers from address 2. The reply is one count byte of 32 and 32 data
        // bytes, so size becomes 33.
        std::uint8_t data[64] = {0x00, 0x02, 0x00, 0x10};
        int size = 4;
        QCOMPARE(port.Object.SendPDU(QStringLiteral("Test"), 1, 3, data, size, 1), HRESULT(0));
        QCOMPARE(size, 33);
        QCOMPARE(data[0], std::uint8_t(32));
        // Each register has its high byte first, starting after the count byte: for i = 1 the
        // bytes at 3 and 4 must give 103.
        for (int i = 0; i < 16; ++i)
            QCOMPARE((data[1 + 2 * i] << 8) | data[2 + 2 * i], 102 + i);
        // Its exception for an address beyond the block.
        const std::uint8_t beyond[] = {0x10, 0x00, 0x00, 0x01};
        std::copy(beyond, beyond + 4, data);
        size = 4;
        QCOMPARE(port.Object.SendPDU(QStringLiteral("Test"), 1, 3, data, size, 1),
                 ModbusResult(ModbusExceptionCode(2)));
        // An exception is a proper reply from an independent server too, so the connection stays.
        QVERIFY(port.Object.IsOpen());

        // Closing its standard input tells the server to end. It is killed if it has not gone
        // after 30 seconds, and the last wait collects it before the QProcess is destroyed.
        server.closeWriteChannel();
        if (!server.waitForFinished(30000))
            server.kill();
        server.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(tst_ModbusOnTCPObj)
#include "tst_ModbusOnTCPObj.moc"
