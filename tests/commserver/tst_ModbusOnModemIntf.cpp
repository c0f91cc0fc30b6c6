// The modem channel class on a private bus: a client creates it as "DCOMModbusOnModem", and it
// dials a scripted modem through which the simulated relay answers.

#include "ModbusIntf.h"
#include "ModbusOnModemIntf.h"
#include "ModbusOnModemObj.h"
#include "Portiva_TLB.h"
#include "com/ComClient.h"
#include "com/ComServer.h"
#include "support/GdbusRun.h"
#include "support/MessageSink.h"
#include "support/OutsideTools.h"
#include "support/PrivateBus.h"
#include "support/ScriptedHayesModem.h"
#include "support/SimulatedRelay.h"

#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

static const QString ModemInterface = QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMModbusOnModem");

// The telephone network of the test: a modem on a pseudo-terminal, a relay behind it.
struct TExchange {
    TSimulatedRelay Relay{TRelayFraming::RTU};
    TPseudoTerminal Terminal;
    TScriptedHayesModem Modem{Terminal};
    TExchange()
    {
        Modem.OpenFarEnd(Relay.DevicePath());
        Relay.SetObject(1, QByteArray::fromHex("1234"));
    }
};

// The modem channel class as it is served, but for the modem lines of its port, which a
// pseudo-terminal lacks: they come from the scripted modem.
class TDCOMTestModem : public TDCOMModbusOnModem {
public:
    static inline std::atomic<TExchange *> Exchange{nullptr};
    static inline std::atomic<TDCOMTestModem *> Last{nullptr};
    TModbusOnModem &Line() { return Modem(); }

protected:
    TModbusPort CreatePort(const QString &Name) override
    {
        TModbusPort port = TDCOMModbusOnModem::CreatePort(Name);
        static_cast<TModbusOnModem &>(*port).Comm->SetBackend(Exchange.load()->Modem.MakeBackend());
        Last = this;
        return port;
    }
};

// A modem channel served on the bus, whose line is the exchange's, with the number set.
static IDCOMModbusOnModemPtr DialUpChannel(TExchange &Exchange)
{
    TDCOMTestModem::Exchange = &Exchange;
    IDCOMModbusOnModemPtr channel = CoDCOMModbusOnModem::Create();
    channel->Set_DeviceName(Exchange.Terminal.SlavePath());
    channel->Set_DialNumber(QStringLiteral("123"));
    return channel;
}

class tst_ModbusOnModemIntf : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(FBus.Start(), qPrintable(FBus.Error));
        FBus.UseAsSessionBus();
        ComServer().LoadTypeLibrary(PortivaTypeLibrary());
        ComServer().RegisterClass(QStringLiteral("DCOMModbusOnModem"),
                                  [] { return std::make_shared<TDCOMTestModem>(); });
        QString error;
        QVERIFY2(ComServer().Start(FBus.Connect(QStringLiteral("server")), &error),
                 qPrintable(error));
    }

    void cleanupTestCase()
    {
        ComServer().Stop();
        FreeListCOM();
    }

    void everyMemberBound()
    {
        TDCOMModbusOnModem channel;
        QCOMPARE(ComServer().MissingBindings(QStringLiteral("DCOMModbusOnModem"), channel),
                 QStringList());
    }

    void dialAndRead()
    {
        TExchange exchange;
        IDCOMModbusOnModemPtr channel = DialUpChannel(exchange);
        QCOMPARE(channel->Get_TypeInterface(), int(niMODEM));
        channel->Set_DialType(dtTone);
        QCOMPARE(channel->GetIntfDescription(), QStringLiteral("Dial: 123"));
        QVERIFY(!channel->Connected());
        QCOMPARE(channel->Open(), 0u);
        QVERIFY(channel->Connected());
        QVERIFY(exchange.Modem.Received().contains("ATDT123\r\n"));
        QByteArray data(2, 0);
        int size = 2;
        QCOMPARE(channel->GetObject(QStringLiteral("test"), 1, 1, data, size, 1), 0u);
        QCOMPARE(data, QByteArray::fromHex("3412"));
        QVERIFY(channel->ConnectedTime() >= 0);

        // An outside client sees the same settings.
        QVERIFY_OUTSIDE_TOOLS({QStringLiteral("gdbus")});
        const TGdbus number = GdbusCall(
            QStringLiteral("pl.kolmar.Orvix.Portiva"), channel->ObjectPath(), QString(),
            QStringLiteral("org.freedesktop.DBus.Properties.Get"), {ModemInterface, "DialNumber"});
        QVERIFY2(number.Ok, qPrintable(number.Text));
        QCOMPARE(number.Text, QStringLiteral("(<'123'>,)"));

        QCOMPARE(channel->Close(), 0u);
        QVERIFY(!channel->Connected());
        QVERIFY(!exchange.Modem.OnLine());
    }

    void failedDial()
    {
        TExchange exchange;
        exchange.Modem.SetDialResult(TScriptedHayesModem::TDial::Busy);
        IDCOMModbusOnModemPtr channel = DialUpChannel(exchange);
        QVERIFY_THROWS_EXCEPTION(EOleException, channel->Open());
        QVERIFY(!channel->IsOpen());
        QCOMPARE(exchange.Modem.Received().count("ATD"), 1);
    }

    void settings()
    {
        TExchange exchange;
        TDCOMTestModem::Exchange = &exchange;
        IDCOMModbusOnModemPtr channel = CoDCOMModbusOnModem::Create();
        QCOMPARE(channel->Get_DialType(), int(dtPulse));
        QCOMPARE(channel->Get_InitString(), QStringLiteral("AT &F &C1 &D2 &K3 L3 M1"));
        QCOMPARE(channel->Get_AutoDisconnect(), int(ad3min));
        channel->Set_AutoDisconnect(ad30min);
        QCOMPARE(channel->Get_TimeAutoClose(), 1800000);
        channel->Set_TimeAutoClose(420000);
        QCOMPARE(channel->Get_AutoDisconnect(), int(ad5min));
        channel->Set_InitString(QStringLiteral("ATZ"));
        QCOMPARE(channel->Get_InitString(), QStringLiteral("ATZ"));
        QVERIFY_THROWS_EXCEPTION(EOleException, channel->Set_DialType(2));
        QCOMPARE(channel->OptionCount(), 2);
    }

    // A request that finds the line closed has the channel list dial it and waits for the
    // dial: it gets its answer once the line is up (the CONNECT line and the carrier both
    // there, in either order), and after a failed dial the error of a closed line, without a
    // second dial, whatever AutoOpen says.
    void requestOnClosedLine_data()
    {
        QTest::addColumn<bool>("autoOpen");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("carrier");
        QTest::addColumn<int>("code");
        using D = TScriptedHayesModem::TDial;
        QTest::newRow("connects") << false << int(D::Connect) << 0 << 0;
        QTest::newRow("connects, AutoOpen") << true << int(D::Connect) << 0 << 0;
        QTest::newRow("carrier 100 ms after CONNECT") << false << int(D::Connect) << 100 << 0;
        QTest::newRow("carrier 100 ms before CONNECT") << false << int(D::Connect) << -100 << 0;
        QTest::newRow("busy") << false << int(D::Busy) << 0 << 256;
        QTest::newRow("busy, AutoOpen") << true << int(D::Busy) << 0 << 256;
    }

    void requestOnClosedLine()
    {
        QFETCH(bool, autoOpen);
        QFETCH(int, outcome);
        QFETCH(int, carrier);
        QFETCH(int, code);
        TExchange exchange;
        exchange.Modem.SetDialResult(TScriptedHayesModem::TDial(outcome), 300);
        exchange.Modem.SetCarrierOffset(carrier);
        IDCOMModbusOnModemPtr channel = DialUpChannel(exchange);
        channel->Set_AutoOpen(autoOpen);
        QByteArray data(2, 0);
        int size = 2;
        const HRESULT result = channel->GetObject(QStringLiteral("test"), 1, 1, data, size, 1);
        QCOMPARE(result == 0 ? 0 : int(result & ModbusResultMask), code);
        if (code == 0)
            QCOMPARE(data, QByteArray::fromHex("3412"));
        QCOMPARE(exchange.Modem.Received().count("ATD"), 1);
        QCOMPARE(channel->IsOpen(), code == 0);
        channel->Close();
    }

    // Requests that come together wait for the one dial that the first of them started.
    void requestsTogether()
    {
        TExchange exchange;
        exchange.Modem.SetDialResult(TScriptedHayesModem::TDial::Connect, 300);
        IDCOMModbusOnModemPtr channel = DialUpChannel(exchange);
        constexpr int Count = 4;
        std::atomic<int> answered{0};
        std::vector<std::thread> requests;
        for (int i = 0; i < Count; ++i)
            requests.emplace_back([&] {
                QByteArray data(2, 0);
                int size = 2;
                if (channel->GetObject(QStringLiteral("test"), 1, 1, data, size, 1) == 0 &&
                    data == QByteArray::fromHex("3412"))
                    ++answered;
            });
        for (std::thread &t : requests)
            t.join();
        QCOMPARE(answered.load(), Count);
        QCOMPARE(exchange.Modem.Received().count("ATD"), 1);
        channel->Close();
    }

    // A client's open while a dial runs takes that dial's outcome instead of dialling again.
    void openDuringDial_data()
    {
        QTest::addColumn<int>("outcome");
        using D = TScriptedHayesModem::TDial;
        QTest::newRow("connects") << int(D::Connect);
        QTest::newRow("busy") << int(D::Busy);
    }

    void openDuringDial()
    {
        QFETCH(int, outcome);
        TExchange exchange;
        exchange.Modem.SetDialResult(TScriptedHayesModem::TDial(outcome), 300);
        IDCOMModbusOnModemPtr channel = DialUpChannel(exchange);
        TDCOMTestModem::Last.load()->Line().StartDialling();
        QVERIFY(channel->IsBusy());
        const bool connects = outcome == int(TScriptedHayesModem::TDial::Connect);
        if (connects)
            QCOMPARE(channel->Open(), 0u);
        else
            QVERIFY_THROWS_EXCEPTION(EOleException, channel->Open());
        QCOMPARE(exchange.Modem.Received().count("ATD"), 1);
        QCOMPARE(channel->Connected(), connects);
        channel->Close();
    }

    // A close while the modem dials ends the dial at once: the dial's own wait is a minute.
    void closeWhileDialling()
    {
        TExchange exchange;
        exchange.Modem.SetDialResult(TScriptedHayesModem::TDial::Silence);
        IDCOMModbusOnModemPtr channel = DialUpChannel(exchange);
        TModbusOnModem &line = TDCOMTestModem::Last.load()->Line();
        QCOMPARE(line.Comm->ConnectWait.load(), 60000u);
        std::atomic<HRESULT> opened{0};
        std::thread open([&] {
            try {
                opened = channel->Open();
            } catch (const EOleException &e) {
                opened = e.ErrorCode;
            }
        });
        QVERIFY(exchange.Modem.WaitForCommands(3));
        QTRY_COMPARE(exchange.Modem.Received().count("ATD"), 1);
        QCOMPARE(channel->Close(), 0u);
        QVERIFY(!channel->IsOpen());
        // The dial has given up the port, long before its own wait would have ended.
        QTRY_VERIFY(!channel->IsBusy());
        open.join();
        QVERIFY(opened.load() != 0);
        QCOMPARE(exchange.Modem.Received().count("ATD"), 1);
    }

    // The option "Połączenie" dials a closed line once and hangs up a connected one.
    void connectionOption()
    {
        TExchange exchange;
        IDCOMModbusOnModemPtr channel = DialUpChannel(exchange);
        channel->OptionExecute(0, 0, QString(), QString(), 0, 0, 0, 0);
        QTRY_VERIFY(channel->Connected());
        QByteArray data(2, 0);
        int size = 2;
        QCOMPARE(channel->GetObject(QStringLiteral("test"), 1, 1, data, size, 1), 0u);
        QCOMPARE(exchange.Modem.Received().count("ATD"), 1);
        channel->OptionExecute(0, 0, QString(), QString(), 0, 0, 0, 0);
        QTRY_VERIFY(!channel->IsOpen());
        QVERIFY(!exchange.Modem.OnLine());
    }

    // An idle line is hung up by the update thread; the connected state is reported once for
    // each change.
    void idleLineHungUp()
    {
        TExchange exchange;
        TMessageSink busy;
        // A line of an earlier test may have been seen connected: the list forgets it first.
        ListCOM()->Update();
        ListCOM()->SetBusyWindow(busy.Handle, WM_USER + 46, WM_USER + 47);
        IDCOMModbusOnModemPtr channel = DialUpChannel(exchange);
        channel->Open();
        QVERIFY(channel->Connected());
        QTRY_COMPARE(busy.LParams(WM_USER + 49), QList<LPARAM>{1});
        channel->Set_TimeAutoClose(1000);
        QTRY_VERIFY_WITH_TIMEOUT(!channel->IsOpen(), 20000);
        QVERIFY(!exchange.Modem.OnLine());
        QTRY_COMPARE(busy.LParams(WM_USER + 49), (QList<LPARAM>{1, 0}));
        // Further passes change nothing.
        ListCOM()->Update();
        ListCOM()->Update();
        QCoreApplication::processEvents();
        QCOMPARE(busy.LParams(WM_USER + 49), (QList<LPARAM>{1, 0}));
        ListCOM()->SetBusyWindow(0, 0, 0);
    }

private:
    TPrivateBus FBus;
};

QTEST_GUILESS_MAIN(tst_ModbusOnModemIntf)
#include "tst_ModbusOnModemIntf.moc"
