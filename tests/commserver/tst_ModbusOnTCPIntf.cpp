#include "Portiva_TLB.h"
#include "com/ComClient.h"
#include "support/GdbusRun.h"
#include "support/OutsideTools.h"
#include "support/PrivateBus.h"
#include "support/SimulatedRelay.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QProcess>
#include <QTest>

#include <memory>

static const QString Service = QStringLiteral("pl.kolmar.Orvix.Portiva");
static const QString Custom = QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMCustomModbus");
static const QString TCP = QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMModbusOnTCP");

class tst_ModbusOnTCPIntf : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void independentClientDrivesAChannel();
    void outsideClientOwnsItsChannel();
    void silentRelayHoldsUpNoOtherChannel();
    void newTargetWaitsForTheRunningRequest();
    void settings();

private:
    TPrivateBus FBus;
};

void tst_ModbusOnTCPIntf::initTestCase()
{
    QVERIFY2(FBus.StartWithPortiva(), qPrintable(FBus.Error));
}

void tst_ModbusOnTCPIntf::independentClientDrivesAChannel()
{
    TSimulatedRelay relay(TRelayFraming::MBAP);
    relay.SetObject(1, QByteArray::fromHex("1234"));
    IDCOMInfoKVPtr info = CoDCOMInfoKV::Create();
    const QStringList dest = {"--session", "--dest", Service};

    // gdbus makes a channel of its own by the class's CLSID; it goes when gdbus ends.
    const TGdbus made =
        Gdbus(QStringList{"call"} + dest +
                  QStringList{"--object-path", "/pl/kolmar/Orvix/Portiva", "--method",
                              "pl.kolmar.Orvix.ClassFactory.CreateInstance",
                              "{5584F71B-12D2-4B59-928F-A29465578861}"},
              120000);
    QVERIFY2(made.Ok, qPrintable(made.Text));
    QVERIFY2(made.Text.contains("/pl/kolmar/Orvix/Portiva/DCOMModbusOnTCP_"),
             qPrintable(made.Text));
    QTRY_COMPARE_WITH_TIMEOUT(info->Get_IntfCount(), 0, 60000);

    // A channel this test holds, driven by gdbus alone.
    IDCOMModbusOnTCPPtr channel = CoDCOMModbusOnTCP::Create();
    const QStringList object = dest + QStringList{"--object-path", channel->ObjectPath()};
    const QString set = QStringLiteral("org.freedesktop.DBus.Properties.Set");
    const TGdbus host = Gdbus(QStringList{"call"} + object +
                                  QStringList{"--method", set, TCP, "TCP_Host", "<'127.0.0.1'>"},
                              120000);
    QVERIFY2(host.Ok, qPrintable(host.Text));
    const TGdbus port = Gdbus(QStringList{"call"} + object +
                                  QStringList{"--method", set, TCP, "TCP_Port",
                                              QStringLiteral("<int32 %1>").arg(relay.Port())},
                              120000);
    QVERIFY2(port.Ok, qPrintable(port.Text));
    QCOMPARE(channel->GetIntfDescription(), QStringLiteral("127.0.0.1:%1").arg(relay.Port()));
    const TGdbus read =
        Gdbus(QStringList{"call"} + object +
                  QStringList{"--method", Custom + ".GetObject", "gdbus", "int32 1", "int32 1",
                              "@ay [0x00, 0x00, 0x00, 0x00]", "int32 4", "int32 1"},
              120000);
    QVERIFY2(read.Ok, qPrintable(read.Text));
    const QString &reply = read.Text;
    // The caller's array comes back with the two bytes of the object, least significant first,
    // written over its start.
    QCOMPARE(reply, QStringLiteral("([byte 0x34, 0x12, 0x00, 0x00], 2, uint32 0)"));
    QCOMPARE(relay.Frames().size(), 1);
    QCOMPARE(relay.LastFrame().mid(6), QByteArray::fromHex("01120001"));

    // A failure of the member itself reaches gdbus as the server's error with its code.
    const TGdbus failure =
        Gdbus(QStringList{"call"} + object +
                  QStringList{"--method", Custom + ".ObjectParameters", "int32 70000"},
              120000);
    QVERIFY(!failure.Ok);
    QVERIFY2(failure.Text.contains("pl.kolmar.Orvix.Error: 0x8000FFFF: "),
             qPrintable(failure.Text));
}

void tst_ModbusOnTCPIntf::outsideClientOwnsItsChannel()
{
    // GLib's D-Bus library on one connection: the channel that it makes lives across its
    // calls, takes its settings, reaches the relay, and goes when the client is done.
    TSimulatedRelay relay(TRelayFraming::MBAP);
    relay.SetObject(1, QByteArray::fromHex("1234"));
    QVERIFY_OUTSIDE_TOOLS({}, {QStringLiteral("gi")});
    IDCOMInfoKVPtr info = CoDCOMInfoKV::Create();
    QProcess client;
    client.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(ORVIX_SOURCE_DIR "/tests/commserver/gio_tcp_client.py"),
                  QString::number(relay.Port())});
    QVERIFY(client.waitForFinished(120000));
    const QList<QByteArray> lines = client.readAllStandardOutput().trimmed().split('\n');
    QVERIFY2(client.exitCode() == 0 && lines.size() == 2,
             client.readAllStandardError().constData());
    QVERIFY(lines[0].startsWith("/pl/kolmar/Orvix/Portiva/DCOMModbusOnTCP_"));
    QCOMPARE(lines[1], QByteArray("34120000 2 0x00000000"));
    QCOMPARE(relay.Frames().size(), 1);
    QCOMPARE(relay.LastFrame().mid(6), QByteArray::fromHex("01120001"));
    QTRY_COMPARE_WITH_TIMEOUT(info->Get_IntfCount(), 0, 60000);
}

void tst_ModbusOnTCPIntf::silentRelayHoldsUpNoOtherChannel()
{
    auto silent = std::make_unique<TSimulatedRelay>(TRelayFraming::MBAP);
    TSimulatedRelay speaking(TRelayFraming::MBAP);
    speaking.SetObject(1, QByteArray::fromHex("0102"));
    silent->FailNext(TRelayFault::Silent);
    IDCOMModbusOnTCPPtr a = CoDCOMModbusOnTCP::Create();
    IDCOMModbusOnTCPPtr b = CoDCOMModbusOnTCP::Create();
    for (const auto &[channel, port] : {std::pair{a, silent->Port()}, {b, speaking.Port()}}) {
        channel->Set_TCP_Host(QStringLiteral("127.0.0.1"));
        channel->Set_TCP_Port(port);
        channel->Set_TCP_Timeout(60000);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(Service, a->ObjectPath(), Custom,
                                                       QStringLiteral("GetObject"));
    call << QStringLiteral("test") << 1 << 1 << QByteArray(4, 0) << 4 << 1;
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call, 120000);
    QVERIFY(silent->WaitForFrames(1, 60000));
    // While the silent relay keeps A waiting, B's request goes out and comes back.
    QByteArray data(4, 0);
    int size = 4;
    QCOMPARE(b->GetObject(QStringLiteral("test"), 1, 1, data, size, 1), 0u);
    QCOMPARE(data.left(2), QByteArray::fromHex("0201"));
    QVERIFY(!pending.isFinished());
    // The relay goes away: A's request ends with the connection.
    silent.reset();
    pending.waitForFinished();
    QCOMPARE(pending.reply().type(), QDBusMessage::ReplyMessage);
    QVERIFY(pending.reply().arguments().value(2).toUInt() != 0);
}

void tst_ModbusOnTCPIntf::newTargetWaitsForTheRunningRequest()
{
    TSimulatedRelay relay(TRelayFraming::MBAP);
    IDCOMModbusOnTCPPtr channel = CoDCOMModbusOnTCP::Create();
    channel->Set_TCP_Host(QStringLiteral("127.0.0.1"));
    channel->Set_TCP_Port(relay.Port());
    channel->Set_TCP_Timeout(1000);
    // Ten silent tries of one second each hold the port far longer than a setter waits for
    // it (the timeout + 3 s).
    for (int i = 0; i < 10; ++i)
        relay.FailNext(TRelayFault::Silent);
    QDBusMessage call = QDBusMessage::createMethodCall(Service, channel->ObjectPath(), Custom,
                                                       QStringLiteral("GetObject"));
    call << QStringLiteral("test") << 1 << 1 << QByteArray(4, 0) << 4 << 10;
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call, 120000);
    QVERIFY(relay.WaitForFrames(1, 60000));
    // A new target would close the connection under the request: the setter gives up.
    try {
        channel->Set_TCP_Port(relay.Port() + 1);
        QFAIL("the target changed under a running request");
    } catch (const EOleException &e) {
        QCOMPARE(e.ErrorCode, 0x80000200u);
    }
    QVERIFY(!pending.isFinished());
    pending.waitForFinished();
    QCOMPARE(pending.reply().type(), QDBusMessage::ReplyMessage);
    // Every try of the request went to the target it started with.
    QCOMPARE(relay.Frames().size(), 10);
    QCOMPARE(channel->GetIntfDescription(), QStringLiteral("127.0.0.1:%1").arg(relay.Port()));
    channel->Set_TCP_Port(relay.Port() + 1);
    QCOMPARE(channel->Get_TCP_Port(), relay.Port() + 1);
}

void tst_ModbusOnTCPIntf::settings()
{
    IDCOMModbusOnTCPPtr channel = CoDCOMModbusOnTCP::Create();
    QCOMPARE(channel->Get_TCP_Host(), QStringLiteral("localhost"));
    QCOMPARE(channel->Get_TCP_Port(), 502);
    QCOMPARE(channel->Get_ProtocolName(), QStringLiteral("Modbus on TCP/IP"));
    QVERIFY(!channel->Get_AutoClose());
    // A wait beyond a minute would keep a request on a silent peer for good.
    channel->Set_TCP_Timeout(1000000);
    QCOMPARE(channel->Get_TCP_Timeout(), 60000);
    channel->SetProperty(14, QStringLiteral("-5"), 0);
    QCOMPARE(channel->Get_TCP_Timeout(), 0);
    try {
        channel->SetProperty(12, QStringLiteral("port"), 0);
        QFAIL("a port that is no number was taken");
    } catch (const EOleException &e) {
        QCOMPARE(e.ErrorCode, 0x8000FFFFu);
    }
    QString items;
    int item = -1, style = -1;
    channel->GetProperty(13, items, item, style);
    QCOMPARE(items, QStringLiteral("localhost"));
    QCOMPARE(style, 0);
    // A change of target closes the connection: it is taken under the port mutex.
    channel->Set_TCP_Host(QStringLiteral("127.0.0.1"));
    QCOMPARE(channel->GetIntfDescription(), QStringLiteral("127.0.0.1:502"));
    QCOMPARE(channel->OptionCount(), 1);
}

QTEST_GUILESS_MAIN(tst_ModbusOnTCPIntf)
#include "tst_ModbusOnTCPIntf.moc"
