// The simulated relay that the line tests stand on: its TCP side and its diagnostics, which
// the serial port tests do not reach.

#include "CRCUnit.h"
#include "ModbusOnCOMObj.h"
#include "VORNHeaderDef.h"
#include "support/SimulatedRelay.h"

#include <cstring>

#include <QProcess>
#include <QTcpSocket>
#include <QtEndian>
#include <QtTest>

// Drives a simulated relay from the client's side and checks both what the client gets and what
// the relay recorded. Requests go over a local TCP socket with frames built by hand, or through
// TModbusOnCOM on the relay's device path in RTU or USER framing; one test does the same with the
// relay as a separate process. The tests first give the relay its registers, objects and faults,
// since a value never given is refused, then send a request and compare reply bytes or the masked
// result code. The last test builds file objects in memory and needs no line at all.
Q_DECLARE_METATYPE(TRelayFault)

static TByteSpan Span(QByteArray &Bytes)
{
    // The span points into the array's own storage, so a reply written through it lands in the
    // caller's array. It holds only until that array is assigned or resized, which is why the
    // tests make a new one for each call.
    return {reinterpret_cast<std::uint8_t *>(Bytes.data()), std::size_t(Bytes.size())};
}

// Qt Test runs a slot once for each row of the slot with the same name and _data at its end. Each
// run builds its own relay, so counters, armed faults and written values do not pass from one row
// to the next.
class tst_SimulatedRelay : public QObject {
    Q_OBJECT

private slots:
    void tcp_data()
    {
        // The reply column holds the whole frame on the wire. In the normal row 0102 is the
        // transaction, 0000 the protocol, 0007 the length, 01 the unit, then 03 04 0002 0003: one
        // unit byte and six more make the length 7.
        QTest::addColumn<TRelayFault>("fault");
        QTest::addColumn<QByteArray>("reply");
        const auto hex = [](const char *h) { return QByteArray::fromHex(h); };
        // Transaction 0x0102, unit 1, function 3, registers 2 and 3.
        QTest::newRow("normal") << TRelayFault::None
                                << hex("0102000000070103040002"
                                       "0003");
        // Function 3 with its top bit set gives 83, followed by exception code 02; with the unit
        // that is a length of 3.
        QTest::newRow("exception") << TRelayFault::Exception << hex("010200000003018302");
        QTest::newRow("wrong transaction")
            << TRelayFault::WrongTransaction << hex("01030000000701030400020003");
        // The length field says 8 while the same seven bytes follow it, so only the header is
        // untrue.
        QTest::newRow("wrong length")
            << TRelayFault::WrongLength << hex("01020000000801030400020003");
        QTest::newRow("wrong unit")
            << TRelayFault::WrongAddress << hex("01020000000702030400020003");
        // Two stray bytes, 00 55, come before an otherwise normal frame.
        QTest::newRow("garbage") << TRelayFault::GarbageInFront
                                 << hex("005501020000000701030400020003");
        // This row and the next both expect no bytes; tcp() tells them apart by the fault, as the
        // connection stays open here and ends in the other.
        QTest::newRow("silent") << TRelayFault::Silent << QByteArray();
        QTest::newRow("disconnect") << TRelayFault::Disconnect << QByteArray();
    }

    void tcp()
    {
        QFETCH(TRelayFault, fault);
        QFETCH(QByteArray, reply);
        TSimulatedRelay relay(TRelayFraming::MBAP);
        relay.SetRegister(2, 0x0002);
        relay.SetRegister(3, 0x0003);
        // The fault is set before the request goes out and is spent on that one request, which the
        // second exchange at the end relies on.
        relay.FailNext(fault);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, relay.Port());
        QVERIFY(socket.waitForConnected(5000));
        // Length 6 covers the unit, the function, the start register 0002 and the quantity 0002.
        const QByteArray request = QByteArray::fromHex("010200000006010300020002");
        socket.write(request);
        QVERIFY(socket.waitForBytesWritten(5000));
        QVERIFY(relay.WaitForFrames(1));
        QCOMPARE(relay.LastFrame(), request);
        QByteArray got;
        // TCP may hand over the reply in pieces, so reading goes on until the expected size is
        // there or nothing comes for five seconds. With an empty expected reply the loop is not
        // entered. The wait serves this socket only and runs no event loop, so the relay must
        // answer without one in this thread.
        while (got.size() < reply.size() && socket.waitForReadyRead(5000))
            got += socket.readAll();
        if (reply.isEmpty()) {
            const bool closed = fault == TRelayFault::Disconnect;
            if (closed) {
                // The close arrives some time after the request, so the state is polled with the
                // event loop running.
                QTRY_COMPARE(socket.state(), QAbstractSocket::UnconnectedState);
            } else {
                // Silence has to be waited out: no byte within 300 ms, and the connection still
                // up.
                QVERIFY(!socket.waitForReadyRead(300));
                QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
            }
        }
        QCOMPARE(got.toHex(), reply.toHex());
        // The next request is answered normally.
        if (socket.state() == QAbstractSocket::ConnectedState) {
            // The same request again, so the transaction in the reply is again 0102. After a
            // disconnect there is no connection left to try it on.
            socket.write(request);
            QVERIFY(socket.waitForReadyRead(5000));
            QCOMPARE(socket.readAll().toHex(), QByteArrayLiteral("01020000000701030400020003"));
        }
    }

    void diagnostics_data()
    {
        // The code column is the masked result: 0 for an answer, 1 when none comes, and for a
        // refusal the exception number in the high byte over 80, so 0x180 is exception 1.
        QTest::addColumn<int>("sub");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("reply");
        const auto hex = [](const char *h) { return QByteArray::fromHex(h); };
        // A reply repeats the subfunction in two bytes and then carries two bytes of data. The
        // request sends 1234 as data, so an echo ends in 1234 while a register or counter puts its
        // own value there.
        QTest::newRow("0 echo") << 0 << 0 << hex("00001234");
        QTest::newRow("1 restart") << 1 << 0 << hex("00011234");
        QTest::newRow("2 register") << 2 << 0 << hex("000200a5");
        QTest::newRow("4 listen only") << 4 << 1 << QByteArray();
        QTest::newRow("10 clear") << 10 << 0 << hex("000a1234");
        // The relay is new for each row, so the one message counted is this very query; the same
        // goes for row 14.
        QTest::newRow("11 bus messages") << 11 << 0 << hex("000b0001");
        QTest::newRow("12 bus errors") << 12 << 0 << hex("000c0000");
        QTest::newRow("13 exceptions") << 13 << 0 << hex("000d0000");
        QTest::newRow("14 slave messages") << 14 << 0 << hex("000e0001");
        QTest::newRow("15 no response") << 15 << 0 << hex("000f0000");
        QTest::newRow("16 NAK") << 16 << 0 << hex("00100000");
        QTest::newRow("17 busy, as set") << 17 << 0 << hex("00110007");
        QTest::newRow("18 overrun") << 18 << 0 << hex("00120000");
        QTest::newRow("20 clear overrun") << 20 << 0 << hex("00141234");
        QTest::newRow("99 unknown") << 99 << 0x180 << QByteArray();
    }

    void diagnostics()
    {
        QFETCH(int, sub);
        QFETCH(int, code);
        QFETCH(QByteArray, reply);
        TSimulatedRelay relay(TRelayFraming::RTU);
        relay.SetDiagnosticRegister(0x00A5);
        // Gives counter 17 a value that no traffic in this test would produce, so row 17 shows
        // that the set value is reported.
        relay.SetDiagnosticCounter(17, 7);
        TModbusOnCOM port(nullptr);
        port.SetDeviceName(relay.DevicePath());
        port.SetResponseTimeout(300);
        // The buffer is larger than the four bytes sent because the reply comes back in it. The
        // function code, 8, is passed separately, so the bytes start with the subfunction, high
        // byte first; every one in the table fits the low byte, 99 being 0x63.
        QByteArray pdu(8, '\0');
        pdu[0] = 0;
        pdu[1] = char(sub);
        pdu[2] = 0x12;
        pdu[3] = 0x34;
        int size = 4;
        const HRESULT r = port.SendPDU("Test", 1, 8, Span(pdu), size, 1);
        QCOMPARE(int(r & ModbusResultMask), code);
        if (code == 0)
            QCOMPARE(pdu.left(size).toHex(), reply.toHex());
        if (sub == 4) {
            // Listening only: a restart is taken but not answered; then all is as before.
            pdu = QByteArray::fromHex("0001000000000000");
            // The call before it changed size to suit its own outcome, so the request length is
            // set again before each call.
            size = 4;
            QCOMPARE(int(port.SendPDU("Test", 1, 8, Span(pdu), size, 1) & ModbusResultMask), 1);
            pdu = QByteArray::fromHex("0000abcd00000000");
            size = 4;
            QCOMPARE(port.SendPDU("Test", 1, 8, Span(pdu), size, 1), 0u);
            QCOMPARE(pdu.left(size).toHex(), QByteArrayLiteral("0000abcd"));
        }
    }

    // The relay as a program of its own, as tests that run the server as a process use it.
    void program()
    {
        QProcess relay;
        // Object 1 is given as 1234, and the fault is to spoil the checksum of one reply, so the
        // first read fails and the second gets through.
        relay.start(QStringLiteral(ORVIX_BINARY_DIR "/bin/relaysim"),
                    {"--framing", "rtu", "--address", "1", "--object", "1=1234", "--fail",
                     "corrupt-checksum"});
        QVERIFY(relay.waitForStarted());
        QVERIFY(relay.waitForReadyRead(10000));
        // The program's first line names its device. The path is not known beforehand, so nothing
        // can be opened until this line is read; mid(7) below drops the seven characters of
        // "device ".
        const QByteArray first = relay.readLine().trimmed();
        QVERIFY2(first.startsWith("device /dev/"), first.constData());
        TModbusOnCOM port(nullptr);
        port.SetDeviceName(QString::fromLocal8Bit(first.mid(7)));
        QByteArray data(2, '\0');
        int size = 2;
        // 17 is the result for a reply with a bad checksum, distinct from the 1 of a missing
        // reply.
        QCOMPARE(int(port.GetObject("Test", 1, 1, Span(data), size, 1) & ModbusResultMask), 17);
        QCOMPARE(port.GetObject("Test", 1, 1, Span(data), size, 1), 0u);
        // The object was given as 1234 and is read as 3412: GetObject hands back the two bytes in
        // swapped order.
        QCOMPARE(data.toHex(), QByteArrayLiteral("3412"));
        QByteArray frames;
        // The output of a process comes in arbitrary pieces, so it is collected until two full
        // lines are in.
        while (frames.count('\n') < 2 && relay.waitForReadyRead(5000))
            frames += relay.readAll();
        // Address 01, function 12, ident 0001 and checksum 601d. Two calls leave two lines, so the
        // failed read did not send its frame again by itself.
        QCOMPARE(frames, QByteArray("frame 01120001601d\nframe 01120001601d\n"));
        // Closing its standard input is the signal for the relay program to end, which it does
        // with exit code 0.
        relay.closeWriteChannel();
        QVERIFY(relay.waitForFinished(5000));
        QCOMPARE(relay.exitCode(), 0);
    }

    void addresses()
    {
        // Two relays on one line; a frame for a third address goes unanswered.
        TSimulatedRelay relay(TRelayFraming::RTU, {3, 7});
        // Register 0 must be given even though its value is not checked: a read of a register
        // never set is refused, and the result for 3 and 7 would not be 0.
        relay.SetRegister(0, 0);
        TModbusOnCOM port(nullptr);
        port.SetDeviceName(relay.DevicePath());
        port.SetResponseTimeout(300);
        for (int address : {3, 7, 5}) {
            QByteArray pdu = QByteArray::fromHex("0000000100000000");
            int size = 4;
            const HRESULT r = port.SendPDU("Test", std::uint8_t(address), 3, Span(pdu), size, 1);
            QCOMPARE(int(r & ModbusResultMask), address == 5 ? 1 : 0);
        }
        // The frame for address 5 is recorded like the others but not answered, so the two numbers
        // differ by one.
        QCOMPARE(relay.Frames().size(), 3);
        QCOMPARE(relay.Answered(), 2);
    }

    void objectsPerAddress()
    {
        // A concentrator and its device on one line each answer their own code; an object or
        // a register never given is refused as a real relay refuses it (exception 2), and a
        // SET changes the unit it went to only.
        TSimulatedRelay relay(TRelayFraming::RTU, {1, 2, 3});
        // Without an address the object goes to every unit on the line; the next line gives unit 2
        // its own value. Hence units 1 and 3 read f000 below and unit 2 reads 5000.
        relay.SetObject(1, QByteArray::fromHex("00f0"));
        relay.SetObject(2, 1, QByteArray::fromHex("0050"));
        // An empty object still counts as given, so the SET to 1281 below is accepted, while 1282,
        // never given, is refused.
        relay.SetObject(1281, QByteArray());
        relay.SetRegister(1, 0x0102);
        relay.SetRegister(3, 1, 0x00a0);
        TModbusOnCOM port(nullptr);
        port.SetDeviceName(relay.DevicePath());
        port.SetResponseTimeout(300);
        // Gives the data in hex on success and the result code in hex otherwise, so one comparison
        // covers both: a refusal with exception 2 reads "280".
        const auto code = [&](int Address, int Ident) {
            QByteArray data(2, '\0');
            int size = 2;
            const HRESULT r =
                port.GetObject("Test", std::uint8_t(Address), Ident, Span(data), size, 1);
            return r == 0 ? data.left(size).toHex() : QByteArray::number(r & ModbusResultMask, 16);
        };
        QCOMPARE(code(1, 1), QByteArrayLiteral("f000"));
        QCOMPARE(code(2, 1), QByteArrayLiteral("5000"));
        QCOMPARE(code(3, 1), QByteArrayLiteral("f000"));
        QCOMPARE(code(1, 1282), QByteArrayLiteral("280"));
        const auto read = [&](int Address, const char *Request) {
            // Four spare bytes make room for the reply, which for two registers is a count and
            // four bytes, one more than the request. The count is cut off before comparing: 02
            // 0102 becomes 0102.
            QByteArray pdu = QByteArray::fromHex(Request) + QByteArray(4, '\0');
            int size = 4;
            const HRESULT r = port.SendPDU("Test", std::uint8_t(Address), 3, Span(pdu), size, 1);
            return r == 0 ? pdu.mid(1, size - 1).toHex()
                          : QByteArray::number(r & ModbusResultMask, 16);
        };
        QCOMPARE(read(1, "00010001"), QByteArrayLiteral("0102"));
        QCOMPARE(read(2, "00010001"), QByteArrayLiteral("0102"));
        QCOMPARE(read(3, "00010001"), QByteArrayLiteral("00a0"));
        // Register 1 exists but register 2 does not, and the whole read is refused rather than cut
        // short.
        QCOMPARE(read(1, "00010002"), QByteArrayLiteral("280"));
        QByteArray text = QByteArray("AB").leftJustified(64, '\0');
        int size = 64;
        QCOMPARE(port.SetObject("Test", 2, 1281, Span(text), size, 1), 0u);
        // The text is held byte for byte as it was sent, unlike the two-byte codes above, which
        // came out swapped.
        QCOMPARE(relay.Object(2, 1281), text);
        QCOMPARE(relay.Object(3, 1281), QByteArray());
        size = 64;
        QCOMPARE(port.SetObject("Test", 2, 1282, Span(text), size, 1) & ModbusResultMask, 0x280u);
        QCOMPARE(relay.Object(2, 1282), QByteArray());
    }

    void writeRegisters_data()
    {
        QTest::addColumn<bool>("registerDevice");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("code");
        const auto hex = [](const char *h) { return QByteArray::fromHex(h); };
        // The request is start 0120, quantity 0002, byte count 04 and the values 4142 and 0043;
        // the reply repeats start and quantity only.
        QTest::newRow("two registers") << true << hex("012000020441420043") << hex("01200002") << 0;
        // Two registers need four bytes and the count says 3, which is refused with exception 3.
        QTest::newRow("byte count not twice the quantity")
            << true << hex("012000020341420043") << QByteArray() << 0x380;
        // The count of 4 fits the quantity, but only three bytes follow it.
        QTest::newRow("fewer bytes than counted")
            << true << hex("0120000204414200") << QByteArray() << 0x380;
        // Starting at 0121, the write also covers 0122, which the relay was never given, so it is
        // refused with exception 2.
        QTest::newRow("register never set")
            << true << hex("012100020441420043") << QByteArray() << 0x280;
        // Elsewhere function 16 stays the object request of the 0B kind.
        QTest::newRow("object device") << false << hex("0120000204414200") << hex("0120") << 0;
    }

    void writeRegisters()
    {
        QFETCH(bool, registerDevice);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        QFETCH(int, code);
        TSimulatedRelay relay(TRelayFraming::RTU, {1, 4});
        // Each register starts with its own number as its value, so an untouched one is easy to
        // tell from a written one.
        relay.SetRegister(0x120, 0x0120);
        relay.SetRegister(0x121, 0x0121);
        // Needed by the "object device" row, where the same function and ident address this object
        // instead of registers.
        relay.SetObject(0x120, QByteArray());
        if (registerDevice)
            relay.SetRegisterDevice(4);
        TModbusOnCOM port(nullptr);
        port.SetDeviceName(relay.DevicePath());
        port.SetResponseTimeout(300);
        // The zeros only make room for the reply. The size sent is that of the request alone, so
        // the row with a missing byte really sends one byte too few.
        QByteArray pdu = request + QByteArray(16, '\0');
        int size = int(request.size());
        const HRESULT r = port.SendPDU("Test", 4, 16, Span(pdu), size, 1);
        QCOMPARE(int(r & ModbusResultMask), code);
        if (code != 0) {
            QCOMPARE(relay.Register(4, 0x120), std::uint16_t(0x120));
            return;
        }
        QCOMPARE(pdu.left(size).toHex(), reply.toHex());
        if (registerDevice) {
            QCOMPARE(relay.Register(4, 0x120), std::uint16_t(0x4142));
            QCOMPARE(relay.Register(4, 0x121), std::uint16_t(0x0043));
            // Unit 1 shares the line and the starting values, and must keep them when unit 4 is
            // written.
            QCOMPARE(relay.Register(1, 0x120), std::uint16_t(0x120));
            // Function 3 reads back what was written.
            QByteArray read = QByteArray::fromHex("0120000200000000");
            size = 4;
            QCOMPARE(port.SendPDU("Test", 4, 3, Span(read), size, 1), 0u);
            QCOMPARE(read.left(size).toHex(), QByteArrayLiteral("0441420043"));
        }
    }

    void deviceCodeQuery_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("answered") << QByteArray::fromHex("ff010005fa");
        QTest::newRow("not answered") << QByteArray();
    }

    void deviceCodeQuery()
    {
        QFETCH(QByteArray, reply);
        TSimulatedRelay relay(TRelayFraming::USER);
        relay.SetDeviceCodeReply(reply);
        TModbusOnCOM port(nullptr);
        port.SetDeviceName(relay.DevicePath());
        port.SetMode(mmUSER);
        port.SetResponseTimeout(300);
        // Three bytes are sent; the padding gives the reply room, as the answered row brings back
        // five.
        QByteArray data = QByteArray::fromHex("ff01ff").leftJustified(16, '\0');
        std::uint8_t address = 1;
        std::uint8_t function = 0;
        std::uint16_t size = 3;
        // The address and function passed here do not appear on the line: the relay records
        // exactly ff01ff.
        const HRESULT r = port.SendFrame(address, function, Span(data), size);
        QVERIFY(relay.WaitForFrames(1));
        QCOMPARE(relay.LastFrame().toHex(), QByteArrayLiteral("ff01ff"));
        if (reply.isEmpty()) {
            QCOMPARE(int(r & ModbusResultMask), mbeTimeout);
        } else {
            QCOMPARE(r, 0u);
            QCOMPARE(data.left(size).toHex(), reply.toHex());
        }
        // USER frames with their length are still taken as before.
        relay.SetObject(1, QByteArray::fromHex("0005"));
        // With the device code reply still set, an ordinary object read must work too; 0005 comes
        // back as 0500.
        QByteArray code(2, '\0');
        int got = 2;
        QCOMPARE(port.GetObject("Test", 1, 1, Span(code), got, 1), 0u);
        QCOMPARE(code.toHex(), QByteArrayLiteral("0500"));
    }

    void fileObject_data()
    {
        // echoOffset is the offset expected back in the reply, and pieceFrom and pieceSize say
        // which data bytes must follow it. The data is 241 bytes long, so a block of 240 leaves a
        // second block of a single byte.
        QTest::addColumn<quint32>("offset");
        QTest::addColumn<int>("count");
        QTest::addColumn<TRelayFault>("fault");
        QTest::addColumn<quint32>("echoOffset");
        QTest::addColumn<int>("pieceFrom");
        QTest::addColumn<int>("pieceSize");
        // pieceFrom -1: the header.
        QTest::newRow("header") << 0xFFFFFFFFu << 32 << TRelayFault::None << 0xFFFFFFFFu << -1
                                << 32;
        QTest::newRow("first block") << 0u << 240 << TRelayFault::None << 0u << 0 << 240;
        QTest::newRow("last byte") << 240u << 1 << TRelayFault::None << 240u << 240 << 1;
        // Only the echoed offset is wrong, 1 for 0; the data is still that from offset 0.
        QTest::newRow("wrong echo") << 0u << 240 << TRelayFault::WrongEcho << 1u << 0 << 240;
        // The echo still says one byte, but none follows.
        QTest::newRow("short block") << 240u << 1 << TRelayFault::ShortBlock << 240u << 240 << 0;
    }

    void fileObject()
    {
        QFETCH(quint32, offset);
        QFETCH(int, count);
        QFETCH(TRelayFault, fault);
        QFETCH(quint32, echoOffset);
        QFETCH(int, pieceFrom);
        QFETCH(int, pieceSize);
        QByteArray data(241, '\0');
        // Multiplying by 7 and keeping the low byte gives 241 different values, so a piece taken
        // from a wrong place cannot match.
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(i * 7);
        const QByteArray file = MakeFileObject(data);
        TSimulatedRelay relay(TRelayFraming::MBAP);
        relay.SetFileObject(0x1096, file);
        relay.FailNext(fault);
        TFileHeader header;
        std::memcpy(&header, file.constData(), sizeof header);
        QCOMPARE(header.DataSize, 241u);
        // The header's checksum covers its first 30 bytes, and the data has a checksum of its own.
        QCOMPARE(header.HeaderCRC, ModbusCRC16(file.constData(), 30, 0xFFFF));
        QCOMPARE(header.DataCRC, ModbusCRC16(data.constData(), 241, 0xFFFF));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, relay.Port());
        QVERIFY(socket.waitForConnected(5000));
        // The record is a four-byte offset and a two-byte count, both little-endian, although the
        // ident before it is sent high byte first: offset 240 with count 1 is f00000000100. These
        // six bytes with the unit, function and ident make the length 10, or 000a.
        QByteArray record(6, '\0');
        qToLittleEndian(offset, record.data());
        qToLittleEndian(quint16(count), record.data() + 4);
        // Transaction 1, unit 1, function 22, ident 0x1096, the record.
        const QByteArray request = QByteArray::fromHex("00010000000a01161096") + record;
        socket.write(request);
        QByteArray got;
        QByteArray echo(6, '\0');
        qToLittleEndian(echoOffset, echo.data());
        qToLittleEndian(quint16(count), echo.data() + 4);
        const QByteArray piece = pieceFrom < 0 ? file.left(32) : data.mid(pieceFrom, pieceSize);
        const QByteArray pdu = QByteArray::fromHex("161096") + echo + piece.left(pieceSize);
        QByteArray reply = QByteArray::fromHex("0001") + QByteArray(2, '\0');
        // The length counts the unit and the PDU. For the first block that is 1 + 3 + 6 + 240 =
        // 250, sent as 00fa; for the header it is 42, sent as 002a.
        reply.append(char((pdu.size() + 1) >> 8));
        reply.append(char((pdu.size() + 1) & 0xFF));
        reply.append(char(1));
        reply.append(pdu);
        while (got.size() < reply.size() && socket.waitForReadyRead(5000))
            got += socket.readAll();
        QCOMPARE(got.toHex(), reply.toHex());
    }

    void fileObjectOptions_data()
    {
        QTest::addColumn<bool>("spoilHeader");
        QTest::addColumn<bool>("spoilData");
        QTest::newRow("sound") << false << false;
        QTest::newRow("header CRC spoilt") << true << false;
        QTest::newRow("data CRC spoilt") << false << true;
    }

    void fileObjectOptions()
    {
        QFETCH(bool, spoilHeader);
        QFETCH(bool, spoilData);
        const QByteArray data = FileRecord(0xCF00, "Pole 1") + FileRecord(0xCF03, "");
        // Each record is the ident with its low byte first, a length byte and the text: 00cf, 06,
        // "Pole 1", then 03cf with length 00 for the empty text.
        QCOMPARE(data.toHex(), QByteArrayLiteral("00cf06506f6c65203103cf00"));
        TFileObjectOptions options;
        options.Version = 99;
        options.SpoilHeaderCRC = spoilHeader;
        options.SpoilDataCRC = spoilData;
        const QByteArray file = MakeFileObject(data, options);
        QCOMPARE(file.size(), 32 + data.size());
        TFileHeader header;
        std::memcpy(&header, file.constData(), sizeof header);
        QCOMPARE(header.Version, std::uint16_t(99));
        // Each flag must spoil its own checksum and leave the other right, so equality is compared
        // with the flag instead of being demanded. Version 99 is in the header by then, so the
        // sound row also shows that the checksum takes it in.
        QCOMPARE(header.HeaderCRC == ModbusCRC16(&header, 30, 0xFFFF), !spoilHeader);
        QCOMPARE(header.DataCRC ==
                     ModbusCRC16(data.constData(), std::uint32_t(data.size()), 0xFFFF),
                 !spoilData);
        // Even with a spoilt data checksum, the data itself is stored unchanged after the 32
        // header bytes.
        QCOMPARE(file.mid(32), data);
    }
};

// Sets up an application object without a GUI: sockets and processes get their event loop, and the
// test needs no display.
QTEST_GUILESS_MAIN(tst_SimulatedRelay)
#include "tst_SimulatedRelay.moc"
