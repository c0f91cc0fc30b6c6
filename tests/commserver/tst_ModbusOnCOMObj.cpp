// The serial port object on real pseudo-terminals, against the simulated relay.

#include "ModbusDiagnostic.h"
#include "ModbusOnCOMObj.h"
#include "support/OutsideTools.h"
#include "support/PseudoTerminal.h"
#include "support/SimulatedLinesBackend.h"
#include "support/SimulatedRelay.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

// Drives the serial port object directly, without the server around it, and checks the bytes it
// sends, its result codes, whether it stays open, its log and its settings. TLine joins a port to
// a simulated relay. Tests that need replies of their own use a bare pseudo-terminal with
// TResponder or a thread, and others swap in a simulated backend to upset the line itself. Results
// are compared after CodeOf has masked them. Each test builds its own port, so no port state
// passes from one to the next. TRelayFault has to be a Qt metatype to travel in the data rows.
Q_DECLARE_METATYPE(TRelayFault)

static int CodeOf(HRESULT Result)
{
    // The mask drops the failure bits of the HRESULT, so rows can hold small numbers: the timeout
    // 0x80000001 compares as 1. For an exception reply the exception number sits above 0x80, so
    // exception 2 reads 0x280.
    return Result == 0 ? 0 : int(Result & ModbusResultMask);
}

// A port object on the line of a relay.
struct TLine {
    // Members are built in this order and destroyed in reverse, so the relay exists before the
    // port takes its path and outlives the port.
    TSimulatedRelay Relay;
    TModbusOnCOM Port{nullptr};

    TLine(TRelayFraming Framing, ModbusMode Mode, QList<std::uint8_t> Addresses = {1})
        : Relay(Framing, Addresses)
    {
        // Nothing is opened here: the first request opens the port. A test can therefore still
        // change the speed or the backend after building the line.
        Port.SetDeviceName(Relay.DevicePath());
        Port.SetMode(Mode);
        Port.SetResponseTimeout(2000);
        // Objects are stored in wire order, while the port swaps the two bytes of each word for
        // the caller. 1234 here is therefore read back as 3412, and abcd as cdab wherever a row
        // does not supply its own expectation.
        Relay.SetObject(1, QByteArray::fromHex("1234"));
        Relay.SetObject(16, QByteArray::fromHex("abcd"));
        // The block the long object requests write and the registers the frames read.
        Relay.SetObject(0x1000, QByteArray());
        // Each register holds its own number, so a read of three from 0x6b gives 006b 006c 006d
        // and a shifted address would show at once.
        for (std::uint16_t r = 0x6b; r <= 0x6d; ++r)
            Relay.SetRegister(r, r);
    }

    // A GET of a 2-byte object; the data as the caller keeps it.
    int Get(std::uint16_t Ident, QByteArray *Data = nullptr, int Capacity = 2)
    {
        // The size goes in as the room in the buffer and comes back as the length of the reply;
        // only that much is handed on through Data.
        QByteArray buffer(Capacity, '\0');
        int size = Capacity;
        // The last argument is the number of tries. With one, a single faulty reply decides the
        // result instead of being hidden by a repetition.
        const int code = CodeOf(Port.GetObject(
            QStringLiteral("Test"), 1, Ident,
            {reinterpret_cast<std::uint8_t *>(buffer.data()), std::size_t(buffer.size())}, size,
            1));
        if (Data)
            *Data = buffer.left(size);
        return code;
    }
};

// The span only points into the array, so Bytes must stay alive and keep its size during the
// request. The non-const data() detaches first, so a reply written through the span does not
// change other copies of the same QByteArray.
static TByteSpan Span(QByteArray &Bytes)
{
    return {reinterpret_cast<std::uint8_t *>(Bytes.data()), std::size_t(Bytes.size())};
}

// Answers each request on a bare pseudo-terminal with the next of Replies.
struct TResponder {
    // The thread holds the pseudo-terminal by reference and the replies by value. The
    // pseudo-terminal must be declared before the responder, so that the join in the destructor
    // comes before it is gone.
    std::thread Thread;
    TResponder(TPseudoTerminal &Pty, QList<QByteArray> Replies)
    {
        Thread = std::thread([&Pty, Replies] {
            for (const QByteArray &reply : Replies) {
                // If no request comes within the wait, the thread ends without sending the
                // remaining replies, so the join cannot hang when the port never sent anything.
                if (Pty.Receive(1, 5000).isEmpty())
                    return;
                // The rest of the request has to be read before replying; bytes left over would be
                // taken for the next request and use up its reply.
                Pty.ReceiveUntilQuiet(20);
                Pty.Send(reply);
            }
        });
    }
    ~TResponder() { Thread.join(); }
};

// Qt Test runs the private slots, and a slot ending in _data only supplies rows for the test of
// the same name. The two helpers stand in the plain private section so that they are not run as
// tests.
class tst_ModbusOnCOMObj : public QObject {
    Q_OBJECT

private:
    static void FrameColumns()
    {
        // The order here is the order of the values in each row of the three frame tests. The
        // meaning of number depends on request: an object ident for get and set, a function code
        // for pdu.
        QTest::addColumn<QString>("request");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("number");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("result");
    }

    static void CheckFrame(TRelayFraming Framing, ModbusMode Mode)
    {
        QFETCH(QString, request);
        QFETCH(int, address);
        QFETCH(int, number);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, wire);
        QFETCH(int, code);
        QFETCH(QByteArray, result);
        // Two unit addresses, because the row for ident 16 asks unit 2 while the others ask unit 1
        // or broadcast to 0.
        TLine line(Framing, Mode, {1, 2});
        line.Relay.SetRawReply("world");
        int size = int(data.size());
        QByteArray buffer = data;
        // A get needs room for at least a 2-byte reply, and any data of the row goes to the front
        // of that buffer. With no data it is 0000.
        if (request == "get")
            buffer = QByteArray(qMax(2, int(data.size())), '\0').replace(0, data.size(), data);
        HRESULT r;
        if (request == "pdu") {
            // A reply can be longer than its request, so the buffer gets spare room while size
            // still tells only the request length. The function 3 row sends 4 bytes and gets 7
            // back.
            buffer.resize(64);
            r = line.Port.SendPDU("Test", std::uint8_t(address), std::uint8_t(number), Span(buffer),
                                  size, 1);
        } else {
            if (request == "get")
                size = int(buffer.size());
            r = line.Port.TransferObject(request == "set", "Test", std::uint8_t(address),
                                         std::uint16_t(number), Span(buffer), size, 1);
        }
        QCOMPARE(CodeOf(r), code);
        // A broadcast returns without any reply, so the relay may not have recorded the frame yet
        // when the call ends; the wait must come before Frames() is read.
        QVERIFY(line.Relay.WaitForFrames(1));
        QCOMPARE(line.Relay.Frames().first().toHex(), wire.toHex());
        // A set and a broadcast come back with size 0, which is why their expected result is
        // empty.
        if (code == 0)
            QCOMPARE(buffer.left(size).toHex(), result.toHex());
    }

private slots:
    void rtuFrames_data()
    {
        FrameColumns();
        const auto hex = [](const char *h) { return QByteArray::fromHex(h); };
        // The frame is address 01, function 12, ident 0001 with the high byte first, then the two
        // CRC bytes. The relay's 1234 reaches the caller as 3412.
        QTest::newRow("GET ident 1")
            << "get" << 1 << 1 << QByteArray() << hex("01120001601d") << 0 << hex("3412");
        QTest::newRow("GET ident 16 sends 2 bytes")
            << "get" << 2 << 16 << hex("0000") << hex("02160010000049ff") << 0 << hex("abcd");
        QTest::newRow("SET ident 1")
            << "set" << 1 << 1 << hex("3412") << hex("011300011234d8be") << 0 << QByteArray();
        // A raw PDU is not swapped: its bytes go out as given, and the reply keeps its leading
        // byte count, 06 for three registers.
        QTest::newRow("function 3") << "pdu" << 1 << 3 << hex("006b0003") << hex("0103006b00037417")
                                    << 0 << hex("06006b006c006d");
        // Address 0 with ident 4 goes out as function 19 instead of the usual 13, and the six data
        // bytes are fully reversed: 15 03 70 40 f4 65 becomes 65 f4 40 70 03 15.
        QTest::newRow("broadcast clock") << "set" << 0 << 4 << hex("15037040f465")
                                         << hex("0019000465f440700315ff53") << 0 << QByteArray();
    }
    void rtuFrames() { CheckFrame(TRelayFraming::RTU, mmRTU); }

    void asciiFrames_data()
    {
        FrameColumns();
        const auto hex = [](const char *h) { return QByteArray::fromHex(h); };
        // The last two digits make the sum of all bytes zero modulo 256: 01 + 12 + 00 + 01 is 14
        // hex, and its complement is EC. Letters must be capitals.
        QTest::newRow("GET ident 1")
            << "get" << 1 << 1 << QByteArray() << QByteArray(":01120001EC\r\n") << 0 << hex("3412");
        QTest::newRow("SET ident 1") << "set" << 1 << 1 << hex("3412")
                                     << QByteArray(":011300011234A5\r\n") << 0 << QByteArray();
        QTest::newRow("function 3")
            << "pdu" << 1 << 3 << hex("006b0003") << QByteArray(":0103006B00038E\r\n") << 0
            << hex("06006b006c006d");
        QTest::newRow("broadcast") << "pdu" << 0 << 3 << hex("006b0003")
                                   << QByteArray(":0003006B00038F\r\n") << 0 << QByteArray();
    }
    void asciiFrames() { CheckFrame(TRelayFraming::ASCII, mmASCII); }

    void userFrames_data()
    {
        FrameColumns();
        const auto hex = [](const char *h) { return QByteArray::fromHex(h); };
        // After FF, address and function comes a length with its low byte first, counting the data
        // and the checksum: 2 + 1 gives 03 00. The checksum leaves FF out: 01 + 12 + 03 + 00 + 00
        // + 01 is 17 hex, hence e9.
        QTest::newRow("GET ident 1")
            << "get" << 1 << 1 << QByteArray() << hex("ff011203000001e9") << 0 << hex("3412");
        QTest::newRow("SET ident 1")
            << "set" << 1 << 1 << hex("3412") << hex("ff0113050000011234a0") << 0 << QByteArray();
        // The relay holds no register block of one byte: an exception comes back.
        QTest::newRow("function 3, PDU 00 01")
            << "pdu" << 1 << 3 << hex("0001") << hex("ff010303000001f8") << 0x380 << QByteArray();
        // Function 0 bypasses the framing altogether: no address, length or checksum is added, and
        // the reply is passed on as it came.
        QTest::newRow("raw function 0") << "pdu" << 1 << 0 << QByteArray("hello")
                                        << QByteArray("hello") << 0 << QByteArray("world");
    }
    void userFrames() { CheckFrame(TRelayFraming::USER, mmUSER); }

    void frameLimits_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("function");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("code");
        // Each pair of rows straddles a frame of 4096 bytes. RTU adds 4 bytes, so 4092 just fits.
        // USER adds 6, so 4090 fits. ASCII doubles address, function, data and checksum and adds 3
        // marks: 2 * (2043 + 3) + 3 is 4095, and one byte more makes 4097.
        QTest::newRow("RTU 4092") << int(mmRTU) << 23 << 4092 << 0;
        QTest::newRow("RTU 4093") << int(mmRTU) << 23 << 4093 << 1026;
        QTest::newRow("ASCII 2043") << int(mmASCII) << 23 << 2043 << 0;
        QTest::newRow("ASCII 2044") << int(mmASCII) << 23 << 2044 << 1026;
        QTest::newRow("USER 4090") << int(mmUSER) << 23 << 4090 << 0;
        QTest::newRow("USER 4091") << int(mmUSER) << 23 << 4091 << 1026;
    }

    // Refused frames send nothing; the longest legal ones go out whole.
    void frameLimits()
    {
        QFETCH(int, mode);
        QFETCH(int, function);
        QFETCH(int, size);
        QFETCH(int, code);
        const TRelayFraming framing = mode == mmRTU     ? TRelayFraming::RTU
                                      : mode == mmASCII ? TRelayFraming::ASCII
                                                        : TRelayFraming::USER;
        TLine line(framing, ModbusMode(mode));
        line.Port.SetResponseTimeout(2000);
        // The buffer has its full length in every row, and n alone sets how much is sent. A new
        // row must not be longer than PDUSize, as the loop below writes up to size.
        QByteArray pdu(PDUSize, '\0');
        // The first two bytes of the PDU are the ident, 0x1000, high byte first; TLine has already
        // created that object. The data to store starts at index 2, hence size - 2 in the check
        // below.
        pdu[0] = char(0x10);
        for (int i = 2; i < size; ++i)
            pdu[i] = char(i);
        int n = size;
        QCOMPARE(CodeOf(line.Port.SendPDU("Test", 1, std::uint8_t(function), Span(pdu), n, 1)),
                 code);
        if (code) {
            QVERIFY(line.Relay.Frames().isEmpty());
            return;
        }
        QCOMPARE(line.Relay.Object(0x1000).size(), size - 2);
        QCOMPARE(n, 2);
    }

    void replyFaults_data()
    {
        QTest::addColumn<int>("framing");
        QTest::addColumn<TRelayFault>("fault");
        QTest::addColumn<int>("delay");
        QTest::addColumn<int>("splitAt");
        QTest::addColumn<int>("code");
        const struct {
            const char *Name;
            TRelayFraming Framing;
        } framings[] = {{"RTU", TRelayFraming::RTU},
                        {"ASCII", TRelayFraming::ASCII},
                        {"USER", TRelayFraming::USER}};
        for (const auto &f : framings) {
            // These rows run once for each framing with the same expected code, so the nine faults
            // make 27 tests. Faults whose outcome depends on the framing are listed one by one
            // further down.
            const auto row = [&](const char *Name, TRelayFault Fault, int Code, int Delay = 0,
                                 int SplitAt = -1) {
                QTest::addRow("%s %s", f.Name, Name)
                    << int(f.Framing) << Fault << Delay << SplitAt << Code;
            };
            row("normal", TRelayFault::None, 0);
            row("exception 2", TRelayFault::Exception, 0x280);
            // The reply comes after 1200 ms against a timeout of 500 ms, so the port reports the
            // same code 1 as for silence, and the reply then arrives on a line nobody is waiting
            // on.
            row("late", TRelayFault::Late, 1, 1200);
            row("silent", TRelayFault::Silent, 1);
            row("corrupt checksum", TRelayFault::CorruptChecksum, 17);
            row("wrong address", TRelayFault::WrongAddress, 19);
            row("wrong function", TRelayFault::WrongFunction, 18);
            row("wrong ident", TRelayFault::WrongIdent, 20);
            row("extra bytes", TRelayFault::ExtraBytes, 22);
        }
        const auto row = [](const char *Name, TRelayFraming Framing, TRelayFault Fault, int Code,
                            int Delay = 0, int SplitAt = -1) {
            QTest::newRow(Name) << int(Framing) << Fault << Delay << SplitAt << Code;
        };
        // The RTU rows run at 110 baud, whose gap is 100 ms.
        row("RTU split, pause within the gap", TRelayFraming::RTU, TRelayFault::Split, 0, 3, 5);
        // A pause of 400 ms is longer than the gap but shorter than the 500 ms timeout. The port
        // takes the first 5 bytes for the whole frame and its checksum fails, so the code is 17
        // and not a timeout.
        row("RTU split, pause beyond the gap", TRelayFraming::RTU, TRelayFault::Split, 17, 400, 5);
        row("RTU garbage in front", TRelayFraming::RTU, TRelayFault::GarbageInFront, 17);
        // The same kind of pause does no harm here, because an ASCII frame ends at its end mark
        // and not at a silence.
        row("ASCII split", TRelayFraming::ASCII, TRelayFault::Split, 0, 200);
        row("ASCII garbage in front", TRelayFraming::ASCII, TRelayFault::GarbageInFront, 24);
        row("USER split within the timeout", TRelayFraming::USER, TRelayFault::Split, 0, 100);
        row("USER split beyond the timeout", TRelayFraming::USER, TRelayFault::Split, 23, 1200, 4);
        // ASCII and USER frames have a start mark, so stray bytes in front are recognised as such,
        // code 24. RTU has none, and there the garbage only spoils the checksum, code 17.
        row("USER garbage in front", TRelayFraming::USER, TRelayFault::GarbageInFront, 24);
        row("USER length field too big", TRelayFraming::USER, TRelayFault::WrongLength, 26);
    }

    void replyFaults()
    {
        QFETCH(int, framing);
        QFETCH(TRelayFault, fault);
        QFETCH(int, delay);
        QFETCH(int, splitAt);
        QFETCH(int, code);
        const TRelayFraming f = TRelayFraming(framing);
        TLine line(f, f == TRelayFraming::RTU     ? mmRTU
                      : f == TRelayFraming::ASCII ? mmASCII
                                                  : mmUSER);
        // The delays in the rows are chosen around this value; changing it means checking the late
        // and split rows again.
        line.Port.SetResponseTimeout(500);
        if (f == TRelayFraming::RTU)
            line.Port.SetBaudRate(br110);
        TRelayFaultOptions options;
        options.Delay = delay;
        options.SplitAt = splitAt;
        // The fault is used up by one request, so the second Get below meets a healthy relay.
        line.Relay.FailNext(fault, options);
        QByteArray data;
        QCOMPARE(line.Get(1, &data), code);
        if (code == 0)
            QCOMPARE(data.toHex(), QByteArrayLiteral("3412"));
        // An exception response keeps the port open; every other failure closes it.
        QCOMPARE(line.Port.IsOpen(), code == 0 || code == 0x280);
        // Whatever the relay still sends is thrown away before the next request.
        const bool answers = fault != TRelayFault::Silent;
        // A late or split reply can still be under way after the failed Get. Waiting until the
        // relay has sent it, and a moment more for it to arrive, makes sure the next request
        // really finds stale bytes to discard.
        QTRY_COMPARE(line.Relay.Answered(), answers ? 1 : 0);
        QThread::msleep(30);
        QCOMPARE(line.Get(1, &data), 0);
        QCOMPARE(data.toHex(), QByteArrayLiteral("3412"));
    }

    void asciiEndMarks_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("code");
        // The checksum is right in this reply: 01 + 12 + 00 + 01 + 12 + 34 is 5A hex and A6
        // completes it to 100. The rows that fail do so for the shape of the frame and not for its
        // sum.
        QTest::newRow("CR LF") << QByteArray(":011200011234A6\r\n") << 0;
        QTest::newRow("LF alone keeps the last byte") << QByteArray(":011200011234A6\n") << 0;
        QTest::newRow("CR alone") << QByteArray(":011200011234A6\r") << 25;
        QTest::newRow("digit without its pair") << QByteArray(":011200011234A6F\r\n") << 27;
        QTest::newRow("small letters") << QByteArray(":011200011234a6\r\n") << 27;
        QTest::newRow("too short") << QByteArray(":0112\r\n") << 23;
    }

    void asciiEndMarks()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, code);
        TPseudoTerminal pty;
        TModbusOnCOM port(nullptr);
        port.SetDeviceName(pty.SlavePath());
        port.SetMode(mmASCII);
        // Declared after the pseudo-terminal, so its thread is joined before the terminal is
        // destroyed, even when a check ends the test early.
        TResponder responder(pty, {reply});
        QByteArray data(2, '\0');
        int size = 2;
        QCOMPARE(CodeOf(port.GetObject("Test", 1, 1, Span(data), size, 1)), code);
        if (code == 0) {
            QCOMPARE(size, 2);
            QCOMPARE(data.toHex(), QByteArrayLiteral("3412"));
        }
    }

    void broadcastWaitsOneGap()
    {
        TLine line(TRelayFraming::RTU, mmRTU);
        line.Port.SetBaudRate(br1200);
        QByteArray data = QByteArray::fromHex("3412");
        int size = 2;
        QElapsedTimer timer;
        timer.start();
        // Three tries are allowed, but nobody answers a broadcast, so there is nothing to repeat:
        // one frame goes out and the call succeeds after the pause.
        QCOMPARE(CodeOf(line.Port.SetObject("Test", 0, 1, Span(data), size, 3)), 0);
        QVERIFY(timer.elapsed() >= 80);
        QCOMPARE(size, 0);
        QVERIFY(line.Relay.WaitForFrames(1));
        QCOMPARE(line.Relay.Frames().size(), 1);
        QCOMPARE(line.Relay.Object(1).toHex(), QByteArrayLiteral("1234"));
    }

    void longFrameThroughASmallOutputQueue()
    {
        // A UART's queue holds 2048 bytes; the longest frame is twice that.
        TLine line(TRelayFraming::RTU, mmRTU);
        // Comm takes ownership of the backend; the raw pointer is kept only to steer the
        // simulation and is valid as long as Comm keeps this backend. The swap comes before the
        // first request opens the port.
        auto *backend = new TSimulatedLinesBackend;
        backend->SimulateOutputQueue(true);
        line.Port.Comm->SetBackend(std::unique_ptr<TSerialBackend>(backend));
        line.Port.SetBaudRate(br115200);
        line.Port.SetResponseTimeout(2000);
        QByteArray pdu(4092, '\x5a');
        pdu[0] = char(0x10);
        pdu[1] = 0;
        int size = int(pdu.size());
        QCOMPARE(CodeOf(line.Port.SendPDU("Test", 1, 23, Span(pdu), size, 1)), 0);
        // 4092 bytes of PDU plus address, function and two CRC bytes: nothing was lost while the
        // queue was refilled.
        QCOMPARE(line.Relay.LastFrame().size(), 4096);

        // A line whose queue never drains fails within the write limit instead of hanging.
        backend->StallOutput(true);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(line.Get(1), 10055);
        QVERIFY(timer.elapsed() < 30000);
    }

    void chatteringLine()
    {
        // Another master's traffic without a pause during the reply: the frame overflows.
        {
            TPseudoTerminal pty;
            TModbusOnCOM port(nullptr);
            port.SetDeviceName(pty.SlavePath());
            std::atomic<bool> stop{false};
            std::thread chatter([&] {
                if (pty.Receive(1, 5000).isEmpty())
                    return;
                // Bursts follow each other far faster than the gap that ends an RTU frame, so the
                // receiver never sees an end and runs into its size limit, code 16.
                const QByteArray burst(64, '\x55');
                while (!stop) {
                    pty.Send(burst);
                    QThread::usleep(500);
                }
            });
            QByteArray data(2, '\0');
            int size = 2;
            const HRESULT r = port.GetObject("Test", 1, 1, Span(data), size, 1);
            // The thread is stopped and joined before the result is compared, because a failing
            // QCOMPARE returns at once and destroying a running std::thread would end the program.
            stop = true;
            chatter.join();
            QCOMPARE(CodeOf(r), 16);
        }
        TLine line(TRelayFraming::RTU, mmRTU);
        // A line whose input never empties holds no request for ever: the port gives up after
        // the response timeout as if it had stayed taken, and stays open.
        auto *backend = new TSimulatedLinesBackend;
        line.Port.Comm->SetBackend(std::unique_ptr<TSerialBackend>(backend));
        line.Port.SetResponseTimeout(300);
        line.Port.Open();
        backend->JamInput(true);
        QElapsedTimer timer;
        timer.start();
        // 512 is 0x200, the code a request also gets when it waits in vain for a port that another
        // one holds.
        QCOMPARE(line.Get(1), 512);
        QVERIFY(timer.elapsed() >= 300);
        QVERIFY(line.Port.IsOpen());
        backend->JamInput(false);
        QCOMPARE(line.Get(1), 0);
    }

    void twoPortsShareNothing()
    {
        TLine rtu(TRelayFraming::RTU, mmRTU);
        TLine ascii(TRelayFraming::ASCII, mmASCII);
        ascii.Relay.SetObject(1, QByteArray::fromHex("5678"));
        // The threads only count their failures; the comparison is made on the test's own thread
        // after both have been joined.
        std::atomic<int> failures{0};
        const auto run = [&](TLine &Line, const char *Expected) {
            for (int i = 0; i < 25; ++i) {
                QByteArray data;
                if (Line.Get(1, &data) != 0 || data.toHex() != Expected)
                    ++failures;
            }
        };
        std::thread a([&] { run(rtu, "3412"); });
        std::thread b([&] { run(ascii, "7856"); });
        a.join();
        b.join();
        QCOMPARE(failures.load(), 0);
        // Exactly one frame for each request shows that nothing was repeated and nothing went to
        // the other line.
        QCOMPARE(rtu.Relay.Frames().size(), 25);
        QCOMPARE(ascii.Relay.Frames().size(), 25);
    }

    void closeDuringARequest()
    {
        TLine line(TRelayFraming::RTU, mmRTU);
        // The timeout is longer than the relay's delay of 3 s, so only the Close from this thread
        // can end the request early. It then fails with 4097 and not with the timeout code 1.
        line.Port.SetResponseTimeout(10000);
        TRelayFaultOptions late;
        late.Delay = 3000;
        line.Relay.FailNext(TRelayFault::Late, late);
        std::atomic<int> code{-1};
        std::thread request([&] { code = line.Get(1); });
        QVERIFY(line.Relay.WaitForFrames(1));
        QThread::msleep(50);
        line.Port.Close();
        request.join();
        QCOMPARE(code.load(), 4097);
        QVERIFY(!line.Port.IsOpen());
        // The delayed reply must have reached the line before the next request, which then has to
        // discard it and open the port again by itself.
        QTRY_COMPARE(line.Relay.Answered(), 1);
        QThread::msleep(30);
        QCOMPARE(line.Get(1), 0);
    }

    void unpluggedAdapter()
    {
        TPseudoTerminal pty;
        TModbusOnCOM port(nullptr);
        port.SetDeviceName(pty.SlavePath());
        port.Open();
        QVERIFY(port.IsOpen());
        // The port is already open when the other end goes away, so this is the loss of a working
        // line, 4106, and not a failed opening, 4105.
        pty.HangUp();
        QByteArray data(2, '\0');
        int size = 2;
        QCOMPARE(CodeOf(port.GetObject("Test", 1, 1, Span(data), size, 1)), 4106);
        QVERIFY(!port.IsOpen());
    }

    void openFailures()
    {
        TModbusOnCOM port(nullptr);
        port.SetLogNotify(0, WM_USER + 45);
        port.SetDeviceName(QStringLiteral("COM200"));
        // The size is passed by reference and needs an int to refer to; the temporary lives until
        // the call has finished.
        QCOMPARE(CodeOf(port.SetObject("Test", 1, 1, {}, *std::make_unique<int>(0), 1)), 4105);
        // The list is copied and unlocked before the comparison, because a failing QCOMPARE
        // returns at once and would leave the list locked.
        QStringList *lines = port.LogLines.LockList();
        const QStringList log = *lines;
        port.LogLines.UnlockList();
        QCOMPARE(log, QStringList{"Test [COM200]; E:Niemożliwe otwarcie portu COM200"});
        // Without a port name nothing opens: the request fails in the driver.
        port.SetDeviceName(QString());
        QCOMPARE(CodeOf(port.SetObject("Test", 1, 1, {}, *std::make_unique<int>(0), 1)), 4097);

        // A format the line cannot take: 4099, and the port is not left open.
        TSimulatedRelay relay(TRelayFraming::RTU);
        relay.SetObject(1, QByteArray());
        port.SetDeviceName(relay.DevicePath());
        // The value itself is accepted while the port is closed; it is refused only when the next
        // request opens the line, as termios offers no 4-bit characters.
        port.SetDataBits(db4);
        int size = 0;
        QCOMPARE(CodeOf(port.SetObject("Test", 1, 1, {}, size, 1)), 4099);
        QVERIFY(!port.IsOpen());
        // On an open port the refusal closes it, so that the next request reports it.
        port.SetDataBits(db8);
        QCOMPARE(CodeOf(port.SetObject("Test", 1, 1, {}, size, 1)), 0);
        QVERIFY(port.IsOpen());
        port.SetStopBits(sb1p5);
        QVERIFY(!port.IsOpen());
        QCOMPARE(CodeOf(port.SetObject("Test", 1, 1, {}, size, 1)), 4099);
    }

    void logLinesAndCounters()
    {
        // The port keeps a pointer to the diagnostic object, so that object is declared first and
        // destroyed last.
        TModbusDiagnostic diagnostic;
        TSimulatedRelay relay(TRelayFraming::RTU);
        relay.SetObject(1, QByteArray::fromHex("1234"));
        TModbusOnCOM port(&diagnostic);
        port.SetDeviceName(relay.DevicePath());
        port.SetLogNotify(0, WM_USER + 45);
        TRelayFaultOptions late;
        late.Delay = 100;
        relay.FailNext(TRelayFault::Late, late);
        QByteArray data(2, '\0');
        int size = 2;
        QCOMPARE(port.GetObject("Test", 1, 1, Span(data), size, 1), 0u);
        relay.FailNext(TRelayFault::CorruptChecksum);
        QCOMPARE(CodeOf(port.GetObject("Test", 1, 1, Span(data), size, 1)), 17);
        QStringList *lines = port.LogLines.LockList();
        const QStringList log = *lines;
        port.LogLines.UnlockList();
        const QString prefix = "Test [" + relay.DevicePath() + "]; ";
        // A reply that fails its check is logged as it came; the port closes after it.
        QCOMPARE(log, (QStringList{
                          prefix + "Port otwarty", prefix + "Q:01 12 00 01 60 1D ",
                          prefix + "R:01 12 00 01 12 34 E5 7E ", prefix + "Q:01 12 00 01 60 1D ",
                          prefix + "R:01 12 00 01 12 34 E5 81 ", prefix + "Port zamknięty"}));
        // Counters are looked up by device name and unit address. Both requests count as messages,
        // and only the one with the bad checksum as a communication error.
        const TModbusDiagnosticValues v =
            diagnostic.GetCounters(relay.DevicePath(), 1, false)->Values();
        QCOMPARE(v.TotalMessage, 2);
        QCOMPARE(v.CommunicationError, 1);
        // The relay waited before it answered: a response time was measured.
        QVERIFY(v.MaxTimeResponse > 0);
    }

    void lineErrors_data()
    {
        QTest::addColumn<bool>("monitored");
        QTest::addColumn<int>("code");
        QTest::newRow("default events") << false << 0;
        QTest::newRow("line errors monitored") << true << 2;
    }

    void lineErrors()
    {
        QFETCH(bool, monitored);
        QFETCH(int, code);
        TLine line(TRelayFraming::RTU, mmRTU);
        auto *backend = new TSimulatedLinesBackend;
        line.Port.Comm->SetBackend(std::unique_ptr<TSerialBackend>(backend));
        if (monitored)
            line.Port.Comm->SetMonitorEvents(TDeviceEvents::FromMask(0x1FFF));
        // CTS is added in both rows, since the test uses it as its marker; without it seen would
        // stay false in the default row.
        line.Port.Comm->SetMonitorEvents(line.Port.Comm->MonitorEvents() + TDeviceEvents{deCTS});
        // The port's own handler first, then a sign that the event thread got this far.
        std::atomic<bool> seen{false};
        // The port's handler is saved and called first, so any line error is noted before seen
        // becomes true. Replacing it outright would cut the port off from its own events.
        const auto own = line.Port.Comm->OnCommEvent;
        line.Port.Comm->OnCommEvent = [&, own](TXCustomComm *Sender, TDeviceEvents Events) {
            own(Sender, Events);
            if (Events.Contains(deCTS))
                seen = true;
        };
        line.Port.Open();
        // The order matters: the CTS change is raised after the error, so once it has been handled
        // the error has been dealt with as well.
        backend->RaiseLineError();
        backend->SetLines(SerialLineCTS);
        QTRY_VERIFY(seen);
        QCOMPARE(line.Get(1), code);
    }

    void independentSlave_data()
    {
        QTest::addColumn<QString>("framing");
        QTest::addColumn<int>("mode");
        QTest::newRow("RTU") << "rtu" << int(mmRTU);
        QTest::newRow("ASCII") << "ascii" << int(mmASCII);
    }

    // pymodbus as the slave, joined to our port by two pseudo-terminals that socat bridges:
    // it must take our requests and we its replies, exceptions included.
    void independentSlave()
    {
        QFETCH(QString, framing);
        QFETCH(int, mode);
        QVERIFY_OUTSIDE_TOOLS({QStringLiteral("socat")},
                              {QStringLiteral("pymodbus.server"), QStringLiteral("serial_asyncio"),
                               QStringLiteral("serial")});
        QTemporaryDir dir;
        QProcess bridge;
        bridge.setProgram("socat");
        bridge.setArguments({"pty,raw,echo=0,link=" + dir.filePath("slave"),
                             "pty,raw,echo=0,link=" + dir.filePath("master")});
        bridge.start();
        QVERIFY(bridge.waitForStarted());
        // A started socat has not yet made its terminals; the links appear a little later, and
        // opening them too early would fail.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dir.filePath("slave")) &&
                                     QFileInfo::exists(dir.filePath("master")),
                                 10000);
        // Held open so that socat never sees our side close between two opens.
        const int held =
            ::open(QFile::encodeName(dir.filePath("master")).constData(), O_RDWR | O_NOCTTY);
        QVERIFY(held >= 0);
        QProcess slave;
        slave.setProgram("/usr/bin/python3");
        slave.setArguments(
            {QStringLiteral(ORVIX_SOURCE_DIR) + "/tests/commserver/fixtures/pymodbus_slave.py",
             dir.filePath("slave"), framing, "1"});
        slave.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        slave.start();
        QVERIFY(slave.waitForStarted());
        QVERIFY2(slave.waitForReadyRead(30000), "pymodbus did not start");
        QCOMPARE(slave.readLine().trimmed(), QByteArray("ready"));

        TModbusOnCOM port(nullptr);
        port.SetDeviceName(dir.filePath("master"));
        port.SetMode(ModbusMode(mode));
        port.SetResponseTimeout(3000);
        // Reads five registers from address 2. The reply is the byte count 0a and then 14, 21, 28,
        // 35 and 42, so the 11 bytes need the larger buffer while size starts at the 4 bytes sent.
        QByteArray pdu = QByteArray::fromHex("00020005");
        pdu.resize(64);
        int size = 4;
        QCOMPARE(port.SendPDU("Test", 1, 3, Span(pdu), size, 1), 0u);
        QCOMPARE(pdu.left(size).toHex(), QByteArrayLiteral("0a000e0015001c0023002a"));
        // Registers beyond the block: the slave's exception 2.
        pdu = QByteArray::fromHex("01f40001");
        pdu.resize(64);
        size = 4;
        QCOMPARE(CodeOf(port.SendPDU("Test", 1, 3, Span(pdu), size, 1)), 0x280);

        port.Close();
        ::close(held);
        slave.kill();
        slave.waitForFinished();
        bridge.kill();
        bridge.waitForFinished();
    }

    void properties_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("items");
        QTest::addColumn<int>("item");
        QTest::addColumn<int>("style");
        // In these rows style 2 goes with a list to choose from, 1 with a single text and 0 with
        // an index that has nothing to show. Item is the position of the current value in the
        // list, so rate 9 is 38400.
        QTest::newRow("2 type") << 2 << "RS232/RS485,MODEM,TCP/IP" << 0 << 2;
        QTest::newRow("3 name") << 3 << "\": Bez nazwy\"" << 0 << 1;
        QTest::newRow("4 protocol") << 4 << "Modbus" << 0 << 1;
        QTest::newRow("5 device") << 5 << "COM1,/dev/ttyUSB0" << 0 << 2;
        QTest::newRow("6 rate") << 6
                                << "110,300,600,1200,2400,4800,9600,14400,19200,38400,56000,57600,"
                                   "115200,128000,256000,Custom"
                                << 9 << 2;
        QTest::newRow("7 data bits") << 7 << "4,5,6,7,8" << 4 << 2;
        QTest::newRow("8 parity") << 8 << "None,Odd,Even,Mark,Space" << 0 << 2;
        // Items are separated by commas, so one that contains a comma, like 1,5, is put in quotes;
        // the default name above is quoted as well.
        QTest::newRow("9 stop bits") << 9 << "1,\"1,5\",2" << 0 << 2;
        QTest::newRow("10 mode") << 10 << "ASCII,RTU,USER" << 1 << 2;
        QTest::newRow("11 timeout") << 11 << "500" << 0 << 1;
        QTest::newRow("12 TCP port") << 12 << "" << 0 << 0;
        QTest::newRow("15 dial type") << 15 << "" << 0 << 0;
    }

    void properties()
    {
        QFETCH(int, index);
        QFETCH(QString, items);
        QFETCH(int, item);
        QFETCH(int, style);
        // A fixed list keeps the device row independent of the serial ports of the machine that
        // runs the test.
        SetSerialPortList("/dev/ttyS0,/dev/ttyUSB0");
        TModbusOnCOM port(nullptr);
        QString list;
        // The start values match no row, so an index for which GetProperty left its results
        // untouched would fail.
        int itemIndex = -5, styleValue = -5;
        port.GetProperty(index, list, itemIndex, styleValue);
        QCOMPARE(list, items);
        QCOMPARE(itemIndex, item);
        QCOMPARE(styleValue, style);
    }

    void changingProperties()
    {
        SetSerialPortList("/dev/ttyS0,/dev/ttyUSB0");
        TModbusOnCOM port(nullptr);
        QString list;
        int item = 0, style = 0;
        port.SetProperty(3, "  Linia 1  ", 0);
        port.GetProperty(3, list, item, style);
        QCOMPARE(list, QStringLiteral("\"Linia 1\""));
        // A device that is not in the list is added at its end, which makes it item 2 after the
        // two known ports.
        port.SetProperty(5, "/dev/pts/77", 0);
        port.GetProperty(5, list, item, style);
        QCOMPARE(list, QStringLiteral("/dev/ttyS0,/dev/ttyUSB0,/dev/pts/77"));
        QCOMPARE(item, 2);
        // For properties chosen from a list the third argument carries the value and the text
        // stays empty; name, device and timeout take the text instead.
        port.SetProperty(6, QString(), br115200);
        port.SetProperty(7, QString(), db7);
        port.SetProperty(8, QString(), paEven);
        port.SetProperty(9, QString(), sb2);
        port.SetProperty(10, QString(), mmASCII);
        port.SetProperty(11, "1500", 0);
        QCOMPARE(port.GetBaudRate(), br115200);
        QCOMPARE(port.GetDataBits(), db7);
        QCOMPARE(port.GetParity(), paEven);
        QCOMPARE(port.GetStopBits(), sb2);
        QCOMPARE(port.Mode.load(), mmASCII);
        QCOMPARE(port.ResponseTimeout.load(), 1500);
        // The one timeout property sets both the wait for a reply and the wait for a busy port.
        QCOMPARE(port.MutexWait.load(), 1500);
        QVERIFY_THROWS_EXCEPTION(EConvertError, port.SetProperty(11, "15x", 0));
        // There are 16 rates, numbered 0 to 15, so 16 is the first value out of range. A refused
        // value must leave the old setting in place, as the timeout check below confirms for 15x.
        QVERIFY_THROWS_EXCEPTION(ERangeError, port.SetProperty(6, QString(), 16));
        QVERIFY_THROWS_EXCEPTION(ERangeError, port.SetProperty(10, QString(), -1));
        QCOMPARE(port.ResponseTimeout.load(), 1500);
        // An index this port has no use for is ignored without an exception, and the 3 must not
        // end up in another setting.
        port.SetProperty(12, "502", 3);
        QCOMPARE(port.GetBaudRate(), br115200);

        // Options: none in USER mode at 4800 baud.
        QCOMPARE(port.OptionCount(), 1);
        port.SetMode(mmUSER);
        port.SetBaudRate(br4800);
        QCOMPARE(port.OptionCount(), 0);
        port.SetBaudRate(br9600);
        QCOMPARE(port.OptionCount(), 1);
    }

    void portNames()
    {
        TModbusOnCOM port(nullptr);
        QString name;
        port.GetPortName(name);
        QCOMPARE(name, QStringLiteral("COM1"));
        // The Windows device prefix is cut off, so both getters return the plain COM3.
        port.SetDeviceName("\\\\.\\COM3");
        port.GetDeviceName(name);
        QCOMPARE(name, QStringLiteral("COM3"));
        port.GetPortName(name);
        QCOMPARE(name, QStringLiteral("COM3"));

        // A new spelling of the name closes the port and renames it.
        TSimulatedRelay relay(TRelayFraming::RTU);
        const QString path = relay.DevicePath();
        port.SetDeviceName(path);
        port.Open();
        QVERIFY(port.IsOpen());
        // Setting the same name again must not disturb an open port. The comparison is
        // case-sensitive, so the upper-case path counts as another device.
        port.SetDeviceName(path);
        QVERIFY(port.IsOpen());
        port.SetDeviceName(path.toUpper());
        QVERIFY(!port.IsOpen());
        port.GetPortName(name);
        QCOMPARE(name, path.toUpper());
    }

    void assign()
    {
        TModbusOnCOM source(nullptr);
        source.SetDeviceName("COM7");
        source.SetInterfaceName("Stacja A");
        source.SetBaudRate(br19200);
        source.SetParity(paOdd);
        source.SetStopBits(sb2);
        source.SetDataBits(db7);
        source.SetResponseTimeout(800);
        source.SetMode(mmUSER);
        source.AutoOpen = false;
        TModbusOnCOM target(nullptr);
        target.Assign(&source);
        QString name;
        target.GetPortName(name);
        // The device name is not copied: the target keeps its own default, COM1, while the
        // interface name and the line settings follow the source.
        QCOMPARE(name, QStringLiteral("COM1"));
        target.GetInterfaceName(name);
        QCOMPARE(name, QStringLiteral("Stacja A"));
        QCOMPARE(target.GetBaudRate(), br19200);
        QCOMPARE(target.GetParity(), paOdd);
        QCOMPARE(target.GetStopBits(), sb2);
        QCOMPARE(target.GetDataBits(), db7);
        QCOMPARE(target.ResponseTimeout.load(), 800);
        // The wait for a busy port is copied along with the response timeout, as both were set
        // together on the source.
        QCOMPARE(target.MutexWait.load(), 800);
        QCOMPARE(target.Mode.load(), mmUSER);
        QVERIFY(!target.AutoOpen);
        QVERIFY(target.AutoClose);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_ModbusOnCOMObj)
#include "tst_ModbusOnCOMObj.moc"
