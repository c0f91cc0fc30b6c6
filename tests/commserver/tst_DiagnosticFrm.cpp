// The diagnostics window against a scripted line: the order and display of Get Counters, the
// other function-8 requests, the echo test, the selection rules, and the counters file kept
// across starts.

#include "DiagnosticFrm.h"
#include "ModbusDiagnostic.h"
#include "ModbusOnCOMObj.h"
#include "TestFrm.h"
#include "messages/WindowMessages.h"
#include "registry/Registry.h"
#include "support/ScriptedModbus.h"
#include "support/SimulatedRelay.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QtTest>

#include <algorithm>

namespace {

// Builds the part of a function-8 answer that follows the function code: sub-function and value,
// two bytes each, high byte first. Reply(11, 1234) gives 00 0B 04 D2. The high byte of the
// sub-function is fixed at 0, so sub-functions up to 255 fit, and values up to 65535.
QByteArray Reply(int SubFunction, int Value)
{
    const char bytes[] = {0, char(SubFunction), char(Value >> 8), char(Value & 0xFF)};
    // The length is given because the first byte is zero and would otherwise end the string.
    return QByteArray(bytes, 4);
}

// init() removes this folder with all its contents, so the test run has to point XDG_DOCUMENTS_DIR
// at a folder of its own.
QString AppData()
{
    return qEnvironmentVariable("XDG_DOCUMENTS_DIR") + QStringLiteral("/Orvix/app_data");
}

} // namespace

// Runs every case on a fresh set of counters, line and window. init() makes the first two and the
// port lookup, and each case builds its own window, mostly through MakeForm(), once the counters
// it wants to list exist.
class tst_DiagnosticFrm : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void getCounters();
    void getCountersFromRelay();
    void replies_data();
    void replies();
    void requestButtons_data();
    void requestButtons();
    void noBroadcast();
    void selectionRules();
    void echoTest();
    void threadRetiresThePort();
    void clearAll();
    void fileKeptAcrossStarts();
    void placementBroughtOntoTheScreen();

private:
    // A form over one interface "SCRIPT" with the addresses 5 and 7, address 5 chosen.
    void MakeForm();
    // The sub-functions in the order sent, or a lone -1 as soon as one frame is not a complete
    // function-8 request; no expected list matches that.
    QList<int> SentSubFunctions() const;

    // The port and the form hold plain pointers to this object, so it is declared first and goes
    // last.
    std::unique_ptr<TModbusDiagnostic> diag;
    std::unique_ptr<TScriptedModbus> port;
    std::unique_ptr<TDiagnosticForm> form;
};

void tst_DiagnosticFrm::init()
{
    // A counters file left by an earlier case would otherwise be there for the next one to load.
    QDir(AppData()).removeRecursively();
    diag = std::make_unique<TModbusDiagnostic>();
    port = std::make_unique<TScriptedModbus>(diag.get(), QStringLiteral("SCRIPT"));
    // The port lives in the test; the thread's reference must not free it.
    const std::shared_ptr<TCustomModbus> p(port.get(), [](TCustomModbus *) {});
    // The lookup keeps its own reference to the port until another function is set, and like the
    // window's lists it finds the port by name whatever the case.
    SetFindChannelPortFunction([p](const QString &Name) {
        return Name.compare(QLatin1String("script"), Qt::CaseInsensitive) == 0 ? p : nullptr;
    });
}

void tst_DiagnosticFrm::cleanup()
{
    // The window goes first, while the counters and the line it works with still exist. The lookup
    // follows, as it refers to the port, then the port, and last the counters that the port points
    // to.
    form.reset();
    SetFindChannelPortFunction({});
    port.reset();
    diag.reset();
}

void tst_DiagnosticFrm::MakeForm()
{
    // With true the entry is made if it is missing; the other calls in these tests pass false to
    // read one that exists.
    diag->GetCounters(QStringLiteral("SCRIPT"), 5, true);
    diag->GetCounters(QStringLiteral("SCRIPT"), 7, true);
    form = std::make_unique<TDiagnosticForm>();
    form->SetDiagnostic(diag.get());
    // "SCRIPT" and the closing "All".
    QCOMPARE(form->cbPorts->count(), 2);
    form->cbPorts->setCurrentIndex(0);
    // The addresses 5 and 7, then "All" at index 2.
    QCOMPARE(form->cbAddress->count(), 3);
    form->cbAddress->setCurrentIndex(0);
}

QList<int> tst_DiagnosticFrm::SentSubFunctions() const
{
    QList<int> subs;
    for (const QByteArray &frame : port->Sent) {
        // A frame is address, function, two bytes of sub-function and at least two of data, six in
        // all; the sub-function's high byte has to be 0.
        if (frame.size() < 6 || frame[1] != 8 || frame[2] != 0)
            return {-1};
        // Through an unsigned byte, as a plain char may turn values from 0x80 up negative.
        subs << int(std::uint8_t(frame[3]));
    }
    return subs;
}

void tst_DiagnosticFrm::getCounters()
{
    MakeForm();
    // The relay answers each request by what it asks for, whatever the order of the requests:
    // the register 0x0024, the counters 100 more than their sub-function, 13 an exception.
    port->OnSent = [this](const QByteArray &Frame) {
        // A frame too short to hold a sub-function gives -1 instead of reading past its end.
        const int sub = Frame.size() >= 4 ? int(std::uint8_t(Frame[3])) : -1;
        if (sub == 13)
            port->ReplyException(2);
        else
            port->ReplyPDU(Reply(sub, sub == 2 ? 36 : 100 + sub));
    };
    form->btnGetData->click();
    // The register and each counter asked for once.
    QList<int> asked = SentSubFunctions();
    // Sorted because just the set of requests matters here; getCountersFromRelay() checks their
    // order.
    std::sort(asked.begin(), asked.end());
    QCOMPARE(asked, (QList<int>{2, 11, 12, 13, 14, 15, 16, 17, 18}));
    for (const QByteArray &frame : port->Sent)
        QCOMPARE(frame.left(1), QByteArray(1, char(5)));
    QCOMPARE(form->stDiagnosticRegister->text(), QStringLiteral("0x0024"));
    // Counter 13 was answered with an exception: "?" on the display and -1 in the stored values.
    QCOMPARE(form->stBusException->text(), QStringLiteral("?"));
    // Each label with 100 plus its sub-function, so two labels that were swapped would show. 13 is
    // left out, having no value.
    const std::pair<QLabel *, int> shown[] = {
        {form->stBusMessage, 111},      {form->stBusComm, 112},  {form->stSlaveMessage, 114},
        {form->stSlaveNoResponse, 115}, {form->stSlaveNAK, 116}, {form->stSlaveBusy, 117},
        {form->stBusOverrun, 118},
    };
    for (const auto &[label, value] : shown)
        QCOMPARE(label->text(), QString::number(value));
    const TModbusDiagnosticValues v =
        diag->GetCounters(QStringLiteral("SCRIPT"), 5, false)->Values();
    QCOMPARE(v.DiagnosticRegister, 36);
    QCOMPARE(v.BusExceptionError, -1);
    QCOMPARE(v.BusMessage, 111);
    QVERIFY(v.SlaveReadDate.Value != 0);
    // The display is the counters' again after a refresh.
    form->RefreshSlave();
    QCOMPARE(form->stDiagnosticRegister->text(), QStringLiteral("0x0024"));
    QCOMPARE(form->stBusException->text(), QStringLiteral("?"));
}

void tst_DiagnosticFrm::getCountersFromRelay()
{
    // The simulated relay on a pseudo-terminal, through the serial port object.
    TSimulatedRelay relay(TRelayFraming::RTU, {5});
    // The highest and the lowest bit set: the register has to come through as 16 unsigned bits,
    // with both bytes in their places.
    relay.SetDiagnosticRegister(0x8001);
    for (int sub = 11; sub <= 18; ++sub)
        relay.SetDiagnosticCounter(sub, 1000 + sub);
    const auto line = std::make_shared<TModbusOnCOM>(diag.get());
    line->SetDeviceName(relay.DevicePath());
    line->SetMode(mmRTU);
    QString name;
    // The port makes its own name. The counters entry and the lookup both have to use it, or the
    // window would not find the line.
    line->GetPortName(name);
    // Replaces the lookup from init(), so the window reaches the serial port instead of the
    // scripted one.
    SetFindChannelPortFunction([line, name](const QString &Name) {
        return Name.compare(name, Qt::CaseInsensitive) == 0 ? line : nullptr;
    });
    diag->GetCounters(name, 5, true);
    form = std::make_unique<TDiagnosticForm>();
    form->SetDiagnostic(diag.get());
    form->cbPorts->setCurrentIndex(0);
    form->cbAddress->setCurrentIndex(0);
    form->btnGetData->click();

    QList<int> subs;
    for (const QByteArray &frame : relay.Frames()) {
        // Address 5, function 8 and a zero high byte. The explicit length keeps that zero in the
        // comparison.
        QCOMPARE(frame.left(3), QByteArray("\x05\x08\x00", 3));
        subs << int(std::uint8_t(frame[3]));
    }
    // Unsorted this time: the register first, then the counters, with the message count, 11, last.
    QCOMPARE(subs, (QList<int>{2, 16, 17, 15, 18, 13, 12, 14, 11}));
    QCOMPARE(form->stDiagnosticRegister->text(), QStringLiteral("0x8001"));
    QCOMPARE(form->stBusMessage->text(), QStringLiteral("1011"));
    QCOMPARE(form->stBusOverrun->text(), QStringLiteral("1018"));
    const TModbusDiagnosticValues v = diag->GetCounters(name, 5, false)->Values();
    // One for each of the nine requests in the list above.
    QCOMPARE(v.TotalMessage, 9);
    QCOMPARE(v.SlaveNAK, 1016);
    // The lookup holds a reference to the line. Once the window and the lookup have let go, the
    // line ends with this function, ahead of the relay at its other end and of the counters that
    // cleanup() frees.
    form.reset();
    SetFindChannelPortFunction({});
}

void tst_DiagnosticFrm::replies_data()
{
    QTest::addColumn<int>("kind"); // 0 reply PDU, 1 failure code
    QTest::addColumn<QByteArray>("pdu");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("shown");
    // Compared where something is shown; in a row with an empty display the old counter has to
    // stay, whatever stands here.
    QTest::addColumn<int>("stored");
    QTest::newRow("value") << 0 << Reply(11, 1234) << 0 << "1234" << 1234;
    // A sub-function without its value is no answer: the display stays empty and the counter
    // unchanged.
    QTest::newRow("reply without data word") << 0 << QByteArray("\x00\x0B", 2) << 0 << "" << -1;
    QTest::newRow("timeout") << 1 << QByteArray() << mbeTimeout << "" << -1;
    QTest::newRow("exception") << 1 << QByteArray() << ModbusExceptionCode(4) << "?" << -1;
    // 11001 carries the exception marker bit by chance; it is a socket failure.
    QTest::newRow("socket error with bit 0x80") << 1 << QByteArray() << 11001 << "" << -1;
}

void tst_DiagnosticFrm::replies()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, pdu);
    QFETCH(int, code);
    QFETCH(QString, shown);
    QFETCH(int, stored);
    MakeForm();
    // A known earlier value, so that a counter left alone can be told from one set to -1.
    diag->GetCounters(QStringLiteral("SCRIPT"), 5, false)->SetBusMessage(77);
    if (kind == 0)
        port->ReplyPDU(pdu);
    else if (code == ModbusExceptionCode(4))
        port->ReplyException(4);
    else
        port->FailNext(code, QStringLiteral("(%1)").arg(code));
    // Emptied first, so an empty label afterwards means that the request wrote nothing into it.
    form->ClearSlaveDisplay();
    // Sub-function 11 with both data bytes zero, and the label that is to show the answer.
    form->SendRequest(11, 0, 0, form->stBusMessage);
    QCOMPARE(form->stBusMessage->text(), shown);
    const int value = diag->GetCounters(QStringLiteral("SCRIPT"), 5, false)->Values().BusMessage;
    // No usable answer keeps the 77, an exception replaces it with -1, and a value replaces it
    // with itself.
    QCOMPARE(value, shown.isEmpty() ? 77 : stored);
}

void tst_DiagnosticFrm::requestButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("clearDate");
    // The whole frame without a checksum: address 5, function 8, sub-function 1, data FF 00.
    // Restart and Clear Counters note the date of clearing; the two rows that follow them do not.
    QTest::newRow("Restart") << "btnRestart" << QByteArray("\x05\x08\x00\x01\xFF\x00", 6) << true;
    QTest::newRow("Clear Counters")
        << "btnClearCounters" << QByteArray("\x05\x08\x00\x0A\x00\x00", 6) << true;
    QTest::newRow("Clear Overrun")
        << "btnClearOverrun" << QByteArray("\x05\x08\x00\x14\x00\x00", 6) << false;
    QTest::newRow("Force Listen Only")
        << "btnForceListenMode" << QByteArray("\x05\x08\x00\x04\x00\x00", 6) << false;
}

void tst_DiagnosticFrm::requestButtons()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, request);
    QFETCH(bool, clearDate);
    MakeForm();
    // No answer at all: the request still went out once and a restart still counts as done.
    form->findChild<QPushButton *>(button)->click();
    // Exactly one frame: a request without an answer is not repeated.
    QCOMPARE(port->Sent, QList<QByteArray>{request});
    const TDateTime date =
        diag->GetCounters(QStringLiteral("SCRIPT"), 5, false)->Values().SlaveClearDate;
    // A date whose value is 0 has not been set.
    QCOMPARE(date.Value != 0, clearDate);
}

void tst_DiagnosticFrm::noBroadcast()
{
    // Address 0 is the Modbus broadcast address, which no device answers. MakeForm() is not used,
    // as it expects the addresses 5 and 7.
    diag->GetCounters(QStringLiteral("SCRIPT"), 0, true);
    form = std::make_unique<TDiagnosticForm>();
    form->SetDiagnostic(diag.get());
    form->cbPorts->setCurrentIndex(0);
    form->cbAddress->setCurrentIndex(0);
    QCOMPARE(form->cbAddress->currentText(), QStringLiteral("0"));
    QVERIFY(!form->btnRestart->isEnabled());
    // Called directly, since a disabled button cannot be clicked: the request itself has to refuse
    // address 0, for the restart and for the echo test's sub-function 0.
    form->SendRequest(1, 0xFF, 0, nullptr);
    form->SendRequest(0, 0, 0, nullptr);
    QVERIFY(!form->EchoRunning());
    QVERIFY(port->Sent.isEmpty());
}

void tst_DiagnosticFrm::selectionRules()
{
    MakeForm();
    const QList<QPushButton *> requests{form->btnGetData,      form->btnStartQueryData,
                                        form->btnRestart,      form->btnClearCounters,
                                        form->btnClearOverrun, form->btnForceListenMode};
    for (QPushButton *b : requests)
        QVERIFY(b->isEnabled());
    form->cbAddress->setCurrentIndex(2); // "All"
    for (QPushButton *b : requests)
        QVERIFY(!b->isEnabled());
    form->cbPorts->setCurrentIndex(1); // "All"
    // With all interfaces chosen there are no single addresses to pick, so "All" is the one entry
    // left.
    QCOMPARE(form->cbAddress->count(), 1);
    QCOMPARE(form->cbAddress->currentText(), QStringLiteral("All"));
    for (QPushButton *b : requests)
        QVERIFY(!b->isEnabled());
    // Without a single address there is nobody to send to, and the request is dropped even when
    // called past the disabled buttons.
    form->SendRequest(11, 0, 0, nullptr);
    QVERIFY(port->Sent.isEmpty());
    // A new interface keeps the chosen entry by index when it still exists.
    form->cbPorts->setCurrentIndex(0);
    form->cbAddress->setCurrentIndex(1);
    diag->GetCounters(QStringLiteral("OTHER"), 9, true);
    form->RebuildLists();
    QCOMPARE(form->cbPorts->currentText(), QStringLiteral("SCRIPT"));
    QCOMPARE(form->cbAddress->currentText(), QStringLiteral("7"));
    // "SCRIPT", "OTHER" and "All": the new interface went in behind the chosen one, so index 0
    // still means the same port.
    QCOMPARE(form->cbPorts->count(), 3);
}

void tst_DiagnosticFrm::echoTest()
{
    MakeForm();
    form->show();
    const auto counters = diag->GetCounters(QStringLiteral("SCRIPT"), 5, false);
    // The first round ends by the Stop button, the second by a change of address. The second start
    // also shows that a stopped test can run again.
    for (int round = 0; round < 2; ++round) {
        // The total goes on counting over both rounds, so each round measures from where it
        // begins.
        const int before = counters->Values().TotalMessage;
        form->btnStartQueryData->click();
        QVERIFY(form->EchoRunning());
        QVERIFY(form->btnStopQueryData->isEnabled());
        QVERIFY(!form->btnStartQueryData->isEnabled());
        // The echo test runs beside the main thread, so the count is polled while events are
        // handled; three more messages show that it repeats by itself.
        QTRY_VERIFY_WITH_TIMEOUT(counters->Values().TotalMessage >= before + 3, 30000);
        if (round == 0) {
            form->btnStopQueryData->click();
        } else {
            // Another address stops it as well.
            form->cbAddress->setCurrentIndex(1);
        }
        QVERIFY(!form->EchoRunning());
        QVERIFY(!form->btnStopQueryData->isEnabled());
        QVERIFY(form->btnStartQueryData->isEnabled());
    }
    // Closing the window stops it too; the window stays for the next show.
    form->btnStartQueryData->click();
    // Address 7 is still chosen from the second round, so this run is on that one.
    QVERIFY(form->EchoRunning());
    QVERIFY(form->close());
    QVERIFY(!form->EchoRunning());
    // Closing hides the window without destroying it, and the global pointer still leads to it.
    QCOMPARE(DiagnosticForm, form.get());
}

// A thread that held the last reference to a port retires it with a message sent to a window
// of the main thread, as the channel list does when the port's channel went away meanwhile:
// stopping the echo test waits for that thread without a deadlock.
void tst_DiagnosticFrm::threadRetiresThePort()
{
    QObject receiver;
    int retired = 0;
    // The window belongs to the main thread, so a message sent from another thread blocks that
    // thread until the main thread handles it.
    const HWND window = AllocateHWnd(&receiver, [&retired](TMessage &) { ++retired; });
    TCustomModbus *line = port.get();
    // Each lookup hands out a new reference that nobody else shares, so whoever drops it drops the
    // last one. The deleter sends the message and leaves the port alone, as the test still owns
    // it.
    SetFindChannelPortFunction([line, window](const QString &) {
        return std::shared_ptr<TCustomModbus>(
            line, [window](TCustomModbus *) { SendMessage(window, 0, 0, 0); });
    });
    MakeForm();
    form->show();
    const auto counters = diag->GetCounters(QStringLiteral("SCRIPT"), 5, false);
    const int before = counters->Values().TotalMessage;
    form->btnStartQueryData->click();
    QVERIFY(form->EchoRunning());
    QTRY_VERIFY_WITH_TIMEOUT(counters->Values().TotalMessage > before, 30000);
    // The main thread waits here for the echo thread, which may itself be waiting for its message
    // to be handled. Sent messages have to be served during the wait, or neither would go on.
    form->btnStopQueryData->click();
    QVERIFY(!form->EchoRunning());
    // One reference taken and retired for the whole run, and the message had been handled by the
    // time the stop returned.
    QCOMPARE(retired, 1);
    // Not before the thread has ended, as its last act is to send to this window.
    DeallocateHWnd(window);
}

void tst_DiagnosticFrm::clearAll()
{
    MakeForm();
    diag->GetCounters(QStringLiteral("SCRIPT"), 5, false)->IncTotalMessage();
    form->btnClear->click();
    // With one address chosen, its counters go back to 0 but the entry stays.
    QCOMPARE(diag->GetCounters(QStringLiteral("SCRIPT"), 5, false)->Values().TotalMessage, 0);
    // Count() goes by interface: "SCRIPT" with its two addresses counts as one.
    QCOMPARE(diag->Count(), 1);
    // Index 1 is "All". Clearing now removes the interfaces themselves, which leaves "All" alone
    // in the list.
    form->cbPorts->setCurrentIndex(1);
    form->btnClear->click();
    QCOMPARE(diag->Count(), 0);
    QCOMPARE(form->cbPorts->count(), 1);
    QCOMPARE(form->stSendCount->text(), QStringLiteral("0"));
}

void tst_DiagnosticFrm::fileKeptAcrossStarts()
{
    // init() has removed the folder, and the file needs it to exist.
    QVERIFY(QDir().mkpath(AppData()));
    const QString file = AppData() + QStringLiteral("/diagnostic.xml");
    MakeForm();
    diag->GetCounters(QStringLiteral("SCRIPT"), 7, false)->SetBusMessage(4321);
    form->LoadSettings(); // no file yet: the counters stay
    QCOMPARE(diag->Count(), 1);
    form->setGeometry(30, 40, 640, 350);
    // Destroying the window writes the counters file, so it has to happen before the file is
    // looked for and before the second window loads its settings.
    form.reset();
    QVERIFY(QFile::exists(file));

    // New counters and a new window take the place of the next program start. The counters are
    // declared first so that they outlive the window that points to them.
    TModbusDiagnostic next;
    TDiagnosticForm second;
    second.SetDiagnostic(&next);
    second.LoadSettings();
    QCOMPARE(second.frameGeometry(), QRect(30, 40, 640, 350));
    QCOMPARE(next.Count(), 1);
    QCOMPARE(second.cbPorts->itemText(0), QStringLiteral("SCRIPT"));
    // The counter came through the file, since nothing else fills the new object.
    QCOMPARE(next.GetCounters(QStringLiteral("SCRIPT"), 7, false)->Values().BusMessage, 4321);
}

void tst_DiagnosticFrm::placementBroughtOntoTheScreen()
{
    // Left on a larger screen than there is now: the window comes back whole, in its size.
    const auto forget = qScopeGuard([] {
        // Runs at the end of the test even when a check leaves it early; otherwise the next window
        // to load its settings would take over this placement.
        TRegistry reg;
        reg.RootKey = HKEY_CURRENT_USER;
        if (reg.OpenKey(PortivaRegistryKey, false))
            for (const char *name : {"DiagTop", "DiagLeft", "DiagWidth", "DiagHeight"})
                reg.DeleteValue(QLatin1String(name));
    });
    {
        // In a block of its own, so that this registry object is gone before the window reads the
        // values.
        TRegistry reg;
        reg.RootKey = HKEY_CURRENT_USER;
        QVERIFY(reg.OpenKey(PortivaRegistryKey, true));
        // Far beyond the right and lower edges of a usual screen.
        reg.WriteInteger(QStringLiteral("DiagTop"), 5000);
        reg.WriteInteger(QStringLiteral("DiagLeft"), 5000);
        reg.WriteInteger(QStringLiteral("DiagWidth"), 640);
        reg.WriteInteger(QStringLiteral("DiagHeight"), 350);
    }
    TDiagnosticForm form;
    form.LoadSettings();
    // The part of the screen that task bars and panels leave free.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect bounds = form.frameGeometry();
    QVERIFY2(area.contains(bounds), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                   .arg(bounds.left())
                                                   .arg(bounds.top())
                                                   .arg(bounds.width())
                                                   .arg(bounds.height())));
    QCOMPARE(bounds.size(), QSize(640, 350));
    // The window is moved back just as far as needed, so it ends up in the lower right corner, the
    // one nearest to its saved place.
    QCOMPARE(bounds.bottomRight(), area.bottomRight());
}

QTEST_MAIN(tst_DiagnosticFrm)
#include "tst_DiagnosticFrm.moc"
