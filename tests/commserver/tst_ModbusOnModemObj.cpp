// The modem port object: dialling a scripted modem on a pseudo-terminal, through which the
// simulated relay answers.

#include "ModbusDiagnostic.h"
#include "ModbusOnModemObj.h"
#include "support/PseudoTerminal.h"
#include "support/ScriptedHayesModem.h"
#include "support/SimulatedRelay.h"
#include "vcl/AppException.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <unistd.h>

// Exercises a modem port object without the channel class or the bus around it. Most tests build a
// TDialUp, tell its scripted modem how to behave, drive the port, and then compare three traces:
// the error code, the bytes the modem received and the lines the port logged. A failed open throws
// EModbusError, a failed request returns a result that CodeOf reduces to the same kind of number,
// and a dial started in the background reports to the application's error handler. Log lines and
// background dials finish in their own time, so such checks poll with the QTRY macros instead of
// looking once.
static int CodeOf(HRESULT Result)
{
    return Result == 0 ? 0 : int(Result & ModbusResultMask);
}

// Turns a throwing call into a number, so one comparison serves both the rows that succeed (0) and
// those that fail. Only EModbusError is caught; an exception of another type goes on to the
// caller.
template <typename F> static int ModbusErrorOf(F Call)
{
    try {
        Call();
    } catch (const EModbusError &e) {
        return e.Code;
    }
    return 0;
}

// The log lines of a port object as the log window gets them: the text after the port, and
// the kind that came with it.
class TLogRecorder : public QObject {
public:
    TLogRecorder()
    {
        // The message carries a pointer to the port's shared line list in WParam and the line's
        // kind in LParam. The list stays locked from the emptiness check to the removal, so no
        // other thread can change it in between.
        Window = AllocateHWnd(this, [this](TMessage &Message) {
            auto *list = reinterpret_cast<TThreadStringList *>(Message.WParam);
            QStringList *lines = list->LockList();
            // One line for each notice: the kinds stay with their lines.
            if (!lines->isEmpty()) {
                const QString line = lines->takeFirst();
                // Cuts the port's name off the front: in "[x]; Port otwarty" the mark is found at
                // 2, so the text is taken from 5. Without the mark indexOf gives -1 and the first
                // two characters are cut.
                Lines.append(line.mid(line.indexOf(QLatin1String("]; ")) + 3));
                Kinds.append(int(Message.LParam));
            }
            list->UnlockList();
        });
    }
    // The lines without the exchanges' own.
    QStringList Plain() const
    {
        // Exchange lines vary with the requests made, so tests that compare the whole log or its
        // length leave them out. The order of the remaining lines is kept.
        QStringList result;
        for (const QString &line : Lines)
            if (!line.startsWith("Q:") && !line.startsWith("R:"))
                result.append(line);
        return result;
    }
    // Gives the kind of the first line with this start, looking through the exchange lines too.
    // The -1 for no match differs from the kinds the tests expect (0, 1 and 2), so a missing line
    // fails the comparison.
    int KindOf(const QString &Start) const
    {
        for (int i = 0; i < Lines.size(); ++i)
            if (Lines[i].startsWith(Start))
                return Kinds[i];
        return -1;
    }

    HWND Window;
    // Lines and Kinds are filled together, one entry each for a notice, so the same index in both
    // belongs to the same line.
    QStringList Lines;
    QList<int> Kinds;
};

// The program's error handler as the dial and hang-up threads reach it.
struct TErrorCatcher {
    // The handler runs on the dial threads while the test thread polls Taken, so both sides take
    // this lock before touching Errors.
    std::mutex Lock;
    QStringList Errors;
    TErrorCatcher()
    {
        // The handler is set for the whole program and keeps a pointer to this object. The
        // sender's name is put before the message, which lets a test check which thread class
        // failed.
        SetApplicationOnException([this](const QString &Sender, const Exception &E) {
            std::lock_guard<std::mutex> guard(Lock);
            Errors.append(Sender + ": " + E.Message);
        });
    }
    // Removes the handler, which would otherwise point to a destroyed object when a later test's
    // dial fails.
    ~TErrorCatcher() { SetApplicationOnException({}); }
    // Returns a copy and leaves the list as it is, so a test can call it several times and see the
    // same errors again.
    QStringList Taken()
    {
        std::lock_guard<std::mutex> guard(Lock);
        return Errors;
    }
};

// A modem port object on a scripted modem, with the relay on the far end of the line.
struct TDialUp {
    // The order of the members matters: Modem is built on Terminal, and Port comes last so that it
    // is destroyed first, while the modem, the terminal and the log window it uses still exist.
    TSimulatedRelay Relay{TRelayFraming::RTU};
    TPseudoTerminal Terminal;
    TScriptedHayesModem Modem{Terminal};
    TLogRecorder Log;
    TModbusOnModem Port;

    explicit TDialUp(TModbusDiagnostic *Diagnostic = nullptr) : Port(Diagnostic)
    {
        Modem.OpenFarEnd(Relay.DevicePath());
        // Object 1 holds the bytes 12 34; a request returns them swapped, so the tests expect 34
        // 12.
        Relay.SetObject(1, QByteArray::fromHex("1234"));
        // A pseudo-terminal has no modem lines, so DTR, RTS and carrier are played by the scripted
        // modem's backend. It has to be in place before the first open.
        Port.Comm->SetBackend(Modem.MakeBackend());
        Port.SetDeviceName(Terminal.SlavePath());
        Port.SetDialNumber("123");
        Port.SetLogNotify(Log.Window, WM_USER + 45);
    }
    // A request as a channel makes it: under the port mutex.
    int Get(QByteArray *Data = nullptr)
    {
        // The 512 is this helper's answer when the port cannot be locked; no test expects it, so
        // it shows up as a failure.
        if (!Port.LockPort())
            return 512;
        // LockPort has already locked the mutex, so the guard adopts it instead of locking again.
        // It unlocks on every way out, also when GetObject throws.
        std::unique_lock<std::recursive_timed_mutex> held(Port.PortMutex, std::adopt_lock);
        QByteArray buffer(2, '\0');
        int size = 2;
        // The size goes in as the room in the buffer, and its value after the call decides how
        // many bytes are handed to the caller.
        const int code = CodeOf(Port.GetObject(
            "Test", 1, 1, {reinterpret_cast<std::uint8_t *>(buffer.data()), 2}, size, 1));
        if (Data)
            *Data = buffer.left(size);
        return code;
    }
    // Counts dial commands over the whole life of the modem. "ATD" matches both pulse (ATDP) and
    // tone (ATDT) dialling but not ATQ0, so a repeated dial shows as 2.
    int Dials() const { return int(Modem.Received().count("ATD")); }
};

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for its
// namesake. The tests share no port, so they do not depend on their order.
class tst_ModbusOnModemObj : public QObject {
    Q_OBJECT

private slots:
    void dialRequestHangUp()
    {
        TDialUp line;
        line.Port.Open();
        QVERIFY(line.Port.Connected());
        // The init string goes out first, then ATQ0, which makes a modem report its results.
        // Without those reports the port could not tell how the dial ended.
        QVERIFY(line.Modem.Received().startsWith("AT &F &C1 &D2 &K3 L3 M1\r\nATQ0\r\n"));
        // The P stands for pulse dialling, the default type; tone dialling would send ATDT.
        QVERIFY(line.Modem.Received().contains("ATDP123\r\n"));
        QByteArray data;
        QCOMPARE(line.Get(&data), 0);
        QCOMPARE(data, QByteArray::fromHex("3412"));

        // Closing drops DTR, which the modem takes as the end of the call.
        line.Port.Close();
        QVERIFY(!line.Modem.OnLine());
        QVERIFY(!line.Modem.DTR());
        QVERIFY(!line.Port.IsOpen());
        // The port is closed by now, but its last notices may still be on their way to the log
        // window. The check runs the event loop while it waits for all seven.
        QTRY_COMPARE(line.Log.Plain().size(), 7);
        const QStringList lines = line.Log.Plain();
        QCOMPARE(lines.mid(0, 3),
                 (QStringList{"Port otwarty", "Inicjowanie modemu ...", "Wybieranie numeru ..."}));
        QVERIFY(lines[3].endsWith("; Połączony z numerem: 123"));
        QCOMPARE(lines[4], "Rozłączanie ...");
        QVERIFY(lines[5].endsWith("; Rozłączony"));
        QCOMPARE(lines[6], "Port zamknięty");
        QCOMPARE(line.Log.KindOf("Port otwarty"), 1);
        QCOMPARE(line.Log.KindOf("Inicjowanie"), 0);
        // The first ten characters are the date of the stamp. The hang-up line starts with a date
        // too, but KindOf takes the first match, which is the connected line.
        QCOMPARE(line.Log.KindOf(lines[3].left(10)), 2);
        QCOMPARE(line.Log.KindOf("Rozłączanie"), 0);
        // The stamp: year, day, month.
        QVERIFY(QDateTime::fromString(lines[3].left(19), "yyyy.dd.MM hh:mm:ss").isValid());
    }

    void dialFails_data()
    {
        // The rows set the modem's reply to the dial, whether it is powered, whether it is deaf,
        // and the number and init string. The log column holds only the starts of the expected
        // lines, so "E:" accepts an error text of whatever wording.
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("powered");
        QTest::addColumn<bool>("deaf");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("init");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("log");

        using D = TScriptedHayesModem::TDial;
        const QString init = "AT &F &C1 &D2 &K3 L3 M1";
        QTest::newRow("busy") << int(D::Busy) << true << false << "123" << init << 4112
                              << QStringList{"Port otwarty", "Inicjowanie modemu ...",
                                             "Wybieranie numeru ...", "E:Linia zajęta",
                                             "Port zamknięty"};
        // V0 makes the modem answer with digits instead of words. The row expects the same code
        // and log as the plain busy row, so both forms must lead to one error.
        QTest::newRow("busy, numeric results")
            << int(D::Busy) << true << false << "123"
            << "AT &F V0" << 4112
            << QStringList{"Port otwarty", "Inicjowanie modemu ...", "Wybieranie numeru ...",
                           "E:Linia zajęta", "Port zamknięty"};
        QTest::newRow("no dial tone")
            << int(D::NoDialtone) << true << false << "123" << init << 4111
            << QStringList{"Port otwarty", "Inicjowanie modemu ...", "Wybieranie numeru ...",
                           "E:Brak sygnału centrali", "Port zamknięty"};
        QTest::newRow("no carrier")
            << int(D::NoCarrier) << true << false << "123" << init << 4109
            << QStringList{"Port otwarty", "Inicjowanie modemu ...", "Wybieranie numeru ...",
                           "E:Brak sygnału nośnej odległego modemu", "Port zamknięty"};
        QTest::newRow("modem error")
            << int(D::Error) << true << false << "123" << init << 4110
            << QStringList{"Port otwarty", "Inicjowanie modemu ...", "Wybieranie numeru ...",
                           "E:Błąd modemu", "Port zamknięty"};
        QTest::newRow("no answer")
            << int(D::NoAnswer) << true << false << "123" << init << 4113
            << QStringList{"Port otwarty", "Inicjowanie modemu ...", "Wybieranie numeru ...",
                           "E:Brak odpowiedzi modemu", "Port zamknięty"};
        QTest::newRow("silence") << int(D::Silence) << true << false << "123" << init << 4115
                                 << QStringList{"Port otwarty", "Inicjowanie modemu ...",
                                                "Wybieranie numeru ...",
                                                "E:Nie zrealizowano połączenia", "Port zamknięty"};
        // Without power the open fails before the init step, so the log has no "Inicjowanie modemu
        // ..." line.
        QTest::newRow("no modem") << int(D::Connect) << false << false << "123" << init << 257
                                  << QStringList{"Port otwarty", "E:", "Port zamknięty"};
        QTest::newRow("no answer to the init string")
            << int(D::Connect) << true << true << "123" << init << 258
            << QStringList{"Port otwarty", "Inicjowanie modemu ...", "E:", "Port zamknięty"};
        // With an empty init string the first command is ATQ0, so a deaf modem is noticed one step
        // later than in the row above and gives 259 instead of 258.
        QTest::newRow("no command mode")
            << int(D::Connect) << true << true << "123"
            << "" << 259
            << QStringList{"Port otwarty", "Inicjowanie modemu ...", "E:", "Port zamknięty"};
        // From here on the number or init string is refused before the port opens, so the log has
        // the error line alone, without "Port otwarty" and "Port zamknięty". In a Hayes dial
        // command a semicolon returns the modem to command mode, so the H would be taken as a
        // command.
        QTest::newRow("command in the number")
            << int(D::Connect) << true << false << "123;H" << init << 4115 << QStringList{"E:"};
        // A CR ends a modem command, so the rest of this number would arrive as a command of its
        // own.
        QTest::newRow("line end in the number")
            << int(D::Connect) << true << false << "123\rATZ" << init << 4115 << QStringList{"E:"};
        QTest::newRow("LF in the number")
            << int(D::Connect) << true << false << "12\n34" << init << 4115 << QStringList{"E:"};
        QTest::newRow("TAB in the number")
            << int(D::Connect) << true << false << "12\t34" << init << 4115 << QStringList{"E:"};
        // The literal is split because a hex escape takes in all hex digits that follow: "\x1b34"
        // would be read as one character.
        QTest::newRow("ESC in the number") << int(D::Connect) << true << false
                                           << "12\x1b"
                                              "34"
                                           << init << 4115 << QStringList{"E:"};
        QTest::newRow("ESC in the init string") << int(D::Connect) << true << false << "123"
                                                << "AT &F\x1b" << 4115 << QStringList{"E:"};
        QTest::newRow("empty number")
            << int(D::Connect) << true << false << "" << init << 4115 << QStringList{"E:"};
        // Sent as it stands, this init string would reset the modem and then dial a number other
        // than the one set.
        QTest::newRow("line end in the init string")
            << int(D::Connect) << true << false << "123"
            << "ATZ\rATDT0700" << 4115 << QStringList{"E:"};
    }

    void dialFails()
    {
        QFETCH(int, outcome);
        QFETCH(bool, powered);
        QFETCH(bool, deaf);
        QFETCH(QString, number);
        QFETCH(QString, init);
        QFETCH(int, code);
        QFETCH(QStringList, log);
        TDialUp line;
        line.Modem.SetDialResult(TScriptedHayesModem::TDial(outcome));
        line.Modem.SetPowered(powered);
        line.Modem.SetDeaf(deaf);
        line.Port.SetDialNumber(number);
        line.Port.SetInitString(init);
        // The silent modem's wait, shortened.
        line.Port.Comm->ConnectWait = 1000;
        QCOMPARE(ModbusErrorOf([&] { line.Port.Open(); }), code);
        // A failed open leaves nothing open.
        QVERIFY(!line.Port.IsOpen());
        // The sizes must agree before the loop starts: a failed comparison leaves the test here,
        // so the index stays inside both lists.
        QTRY_COMPARE(line.Log.Plain().size(), log.size());
        const QStringList lines = line.Log.Plain();
        for (int i = 0; i < log.size(); ++i)
            QVERIFY2(lines[i].startsWith(log[i]), qPrintable(lines[i]));
        QCOMPARE(line.Log.KindOf("E:"), 2);
        // A refused number or init string never reaches the line.
        if (log == QStringList{"E:"})
            QCOMPARE(line.Modem.Received(), QByteArray());
        // A request finds the line closed: the modem is not dialled by itself.
        QCOMPARE(line.Get(), 256);
    }

    void errorsReachTheHandler()
    {
        TErrorCatcher errors;
        TDialUp line;
        line.Modem.SetDialResult(TScriptedHayesModem::TDial::Busy);
        // On a closed line the toggle starts a dial in the background and returns, so the failure
        // cannot reach this caller as an exception. It comes through the handler instead.
        line.Port.ToggleConnection();
        QTRY_COMPARE(errors.Taken().size(), 1);
        QVERIFY(errors.Taken().first().startsWith("TThreadOpen: "));
        QVERIFY(errors.Taken().first().contains("Linia zajęta"));
        QTRY_VERIFY(!line.Port.IsOpen());
    }

    // Before the program installs its handler, a dial thread's error goes to standard error.
    void errorsWithoutHandler()
    {
        QTemporaryFile file;
        QVERIFY(file.open());
        struct TStandardError {
            // A member initializer runs before the constructor's body, so the real standard error
            // is duplicated before dup2 replaces it. The destructor puts it back and closes the
            // duplicate.
            int Saved = ::dup(2);
            explicit TStandardError(int Descriptor) { ::dup2(Descriptor, 2); }
            ~TStandardError()
            {
                ::dup2(Saved, 2);
                ::close(Saved);
            }
        } redirected(file.handle());
        // Declared after the redirection, so the port is destroyed while standard error still goes
        // to the file.
        TDialUp line;
        line.Modem.SetDialResult(TScriptedHayesModem::TDial::Busy);
        line.Port.ToggleConnection();
        QTRY_VERIFY(QFile(file.fileName()).size() > 0);
        QTRY_VERIFY(!line.Port.IsOpen());
        // The file is opened anew by name, which reads it from the start whatever position the
        // redirected descriptor has reached.
        QFile written(file.fileName());
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QString text = QString::fromLocal8Bit(written.readAll());
        QVERIFY2(text.startsWith("TThreadOpen: ") && text.contains("Linia zajęta"),
                 qPrintable(text));
    }

    void toggleCancelsDial()
    {
        TErrorCatcher errors;
        TDialUp line;
        line.Modem.SetDialResult(TScriptedHayesModem::TDial::Silence);
        line.Port.ToggleConnection();
        QTRY_VERIFY(line.Port.IsOpen());
        // Waits until the dial command has gone out, so that the second toggle meets a dial in
        // progress. The silent modem never ends that dial by itself.
        QTRY_COMPARE(line.Dials(), 1);
        line.Port.ToggleConnection();
        // The dial's own wait is left at its long default, well beyond the five seconds a QTRY
        // check allows. The port closing within that time therefore comes from the toggle and not
        // from a timeout.
        QTRY_VERIFY(!line.Port.IsOpen());
        QTRY_VERIFY(!line.Port.IsBusy());
        QVERIFY(line.Log.Plain().contains("E:Anulowanie operacji"));
        QCOMPARE(line.Log.KindOf("E:Anulowanie"), 2);
        // Cancelling is no error to show.
        QTest::qWait(100);
        // The pause before this gives a late error time to arrive; an immediate look at the list
        // would prove nothing.
        QCOMPARE(errors.Taken(), QStringList());
    }

    void carrierLossClosesPort()
    {
        TDialUp line;
        line.Port.Open();
        QVERIFY(line.Port.Connected());
        line.Modem.RemoteHangUp();
        // Nobody calls Close here: the port has to notice the lost carrier and shut itself.
        QTRY_VERIFY(!line.Port.IsOpen());
        QTRY_VERIFY(line.Log.Plain().contains("Port zamknięty"));
        QVERIFY(std::any_of(line.Log.Lines.begin(), line.Log.Lines.end(),
                            [](const QString &l) { return l.endsWith("; Rozłączony"); }));
    }

    // An open or a request that waited while a dial ran takes that dial's outcome: it never
    // dials a second time, and a request runs once the line is up.
    void waitForDial_data()
    {
        // A caller that waited in vain gets 256, the error of a closed line, and not the 4112 that
        // the dial itself ended with.
        QTest::addColumn<bool>("request");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("code");
        using D = TScriptedHayesModem::TDial;
        QTest::newRow("open, connected") << false << int(D::Connect) << 0;
        QTest::newRow("open, busy") << false << int(D::Busy) << 256;
        QTest::newRow("request, connected") << true << int(D::Connect) << 0;
        QTest::newRow("request, busy") << true << int(D::Busy) << 256;
    }

    void waitForDial()
    {
        QFETCH(bool, request);
        QFETCH(int, outcome);
        QFETCH(int, code);
        // In the busy rows the background dial fails as well; its error lands here instead of on
        // standard error. Declared first, the catcher outlives the port.
        TErrorCatcher errors;
        TDialUp line;
        // The 300 holds back the modem's result, so the dial is still running when the calls below
        // are made.
        line.Modem.SetDialResult(TScriptedHayesModem::TDial(outcome), 300);
        line.Port.StartDialling();
        QVERIFY(line.Port.IsBusy());
        // A second start during a dial must do nothing; the count of one dial below covers this
        // call as well as the open or request.
        line.Port.StartDialling();
        if (request)
            QCOMPARE(line.Get(), code);
        else
            QCOMPARE(ModbusErrorOf([&] { line.Port.Open(); }), code);
        QCOMPARE(line.Dials(), 1);
        QCOMPARE(line.Port.IsOpen(), code == 0);
    }

    void carrierBeforeConnectLine()
    {
        TDialUp line;
        // With the carrier up first, a port that went by the carrier alone would start its request
        // while the CONNECT line is still coming in.
        line.Modem.SetCarrierFirst(true);
        line.Port.Open();
        // The rest of the modem's result line is not taken for the reply.
        QCOMPARE(line.Get(), 0);
    }

    // The init string's &K3 puts the modem on hardware flow control, the port's RTS/CTS is the
    // other side of it: RTS up from the dial on, or the modem holds the relay's replies back.
    void rtsUpUnderHandshake()
    {
        TDialUp line;
        line.Port.Open();
        // RTS is checked as it was at the moment of the dial, then after the connection, and once
        // more after a request, since the exchange must not drop it.
        QVERIFY(line.Modem.RTSAtDial());
        QVERIFY(line.Modem.RTS());
        QVERIFY(line.Modem.DTR());
        QCOMPARE(line.Get(), 0);
        QVERIFY(line.Modem.RTS());
    }

    // A dial that nobody answers ends with its own wait: the port closes, and nothing after the
    // dial command reaches the modem.
    void dialTimeout()
    {
        TDialUp line;
        line.Modem.SetDialResult(TScriptedHayesModem::TDial::Silence);
        line.Port.Comm->ConnectWait = 1000;
        QString text;
        // Caught here instead of through ModbusErrorOf because the text is needed as well as the
        // code. If Open does not throw, the text stays empty and the comparison below fails.
        try {
            line.Port.Open();
        } catch (const EModbusError &e) {
            QCOMPARE(e.Code, 4115);
            text = e.ErrorText;
        }
        QCOMPARE(text, "Nie zrealizowano połączenia");
        QVERIFY(!line.Port.IsOpen());
        // Gives stray bytes time to reach the modem, so that the check on the end of the received
        // data means something.
        QTest::qWait(200);
        const QByteArray sent = line.Modem.Received();
        QVERIFY2(sent.endsWith("ATDP123\r\n"), sent.toHex(' ').constData());
        QTRY_VERIFY(line.Log.Plain().contains("E:Nie zrealizowano połączenia"));
    }

    // A number that cannot be dialled still names the line's counters, and they are saved and
    // loaded back like any other.
    void refusedNumberNamesCounters_data()
    {
        // The loaded column is the name expected after a trip through the XML file. CR, LF and TAB
        // must survive it; a CR does so only if it is escaped, since an XML parser reads a bare
        // one as LF.
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("loaded");
        QTest::newRow("CR") << "12\r34"
                            << "Dial: 12\r34";
        QTest::newRow("LF") << "12\n34"
                            << "Dial: 12\n34";
        QTest::newRow("TAB") << "12\t34"
                             << "Dial: 12\t34";
        // XML 1.0 has no way to hold an ESC character, so the name comes back with the replacement
        // character U+FFFD in its place.
        QTest::newRow("ESC") << "12\x1b"
                                "34"
                             << "Dial: 12\uFFFD34";
    }

    void refusedNumberNamesCounters()
    {
        QFETCH(QString, number);
        QFETCH(QString, loaded);
        TModbusDiagnostic diagnostic;
        // The port keeps using the diagnostic object, so that is declared first and destroyed
        // last.
        TDialUp line(&diagnostic);
        line.Port.SetDialNumber(number);
        QCOMPARE(ModbusErrorOf([&] { line.Port.Open(); }), 4115);
        QCOMPARE(line.Get(), 256);
        QCOMPARE(line.Modem.Received(), QByteArray());
        QVERIFY(diagnostic.GetCounters("Dial: " + number, 1, false));
        QTemporaryDir folder;
        const QString file = folder.filePath("diagnostic.xml");
        diagnostic.SaveDiagnostics(file);
        TModbusDiagnostic back;
        back.LoadDiagnostics(file);
        QCOMPARE(back.Count(), 1);
        QCOMPARE(back.Names(0), loaded);
        // The refused open and the request on the closed line together leave a single OtherError,
        // and that count must survive the file.
        QCOMPARE(back.GetCounters(loaded, 1, false)->Values().OtherError, 1);
    }

    // A modem told to give numeric results is understood as well.
    void numericResults()
    {
        TDialUp line;
        line.Port.SetInitString("AT &F V0");
        line.Port.Open();
        QVERIFY(line.Port.Connected());
        QCOMPARE(line.Get(), 0);
    }

    void emptyInitString()
    {
        TDialUp line;
        line.Port.SetInitString("");
        line.Port.Open();
        // An empty init string is skipped altogether: no bare line end goes out before ATQ0.
        QVERIFY(line.Modem.Received().startsWith("ATQ0\r\n"));
    }

    void autoDisconnect_data()
    {
        // Indexes stand for fixed times in milliseconds: 4 means 5 minutes, 300000. Index 0
        // switches the automatic close off; 8, past the end of the list, leaves it on with a time
        // of 0 and reads back as 0.
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("autoClose");
        QTest::addColumn<int>("time");
        QTest::newRow("never") << 0 << false << 0;
        QTest::newRow("1 min") << 1 << true << 60000;
        QTest::newRow("5 min") << 4 << true << 300000;
        QTest::newRow("30 min") << 7 << true << 1800000;
        QTest::newRow("outside") << 8 << true << 0;
    }

    void autoDisconnect()
    {
        QFETCH(int, index);
        QFETCH(bool, autoClose);
        QFETCH(int, time);
        TModbusOnModem port(nullptr);
        QCOMPARE(port.GetAutoDisconnect(), int(ad3min));
        port.SetAutoDisconnect(index);
        QCOMPARE(port.AutoClose.load(), autoClose);
        QCOMPARE(port.TimeAutoClose.load(), time);
        QCOMPARE(port.GetAutoDisconnect(), index == 8 ? 0 : index);
        // Times set by other means read back as the nearest index.
        port.SetTimeAutoClose(420000);
        // 420000 is 7 minutes, 2 away from the 5-minute choice and 3 from the 10-minute one, so it
        // reads back as 5. Setting a time does not switch the automatic close on, so the "never"
        // row still reads adNone.
        QCOMPARE(port.GetAutoDisconnect(), autoClose ? int(ad5min) : int(adNone));
    }

    void properties()
    {
        TModbusOnModem port(nullptr);
        QCOMPARE(port.InterfaceType, niMODEM);
        QVERIFY(!port.AutoOpen);
        QString text;
        int item, style;
        // Blanks around the number are trimmed while those inside it stay. For a text property the
        // value is in the string.
        port.SetProperty(piDialNumber, "  0 22 555 ", 0);
        QCOMPARE(port.DialNumber(), "0 22 555");
        port.GetPortName(text);
        QCOMPARE(text, "Dial: 0 22 555");
        // The text comes back in quotes because it contains blanks, as an item of a
        // comma-separated list. Style 1 goes with free text, style 2 with a list of choices whose
        // current index is in item.
        port.GetProperty(piDialNumber, text, item, style);
        QCOMPARE(text, "\"0 22 555\"");
        QCOMPARE(style, 1);
        port.GetProperty(piDialType, text, item, style);
        QCOMPARE(text, "Impulsowy,Tonowy");
        QCOMPARE(item, int(dtPulse));
        QCOMPARE(style, 2);
        // For a list property the index counts and the text is left empty.
        port.SetProperty(piDialType, "", dtTone);
        QCOMPARE(port.DialType(), dtTone);
        port.GetProperty(piInitString, text, item, style);
        QCOMPARE(text, "\"AT &F &C1 &D2 &K3 L3 M1\"");
        port.SetProperty(piAutoDisconnect, "", ad10min);
        port.GetProperty(piAutoDisconnect, text, item, style);
        QCOMPARE(item, int(ad10min));
        QVERIFY(text.startsWith("Nigdy,\"1 [min]\""));
        // The serial line's properties stay.
        port.GetProperty(piBaudrate, text, item, style);
        QCOMPARE(item, int(br38400));

        QCOMPARE(port.OptionCount(), 2);
        int powers, level, tag, mode;
        port.OptionProperty(0, text, powers, level, tag, mode);
        QCOMPARE(text, "Połączenie");
        QCOMPARE((QList<int>{powers, level, tag, mode}), (QList<int>{0, 0, 2, 1}));
        port.OptionProperty(1, text, powers, level, tag, mode);
        QCOMPARE(text, "Synchronizacja czasu");
        port.SetMode(mmUSER);
        port.SetBaudRate(br4800);
        // The number of options follows the serial settings: user mode at 4800 baud leaves one of
        // the two.
        QCOMPARE(port.OptionCount(), 1);
    }
};

QTEST_MAIN(tst_ModbusOnModemObj)
#include "tst_ModbusOnModemObj.moc"
