// The simulated relay that the line tests stand on: its TCP side and its diagnostics, which
// the serial port tests do not reach.

#include "ModbusOnCOMObj.h"
#include "support/SimulatedRelay.h"

#include <QProcess>
#include <QTcpSocket>
#include <QtTest>

Q_DECLARE_METATYPE(TRelayFault)

static TByteSpan Span(QByteArray &Bytes)
{
    return {reinterpret_cast<std::uint8_t *>(Bytes.data()), std::size_t(Bytes.size())};
}

class tst_SimulatedRelay : public QObject {
    Q_OBJECT

private slots:
    void tcp_data()
    {
        QTest::addColumn<TRelayFault>("fault");
        QTest::addColumn<QByteArray>("reply");
        const auto hex = [](const char *h) { return QByteArray::fromHex(h); };
        // Transaction 0x0102, unit 1, function 3, registers 2 and 3.
        QTest::newRow("normal") << TRelayFault::None
                                << hex("0102000000070103040002"
                                       "0003");
        QTest::newRow("exception") << TRelayFault::Exception << hex("010200000003018302");
        QTest::newRow("wrong transaction")
            << TRelayFault::WrongTransaction << hex("01030000000701030400020003");
        QTest::newRow("wrong length")
            << TRelayFault::WrongLength << hex("01020000000801030400020003");
        QTest::newRow("wrong unit")
            << TRelayFault::WrongAddress << hex("01020000000702030400020003");
        QTest::newRow("garbage") << TRelayFault::GarbageInFront
                                 << hex("005501020000000701030400020003");
        QTest::newRow("silent") << TRelayFault::Silent << QByteArray();
        QTest::newRow("disconnect") << TRelayFault::Disconnect << QByteArray();
    }

    void tcp()
    {
        QFETCH(TRelayFault, fault);
        QFETCH(QByteArray, reply);
        TSimulatedRelay relay(TRelayFraming::MBAP);
        relay.FailNext(fault);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, relay.Port());
        QVERIFY(socket.waitForConnected(5000));
        const QByteArray request = QByteArray::fromHex("010200000006010300020002");
        socket.write(request);
        QVERIFY(socket.waitForBytesWritten(5000));
        QVERIFY(relay.WaitForFrames(1));
        QCOMPARE(relay.LastFrame(), request);
        QByteArray got;
        while (got.size() < reply.size() && socket.waitForReadyRead(5000))
            got += socket.readAll();
        if (reply.isEmpty()) {
            const bool closed = fault == TRelayFault::Disconnect;
            if (closed) {
                QTRY_COMPARE(socket.state(), QAbstractSocket::UnconnectedState);
            } else {
                QVERIFY(!socket.waitForReadyRead(300));
                QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
            }
        }
        QCOMPARE(got.toHex(), reply.toHex());
        // The next request is answered normally.
        if (socket.state() == QAbstractSocket::ConnectedState) {
            socket.write(request);
            QVERIFY(socket.waitForReadyRead(5000));
            QCOMPARE(socket.readAll().toHex(), QByteArrayLiteral("01020000000701030400020003"));
        }
    }

    void diagnostics_data()
    {
        QTest::addColumn<int>("sub");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("reply");
        const auto hex = [](const char *h) { return QByteArray::fromHex(h); };
        QTest::newRow("0 echo") << 0 << 0 << hex("00001234");
        QTest::newRow("1 restart") << 1 << 0 << hex("00011234");
        QTest::newRow("2 register") << 2 << 0 << hex("000200a5");
        QTest::newRow("4 listen only") << 4 << 1 << QByteArray();
        QTest::newRow("10 clear") << 10 << 0 << hex("000a1234");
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
        relay.SetDiagnosticCounter(17, 7);
        TModbusOnCOM port(nullptr);
        port.SetDeviceName(relay.DevicePath());
        port.SetResponseTimeout(300);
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
        relay.start(QStringLiteral(ORVIX_BINARY_DIR "/bin/relaysim"),
                    {"--framing", "rtu", "--address", "1", "--object", "1=1234", "--fail",
                     "corrupt-checksum"});
        QVERIFY(relay.waitForStarted());
        QVERIFY(relay.waitForReadyRead(10000));
        const QByteArray first = relay.readLine().trimmed();
        QVERIFY2(first.startsWith("device /dev/"), first.constData());
        TModbusOnCOM port(nullptr);
        port.SetDeviceName(QString::fromLocal8Bit(first.mid(7)));
        QByteArray data(2, '\0');
        int size = 2;
        QCOMPARE(int(port.GetObject("Test", 1, 1, Span(data), size, 1) & ModbusResultMask), 17);
        QCOMPARE(port.GetObject("Test", 1, 1, Span(data), size, 1), 0u);
        QCOMPARE(data.toHex(), QByteArrayLiteral("3412"));
        QByteArray frames;
        while (frames.count('\n') < 2 && relay.waitForReadyRead(5000))
            frames += relay.readAll();
        QCOMPARE(frames, QByteArray("frame 01120001601d\nframe 01120001601d\n"));
        relay.closeWriteChannel();
        QVERIFY(relay.waitForFinished(5000));
        QCOMPARE(relay.exitCode(), 0);
    }

    void addresses()
    {
        // Two relays on one line; a frame for a third address goes unanswered.
        TSimulatedRelay relay(TRelayFraming::RTU, {3, 7});
        TModbusOnCOM port(nullptr);
        port.SetDeviceName(relay.DevicePath());
        port.SetResponseTimeout(300);
        for (int address : {3, 7, 5}) {
            QByteArray pdu = QByteArray::fromHex("0000000100000000");
            int size = 4;
            const HRESULT r = port.SendPDU("Test", std::uint8_t(address), 3, Span(pdu), size, 1);
            QCOMPARE(int(r & ModbusResultMask), address == 5 ? 1 : 0);
        }
        QCOMPARE(relay.Frames().size(), 3);
        QCOMPARE(relay.Answered(), 2);
    }
};

QTEST_GUILESS_MAIN(tst_SimulatedRelay)
#include "tst_SimulatedRelay.moc"
