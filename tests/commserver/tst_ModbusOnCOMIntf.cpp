#include "PortivaTypes.h"
#include "Portiva_TLB.h"
#include "com/ComClient.h"
#include "support/PrivateBus.h"
#include "support/SimulatedRelay.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <termios.h>
#include <unistd.h>

static const QString Service = QStringLiteral("pl.kolmar.Orvix.Portiva");
static const QString Custom = QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMCustomModbus");

static IDCOMModbusOnCOMPtr SerialChannel(const QString &Device, int BaudRate)
{
    IDCOMModbusOnCOMPtr channel = CoDCOMModbusOnCOM::Create();
    channel->Set_DeviceName(Device);
    channel->Set_BaudRate(BaudRate);
    channel->Set_Mode(mmRTU);
    return channel;
}

// Count requests of this program's client mode; the number that failed.
static int RunClient(const QString &Device, int Count)
{
    IDCOMModbusOnCOMPtr channel = SerialChannel(Device, br115200);
    std::printf("ready\n");
    std::fflush(stdout);
    char go[8];
    if (!std::fgets(go, sizeof go, stdin))
        return -1;
    int failures = 0;
    for (int i = 0; i < Count; ++i) {
        QByteArray data(4, 0);
        int size = 4;
        if (channel->GetObject(QStringLiteral("client"), 1, 1, data, size, 1) != 0 ||
            data.left(2) != QByteArray::fromHex("3412"))
            ++failures;
    }
    std::printf("%d\n", failures);
    return 0;
}

class tst_ModbusOnCOMIntf : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void sharedPortTakesEachChannelsSettings();
    void twoClientsNeverInterleave();
    void portMutexTimeout();
    void leavingClientFreesTheSharedLine_data();
    void leavingClientFreesTheSharedLine();
    void timeSynchronisationOnTheOpenLine();
    void settings();

private:
    TPrivateBus FBus;
};

void tst_ModbusOnCOMIntf::initTestCase()
{
    QVERIFY2(FBus.StartWithPortiva(), qPrintable(FBus.Error));
}

void tst_ModbusOnCOMIntf::sharedPortTakesEachChannelsSettings()
{
    TSimulatedRelay relay(TRelayFraming::RTU);
    relay.SetObject(1, QByteArray::fromHex("1234"));
    // The line's speed as the relay sees it when each frame arrives.
    const int line = ::open(qPrintable(relay.DevicePath()), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    QVERIFY(line >= 0);
    std::mutex lock;
    QList<speed_t> speeds;
    relay.OnFrame = [&](const QByteArray &) {
        termios t{};
        ::tcgetattr(line, &t);
        std::lock_guard<std::mutex> guard(lock);
        speeds.append(cfgetospeed(&t));
    };
    IDCOMInfoKVPtr info = CoDCOMInfoKV::Create();
    const int ports = info->Get_COMCount();
    IDCOMModbusOnCOMPtr slow = SerialChannel(relay.DevicePath(), br9600);
    // The same device under another name (a link to it) is the same shared port.
    QTemporaryDir links;
    const QString link = links.filePath(QStringLiteral("relay"));
    QVERIFY(QFile::link(relay.DevicePath(), link));
    IDCOMModbusOnCOMPtr fast = SerialChannel(link, br19200);
    QCOMPARE(info->Get_COMCount(), ports);
    for (int i = 0; i < 4; ++i) {
        QByteArray data(4, 0);
        int size = 4;
        QCOMPARE((i % 2 ? fast : slow)->GetObject(QStringLiteral("test"), 1, 1, data, size, 1), 0u);
        QCOMPARE(data.left(2), QByteArray::fromHex("3412"));
    }
    ::close(line);
    {
        std::lock_guard<std::mutex> guard(lock);
        QCOMPARE(speeds, (QList<speed_t>{B9600, B19200, B9600, B19200}));
    }
    QCOMPARE(info->Get_COMCount(), ports + 1);
    slow.reset();
    fast.reset();
    // A shared port stays once it was used.
    QTRY_COMPARE(info->Get_IntfCount(), 0);
    QCOMPARE(info->Get_COMCount(), ports + 1);
}

void tst_ModbusOnCOMIntf::twoClientsNeverInterleave()
{
    TSimulatedRelay relay(TRelayFraming::RTU);
    relay.SetObject(1, QByteArray::fromHex("1234"));
    const int count = 500;
    std::vector<std::unique_ptr<QProcess>> clients;
    for (int i = 0; i < 2; ++i) {
        auto client = std::make_unique<QProcess>();
        client->start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--client"), relay.DevicePath(), QString::number(count)});
        QVERIFY(client->waitForStarted(30000));
        clients.push_back(std::move(client));
    }
    for (auto &client : clients)
        while (!client->canReadLine())
            QVERIFY(client->waitForReadyRead(60000));
    for (auto &client : clients) {
        client->readLine();
        client->write("go\n");
        client->closeWriteChannel();
    }
    for (auto &client : clients) {
        QVERIFY(client->waitForFinished(300000));
        QCOMPARE(client->readAllStandardOutput().trimmed(), QByteArray("0"));
    }
    // Every frame the relay saw is one whole request.
    const QList<QByteArray> frames = relay.Frames();
    QCOMPARE(frames.size(), 2 * count);
    for (const QByteArray &frame : frames)
        QCOMPARE(frame.toHex(), QByteArray("01120001601d"));
}

void tst_ModbusOnCOMIntf::portMutexTimeout()
{
    TSimulatedRelay relay(TRelayFraming::RTU);
    relay.SetObject(1, QByteArray::fromHex("1234"));
    IDCOMModbusOnCOMPtr busy = SerialChannel(relay.DevicePath(), br115200);
    IDCOMModbusOnCOMPtr waiting = SerialChannel(relay.DevicePath(), br115200);
    busy->Set_Timeout(1000);
    waiting->Set_Timeout(1000);
    // Ten silent tries of one second each hold the port far longer than another request waits
    // for it (its timeout + 3 s).
    for (int i = 0; i < 10; ++i)
        relay.FailNext(TRelayFault::Silent);
    QDBusMessage call = QDBusMessage::createMethodCall(Service, busy->ObjectPath(), Custom,
                                                       QStringLiteral("GetObject"));
    call << QStringLiteral("busy") << 1 << 1 << QByteArray(4, 0) << 4 << 10;
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call, 120000);
    QVERIFY(relay.WaitForFrames(1, 60000));
    QByteArray data(4, 0);
    int size = 4;
    QCOMPARE(waiting->GetObject(QStringLiteral("waiting"), 1, 1, data, size, 1), 0x80000200u);
    QCOMPARE(waiting->GetErrorText(0x80000200u),
             QStringLiteral("- przekroczenie czasu dostępu do interfejsu"));
    // A serial channel's settings are its own port object's: changing them waits for no
    // request on the shared line.
    waiting->SetProperty(piDeviceName, QStringLiteral("COM7"), 0);
    QCOMPARE(waiting->Get_DeviceName(), QStringLiteral("COM7"));
    waiting->Set_DeviceName(relay.DevicePath());
    waiting->Set_BaudRate(br9600);
    QVERIFY(!pending.isFinished());
    pending.waitForFinished();
    QCOMPARE(pending.reply().arguments().value(2).toUInt(), 0x80000001u);
    // Nothing of the refused request reached the line.
    QCOMPARE(relay.Frames().size(), 10);
}

void tst_ModbusOnCOMIntf::leavingClientFreesTheSharedLine_data()
{
    QTest::addColumn<bool>("otherChannelFirst");
    // The server goes on for the other client's channel.
    QTest::newRow("beside another client's channel") << true;
    // The gone client held the server's last object: the server, about to end, serves the
    // next client itself rather than leave it to a successor that could not open the line
    // while the attempt under way holds it.
    QTest::newRow("the server's last client") << false;
}

void tst_ModbusOnCOMIntf::leavingClientFreesTheSharedLine()
{
    // A client's connection ends (as when the bridge of another host's caller is killed) while
    // its request to a unit that never answers is being repeated and a second one waits behind
    // it on the shared line: another client's request is served right after the attempt under
    // way, long before the repetitions would have ended and within its own wait for the port
    // (its timeout + 3 s), and nothing more of the gone client reaches the line.
    QFETCH(bool, otherChannelFirst);
    TSimulatedRelay relay(TRelayFraming::RTU);
    relay.SetObject(1, QByteArray::fromHex("1234"));
    constexpr int Silent = 7;
    IDCOMModbusOnCOMPtr waiting;
    const auto makeWaiting = [&] {
        waiting = SerialChannel(relay.DevicePath(), br115200);
        waiting->Set_Timeout(1000);
    };
    if (otherChannelFirst)
        makeWaiting();
    const QString name = QStringLiteral("leaver");
    uint server = 0;
    {
        const QDBusConnection leaver = FBus.Connect(name);
        const QString path =
            ComCreateInstance(leaver, Service, QStringLiteral("/pl/kolmar/Orvix/Portiva"),
                              QStringLiteral("DCOMModbusOnCOM"));
        QVERIFY(!path.isEmpty());
        server = leaver.interface()->servicePid(Service);
        const auto set = [&](const QString &Property, const QVariant &Value) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                Service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("Set"));
            call << QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMModbusOnCOM") << Property
                 << QVariant::fromValue(QDBusVariant(Value));
            return leaver.call(call).type() == QDBusMessage::ReplyMessage;
        };
        QVERIFY(set(QStringLiteral("DeviceName"), relay.DevicePath()));
        QVERIFY(set(QStringLiteral("BaudRate"), int(br115200)));
        QVERIFY(set(QStringLiteral("Mode"), int(mmRTU)));
        QVERIFY(set(QStringLiteral("Timeout"), 1000));
        for (int i = 0; i < 2; ++i) {
            QDBusMessage call =
                QDBusMessage::createMethodCall(Service, path, Custom, QStringLiteral("GetObject"));
            call << QStringLiteral("gone") << Silent << 1 << QByteArray(4, 0) << 4 << 10;
            QVERIFY(leaver.send(call));
        }
        QVERIFY(relay.WaitForFrames(1, 60000));
    }
    QDBusConnection::disconnectFromBus(name);
    if (!otherChannelFirst) {
        // Time for the server to give its name up, as it would with nothing on its lines; the
        // attempt under way lasts longer.
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        (void)QTest::qWaitFor([&] { return bus->servicePid(Service).value() != server; }, 500);
        makeWaiting();
    }
    QByteArray data(4, 0);
    int size = 4;
    const HRESULT served = waiting->GetObject(QStringLiteral("waiting"), 1, 1, data, size, 1);
    QVERIFY2(served == 0, qPrintable(waiting->GetErrorText(served)));
    QCOMPARE(data.left(2), QByteArray::fromHex("3412"));
    QCOMPARE(QDBusConnection::sessionBus().interface()->servicePid(Service).value(), server);
    const QList<QByteArray> frames = relay.Frames();
    QCOMPARE(frames.last().at(0), char(1));
    // The attempt under way when it left, and one more at most that began before its end was
    // seen.
    QVERIFY2(frames.size() - 1 <= 2, qPrintable(QString::number(frames.size())));
    for (qsizetype i = 0; i + 1 < frames.size(); ++i)
        QCOMPARE(frames[i].at(0), char(Silent));
}

void tst_ModbusOnCOMIntf::timeSynchronisationOnTheOpenLine()
{
    TSimulatedRelay relay(TRelayFraming::RTU);
    relay.SetObject(1, QByteArray::fromHex("1234"));
    IDCOMModbusOnCOMPtr channel = SerialChannel(relay.DevicePath(), br115200);
    QCOMPARE(channel->Open(), 0u);
    QVERIFY(channel->IsOpen());
    QString text;
    int powers = -1, level = -1, tag = -1, mode = -1;
    channel->OptionProperty(0, text, powers, level, tag, mode);
    QCOMPARE(text, QStringLiteral("Synchronizacja czasu"));
    QCOMPARE(tag, 3);
    // The shared port holds the line open; the broadcast still goes out on it.
    channel->OptionExecute(0, 0, QString(), QString(), 0, 0, 0, 0);
    QVERIFY(relay.WaitForFrames(1, 60000));
    const QByteArray frame = relay.LastFrame();
    QCOMPARE(frame.left(2).toHex(), QByteArray("0019"));
    // Address, function, ident, seconds and milliseconds, CRC.
    QCOMPARE(frame.size(), 1 + 1 + 2 + 6 + 2);
}

void tst_ModbusOnCOMIntf::settings()
{
    IDCOMModbusOnCOMPtr channel = CoDCOMModbusOnCOM::Create();
    QCOMPARE(channel->Get_DeviceName(), QStringLiteral("COM1"));
    QCOMPARE(channel->Get_BaudRate(), int(br38400));
    QCOMPARE(channel->GetIntfDescription(), QStringLiteral("COM1"));
    channel->Set_Timeout(-20);
    QCOMPARE(channel->Get_Timeout(), 0);
    channel->SetProperty(11, QStringLiteral("1000000"), 0);
    QCOMPARE(channel->Get_Timeout(), 60000);
    // A setting outside its list is refused.
    QVERIFY_THROWS_EXCEPTION(EOleException, channel->Set_BaudRate(16));
    QVERIFY_THROWS_EXCEPTION(EOleException, channel->Set_Mode(3));
    QString items;
    int item = -1, style = -1;
    channel->GetProperty(6, items, item, style);
    QCOMPARE(items.split(',').size(), 16);
    QCOMPARE(item, int(br38400));
    QCOMPARE(style, 2);
    channel->Set_Mode(mmUSER);
    channel->Set_BaudRate(br4800);
    QCOMPARE(channel->OptionCount(), 0);
    channel->Set_BaudRate(br9600);
    QCOMPARE(channel->OptionCount(), 1);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--client") == 0)
        return RunClient(QString::fromLocal8Bit(argv[2]), QString::fromLatin1(argv[3]).toInt());
    tst_ModbusOnCOMIntf test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ModbusOnCOMIntf.moc"
