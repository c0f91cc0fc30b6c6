// The serial driver on real pseudo-terminals; modem lines through a backend that plays them.

#include "XComDrv.h"
#include "support/PseudoTerminal.h"
#include "support/SimulatedLinesBackend.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <asm/termbits.h>
#include <condition_variable>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

template <typename F> static int DeviceErrorOf(F Call, QString *Message = nullptr)
{
    try {
        Call();
    } catch (const EDeviceError &e) {
        if (Message)
            *Message = e.Message;
        return e.ErrorCode;
    }
    return 0;
}

static termios2 LineOf(const TPseudoTerminal &Pty)
{
    termios2 t{};
    ioctl(Pty.Slave(), TCGETS2, &t);
    return t;
}

// Line events as a handler on the event thread saw them.
struct TEventLog {
    std::mutex Lock;
    std::condition_variable Changed;
    std::uint32_t Events = 0;
    int Calls = 0;
    std::uint32_t LastData = 0;
    bool OnMainThread = false;

    void Add(TDeviceEvents E)
    {
        std::lock_guard<std::mutex> guard(Lock);
        Events |= E.Mask();
        ++Calls;
        OnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        Changed.notify_all();
    }
    bool WaitFor(std::uint32_t Mask, int Milliseconds = 5000)
    {
        std::unique_lock<std::mutex> held(Lock);
        return Changed.wait_for(held, std::chrono::milliseconds(Milliseconds),
                                [&] { return (Events & Mask) == Mask; });
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(Lock);
        Events = 0;
        Calls = 0;
    }
};

class tst_XComDrv : public QObject {
    Q_OBJECT

private:
    static void Attach(TXCustomComm &Comm, const TPseudoTerminal &Pty)
    {
        Comm.SetDeviceName(Pty.SlavePath());
        Comm.SetSynchronize(false);
    }

private slots:
    void openAndCloseErrors()
    {
        TPseudoTerminal pty;
        TXCustomComm comm;
        Attach(comm, pty);
        QString text;
        QCOMPARE(DeviceErrorOf([&] { comm.Close(); }), 1);
        QCOMPARE(DeviceErrorOf([&] { comm.BeginUpdate(); }, &text), 1);
        QCOMPARE(text, QStringLiteral("Port nie został otwarty"));
        QCOMPARE(DeviceErrorOf([&] { comm.EndUpdate(); }), 1);
        QCOMPARE(DeviceErrorOf([&] { comm.InQueueCount(); }), 1);
        comm.Open();
        QVERIFY(comm.IsOpen());
        QCOMPARE(DeviceErrorOf([&] { comm.Open(); }, &text), 2);
        QCOMPARE(text, QStringLiteral("Port już jest otwarty"));
        QVERIFY(!comm.EndUpdate());

        // The port is held exclusively, also against root.
        TXCustomComm second;
        Attach(second, pty);
        QCOMPARE(DeviceErrorOf([&] { second.Open(); }, &text), 9);
        QCOMPARE(text, QStringLiteral("Niemożliwe otwarcie portu ") + pty.SlavePath());
        comm.Close();
        QVERIFY(!comm.IsOpen());
        second.Open();
        second.Close();

        // Only serial devices open; a "COMn" name keeps its name in the message.
        QTemporaryDir dir;
        QFile file(dir.filePath("plain"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        for (const QString &name : {dir.filePath("plain"), QStringLiteral("/dev/null"),
                                    QStringLiteral("COM200"), QString()}) {
            second.SetDeviceName(name);
            QCOMPARE(DeviceErrorOf([&] { second.Open(); }, &text), 9);
            QCOMPARE(text, QStringLiteral("Niemożliwe otwarcie portu ") + name);
            QVERIFY(!second.IsOpen());
        }
    }

    void lineSettings_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<uint>("custom");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<int>("error");
        QTest::addColumn<uint>("speed");
        QTest::addColumn<uint>("cflag");

        // A pseudo-terminal always runs 8 data bits without parity; it keeps the rest of the
        // format, which is what the rows compare.
        QTest::newRow("9600 8N1") << int(br9600) << 0u << int(db8) << int(paNone) << int(sb1) << 0
                                  << 9600u << 0u;
        QTest::newRow("14400 7E1")
            << int(br14400) << 0u << int(db7) << int(paEven) << int(sb1) << 0 << 14400u << 0u;
        QTest::newRow("128000 8O2") << int(br128000) << 0u << int(db8) << int(paOdd) << int(sb2)
                                    << 0 << 128000u << uint(PARODD | CSTOPB);
        QTest::newRow("256000 8M1") << int(br256000) << 0u << int(db8) << int(paMark) << int(sb1)
                                    << 0 << 256000u << uint(PARODD | CMSPAR);
        QTest::newRow("custom 12345 6S1") << int(brCustom) << 12345u << int(db6) << int(paSpace)
                                          << int(sb1) << 0 << 12345u << uint(CMSPAR);
        QTest::newRow("5 data bits, 1.5 stop") << int(br1200) << 0u << int(db5) << int(paNone)
                                               << int(sb1p5) << 0 << 1200u << uint(CSTOPB);
        QTest::newRow("4 data bits")
            << int(br9600) << 0u << int(db4) << int(paNone) << int(sb1) << 3 << 0u << 0u;
        QTest::newRow("1.5 stop with 8 data")
            << int(br9600) << 0u << int(db8) << int(paNone) << int(sb1p5) << 3 << 0u << 0u;
        QTest::newRow("2 stop with 5 data")
            << int(br9600) << 0u << int(db5) << int(paNone) << int(sb2) << 3 << 0u << 0u;
    }

    void lineSettings()
    {
        QFETCH(int, rate);
        QFETCH(uint, custom);
        QFETCH(int, dataBits);
        QFETCH(int, parity);
        QFETCH(int, stopBits);
        QFETCH(int, error);
        QFETCH(uint, speed);
        QFETCH(uint, cflag);
        const unsigned format = PARODD | CMSPAR | CSTOPB;

        // Set on a closed port, taken at the open.
        TPseudoTerminal pty;
        TXCustomComm comm;
        Attach(comm, pty);
        comm.SetBaudRate(TBaudRate(rate));
        comm.SetBaudValue(custom);
        comm.DataControl()->SetDataBits(TDataBits(dataBits));
        comm.DataControl()->SetParity(TParity(parity));
        comm.DataControl()->SetStopBits(TStopBits(stopBits));
        QCOMPARE(DeviceErrorOf([&] { comm.Open(); }), error);
        // A refused format leaves the port open for the caller to decide.
        QVERIFY(comm.IsOpen());
        if (error == 0) {
            const termios2 t = LineOf(pty);
            QCOMPARE(t.c_ospeed, speed);
            QCOMPARE(t.c_cflag & format, cflag);
            QCOMPARE(comm.BaudValue(), speed);
            QCOMPARE(comm.BaudRate(), TBaudRate(rate));
        }
        comm.Close();

        // Set on an open port: taken at once, or refused with the old format kept.
        TXCustomComm open;
        Attach(open, pty);
        open.Open();
        open.BeginUpdate();
        open.SetBaudRate(TBaudRate(rate));
        open.SetBaudValue(custom);
        open.DataControl()->SetDataBits(TDataBits(dataBits));
        open.DataControl()->SetParity(TParity(parity));
        open.DataControl()->SetStopBits(TStopBits(stopBits));
        QCOMPARE(open.EndUpdate(), error == 0);
        const termios2 t = LineOf(pty);
        QCOMPARE(t.c_ospeed, error ? 9600u : speed);
        QCOMPARE(t.c_cflag & format, error ? 0u : cflag);
        if (error && dataBits == db4) {
            open.DataControl()->SetDataBits(db8);
            QCOMPARE(DeviceErrorOf([&] { open.DataControl()->SetDataBits(db4); }), 3);
        }
    }

    void propertyRules()
    {
        TPseudoTerminal pty;
        TXCustomComm comm;
        Attach(comm, pty);
        QCOMPARE(comm.BaudRate(), br9600);
        comm.SetBaudValue(4711);
        QCOMPARE(comm.BaudValue(), 9600u);
        comm.SetBaudRate(br19200);
        comm.SetBaudRate(brCustom);
        QCOMPARE(comm.BaudValue(), 19200u);
        comm.SetBaudValue(4711);
        QCOMPARE(comm.BaudValue(), 4711u);

        comm.Buffers()->SetInputSize(50);
        QCOMPARE(comm.Buffers()->InputSize(), 128);
        comm.Buffers()->SetInputSize(65000);
        QCOMPARE(comm.Buffers()->InputSize(), 4096);
        comm.Timeouts()->Set(4, 1500);
        QCOMPARE(comm.Timeouts()->WriteConstant(), 1500u);

        // Open, reads come from the device: another program changing the rate shows.
        comm.SetBaudRate(br9600);
        comm.Open();
        QCOMPARE(comm.BaudRate(), br9600);
        termios2 t = LineOf(pty);
        t.c_cflag = (t.c_cflag & ~CBAUD) | BOTHER;
        t.c_ospeed = t.c_ispeed = 12345;
        QCOMPARE(ioctl(pty.Slave(), TCSETS2, &t), 0);
        QCOMPARE(comm.BaudRate(), brCustom);
        QCOMPARE(comm.BaudValue(), 12345u);
    }

    void flowControlSets_data()
    {
        QTest::addColumn<int>("flow");
        QTest::addColumn<bool>("leaveDtrOpen");
        QTest::addColumn<uint>("rts");
        QTest::addColumn<uint>("dtr");
        QTest::addColumn<uint>("xonxoff");
        const auto set = [](auto... m) { return uint((0u | ... | (1u << m))); };
        QTest::newRow("none") << int(fcNone) << false << 0u << 0u << 0u;
        QTest::newRow("rts/cts") << int(fcRtsCts) << false << set(fsCTSOut, fsRTSHandshake)
                                 << set(fsDTREnabled) << 0u;
        QTest::newRow("dtr/dsr") << int(fcDtrDsr) << false << set(fsRTSEnabled)
                                 << set(fsDSROut, fsDTREnabled) << 0u;
        QTest::newRow("software") << int(fcSoftware) << false << 0u << set(fsDTREnabled)
                                  << set(fsInX, fsOutX);
        QTest::newRow("none, DTR left open")
            << int(fcNone) << true << 0u << set(fsDTREnabled) << 0u;
    }

    void flowControlSets()
    {
        QFETCH(int, flow);
        QFETCH(bool, leaveDtrOpen);
        QFETCH(uint, rts);
        QFETCH(uint, dtr);
        QFETCH(uint, xonxoff);
        TPseudoTerminal pty;
        TXCustomComm comm;
        Attach(comm, pty);
        comm.SetFlowControl(fcRtsCts);
        comm.SetFlowControl(TFlowControl(flow));
        if (leaveDtrOpen)
            comm.SetOptions({coLeaveDTROpen});
        QCOMPARE(comm.RTSSettings().Mask(), rts);
        QCOMPARE(comm.DTRSettings().Mask(), dtr);
        QCOMPARE(comm.XOnXOffSettings().Mask(), xonxoff);
        // Read back from the device while open: the same sets.
        comm.Open();
        QCOMPARE(comm.RTSSettings().Mask(), rts);
        QCOMPARE(comm.DTRSettings().Mask(), dtr);
        QCOMPARE(comm.XOnXOffSettings().Mask(), xonxoff);
        QCOMPARE(comm.Options().Contains(coLeaveDTROpen), leaveDtrOpen);
        QCOMPARE(bool(LineOf(pty).c_cflag & CRTSCTS), flow == fcRtsCts);
        QCOMPARE(bool(LineOf(pty).c_iflag & IXON), flow == fcSoftware);
    }

    void customDtrSettings()
    {
        TXCustomComm comm;
        comm.SetDTRSettings({fsDTREnabled});
        QVERIFY(comm.DTRSettings().Empty());
        comm.SetFlowControl(fcCustom);
        comm.SetDTRSettings({fsDTREnabled, fsDTRHandshake});
        QCOMPARE(comm.DTRSettings(), TDTRSettings{fsDTRHandshake});
        comm.SetDTRSettings({fsDTREnabled, fsDTRHandshake});
        QCOMPARE(comm.DTRSettings(), TDTRSettings{fsDTREnabled});
    }

    void readAndWrite()
    {
        TPseudoTerminal pty;
        TXCustomComm comm;
        Attach(comm, pty);
        comm.Open();
        std::uint8_t buffer[64] = {};
        QCOMPARE(comm.Read(buffer, 1, 0), 0u);
        QCOMPARE(comm.InQueueCount(), 0u);

        const QByteArray frame = QByteArray::fromHex("0103006b00037417");
        QCOMPARE(comm.Write(frame.constData(), frame.size(), 0), uint(frame.size()));
        QCOMPARE(pty.Receive(frame.size()), frame);
        QVERIFY(comm.WriteString("AT\r"));
        QCOMPARE(pty.Receive(3), QByteArray("AT\r"));

        pty.Send(QByteArray::fromHex("010302"));
        QTRY_COMPARE(comm.InQueueCount(), 3u);
        QCOMPARE(comm.Read(buffer, 2, 0), 2u);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), 2), QByteArray::fromHex("0103"));
        // A read waits for the rest up to its limit.
        std::thread later([&] {
            QThread::msleep(50);
            pty.Send(QByteArray::fromHex("abcd"));
        });
        QCOMPARE(comm.Read(buffer, 3, 5000), 3u);
        later.join();
        QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), 3), QByteArray::fromHex("02abcd"));

        pty.Send("OK\r\n");
        QTRY_COMPARE(comm.InQueueCount(), 4u);
        QByteArray s;
        QVERIFY(comm.ReadString(s));
        QCOMPARE(s, QByteArray("OK\r\n"));
        QVERIFY(!comm.ReadString(s));

        pty.Send("stale");
        QTRY_COMPARE(comm.InQueueCount(), 5u);
        QVERIFY(comm.PurgeInput());
        QCOMPARE(comm.InQueueCount(), 0u);
        QVERIFY(comm.PurgeOutput());
    }

    void writesBeyondTheOutputQueue()
    {
        TPseudoTerminal pty;
        TXCustomComm comm;
        Attach(comm, pty);
        comm.Buffers()->SetOutputSize(128);
        comm.Open();
        int sends = 0;
        comm.OnSend = [&](TXCustomComm *) { ++sends; };
        QByteArray frame(4096, '\0');
        for (int i = 0; i < frame.size(); ++i)
            frame[i] = char(i * 7);
        QCOMPARE(comm.Write(frame.constData(), frame.size(), 1500), 4096u);
        QVERIFY(sends >= 4096 / 128);
        QCOMPARE(pty.Receive(frame.size()), frame);

        // Nobody reads the line: a full queue with no time to wait gives a short count.
        const QByteArray flood(1 << 20, 'x');
        const std::uint32_t written = comm.Write(flood.constData(), flood.size(), 0);
        QVERIFY(written > 0);
        QVERIFY(written < std::uint32_t(flood.size()));
    }

    void locksInHandlers()
    {
        TPseudoTerminal pty;
        TXCustomComm comm;
        Attach(comm, pty);
        comm.Open();
        int inner = -1;
        comm.OnSend = [&](TXCustomComm *c) { inner = DeviceErrorOf([&] { c->Write("x", 1, 0); }); };
        comm.Write("a", 1, 0);
        QCOMPARE(inner, 4);
        QVERIFY(!comm.GetLocks().Contains(clWriteLocked));
        comm.OnRead = [&](TXCustomComm *c) {
            char b;
            inner = DeviceErrorOf([&] { c->Read(&b, 1, 0); });
        };
        pty.Send("b");
        char b;
        QCOMPARE(comm.Read(&b, 1, 5000), 1u);
        QCOMPARE(inner, 5);
        comm.Close();
        QCOMPARE(comm.GetLocks(), (TCommLocks{clWriteLocked, clReadLocked}));
    }

    void waitForStrings_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("index");
        QTest::newRow("numeric result") << QByteArray("AT\r\r0\r") << 1;
        QTest::newRow("verbose result") << QByteArray("AT\r\r\nOK\r\n") << 0;
        QTest::newRow("nothing matching") << QByteArray("AT\r\r\nERROR\r\n") << -1;
    }

    void waitForStrings()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, index);
        TPseudoTerminal pty;
        TXCustomComm comm;
        Attach(comm, pty);
        comm.Open();
        // The reply comes once the driver waits for it, as a modem's does.
        std::thread modem([&] {
            while (!comm.EventsSuppressed())
                QThread::usleep(100);
            pty.Send(input);
        });
        QCOMPARE(comm.WaitForStrings({"OK\r", "\r0\r"}, 1, index < 0 ? 500 : 5000), index);
        modem.join();
        QCOMPARE(comm.WaitForStrings({"OK\r"}, -1, 0), -1);
        // The user's handlers were silenced only for the wait.
        QVERIFY(!comm.EventsSuppressed());
    }

    void lineEvents()
    {
        TPseudoTerminal pty;
        auto *lines = new TSimulatedLinesBackend;
        TXCustomComm comm;
        comm.SetBackend(std::unique_ptr<TSerialBackend>(lines));
        Attach(comm, pty);
        comm.SetMonitorEvents({deChar, deCTS, deRLSD});
        TEventLog log;
        std::atomic<std::uint32_t> received{0};
        comm.OnCommEvent = [&](TXCustomComm *, TDeviceEvents e) { log.Add(e); };
        comm.OnData = [&](TXCustomComm *, std::uint32_t n) { received = n; };
        comm.Open();

        pty.Send("abc");
        QVERIFY(log.WaitFor(1u << deChar));
        QTRY_VERIFY(received > 0);
        log.Clear();
        lines->SetLines(SerialLineCTS | SerialLineCarrier);
        QVERIFY(log.WaitFor(1u << deCTS | 1u << deRLSD));
        unsigned status = 0;
        QVERIFY(comm.Backend()->GetModemStatus(status));
        QCOMPARE(status, SerialLineCTS | SerialLineCarrier);

        // A line error passes only when monitored; while suppressed nothing reaches the user.
        log.Clear();
        lines->RaiseLineError();
        lines->SetLines(0);
        QVERIFY(log.WaitFor(1u << deCTS));
        QVERIFY(!(log.Events & (1u << deError)));
        comm.SetMonitorEvents({deError});
        comm.SuppressEvents(true);
        QVERIFY(comm.EventsSuppressed());
        log.Clear();
        lines->RaiseLineError();
        QVERIFY(!log.WaitFor(1u << deError, 200));
        comm.SuppressEvents(false);
        lines->RaiseLineError();
        QVERIFY(log.WaitFor(1u << deError));

        // Closed, the thread is gone: nothing more arrives.
        comm.Close();
        log.Clear();
        lines->RaiseLineError();
        pty.Send("x");
        QVERIFY(!log.WaitFor(1u << deError, 200));
        QCOMPARE(log.Calls, 0);
    }

    void modemOutputs()
    {
        TPseudoTerminal pty;
        auto *lines = new TSimulatedLinesBackend;
        TXCustomComm comm;
        comm.SetBackend(std::unique_ptr<TSerialBackend>(lines));
        Attach(comm, pty);
        QCOMPARE(DeviceErrorOf([&] { comm.SetDTR(true); }), 1);
        comm.SetFlowControl(fcDtrDsr);
        comm.Open();
        // The flow-control mode raises both outputs at the open.
        QVERIFY(lines->DTR());
        QVERIFY(lines->RTS());
        comm.SetDTR(false);
        comm.SetRTS(false);
        comm.SetBreak(true);
        QVERIFY(!lines->DTR());
        QVERIFY(!lines->RTS());
        QVERIFY(lines->Break());
        // A new rate leaves the outputs as they were set.
        comm.SetBaudRate(br19200);
        QVERIFY(!lines->DTR());
        // A real pseudo-terminal has no modem lines: driving them is no failure.
        TPseudoTerminal plain;
        TXCustomComm bare;
        Attach(bare, plain);
        bare.Open();
        bare.SetDTR(true);
        bare.SetRTS(true);
    }

    void synchronizedEvents()
    {
        TPseudoTerminal pty;
        TXCustomComm comm;
        comm.SetDeviceName(pty.SlavePath());
        QVERIFY(comm.Synchronize());
        TEventLog log;
        comm.OnCommEvent = [&](TXCustomComm *, TDeviceEvents e) { log.Add(e); };
        comm.Open();
        pty.Send("x");
        QTRY_VERIFY(log.Calls > 0);
        QVERIFY(log.OnMainThread);
        // A close while the event thread waits for the main thread does not hang.
        pty.Send("y");
        QThread::msleep(50);
        comm.Close();
    }

    void closeWhileBusy()
    {
        TPseudoTerminal pty;
        {
            // From the handler on the event thread itself.
            TXCustomComm comm;
            Attach(comm, pty);
            std::atomic<bool> closed{false};
            comm.OnCommEvent = [&](TXCustomComm *c, TDeviceEvents) {
                c->Close();
                closed = true;
            };
            comm.Open();
            pty.Send("x");
            QTRY_VERIFY(closed);
            QVERIFY(!comm.IsOpen());
            comm.Open();
        }
        // From another thread while a read waits: the read ends with "not open".
        TXCustomComm comm;
        Attach(comm, pty);
        comm.Open();
        std::atomic<int> error{-1};
        std::thread reader([&] {
            std::uint8_t b[4];
            error = DeviceErrorOf([&] { comm.Read(b, 4, 10000); });
        });
        QThread::msleep(100);
        comm.Close();
        reader.join();
        QCOMPARE(error.load(), 1);
    }

    void hangUp()
    {
        TPseudoTerminal pty;
        TXCustomComm comm;
        Attach(comm, pty);
        comm.Open();
        pty.HangUp();
        // The event thread ends instead of spinning on the dead line.
        QThread::msleep(100);
        const std::clock_t before = std::clock();
        QThread::msleep(400);
        QVERIFY2(std::clock() - before < CLOCKS_PER_SEC / 5, "the process kept the processor busy");
        QString text;
        std::uint8_t b;
        QCOMPARE(DeviceErrorOf([&] { comm.Read(&b, 1, 0); }, &text), 10);
        QVERIFY2(text.startsWith(QStringLiteral("Niemożliwy odczyt z portu (Win32 error 1117: ")),
                 qPrintable(text));
        QCOMPARE(DeviceErrorOf([&] { comm.Write(&b, 1, 0); }, &text), 11);
        QVERIFY(text.startsWith(QStringLiteral("Niemożliwy zapis do portu (Win32 error")));
        comm.Close();
        QVERIFY(!comm.IsOpen());
    }

    void releasedDescriptorGetsNothing()
    {
        TPseudoTerminal pty;
        TXCustomComm comm;
        Attach(comm, pty);
        comm.Open();
        comm.Close();
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath("reused"));
        // Open files until one gets the number the port had, then write through the driver.
        std::vector<int> files;
        for (int i = 0; i < 8; ++i)
            files.push_back(::open(path.constData(), O_RDWR | O_CREAT, 0600));
        QCOMPARE(DeviceErrorOf([&] { comm.Write("danger", 6, 0); }), 1);
        QCOMPARE(DeviceErrorOf([&] { comm.PurgeInput(); }), 1);
        for (int f : files)
            ::close(f);
        QCOMPARE(QFileInfo(dir.filePath("reused")).size(), 0);
        QCOMPARE(DeviceErrorOf([&] { comm.Close(); }), 1);
    }
};

QTEST_GUILESS_MAIN(tst_XComDrv)
#include "tst_XComDrv.moc"
