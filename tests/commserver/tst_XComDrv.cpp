// The serial driver on real pseudo-terminals; modem lines through a backend that plays them.
// The Hayes modem layer against a scripted modem on a pseudo-terminal.

#include "XComDrv.h"
#include "support/PseudoTerminal.h"
#include "support/ScriptedHayesModem.h"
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

// Runs the driver on kernel pseudo-terminals: the test holds one end and plays the device, while
// the driver opens the slave path as its serial port. Driver failures come as EDeviceError, which
// DeviceErrorOf turns into a number, 0 meaning that nothing was thrown. Line event handlers run on
// the driver's event thread unless Synchronize is on, so what they record is atomic or guarded by
// the lock in TEventLog. Where control lines matter, a simulated backend supplies them. For the
// Hayes tests TModemRig joins a scripted modem, the driver and a telephone line.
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

// Line settings belong to the terminal and not to a descriptor, so the test's own slave descriptor
// shows what the driver set. termios2 gives the speed as a plain number, which custom rates need.
// The struct starts zeroed, so a failed ioctl shows up as speed 0.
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
    // Collects the bits of all events since the last Clear, so it cannot tell one event from
    // several of the same kind. Calls counts the handler runs.
    std::uint32_t Events = 0;
    int Calls = 0;
    std::uint32_t LastData = 0;
    bool OnMainThread = false;

    void Add(TDeviceEvents E)
    {
        std::lock_guard<std::mutex> guard(Lock);
        Events |= E.Mask();
        ++Calls;
        // Tells a handler called through the main thread from one called directly on the driver's
        // event thread.
        OnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        Changed.notify_all();
    }
    // Waits until every bit of Mask has been seen, in one handler call or spread over several. It
    // returns false when the time runs out, which tests also use to show that an event did not
    // come.
    bool WaitFor(std::uint32_t Mask, int Milliseconds = 5000)
    {
        std::unique_lock<std::mutex> held(Lock);
        return Changed.wait_for(held, std::chrono::milliseconds(Milliseconds),
                                [&] { return (Events & Mask) == Mask; });
    }
    // Starts a new observation. Events from before would otherwise satisfy the next WaitFor at
    // once.
    void Clear()
    {
        std::lock_guard<std::mutex> guard(Lock);
        Events = 0;
        Calls = 0;
    }
};

// A modem on a pseudo-terminal and the driver on its other side; a second pseudo-terminal is
// the telephone line, whose far end the test plays.
struct TModemRig {
    // Members are destroyed in reverse order, so the driver goes before the modem, and the modem
    // before the terminals that both work on.
    TPseudoTerminal Terminal;
    TPseudoTerminal Line;
    TScriptedHayesModem Modem{Terminal};
    TXModem Comm;
    std::atomic<int> Connects{0}, Disconnects{0};

    TModemRig()
    {
        Modem.SetFarEnd(Line.Slave());
        // The modem supplies the driver's backend, so DTR, DSR and carrier pass between the two
        // although a pseudo-terminal has no such lines.
        Comm.SetBackend(Modem.MakeBackend());
        Comm.SetDeviceName(Terminal.SlavePath());
        // The tests block the main thread inside driver calls, so handlers must not have to wait
        // for that thread's event loop.
        Comm.SetSynchronize(false);
        Comm.SetBaudRate(br38400);
        // With this option DTR is up after the open even without flow control, and HangUp can end
        // a call by dropping it. Tests that need a hang-up by command take the option away.
        Comm.SetOptions({coLeaveDTROpen});
        Comm.SetMonitorEvents(TDeviceEvents::FromMask(0xFF));
        Comm.OnConnect = [this](TCustomModem *) { ++Connects; };
        Comm.OnDisconnect = [this](TCustomModem *) { ++Disconnects; };
    }
    // Returns false when the modem does not answer. A port that cannot be opened throws from Open
    // instead.
    bool OpenInCommandMode()
    {
        Comm.Open();
        return Comm.EnterCommandMode();
    }
    // What the driver sent since the last call.
    QByteArray Sent()
    {
        // Received returns everything since the start, so the part already handed out is cut off
        // by its length. Tests also call Sent and ignore the result, to get rid of the detection
        // commands.
        const QByteArray all = Modem.Received();
        const QByteArray fresh = all.mid(FSeen);
        FSeen = all.size();
        return fresh;
    }

private:
    // Number of received bytes that Sent has already returned.
    qsizetype FSeen = 0;
};

class tst_XComDrv : public QObject {
    Q_OBJECT

private:
    // Handlers then run directly on the event thread. The tests mostly block the main thread,
    // where a synchronized handler would get no turn.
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
        // Error 1 stands for a port that is not open, in Close as well as in the calls that need
        // an open port.
        QCOMPARE(DeviceErrorOf([&] { comm.Close(); }), 1);
        QCOMPARE(DeviceErrorOf([&] { comm.BeginUpdate(); }, &text), 1);
        QCOMPARE(text, QStringLiteral("Port nie został otwarty"));
        QCOMPARE(DeviceErrorOf([&] { comm.EndUpdate(); }), 1);
        QCOMPARE(DeviceErrorOf([&] { comm.InQueueCount(); }), 1);
        comm.Open();
        QVERIFY(comm.IsOpen());
        QCOMPARE(DeviceErrorOf([&] { comm.Open(); }, &text), 2);
        QCOMPARE(text, QStringLiteral("Port już jest otwarty"));
        // On an open port, EndUpdate without a BeginUpdate before it is no exception. It just
        // returns false.
        QVERIFY(!comm.EndUpdate());

        // The port is held exclusively, also against root.
        TXCustomComm second;
        Attach(second, pty);
        // A second driver on the same path gets error 9, the same code as for a path that cannot
        // be opened at all.
        QCOMPARE(DeviceErrorOf([&] { second.Open(); }, &text), 9);
        QCOMPARE(text, QStringLiteral("Niemożliwe otwarcie portu ") + pty.SlavePath());
        comm.Close();
        QVERIFY(!comm.IsOpen());
        // The open succeeds now, which shows that Close gave up the exclusive hold and did not
        // merely mark the object as closed.
        second.Open();
        second.Close();

        // Only serial devices open; a "COMn" name keeps its name in the message.
        QTemporaryDir dir;
        QFile file(dir.filePath("plain"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The plain file and /dev/null can both be opened as files, so the driver has to check for
        // a terminal itself. The empty name must fail in the same way, with nothing after the
        // message text.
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
        // Expected state of the three format flags that lineSettings compares, not the whole
        // c_cflag word.
        QTest::addColumn<uint>("cflag");

        // A pseudo-terminal always runs 8 data bits without parity; it keeps the rest of the
        // format, which is what the rows compare.
        QTest::newRow("9600 8N1") << int(br9600) << 0u << int(db8) << int(paNone) << int(sb1) << 0
                                  << 9600u << 0u;
        // Even parity is the parity bit without PARODD, so none of the compared flags is set. The
        // 7 data bits and the parity bit itself cannot be checked on a pseudo-terminal.
        QTest::newRow("14400 7E1")
            << int(br14400) << 0u << int(db7) << int(paEven) << int(sb1) << 0 << 14400u << 0u;
        QTest::newRow("128000 8O2") << int(br128000) << 0u << int(db8) << int(paOdd) << int(sb2)
                                    << 0 << 128000u << uint(PARODD | CSTOPB);
        // Linux builds mark parity from CMSPAR with PARODD, and space parity, two rows down, from
        // CMSPAR alone.
        QTest::newRow("256000 8M1") << int(br256000) << 0u << int(db8) << int(paMark) << int(sb1)
                                    << 0 << 256000u << uint(PARODD | CMSPAR);
        QTest::newRow("custom 12345 6S1") << int(brCustom) << 12345u << int(db6) << int(paSpace)
                                          << int(sb1) << 0 << 12345u << uint(CMSPAR);
        // termios has one flag for more than one stop bit, so 1.5 stop bits set CSTOPB just as 2
        // do. With 5 data bits the driver takes the 1.5.
        QTest::newRow("5 data bits, 1.5 stop") << int(br1200) << 0u << int(db5) << int(paNone)
                                               << int(sb1p5) << 0 << 1200u << uint(CSTOPB);
        // termios knows 5 to 8 data bits, so 4 has nothing to map to and is refused with error 3.
        QTest::newRow("4 data bits")
            << int(br9600) << 0u << int(db4) << int(paNone) << int(sb1) << 3 << 0u << 0u;
        QTest::newRow("1.5 stop with 8 data")
            << int(br9600) << 0u << int(db8) << int(paNone) << int(sb1p5) << 3 << 0u << 0u;
        // The last two rows are a pair: 1.5 stop bits are refused with 8 data bits, and 2 stop
        // bits are refused with 5.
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
            // The port is open, so this value comes from the device. For the custom row it is
            // 12345, and the rate reads back as brCustom.
            QCOMPARE(comm.BaudValue(), speed);
            QCOMPARE(comm.BaudRate(), TBaudRate(rate));
        }
        comm.Close();

        // Set on an open port: taken at once, or refused with the old format kept.
        TXCustomComm open;
        Attach(open, pty);
        open.Open();
        // The five changes reach the device as one format at EndUpdate. Without the bracket each
        // setter would act on the open port by itself, and a combination that is only passed
        // through could be refused.
        open.BeginUpdate();
        open.SetBaudRate(TBaudRate(rate));
        open.SetBaudValue(custom);
        open.DataControl()->SetDataBits(TDataBits(dataBits));
        open.DataControl()->SetParity(TParity(parity));
        open.DataControl()->SetStopBits(TStopBits(stopBits));
        // A refused format makes EndUpdate return false, whereas Open throws error 3 for the same
        // settings.
        QCOMPARE(open.EndUpdate(), error == 0);
        const termios2 t = LineOf(pty);
        // After a refusal the device still shows what the open had set: 9600 with none of the
        // compared flags.
        QCOMPARE(t.c_ospeed, error ? 9600u : speed);
        QCOMPARE(t.c_cflag & format, error ? 0u : cflag);
        // Four data bits are wrong whatever the other settings are, so this case can be shown with
        // one setter. Outside an update the setter throws error 3. Going back to db8 first makes
        // db4 a change again.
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
        // A baud value counts only while the rate is brCustom. Here the rate is br9600, so 4711 is
        // dropped and 9600 stays.
        comm.SetBaudValue(4711);
        QCOMPARE(comm.BaudValue(), 9600u);
        comm.SetBaudRate(br19200);
        // Switching to brCustom starts from the fixed rate before it, so the value reads 19200
        // until another one is set.
        comm.SetBaudRate(brCustom);
        QCOMPARE(comm.BaudValue(), 19200u);
        comm.SetBaudValue(4711);
        QCOMPARE(comm.BaudValue(), 4711u);

        // Sizes are brought into range without an error: 50 is raised to 128, and 65000 is lowered
        // to 4096.
        comm.Buffers()->SetInputSize(50);
        QCOMPARE(comm.Buffers()->InputSize(), 128);
        comm.Buffers()->SetInputSize(65000);
        QCOMPARE(comm.Buffers()->InputSize(), 4096);
        // Timeouts can also be set by index, and index 4 is the write constant.
        comm.Timeouts()->Set(4, 1500);
        QCOMPARE(comm.Timeouts()->WriteConstant(), 1500u);

        // Open, reads come from the device: another program changing the rate shows.
        comm.SetBaudRate(br9600);
        comm.Open();
        QCOMPARE(comm.BaudRate(), br9600);
        termios2 t = LineOf(pty);
        // The CBAUD bits hold a coded rate. BOTHER in their place tells the kernel to use the
        // numbers in c_ispeed and c_ospeed, the way to get 12345.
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
        // Turns bit numbers into a mask by or-ing 1 shifted by each of them. The leading 0u keeps
        // the fold valid for an empty list.
        const auto set = [](auto... m) { return uint((0u | ... | (1u << m))); };
        QTest::newRow("none") << int(fcNone) << false << 0u << 0u << 0u;
        // RTS/CTS flow control also switches DTR on, so the terminal shows as ready although DTR
        // takes no part in the handshake.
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
        // Starting from RTS/CTS makes the next call clear what that mode had set. The row "none"
        // would fail if an old RTS or DTR bit were left behind.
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
        // The kernel does RTS/CTS and XON/XOFF itself, each by its own termios flag, so each flag
        // must be set for its own mode and clear for the others. DTR/DSR has no such flag.
        QCOMPARE(bool(LineOf(pty).c_cflag & CRTSCTS), flow == fcRtsCts);
        QCOMPARE(bool(LineOf(pty).c_iflag & IXON), flow == fcSoftware);
    }

    // The outputs after the open, by flow control and by each custom RTS and DTR setting: a
    // handshake output starts high (the input queue has room), a toggled RTS rests low.
    void lineStatesAfterOpen_data()
    {
        QTest::addColumn<int>("flow");
        QTest::addColumn<uint>("rts");
        QTest::addColumn<uint>("dtr");
        QTest::addColumn<bool>("leaveDtrOpen");
        QTest::addColumn<bool>("dtrUp");
        QTest::addColumn<bool>("rtsUp");
        const auto set = [](auto... m) { return uint((0u | ... | (1u << m))); };
        // For the fixed modes the rts and dtr columns stay 0. The test still passes them to the
        // setters, which must not disturb the outputs that the mode implies.
        QTest::newRow("none") << int(fcNone) << 0u << 0u << false << false << false;
        QTest::newRow("none, DTR left open") << int(fcNone) << 0u << 0u << true << true << false;
        QTest::newRow("rts/cts") << int(fcRtsCts) << 0u << 0u << false << true << true;
        QTest::newRow("dtr/dsr") << int(fcDtrDsr) << 0u << 0u << false << true << true;
        QTest::newRow("software") << int(fcSoftware) << 0u << 0u << false << true << false;
        QTest::newRow("RTS disabled")
            << int(fcCustom) << 0u << set(fsDTREnabled) << false << true << false;
        QTest::newRow("RTS enabled")
            << int(fcCustom) << set(fsRTSEnabled) << 0u << false << false << true;
        QTest::newRow("RTS handshake")
            << int(fcCustom) << set(fsCTSOut, fsRTSHandshake) << 0u << false << false << true;
        // Toggle is written as both RTS bits together. RTS is then raised for sending, and since
        // nothing has been sent yet it is low.
        QTest::newRow("RTS toggle")
            << int(fcCustom) << set(fsRTSEnabled, fsRTSHandshake) << 0u << false << false << false;
        QTest::newRow("DTR enabled")
            << int(fcCustom) << 0u << set(fsDTREnabled) << false << true << false;
        QTest::newRow("DTR handshake")
            << int(fcCustom) << 0u << set(fsDSROut, fsDTRHandshake) << false << true << false;
        QTest::newRow("DTR handshake, left open")
            << int(fcCustom) << 0u << set(fsDTRHandshake) << true << true << false;
    }

    void lineStatesAfterOpen()
    {
        QFETCH(int, flow);
        QFETCH(uint, rts);
        QFETCH(uint, dtr);
        QFETCH(bool, leaveDtrOpen);
        QFETCH(bool, dtrUp);
        QFETCH(bool, rtsUp);
        TPseudoTerminal pty;
        // The driver takes ownership of the backend below. The plain pointer stays valid for as
        // long as comm exists, also while the port is closed, and must not be deleted here.
        auto *lines = new TSimulatedLinesBackend;
        TXCustomComm comm;
        comm.SetBackend(std::unique_ptr<TSerialBackend>(lines));
        Attach(comm, pty);
        if (leaveDtrOpen)
            comm.SetOptions({coLeaveDTROpen});
        // Flow control goes first, because custom RTS and DTR sets count only in fcCustom mode.
        // The other way round they would be dropped.
        comm.SetFlowControl(TFlowControl(flow));
        comm.SetRTSSettings(TRTSSettings::FromMask(rts));
        comm.SetDTRSettings(TDTRSettings::FromMask(dtr));
        comm.Open();
        QCOMPARE(lines->DTR(), dtrUp);
        QCOMPARE(lines->RTS(), rtsUp);
        // Other line settings leave the outputs as they are.
        comm.SetBaudRate(br19200);
        // A changed rate or parity makes the driver write line settings again, and that must not
        // run the raising and lowering of the outputs a second time.
        comm.DataControl()->SetParity(paEven);
        QCOMPARE(lines->DTR(), dtrUp);
        QCOMPARE(lines->RTS(), rtsUp);
    }

    // The modem port object opens without flow control and switches the open port to RTS/CTS:
    // RTS comes up then, and only leaving the handshake takes it down again.
    void handshakeOnOpenPort()
    {
        TPseudoTerminal pty;
        auto *lines = new TSimulatedLinesBackend;
        TXCustomComm comm;
        comm.SetBackend(std::unique_ptr<TSerialBackend>(lines));
        Attach(comm, pty);
        comm.SetOptions({coLeaveDTROpen});
        comm.Open();
        QVERIFY(lines->DTR());
        QVERIFY(!lines->RTS());
        // Flow control and monitored events change together on the open port, and RTS must be up
        // once EndUpdate has returned.
        comm.BeginUpdate();
        comm.SetFlowControl(fcRtsCts);
        comm.SetMonitorEvents(TDeviceEvents::FromMask(0xFF));
        comm.EndUpdate();
        QVERIFY(lines->RTS());
        QVERIFY(comm.RTSSettings().Contains(fsRTSHandshake));
        // The new rate and the new buffer size both touch the port while the handshake is on. RTS
        // must stay up through both, or the other side would stop sending.
        comm.SetBaudRate(br57600);
        comm.Buffers()->SetInputSize(1024);
        QVERIFY(lines->RTS());
        // Ending the handshake lowers RTS. DTR stays up because of coLeaveDTROpen, which does not
        // depend on the flow control.
        comm.SetFlowControl(fcNone);
        QVERIFY(!lines->RTS());
        QVERIFY(lines->DTR());
    }

    // Works on a port that is never opened, so these are rules of the stored settings and not of a
    // device.
    void customDtrSettings()
    {
        TXCustomComm comm;
        // Outside fcCustom the flow control decides the DTR set, so this assignment is ignored and
        // the set stays empty.
        comm.SetDTRSettings({fsDTREnabled});
        QVERIFY(comm.DTRSettings().Empty());
        comm.SetFlowControl(fcCustom);
        // Enabled and handshake exclude each other. With neither set before, asking for both gives
        // the handshake.
        comm.SetDTRSettings({fsDTREnabled, fsDTRHandshake});
        QCOMPARE(comm.DTRSettings(), TDTRSettings{fsDTRHandshake});
        // The same request gives the other result now: the handshake is already set, so the newly
        // added setting wins and replaces it.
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
        // With no time to wait and nothing queued, Read returns 0. An empty line is no error.
        QCOMPARE(comm.Read(buffer, 1, 0), 0u);
        QCOMPARE(comm.InQueueCount(), 0u);

        // The frame contains a zero byte, so it needs the call with an explicit length. It must
        // arrive unchanged, without any terminal translation of control characters.
        const QByteArray frame = QByteArray::fromHex("0103006b00037417");
        QCOMPARE(comm.Write(frame.constData(), frame.size(), 0), uint(frame.size()));
        QCOMPARE(pty.Receive(frame.size()), frame);
        QVERIFY(comm.WriteString("AT\r"));
        QCOMPARE(pty.Receive(3), QByteArray("AT\r"));

        pty.Send(QByteArray::fromHex("010302"));
        QTRY_COMPARE(comm.InQueueCount(), 3u);
        // Taking 2 of the 3 bytes leaves 02 in the queue, which has to be the first byte of the
        // next read.
        QCOMPARE(comm.Read(buffer, 2, 0), 2u);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), 2), QByteArray::fromHex("0103"));
        // A read waits for the rest up to its limit.
        std::thread later([&] {
            QThread::msleep(50);
            pty.Send(QByteArray::fromHex("abcd"));
        });
        // One byte is there and two are missing. The read blocks until the other thread sends them
        // after about 50 ms, or until its 5000 ms are over.
        QCOMPARE(comm.Read(buffer, 3, 5000), 3u);
        later.join();
        QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), 3), QByteArray::fromHex("02abcd"));

        pty.Send("OK\r\n");
        QTRY_COMPARE(comm.InQueueCount(), 4u);
        QByteArray s;
        // ReadString takes all that is queued. On an empty queue it returns false, as the second
        // call shows.
        QVERIFY(comm.ReadString(s));
        QCOMPARE(s, QByteArray("OK\r\n"));
        QVERIFY(!comm.ReadString(s));

        pty.Send("stale");
        // The bytes must have arrived before the purge. Otherwise they could come in after it, and
        // the count of 0 would fail or prove nothing.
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
        // The write below is 32 times this size, so the driver has to cut it into pieces and wait
        // for room in between.
        comm.Buffers()->SetOutputSize(128);
        comm.Open();
        int sends = 0;
        comm.OnSend = [&](TXCustomComm *) { ++sends; };
        // Each byte is 7 times its index, modulo 256. Bytes 128 places apart differ by 128, so a
        // lost piece or two swapped ones would show in the comparison.
        QByteArray frame(4096, '\0');
        for (int i = 0; i < frame.size(); ++i)
            frame[i] = char(i * 7);
        QCOMPARE(comm.Write(frame.constData(), frame.size(), 1500), 4096u);
        // OnSend comes at least once for each full queue: 4096 / 128 = 32.
        QVERIFY(sends >= 4096 / 128);
        QCOMPARE(pty.Receive(frame.size()), frame);

        // Nobody reads the line: a full queue with no time to wait gives a short count.
        const QByteArray flood(1 << 20, 'x');
        // 1 MiB is far more than a pseudo-terminal buffers. With a wait of 0 the driver returns
        // the number of bytes it could hand over, and the caller has to notice the short count.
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
        // DeviceErrorOf gives 0 when nothing is thrown, so -1 means that the handler never ran.
        int inner = -1;
        // The handler runs inside Write, which still holds the write lock. A nested Write must
        // fail with error 4, since waiting for the lock would block the thread on itself.
        comm.OnSend = [&](TXCustomComm *c) { inner = DeviceErrorOf([&] { c->Write("x", 1, 0); }); };
        comm.Write("a", 1, 0);
        QCOMPARE(inner, 4);
        QVERIFY(!comm.GetLocks().Contains(clWriteLocked));
        // The same rule for reading: a Read from within OnRead gets error 5, while the outer read
        // still returns its byte.
        comm.OnRead = [&](TXCustomComm *c) {
            char b;
            inner = DeviceErrorOf([&] { c->Read(&b, 1, 0); });
        };
        pty.Send("b");
        char b;
        QCOMPARE(comm.Read(&b, 1, 5000), 1u);
        QCOMPARE(inner, 5);
        comm.Close();
        // A closed port reports both locks as set, so a caller that looks at the locks before it
        // reads or writes is kept off.
        QCOMPARE(comm.GetLocks(), (TCommLocks{clWriteLocked, clReadLocked}));
    }

    void waitForStrings_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("index");
        // The index refers to the list in waitForStrings. "AT\r\r0\r" contains "\r0\r", the entry
        // at 1, while the next row contains "OK\r", the entry at 0.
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
            // The driver suppresses events while it waits for a reply, so this flag shows that the
            // wait has begun. Sending earlier would test a reply that was already there.
            while (!comm.EventsSuppressed())
                QThread::usleep(100);
            pty.Send(input);
        });
        // The row without a match has to use up its whole wait, so it gets 500 ms. The others
        // return as soon as their text is in.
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
        // Written by OnData on the event thread and read by the test, hence atomic.
        std::atomic<std::uint32_t> received{0};
        comm.OnCommEvent = [&](TXCustomComm *, TDeviceEvents e) { log.Add(e); };
        comm.OnData = [&](TXCustomComm *, std::uint32_t n) { received = n; };
        comm.Open();

        pty.Send("abc");
        QVERIFY(log.WaitFor(1u << deChar));
        // OnData is a separate handler and may run a moment after OnCommEvent, so its result is
        // polled.
        QTRY_VERIFY(received > 0);
        log.Clear();
        lines->SetLines(SerialLineCTS | SerialLineCarrier);
        // Both lines change in one step, but the two events may come in one handler call or in
        // two. The log joins them.
        QVERIFY(log.WaitFor(1u << deCTS | 1u << deRLSD));
        unsigned status = 0;
        QVERIFY(comm.Backend()->GetModemStatus(status));
        QCOMPARE(status, SerialLineCTS | SerialLineCarrier);

        // A line error passes only when monitored; while suppressed nothing reaches the user.
        log.Clear();
        // The error is raised before the lines change, so the CTS event serves as a marker: once
        // it is in, the earlier error has been passed over and not just delayed.
        lines->RaiseLineError();
        lines->SetLines(0);
        QVERIFY(log.WaitFor(1u << deCTS));
        QVERIFY(!(log.Events & (1u << deError)));
        comm.SetMonitorEvents({deError});
        comm.SuppressEvents(true);
        QVERIFY(comm.EventsSuppressed());
        log.Clear();
        lines->RaiseLineError();
        // Nothing can signal that an event was held back, so the test waits 200 ms and takes
        // silence as the result.
        QVERIFY(!log.WaitFor(1u << deError, 200));
        comm.SuppressEvents(false);
        lines->RaiseLineError();
        QVERIFY(log.WaitFor(1u << deError));

        // Closed, the thread is gone: nothing more arrives.
        comm.Close();
        // Cleared after Close has returned. A handler call that was still under way before that
        // does not count against the check below.
        log.Clear();
        lines->RaiseLineError();
        pty.Send("x");
        QVERIFY(!log.WaitFor(1u << deError, 200));
        // Looks at the calls and not just at deError, so an event for the byte sent above would be
        // caught as well.
        QCOMPARE(log.Calls, 0);
    }

    void modemOutputs()
    {
        TPseudoTerminal pty;
        auto *lines = new TSimulatedLinesBackend;
        TXCustomComm comm;
        comm.SetBackend(std::unique_ptr<TSerialBackend>(lines));
        Attach(comm, pty);
        // The outputs belong to the open device, so setting one on a closed port gives error 1 and
        // is not kept for later.
        QCOMPARE(DeviceErrorOf([&] { comm.SetDTR(true); }), 1);
        comm.SetFlowControl(fcDtrDsr);
        comm.Open();
        // The flow-control mode raises both outputs at the open.
        QVERIFY(lines->DTR());
        QVERIFY(lines->RTS());
        // The outputs can be moved by hand although the flow control raised them.
        comm.SetDTR(false);
        comm.SetRTS(false);
        comm.SetBreak(true);
        QVERIFY(!lines->DTR());
        QVERIFY(!lines->RTS());
        QVERIFY(lines->Break());
        // A new rate leaves the outputs as they were set.
        comm.SetBaudRate(br19200);
        // DTR was lowered by hand. Writing the new rate must not put back the state that the flow
        // control gave it at the open.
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
        // Only the name is set here and not the usual helper called, because that would switch
        // Synchronize off, and the default is what this test is about.
        comm.SetDeviceName(pty.SlavePath());
        QVERIFY(comm.Synchronize());
        TEventLog log;
        comm.OnCommEvent = [&](TXCustomComm *, TDeviceEvents e) { log.Add(e); };
        comm.Open();
        pty.Send("x");
        // The retry runs the main event loop, which the event thread needs to get its handler
        // called there.
        QTRY_VERIFY(log.Calls > 0);
        QVERIFY(log.OnMainThread);
        // A close while the event thread waits for the main thread does not hang.
        pty.Send("y");
        // Sleeping does not run the event loop, so the event thread is left waiting for the main
        // thread when Close is called. Close must not simply wait for that thread in turn.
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
                // Close runs on the very thread it has to end, so it cannot wait for that thread
                // to finish. The flag is set only after Close has returned.
                c->Close();
                closed = true;
            };
            comm.Open();
            pty.Send("x");
            QTRY_VERIFY(closed);
            QVERIFY(!comm.IsOpen());
            // The port opens again after a close from its own handler. It is still open when the
            // object goes out of scope, so the destructor must release it, or the next driver
            // would fail with error 9.
            comm.Open();
        }
        // From another thread while a read waits: the read ends with "not open".
        TXCustomComm comm;
        Attach(comm, pty);
        comm.Open();
        std::atomic<int> error{-1};
        std::thread reader([&] {
            std::uint8_t b[4];
            // Nothing is ever sent, so without the close this read would sit for its full 10
            // seconds.
            error = DeviceErrorOf([&] { comm.Read(b, 4, 10000); });
        });
        // Gives the reader time to get into its wait. Closing sooner would test a read on a port
        // that is already closed, which gives the same error.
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
        // clock counts the processor time of the whole process, all threads included. Over the 400
        // ms of sleep a spinning thread would use about 0.4 s, while the limit is 0.2 s.
        const std::clock_t before = std::clock();
        QThread::msleep(400);
        QVERIFY2(std::clock() - before < CLOCKS_PER_SEC / 5, "the process kept the processor busy");
        QString text;
        std::uint8_t b;
        // A dead line is an error of its own, 10 for reading and 11 for writing. It is neither an
        // empty read nor error 1, since the port still counts as open.
        QCOMPARE(DeviceErrorOf([&] { comm.Read(&b, 1, 0); }, &text), 10);
        QVERIFY2(text.startsWith(QStringLiteral("Niemożliwy odczyt z portu (Win32 error 1117: ")),
                 qPrintable(text));
        QCOMPARE(DeviceErrorOf([&] { comm.Write(&b, 1, 0); }, &text), 11);
        QVERIFY(text.startsWith(QStringLiteral("Niemożliwy zapis do portu (Win32 error")));
        // The port can still be closed normally after the line has died.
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
        // Close must have forgotten the descriptor number. If it were still used, these bytes
        // would land in one of the files that now own it.
        QCOMPARE(DeviceErrorOf([&] { comm.Write("danger", 6, 0); }), 1);
        QCOMPARE(DeviceErrorOf([&] { comm.PurgeInput(); }), 1);
        for (int f : files)
            ::close(f);
        // All the descriptors refer to one file, so its size alone shows whether any of them was
        // written to.
        QCOMPARE(QFileInfo(dir.filePath("reused")).size(), 0);
        QCOMPARE(DeviceErrorOf([&] { comm.Close(); }), 1);
    }

    // ----------------------------------------------------------------------------------------
    // Hayes modem layer

    void commandLines_data()
    {
        // Chooses the function that commandLines calls. The argument column is its second
        // parameter where it has one, and expected is its result as a number.
        QTest::addColumn<QString>("routine");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<int>("expected");

        // Places count from 1, so the Q in ATQ1V1 is at 3. The result 0 means that the command is
        // not in the line.
        QTest::newRow("find Q1") << "find"
                                 << "ATQ1V1"
                                 << "Q1" << 3;
        // The result 5 is the place right after E0, where the blank stands. The Q itself is the
        // sixth character.
        QTest::newRow("find after blanks") << "find"
                                           << "ATE0 Q1"
                                           << "Q1" << 5;
        // &Q1 is a different command from Q1, so the letter after a prefix must not match.
        QTest::newRow("find after prefix") << "find"
                                           << "AT&Q1"
                                           << "Q1" << 0;
        QTest::newRow("find needs capital AT") << "find"
                                               << "atq1"
                                               << "Q1" << 0;
        // In the Hayes command set a missing number means 0, so a bare H counts as H0.
        QTest::newRow("find H0 as H") << "find"
                                      << "ATH"
                                      << "H0" << 3;
        // What follows D is the number to dial, so the Q1 in it is not a command.
        QTest::newRow("find in dial string") << "find"
                                             << "ATDT1Q1"
                                             << "Q1" << 0;
        QTest::newRow("find past extended") << "find"
                                            << "AT+FCLASS=0Q1"
                                            << "Q1" << 4;
        QTest::newRow("S write") << "sreg"
                                 << "ATS0=1"
                                 << "" << 1;
        // Unlike the search for a command, this check ignores case and blanks, and it finds the
        // register write behind other commands.
        QTest::newRow("S write after others") << "sreg"
                                              << "ate0 s7=60"
                                              << "" << 1;
        QTest::newRow("S write, no register") << "sreg"
                                              << "ATS=5"
                                              << "" << 1;
        // Asking for a register and giving no value are not writes. A write without a register
        // number, in the row above, does count as one.
        QTest::newRow("S read") << "sreg"
                                << "ATS0?"
                                << "" << 0;
        QTest::newRow("S write, no value") << "sreg"
                                           << "ATS0="
                                           << "" << 0;
        QTest::newRow("no S") << "sreg"
                              << "ATE0V1"
                              << "" << 0;
        // The kinds are 1 for a dial, 2 for an answer and 0 for a line that makes no connection.
        QTest::newRow("dial") << "kind"
                              << "ATDT123"
                              << "" << 1;
        // A closing semicolon returns the modem to command mode after dialling, so the line does
        // not lead to a connection.
        QTest::newRow("dial, back to command") << "kind"
                                               << "ATDT123;"
                                               << "" << 0;
        QTest::newRow("answer") << "kind"
                                << "ATA"
                                << "" << 2;
        QTest::newRow("init, &D2 is no dial") << "kind"
                                              << "AT &F &C1 &D2 &K3 L3 M1"
                                              << "" << 0;
        QTest::newRow("result OK") << "result"
                                   << "OK"
                                   << "" << 0;
        QTest::newRow("result CONNECT 9600") << "result"
                                             << "CONNECT 9600"
                                             << "" << 1;
        QTest::newRow("result NO DIALTONE") << "result"
                                            << "NO DIALTONE"
                                            << "" << 5;
        // The modem's digits and the layer's codes are not the same numbers: 7 becomes 6. A number
        // outside the table gives 65535, and text that is no result gives -1.
        QTest::newRow("result 7") << "result"
                                  << "7"
                                  << "" << 6;
        QTest::newRow("result 5") << "result"
                                  << "5"
                                  << "" << 65535;
        QTest::newRow("result 10") << "result"
                                   << "10"
                                   << "" << 65535;
        QTest::newRow("result echo") << "result"
                                     << "ATH"
                                     << "" << -1;
        // The results fit 10 bits a character, in whole milliseconds plus one: 10000 / 9600 gives
        // 1, so 2. For 3 characters at 300 baud it is 100, so 101.
        QTest::newRow("char time 9600") << "chartime"
                                        << "9600"
                                        << "1" << 2;
        QTest::newRow("char time 300 x 3") << "chartime"
                                           << "300"
                                           << "3" << 101;
        QTest::newRow("number") << "number"
                                << "0,W(22) 555-12.34"
                                << "" << 1;
        QTest::newRow("number, tone letters") << "number"
                                              << "*70#ABCDabcd@!PpTtw"
                                              << "" << 1;
        QTest::newRow("number empty") << "number"
                                      << ""
                                      << "" << 0;
        QTest::newRow("number blanks") << "number"
                                       << "   "
                                       << "" << 0;
        // A semicolon would end the dial, and the modem would run the rest, here ATH, as a
        // command.
        QTest::newRow("number with ;") << "number"
                                       << "123;ATH"
                                       << "" << 0;
        // A carriage return ends the command line, so ATZ would go out as a second command.
        QTest::newRow("number with CR") << "number"
                                        << "123\rATZ"
                                        << "" << 0;
        QTest::newRow("number with ESC") << "number"
                                         << "123\x1b"
                                         << "" << 0;
        QTest::newRow("number with letter") << "number"
                                            << "123Z"
                                            << "" << 0;
        QTest::newRow("number too long") << "number" << QString(41, '1') << "" << 0;
        // 40 characters are the most a number may have. The row above has 41 and is refused.
        QTest::newRow("number longest") << "number" << QString(40, '1') << "" << 1;
        QTest::newRow("init") << "init"
                              << "AT &F &C1 &D2 &K3 L3 M1"
                              << "" << 1;
        // An empty init string is accepted, while an empty number is refused, because a dial needs
        // something to dial.
        QTest::newRow("init empty") << "init"
                                    << ""
                                    << "" << 1;
        QTest::newRow("init with CR") << "init"
                                      << "ATZ\rATDT1"
                                      << "" << 0;
        QTest::newRow("init with DEL") << "init"
                                       << "ATZ\x7f"
                                       << "" << 0;
        QTest::newRow("init too long") << "init"
                                       << "AT" + QString(59, 'E') << "" << 0;
    }

    void commandLines()
    {
        QFETCH(QString, routine);
        QFETCH(QString, line);
        QFETCH(QString, argument);
        QFETCH(int, expected);
        // No row expects -100, so a misspelt routine name fails and does not pass by chance.
        int got = -100;
        QString reason;
        if (routine == "find")
            got = FindATCommand(line, argument);
        else if (routine == "sreg")
            got = IsSRegisterWrite(line);
        else if (routine == "kind")
            got = ConnectCommandKind(line);
        else if (routine == "result")
            got = ParseResultCode(line);
        else if (routine == "chartime")
            got = CharTime(line.toUInt(), argument.toInt());
        else if (routine == "number")
            got = IsValidDialNumber(line, &reason);
        else if (routine == "init")
            got = IsValidInitString(line, &reason);
        QCOMPARE(got, expected);
        // A refusal says why.
        QCOMPARE(reason.isEmpty(), (routine != "number" && routine != "init") || expected == 1);
    }

    void detection()
    {
        TModemRig rig;
        QVERIFY(rig.OpenInCommandMode());
        // Entering command mode turns result codes on with Q0, since the layer waits for them. It
        // then sets register S2, the escape character, to 43, the ASCII code of the plus sign.
        QCOMPARE(rig.Sent(), QByteArray("ATQ0\r\nATS2=043\r\n"));
        QCOMPARE(rig.Comm.ModemState(), (TModemState{msModemOn, msCommandMode}));
        QCOMPARE(rig.Comm.EscapeSequence(), QByteArray("+++"));
        // In command mode the modem's replies are the layer's own.
        char c;
        // The read lock stays taken in command mode, so the caller gets error 5, the same as for a
        // nested read.
        QCOMPARE(DeviceErrorOf([&] { rig.Comm.Read(&c, 1, 0); }), 5);
        // Outside command mode and off line, commands are refused.
        rig.Comm.Close();
        // Opening alone does not enter command mode again, so the state from before the close must
        // be gone.
        rig.Comm.Open();
        QString text;
        QCOMPARE(DeviceErrorOf([&] { rig.Comm.ModemCommand("ATZ"); }, &text), 18);
        QCOMPARE(text, "Błąd trybu poleceń modemu");
    }

    void detectionFails_data()
    {
        QTest::addColumn<bool>("powered");
        QTest::newRow("modem silent") << true;
        QTest::newRow("no DSR") << false;
    }

    void detectionFails()
    {
        QFETCH(bool, powered);
        TModemRig rig;
        // The modem gets the bytes but gives no reply, so the detection has to end by its own time
        // limit.
        rig.Modem.SetDeaf(true);
        rig.Modem.SetPowered(powered);
        rig.Comm.Open();
        QVERIFY(!rig.Comm.EnterCommandMode());
        QVERIFY(!rig.Comm.ModemState().Contains(msCommandMode));
        // A silent modem gets the first command and no second one, as the first was not answered.
        // Without DSR the driver takes the modem to be off and sends nothing at all.
        QCOMPARE(rig.Sent(), QByteArray(powered ? "ATQ0\r\n" : ""));
    }

    void replies_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArrayList>("pieces");
        // True for a reply that has been taken in completely before WaitForResult is called. The
        // result has to be kept until someone asks for it.
        QTest::addColumn<bool>("early");
        QTest::addColumn<QString>("echo");
        QTest::addColumn<QString>("response");
        QTest::addColumn<QString>("resultText");
        QTest::addColumn<int>("resultCode");

        QTest::newRow("echo, verbose")
            << "ATH" << QByteArrayList{"ATH\r\r\nOK\r\n"} << false << "ATH"
            << ""
            << "OK" << 0;
        QTest::newRow("echo, numeric") << "AT" << QByteArrayList{"AT\r0\r"} << false << "AT"
                                       << ""
                                       << "0" << 0;
        // The command is reported as ATH although the modem did not echo it, so this field does
        // not depend on the echo.
        QTest::newRow("no echo") << "ATH" << QByteArrayList{"\r\nOK\r\n"} << false << "ATH"
                                 << ""
                                 << "OK" << 0;
        // The response is the text between echo and result. The line break inside it stays, while
        // the blank line before OK is removed.
        QTest::newRow("information lines")
            << "ATI" << QByteArrayList{"ATI\r\r\nline one\r\nline two\r\n\r\nOK\r\n"} << false
            << "ATI"
            << "line one\r\nline two"
            << "OK" << 0;
        // The cuts fall between CR and LF and inside the word OK, so the layer has to collect the
        // text and cannot judge each piece by itself.
        QTest::newRow("in pieces")
            << "ATH" << QByteArrayList{"ATH\r", "\r\nO", "K\r\n"} << false << "ATH"
            << ""
            << "OK" << 0;
        QTest::newRow("before the wait")
            << "ATH" << QByteArrayList{"ATH\r\r\nERROR\r\n"} << true << "ATH"
            << ""
            << "ERROR" << 4;
        QTest::newRow("numeric busy") << "ATH" << QByteArrayList{"ATH\r7\r"} << false << "ATH"
                                      << ""
                                      << "7" << 6;
        QTest::newRow("number outside the table")
            << "ATH" << QByteArrayList{"ATH\r5\r"} << false << "ATH"
            << ""
            << "5" << 65535;
        // A numeric result counts only behind a line end. A lone "0\r" has none, so the wait runs
        // out with every field empty and the code at -1.
        QTest::newRow("no line before the result") << "ATH" << QByteArrayList{"0\r"} << false << ""
                                                   << ""
                                                   << "" << -1;
    }

    void replies()
    {
        QFETCH(QString, command);
        QFETCH(QByteArrayList, pieces);
        QFETCH(bool, early);
        QFETCH(QString, echo);
        QFETCH(QString, response);
        QFETCH(QString, resultText);
        QFETCH(int, resultCode);

        TModemRig rig;
        QVERIFY(rig.OpenInCommandMode());
        // From here the test answers in the modem's place.
        rig.Modem.SetDeaf(true);
        // Sent after the modem went deaf. Otherwise the scripted modem would answer ATH as well,
        // and two replies would mix.
        QVERIFY(rig.Comm.SendCommand(command));
        for (const QByteArray &piece : pieces) {
            rig.Terminal.Send(piece);
            // The pause lets the driver take in each piece by itself. Sent back to back, they
            // could arrive as one.
            QTest::qWait(20);
        }
        if (early)
            QTRY_VERIFY(!rig.Comm.ModemState().Contains(msWaitResponse));
        THayesAT at;
        // The row without a result has to wait until the time is up, so it gets 300 ms and not 10
        // seconds.
        rig.Comm.WaitForResult(resultCode == -1 ? 300 : 10000, at);
        QCOMPARE(at.Command, echo);
        QCOMPARE(at.Response, response);
        QCOMPARE(at.ResultText, resultText);
        QCOMPARE(at.ResultCode, resultCode);
    }

    void commands_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QByteArray>("sent");

        // Q1 would silence the result codes that the layer waits for, so it goes out as Q0. The
        // next row shows that this holds for each Q1 in the line and that the blanks stay.
        QTest::newRow("quiet mode refused") << "ATQ1V1" << true << QByteArray("ATQ0V1\r\n");
        QTest::newRow("quiet mode among blanks")
            << "AT E1 Q1 V1 Q1" << true << QByteArray("AT E1 Q0 V1 Q0\r\n");
        // Register writes are refused here with false and nothing is sent. SetRegister is the way
        // for them, since it keeps the layer's state in step with the modem.
        QTest::newRow("S-register write") << "ATS0=1" << false << QByteArray();
        QTest::newRow("no AT") << "HELLO" << false << QByteArray();
    }

    void commands()
    {
        QFETCH(QString, command);
        QFETCH(bool, result);
        QFETCH(QByteArray, sent);
        TModemRig rig;
        QVERIFY(rig.OpenInCommandMode());
        // Discards the detection commands, so the comparison at the end sees just the command
        // under test.
        rig.Sent();
        QCOMPARE(rig.Comm.ModemCommand(command), result);
        if (result) {
            THayesAT at;
            rig.Comm.WaitForResult(10000, at);
            QCOMPARE(at.ResultCode, 0);
        }
        QCOMPARE(rig.Sent(), sent);
    }

    void registers()
    {
        TModemRig rig;
        QVERIFY(rig.OpenInCommandMode());
        rig.Sent();
        QVERIFY(rig.Comm.SetRegister(0, 1));
        // The value is padded to three digits: 1 goes out as 001.
        QCOMPARE(rig.Sent(), QByteArray("ATS0=001\r\n"));
        // Auto-answer is armed.
        QVERIFY(rig.Comm.ModemState().Contains(msWaitRing));
        QVERIFY(rig.Comm.SetRegister(0, 0));
        // Writing 0 to S0 turns automatic answering off, so the layer no longer waits for a ring.
        QVERIFY(!rig.Comm.ModemState().Contains(msWaitRing));
        rig.Sent();
        // S2 holds the escape character, which the layer needs for itself. Whatever the caller
        // asks for, here 5, it sends 043 and keeps +++.
        QVERIFY(rig.Comm.SetRegister(2, 5));
        QCOMPARE(rig.Sent(), QByteArray("ATS2=043\r\n"));
        QCOMPARE(rig.Comm.EscapeSequence(), QByteArray("+++"));
    }

    void dial_data()
    {
        QTest::addColumn<int>("dialType");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");
        // An empty value means that the row does not check what was sent.
        QTest::addColumn<QByteArray>("sent");

        using D = TScriptedHayesModem::TDial;
        QTest::newRow("tone, connect")
            << int(dtTone) << int(D::Connect) << 0 << QString() << QByteArray("ATDT123\r\n");
        QTest::newRow("pulse, busy")
            << int(dtPulse) << int(D::Busy) << 16 << "Linia zajęta" << QByteArray("ATDP123\r\n");
        // The errors 13 to 17 each stand for one answer of the modem. 19 is for a dial that ends
        // without any.
        QTest::newRow("no carrier") << int(dtTone) << int(D::NoCarrier) << 13
                                    << "Brak sygnału nośnej odległego modemu" << QByteArray();
        QTest::newRow("error") << int(dtTone) << int(D::Error) << 14 << "Błąd modemu"
                               << QByteArray();
        QTest::newRow("no dial tone")
            << int(dtTone) << int(D::NoDialtone) << 15 << "Brak sygnału centrali" << QByteArray();
        QTest::newRow("no answer")
            << int(dtTone) << int(D::NoAnswer) << 17 << "Brak odpowiedzi modemu" << QByteArray();
        QTest::newRow("silence") << int(dtTone) << int(D::Silence) << 19
                                 << "Nie zrealizowano połączenia" << QByteArray("ATDT123\r\n");
    }

    void dial()
    {
        QFETCH(int, dialType);
        QFETCH(int, outcome);
        QFETCH(int, error);
        QFETCH(QString, message);
        QFETCH(QByteArray, sent);
        TModemRig rig;
        rig.Modem.SetDialResult(TScriptedHayesModem::TDial(outcome));
        rig.Comm.ModemSettings()->SetDialType(TDialType(dialType));
        rig.Comm.ModemSettings()->SetDialNumber("123");
        // The silent modem's wait, shortened.
        rig.Comm.ConnectWait = 500;
        QVERIFY(rig.OpenInCommandMode());
        rig.Sent();
        bool connected = false;
        QString text;
        // The assignment inside the call keeps the return value apart from the error. After an
        // exception connected is still false, which the check below relies on.
        QCOMPARE(DeviceErrorOf([&] { connected = rig.Comm.Connect(true); }, &text), error);
        QCOMPARE(text, message);
        QCOMPARE(connected, error == 0);
        // A dial that ends with its own wait sends nothing more: the modem is the close's.
        const bool silence = outcome == int(TScriptedHayesModem::TDial::Silence);
        // Gives a command sent after the dial by mistake time to arrive, so that it would show in
        // the comparison.
        if (silence)
            QTest::qWait(200);
        const QByteArray dialled = rig.Sent();
        if (!sent.isEmpty())
            QCOMPARE(silence ? dialled : dialled.left(sent.size()), sent);
        if (error == 0) {
            // The handler may run on the event thread after Connect has returned, so the count is
            // polled.
            QTRY_COMPARE(rig.Connects.load(), 1);
            // The state no longer contains msCommandMode: once connected, the line carries the
            // caller's data.
            QCOMPARE(rig.Comm.ModemState(), (TModemState{msModemOn, msConnected}));
        } else {
            QVERIFY(!rig.Comm.ModemState().Contains(msConnecting));
        }
    }

    // Answering: at once with "ATA", or armed auto-answer, which a disconnect disarms.
    void answer()
    {
        TModemRig rig;
        rig.Comm.ModemSettings()->SetConnectType(ctDirect);
        QVERIFY(rig.OpenInCommandMode());
        rig.Sent();
        // The direct type sends ATA and waits for the outcome. Nobody is calling, so it ends with
        // error 13, no carrier.
        QCOMPARE(DeviceErrorOf([&] { rig.Comm.Connect(true); }), 13);
        QCOMPARE(rig.Sent(), QByteArray("ATA\r\n"));

        rig.Comm.ModemSettings()->SetConnectType(ctWait);
        // Arming connects nothing yet, so the result is false although the command succeeded.
        // S0=002 makes the modem answer at the second ring.
        QVERIFY(!rig.Comm.Connect(false));
        QCOMPARE(rig.Sent(), QByteArray("ATS0=002\r\n"));
        QVERIFY(rig.Comm.ModemState().Contains(msWaitRing));
        // There is no call to end, so Disconnect only sets S0 back to 0 and stays in command mode.
        rig.Comm.Disconnect();
        QCOMPARE(rig.Sent(), QByteArray("ATS0=000\r\n"));
        QCOMPARE(rig.Comm.ModemState(), (TModemState{msModemOn, msCommandMode}));
    }

    // A carrier that comes before the modem's CONNECT line is a connection all the same, and
    // the line that follows it is no part of the data.
    void carrierBeforeResult()
    {
        TModemRig rig;
        rig.Modem.SetCarrierFirst(true);
        rig.Comm.ModemSettings()->SetDialNumber("123");
        QVERIFY(rig.OpenInCommandMode());
        QVERIFY(rig.Comm.Connect(true));
        rig.Comm.PurgeInput();
        rig.Line.Send("PING");
        QByteArray got;
        // Exactly 4 bytes: any rest of the CONNECT line left in the queue would make the count
        // larger.
        QTRY_COMPARE(rig.Comm.InQueueCount(), 4u);
        QVERIFY(rig.Comm.ReadString(got));
        QCOMPARE(got, QByteArray("PING"));
    }

    // The dial counts as connected once both the result line and the carrier are there,
    // whichever comes first: only then is the line the caller's, both ways.
    void connectLineAndCarrier_data()
    {
        QTest::addColumn<int>("carrier");
        QTest::newRow("carrier 100 ms before") << -100;
        QTest::newRow("carrier with the line") << 0;
        QTest::newRow("carrier 100 ms after") << 100;
    }

    void connectLineAndCarrier()
    {
        QFETCH(int, carrier);
        TModemRig rig;
        // Milliseconds from the CONNECT line to the carrier; negative values bring the carrier
        // first.
        rig.Modem.SetCarrierOffset(carrier);
        rig.Comm.ModemSettings()->SetDialNumber("123");
        QVERIFY(rig.OpenInCommandMode());
        QVERIFY(rig.Comm.Connect(true));
        // Checked right after Connect, without a retry: when Connect returns true, the connection
        // must already be complete.
        QVERIFY(rig.Comm.Connected());
        QCOMPARE(rig.Comm.ModemState(), (TModemState{msModemOn, msConnected}));
        QTRY_COMPARE(rig.Connects.load(), 1);
        rig.Comm.PurgeInput();
        rig.Line.Send("PING");
        QTRY_COMPARE(rig.Comm.InQueueCount(), 4u);
        QByteArray got;
        QVERIFY(rig.Comm.ReadString(got));
        QCOMPARE(got, QByteArray("PING"));
    }

    // A CONNECT line whose carrier does not come within the dial's wait is no connection: the
    // call the modem holds is dropped by DTR, and no command follows the dial.
    void carrierNeverComes()
    {
        TModemRig rig;
        // One minute, far beyond the 500 ms that the dial may take, so the CONNECT line comes
        // without its carrier.
        rig.Modem.SetCarrierOffset(60000);
        rig.Comm.ModemSettings()->SetDialNumber("123");
        rig.Comm.ConnectWait = 500;
        QVERIFY(rig.OpenInCommandMode());
        rig.Sent();
        QCOMPARE(DeviceErrorOf([&] { rig.Comm.Connect(true); }), 19);
        QVERIFY(!rig.Modem.DTR());
        // Neither the escape sequence nor ATH follows. The modem may already be on line, where a
        // command would go to the far end as data.
        QCOMPARE(rig.Sent(), QByteArray("ATDT123\r\n"));
        QCOMPARE(rig.Connects.load(), 0);
    }

    void onLineAndHangUp()
    {
        TModemRig rig;
        rig.Comm.ModemSettings()->SetDialNumber("123");
        QVERIFY(rig.OpenInCommandMode());
        QVERIFY(rig.Comm.Connect(true));
        QTRY_VERIFY(rig.Comm.Connected());
        // On line the data is the caller's, both ways.
        QVERIFY(rig.Comm.WriteString("hello"));
        // The far end of the telephone line gets the text, so it went through the modem and was
        // not taken as a command.
        QCOMPARE(rig.Line.Receive(5), QByteArray("hello"));
        rig.Line.Send("world");
        QTRY_COMPARE(rig.Comm.InQueueCount(), 5u);

        // The rig sets coLeaveDTROpen, so HangUp can end the call by dropping DTR and needs no
        // command.
        rig.Comm.HangUp();
        QVERIFY(rig.Modem.WaitOnLine(false));
        QTRY_COMPARE(rig.Disconnects.load(), 1);
        // The connection was made from command mode, so the modem is back in it.
        QCOMPARE(rig.Comm.ModemState(), (TModemState{msModemOn, msCommandMode}));
    }

    void hangUpWithoutDTRControl()
    {
        TModemRig rig;
        rig.Comm.SetOptions({});
        rig.Comm.ModemSettings()->SetDialNumber("123");
        QVERIFY(rig.OpenInCommandMode());
        QVERIFY(rig.Comm.Connect(true));
        QTRY_VERIFY(rig.Comm.Connected());
        rig.Comm.HangUp();
        QVERIFY(!rig.Modem.WaitOnLine(false, 300));
        // Hanging up by command: escape, then ATH.
        rig.Sent();
        rig.Comm.Disconnect();
        // The escape sequence goes out without a line end, as it is no command. ATH follows once
        // the modem is back in command mode.
        QCOMPARE(rig.Sent(), QByteArray("+++ATH\r\n"));
        QVERIFY(rig.Modem.WaitOnLine(false));
        QTRY_COMPARE(rig.Disconnects.load(), 1);
    }

    void remoteHangUp()
    {
        TModemRig rig;
        rig.Comm.ModemSettings()->SetDialNumber("123");
        QVERIFY(rig.OpenInCommandMode());
        QVERIFY(rig.Comm.Connect(true));
        // The connect must be reported before the far end hangs up, so that the two events cannot
        // overlap.
        QTRY_COMPARE(rig.Connects.load(), 1);
        rig.Modem.RemoteHangUp();
        QTRY_COMPARE(rig.Disconnects.load(), 1);
        QVERIFY(!rig.Comm.ModemState().Contains(msConnected));
    }

    // A modem that falls silent cannot hold up a register write or the abort of a dial.
    void silentModemWaitsEnd()
    {
        TModemRig rig;
        rig.Modem.SetDialResult(TScriptedHayesModem::TDial::Silence);
        rig.Comm.ModemSettings()->SetDialNumber("123");
        QVERIFY(rig.OpenInCommandMode());
        // Called with false, Connect returns true as soon as the dial is under way and leaves
        // msConnecting set.
        QVERIFY(rig.Comm.Connect(false));
        QVERIFY(rig.Comm.ModemState().Contains(msConnecting));
        rig.Modem.SetDeaf(true);
        // The abort has to give up waiting for a reply. The layer must leave msConnecting even
        // though the modem never confirms.
        rig.Comm.Disconnect();
        QVERIFY(!rig.Comm.ModemState().Contains(msConnecting));

        TModemRig other;
        QVERIFY(other.OpenInCommandMode());
        other.Modem.SetDeaf(true);
        // Without a reply the register write counts as failed, and msWaitRing stays clear, because
        // nobody knows whether the modem will answer a ring.
        QVERIFY(!other.Comm.SetRegister(0, 1));
        QVERIFY(!other.Comm.ModemState().Contains(msWaitRing));
    }

    void refusedNumberIsNeverSent()
    {
        TModemRig rig;
        rig.Comm.ModemSettings()->SetDialNumber("123;ATH");
        QVERIFY(rig.OpenInCommandMode());
        rig.Sent();
        QString message;
        QCOMPARE(DeviceErrorOf([&] { rig.Comm.Connect(true); }, &message), 19);
        // 59 is the ASCII code of the semicolon, so the message names the character that made the
        // number invalid.
        QVERIFY(message.contains("(kod 59)"));
        QCOMPARE(rig.Sent(), QByteArray());
    }

    void closeWhileConnected()
    {
        TModemRig rig;
        // With the option gone the close cannot rely on DTR to end the call.
        rig.Comm.SetOptions({});
        rig.Comm.ModemSettings()->SetDialNumber("123");
        QVERIFY(rig.OpenInCommandMode());
        QVERIFY(rig.Comm.Connect(true));
        QTRY_VERIFY(rig.Comm.Connected());
        // Closing hangs up first and reports the end of the connection.
        rig.Comm.Close();
        QVERIFY(rig.Modem.WaitOnLine(false));
        // Read without a retry: the disconnect has to be reported before Close returns, while the
        // owner is still there to hear it.
        QCOMPARE(rig.Disconnects.load(), 1);
        // Not even msModemOn survives the close, since without an open port nothing is known about
        // the modem.
        QCOMPARE(rig.Comm.ModemState(), TModemState{});
        QCOMPARE(DeviceErrorOf([&] { rig.Comm.ModemLines(); }), 1);
    }
};

// Builds a QCoreApplication without a GUI. The retrying checks and the synchronized handlers need
// its event loop, and TEventLog compares with its thread.
QTEST_GUILESS_MAIN(tst_XComDrv)
#include "tst_XComDrv.moc"
