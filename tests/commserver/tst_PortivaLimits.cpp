// The communication server as outside clients meet it: clients that send what no member can
// use, that flood a port, that hold many objects, and servers that end hard. The clients are
// GLib programs of their own (bus_client.py) on the tests' private bus; the server is the one
// the bus starts.
#include "CommonNetUnit.h"
#include "PortivaTypes.h"
#include "registry/Registry.h"
#include "support/BusClient.h"
#include "support/PrivateBus.h"
#include "support/PseudoTerminal.h"
#include "support/RawBusClient.h"
#include "support/ServerProcess.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <csignal>
#include <memory>

static const QString Service = QStringLiteral("pl.kolmar.Orvix.Portiva");
static const QString Program = QStringLiteral(ORVIX_BINARY_DIR "/bin/portiva");
static const QString Factory = QStringLiteral("/pl/kolmar/Orvix/Portiva");
static const QString FactoryInterface = QStringLiteral("pl.kolmar.Orvix.ClassFactory");
static const QString Custom = QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMCustomModbus");
static const QString TCP = QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMModbusOnTCP");
static const QString COM = QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMModbusOnCOM");

// One outside client process with its own bus connection, calling the communication server.
class TServerClient : public TBusClient {
public:
    // Answers may wait behind a flood of other calls.
    explicit TServerClient(int AnswerMs = 150000) : TBusClient(AnswerMs) {}
    QJsonObject Call(const QString &Path, const QString &Interface, const QString &Member,
                     const QString &Signature, const QJsonArray &Args, const QString &Reply,
                     const QString &Op = QStringLiteral("call"), int Count = 1)
    {
        return Send({{"op", Op},
                     {"path", Path},
                     {"interface", Interface},
                     {"member", Member},
                     {"signature", Signature},
                     {"args", Args},
                     {"reply", Reply},
                     {"count", Count}});
    }
    QString Create(const QString &CoClass) { return TBusClient::Create(Service, CoClass); }
    // A TCP channel to 127.0.0.1:Port.
    QString TCPChannel(int Port, int Timeout)
    {
        const QString path = Create(QStringLiteral("DCOMModbusOnTCP"));
        SetText(path, TCP, QStringLiteral("TCP_Host"), QStringLiteral("127.0.0.1"));
        SetInt(path, TCP, QStringLiteral("TCP_Port"), Port);
        SetInt(path, TCP, QStringLiteral("TCP_Timeout"), Timeout);
        return path;
    }
    void SetText(const QString &Path, const QString &Interface, const QString &Name,
                 const QString &Value)
    {
        Send({{"op", "setprop"},
              {"path", Path},
              {"interface", Interface},
              {"name", Name},
              {"type", "s"},
              {"value", Value}});
    }
    void SetInt(const QString &Path, const QString &Interface, const QString &Name, int Value)
    {
        Send({{"op", "setprop"},
              {"path", Path},
              {"interface", Interface},
              {"name", Name},
              {"type", "i"},
              {"value", Value}});
    }
    // Waits until every flooded call is answered; the answers by result.
    QJsonObject Flooded(int Expected, int Ms = 120000)
    {
        QElapsedTimer t;
        t.start();
        QJsonObject r;
        do {
            r = Send({{"op", "flooded"}});
            if (r.value(QStringLiteral("answered")).toInt() >= Expected)
                break;
            QTest::qWait(50);
        } while (t.elapsed() < Ms);
        return r.value(QStringLiteral("results")).toObject();
    }
};

static QString ValueOf(const QJsonObject &Reply)
{
    if (Reply.contains(QStringLiteral("error")))
        return Reply.value(QStringLiteral("message")).toString().left(10);
    const QJsonArray r = Reply.value(QStringLiteral("result")).toArray();
    const auto value = static_cast<quint32>(r.last().toDouble());
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(8, '0');
}

class tst_PortivaLimits : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void bounds_data();
    void bounds();
    void outsizedMessage_data();
    void outsizedMessage();
    void outsizedActivation_data();
    void outsizedActivation();
    void paths();
    void objectsPerClient();
    // Right after the most objects a client may hold have gone, while the server that held
    // them may still be ending.
    void fairness();
    void counters_data();
    void counters();
    void endSignalSaves_data();
    void endSignalSaves();
    void periodicSave();

private:
    // The frames that the relay has received since the last look, up to those of a probe that
    // Client sends on Path, a channel of the relay, once its calls before have ended: a frame
    // that one of them sends, however late, comes before the probe's on the same connection.
    QStringList RelayFrames(TServerClient &Client, const QString &Path);
    // A call of another client is answered while one more client's call waits.
    void CheckOtherClientAnswered();
    void WaitServerGone();

    TPrivateBus FBus{ServiceFolder()};
    QProcess FRelay;
    int FRelayPort = 0;
    QTemporaryDir FAppData;
};

void tst_PortivaLimits::initTestCase()
{
    QVERIFY2(FBus.Start(), qPrintable(FBus.Error));
    FBus.UseAsSessionBus();
    QProcess reg;
    reg.start(Program, {QStringLiteral("/RegServer")});
    QVERIFY(reg.waitForFinished(60000));
    QCOMPARE(reg.exitCode(), 0);
    TRegistry registry;
    registry.RootKey = HKEY_CURRENT_USER;
    QVERIFY(registry.OpenKey(OrvixRegistryKey, true));
    registry.WriteString(QStringLiteral("AppDataPath"), FAppData.path());

    FRelay.start(QStringLiteral(ORVIX_BINARY_DIR "/bin/relaysim"),
                 {QStringLiteral("--framing"), QStringLiteral("mbap"), QStringLiteral("--object"),
                  QStringLiteral("1=0102"), QStringLiteral("--object"),
                  QStringLiteral("0x7E57=7E57")});
    QVERIFY(FRelay.waitForStarted());
    while (!FRelay.canReadLine())
        QVERIFY(FRelay.waitForReadyRead(30000));
    const QString first = QString::fromLatin1(FRelay.readLine()).trimmed();
    QVERIFY2(first.startsWith(QLatin1String("port ")), qPrintable(first));
    FRelayPort = first.mid(5).toInt();
}

void tst_PortivaLimits::cleanupTestCase()
{
    FRelay.terminate();
    FRelay.waitForFinished();
}

QStringList tst_PortivaLimits::RelayFrames(TServerClient &Client, const QString &Path)
{
    // A read of an object of the relay's that nothing else asks for: its frame ends with the
    // ident 0x7E57.
    Client.Call(Path, Custom, QStringLiteral("GetObject"), QStringLiteral("(siiayii)"),
                {"probe", 1, 0x7E57, QJsonObject{{"zeros", 4}}, 4, 1}, QStringLiteral("(ayiu)"));
    QStringList frames;
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        while (FRelay.canReadLine()) {
            const QString frame = QString::fromLatin1(FRelay.readLine()).trimmed();
            if (frame.endsWith(QLatin1String("7e57")))
                return frames;
            frames.append(frame);
        }
        FRelay.waitForReadyRead(1000);
    }
    frames.append(QStringLiteral("(the probe's frame did not come)"));
    return frames;
}

void tst_PortivaLimits::CheckOtherClientAnswered()
{
    // One client's call waits for a host that takes its request and never answers, for the
    // longest time-out a channel has: another client's call is answered before it ends.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    TServerClient waiting;
    const QString channel = waiting.TCPChannel(silent.serverPort(), 60000);
    waiting.Call(channel, Custom, QStringLiteral("GetObject"), QStringLiteral("(siiayii)"),
                 {"w", 1, 1, QJsonObject{{"zeros", 4}}, 4, 1}, QStringLiteral("(ayiu)"),
                 QStringLiteral("flood"), 1);
    QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 60000);
    std::unique_ptr<QTcpSocket> request(silent.nextPendingConnection());
    QTRY_VERIFY_WITH_TIMEOUT(request->bytesAvailable() > 0, 60000);

    TServerClient other;
    const QString path = other.Create(QStringLiteral("DCOMInfoKV"));
    QVERIFY2(path.startsWith(Factory), QJsonDocument(other.CreateError).toJson().constData());
    QCOMPARE(waiting.Send({{"op", "flooded"}}).value(QStringLiteral("answered")).toInt(), 0);
}

void tst_PortivaLimits::WaitServerGone()
{
    QTRY_COMPARE_WITH_TIMEOUT(ServerPid(Service), 0u, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!RunsOn("portiva", FBus.Address), 60000);
}

void tst_PortivaLimits::bounds_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QJsonArray>("args");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("frames");

    const QString object = QStringLiteral("(siiayii)");
    const QString objectReply = QStringLiteral("(ayiu)");
    const QJsonObject four{{"zeros", 4}};
    auto get = [&](const char *Name, int Address, int Ident, QJsonValue Data, int Size,
                   int Repetition, const char *Expected, int Frames) {
        QTest::newRow(Name) << QStringLiteral("GetObject") << object
                            << QJsonArray{"t", Address, Ident, Data, Size, Repetition}
                            << objectReply << QString::fromLatin1(Expected) << Frames;
    };
    get("address 256", 256, 1, four, 4, 1, "0x8000FFFF", 0);
    get("address -1", -1, 1, four, 4, 1, "0x8000FFFF", 0);
    get("address 255", 255, 1, four, 4, 1, "", 1);
    get("ident 65536", 1, 65536, four, 4, 1, "0x8000FFFF", 0);
    get("ident -1", 1, -1, four, 4, 1, "0x8000FFFF", 0);
    get("size -1", 1, 1, four, -1, 1, "0x8000FFFF", 0);
    get("size 65537", 1, 1, four, 65537, 1, "0x8000FFFF", 0);
    get("size above the array", 1, 1, four, 5, 1, "0x8000FFFF", 0);
    get("repetition 0", 1, 1, four, 4, 0, "0x00000000", 1);
    get("repetition -1", 1, 1, four, 4, -1, "0x00000000", 1);
    get("repetition INT_MAX", 1, 1, four, 4, INT_MAX, "0x00000000", 1);
    get("data of 65537 bytes", 1, 1, QJsonObject{{"zeros", 65537}}, 4, 1, "0x8000FFFF", 0);
    QTest::newRow("source of 1 MiB")
        << QStringLiteral("GetObject") << object
        << QJsonArray{QString(1 << 20, QLatin1Char('x')), 1, 1, four, 4, 1} << objectReply
        << QStringLiteral("0x8000FFFF") << 0;
    QTest::newRow("set: broadcast of a masked ident")
        << QStringLiteral("SetObject") << object << QJsonArray{"t", 256, 65552, four, 2, 1}
        << objectReply << QStringLiteral("0x8000FFFF") << 0;
    QTest::newRow("pdu function 256")
        << QStringLiteral("PDU") << object << QJsonArray{"t", 1, 256, four, 4, 1} << objectReply
        << QStringLiteral("0x8000FFFF") << 0;
    QTest::newRow("pdu function -1")
        << QStringLiteral("PDU") << object << QJsonArray{"t", 1, -1, four, 4, 1} << objectReply
        << QStringLiteral("0x8000FFFF") << 0;
    QTest::newRow("frame address 0x101")
        << QStringLiteral("SendFrameModbus") << QStringLiteral("(iiayi)")
        << QJsonArray{0x101, 3, four, 4} << QStringLiteral("(iiayiu)")
        << QStringLiteral("0x8000FFFF") << 0;
    QTest::newRow("property index 256")
        << QStringLiteral("GetProperty") << QStringLiteral("(i)") << QJsonArray{256}
        << QStringLiteral("(sii)") << QStringLiteral("0x8000FFFF") << 0;
    QTest::newRow("property index -1")
        << QStringLiteral("SetProperty") << QStringLiteral("(isi)") << QJsonArray{-1, "x", 0}
        << QStringLiteral("()") << QStringLiteral("0x8000FFFF") << 0;
    // Several properties in one call: as many as a call may hold, each index checked before
    // any is served or set.
    QJsonArray many;
    for (int i = 0; i < 65; ++i)
        many.append(3);
    QTest::newRow("65 properties at once")
        << QStringLiteral("GetProperties") << QStringLiteral("(ai)") << QJsonArray{many}
        << QStringLiteral("(asasaiai)") << QStringLiteral("0x8000FFFF") << 0;
    QTest::newRow("properties with index 256")
        << QStringLiteral("GetProperties") << QStringLiteral("(ai)")
        << QJsonArray{QJsonArray{3, 256}} << QStringLiteral("(asasaiai)")
        << QStringLiteral("0x8000FFFF") << 0;
    QTest::newRow("65 properties set at once")
        << QStringLiteral("SetProperties") << QStringLiteral("(aiasai)")
        << QJsonArray{many, QJsonArray::fromStringList(QStringList(65, QStringLiteral("x"))),
                      QJsonArray::fromVariantList(QVariantList(65, 0))}
        << QStringLiteral("()") << QStringLiteral("0x8000FFFF") << 0;
    QTest::newRow("properties set with fewer texts")
        << QStringLiteral("SetProperties") << QStringLiteral("(aiasai)")
        << QJsonArray{QJsonArray{3, 11}, QJsonArray{"x"}, QJsonArray{0, 0}} << QStringLiteral("()")
        << QStringLiteral("0x8000FFFF") << 0;
    QTest::newRow("properties set with index -1 after a valid one")
        << QStringLiteral("SetProperties") << QStringLiteral("(aiasai)")
        << QJsonArray{QJsonArray{3, -1}, QJsonArray{"x", "y"}, QJsonArray{0, 0}}
        << QStringLiteral("()") << QStringLiteral("0x8000FFFF") << 0;
}

void tst_PortivaLimits::bounds()
{
    QFETCH(QString, member);
    QFETCH(QString, signature);
    QFETCH(QJsonArray, args);
    QFETCH(QString, reply);
    QFETCH(QString, expected);
    QFETCH(int, frames);
    TServerClient client;
    const QString path = client.TCPChannel(FRelayPort, 300);
    RelayFrames(client, path);
    const QJsonObject answer = client.Call(path, Custom, member, signature, args, reply);
    if (!expected.isEmpty())
        QCOMPARE(ValueOf(answer), expected);
    QCOMPARE(RelayFrames(client, path).size(), frames);
    CheckOtherClientAnswered();
}

void tst_PortivaLimits::outsizedMessage_data()
{
    QTest::addColumn<QJsonValue>("source");
    QTest::addColumn<qint64>("data");
    // The longest the message may be, as the bus hands it on; 0: as long as its arguments.
    QTest::addColumn<int>("bytes");
    // Beyond what any member can use; from 63 MiB on also beyond what the bus library of the
    // server holds before it stops reading the connection until the message has gone.
    for (const int megabytes : {30, 60, 64, 66, 67})
        QTest::addRow("data of %d MB", megabytes) << QJsonValue("t") << megabytes * 1000000LL << 0;
    QTest::newRow("source of 66 MiB") << QJsonValue(QJsonObject{{"text", 66 << 20}}) << 4LL << 0;
    // The longest message the bus passes to a connection of the bus library: 128 MiB with the
    // sender's name (the bus passes a few bytes more, which no such connection takes).
    QTest::newRow("the longest message")
        << QJsonValue(QJsonObject{{"text", 0}}) << 4LL << (128 << 20);
    // Beyond what the bus takes at all (it may drop the sender).
    QTest::newRow("data of 70 MiB") << QJsonValue("t") << qint64(70 << 20) << 0;
}

void tst_PortivaLimits::outsizedMessage()
{
    // A message larger than any member can use: refused, and the server goes on serving.
    QFETCH(QJsonValue, source);
    QFETCH(qint64, data);
    QFETCH(int, bytes);
    {
        // Making, passing and refusing a message of 128 MiB takes seconds, more on a busy
        // machine.
        const int slow = 300000;
        TServerClient client(slow);
        const QString path = client.TCPChannel(FRelayPort, 300);
        RelayFrames(client, path);
        QJsonObject command{{"timeout", slow},
                            {"op", "call"},
                            {"path", path},
                            {"interface", Custom},
                            {"member", "SetObject"},
                            {"signature", "(siiayii)"},
                            {"args", QJsonArray{source, 1, 1, QJsonObject{{"zeros", data}}, 4, 1}},
                            {"reply", "(ayiu)"}};
        if (bytes > 0)
            command.insert(QStringLiteral("bytes"), bytes);
        const QJsonObject answer = client.Send(command);
        const QByteArray text = QJsonDocument(answer).toJson();
        // An array beyond 64 MiB makes no valid message; anything else the bus hands on, and
        // the server refuses it itself.
        if (data > 64 << 20)
            QVERIFY2(answer.contains(QStringLiteral("error")), text.constData());
        else
            QVERIFY2(ValueOf(answer) == QLatin1String("0x8000FFFF"), text.constData());
        if (bytes > 0)
            QVERIFY2(answer.value(QStringLiteral("bytes")).toInt() > bytes - 8, text.constData());
        // The bus may have dropped the client: the probe goes on a channel of another.
        TServerClient probe;
        const QString probed = probe.TCPChannel(FRelayPort, 300);
        QCOMPARE(RelayFrames(probe, probed), QStringList());
        CheckOtherClientAnswered();
    }
    TServerClient client;
    const QString path = client.TCPChannel(FRelayPort, 1000);
    const QJsonObject again =
        client.Call(path, Custom, QStringLiteral("GetObject"), QStringLiteral("(siiayii)"),
                    {"t", 1, 1, QJsonObject{{"zeros", 4}}, 4, 1}, QStringLiteral("(ayiu)"));
    QCOMPARE(ValueOf(again), QStringLiteral("0x00000000"));
}

void tst_PortivaLimits::outsizedActivation_data()
{
    // As this client sends it: the bus takes it and hands it on with the sender's name, longer
    // than a connection of the bus library reads.
    QTest::addColumn<qint64>("bytes");
    QTest::newRow("128 MiB less 8 bytes") << qint64((128 << 20) - 8);
    QTest::newRow("128 MiB") << qint64(128 << 20);
}

void tst_PortivaLimits::outsizedActivation()
{
    // The message that starts the server loses the server its bus while it takes its name:
    // it ends, and the next client's request starts a server that serves.
    QFETCH(qint64, bytes);
    WaitServerGone();
    {
        TRawBusClient raw(FBus.Address);
        QVERIFY2(raw.Connected(), qPrintable(raw.Error));
        QVERIFY2(raw.SendCall(Service, Factory, FactoryInterface, QStringLiteral("CreateInstance"),
                              bytes),
                 qPrintable(raw.Error));
        // The bus took it and handed it on, and the program left without an answer; a busy
        // machine takes its time over 128 MiB.
        QCOMPARE(raw.WaitAnswer(300000), QStringLiteral("org.freedesktop.DBus.Error.NoReply"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!RunsOn("portiva", FBus.Address), 60000);
    TServerClient client;
    QElapsedTimer t;
    t.start();
    const QString path = client.Create(QStringLiteral("DCOMInfoKV"));
    QVERIFY2(path.startsWith(Factory), QJsonDocument(client.CreateError).toJson().constData());
    // Well within the bus's time for a start that never takes its name.
    QVERIFY2(t.elapsed() < 60000, qPrintable(QString::number(t.elapsed())));
}

void tst_PortivaLimits::paths()
{
    static const QRegularExpression Capability(
        QStringLiteral("^/pl/kolmar/Orvix/Portiva/DCOMModbusOnTCP_[0-9a-f]{32}$"));
    QString old;
    {
        TServerClient client;
        old = client.Create(QStringLiteral("DCOMModbusOnTCP"));
        QVERIFY2(Capability.match(old).hasMatch(), qPrintable(old));
        const QJsonObject xml =
            client.Call(Factory, QStringLiteral("org.freedesktop.DBus.Introspectable"),
                        QStringLiteral("Introspect"), QString(), {}, QStringLiteral("(s)"));
        const QString text = xml.value(QStringLiteral("result")).toArray().at(0).toString();
        QVERIFY(text.contains(FactoryInterface));
        QVERIFY2(!text.contains(QLatin1String("<node name=")), qPrintable(text));
    }
    WaitServerGone();
    TServerClient client;
    const QString next = client.Create(QStringLiteral("DCOMModbusOnTCP"));
    QVERIFY(Capability.match(next).hasMatch());
    QVERIFY(next != old);
    const QJsonObject stale =
        client.Call(old, Custom, QStringLiteral("IsOpen"), QString(), {}, QStringLiteral("(b)"));
    QCOMPARE(stale.value(QStringLiteral("error")).toString(),
             QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"));
}

void tst_PortivaLimits::objectsPerClient()
{
    TServerClient client;
    int made = 0;
    while (made < PortivaMaxChannelsPerClient) {
        // Within the calls one client may have under way, also while the last replies'
        // holds are still being let go.
        const int batch = std::min(30, PortivaMaxChannelsPerClient - made);
        client.Call(Factory, FactoryInterface, QStringLiteral("CreateInstance"),
                    QStringLiteral("(s)"), {"DCOMInfoKV"}, QStringLiteral("(o)"),
                    QStringLiteral("flood"), batch);
        made += batch;
        QCOMPARE(client.Flooded(made).value(QStringLiteral("ok")).toInt(), made);
    }
    const QJsonObject refused =
        client.Call(Factory, FactoryInterface, QStringLiteral("CreateInstance"),
                    QStringLiteral("(s)"), {"DCOMInfoKV"}, QStringLiteral("(o)"));
    QVERIFY2(
        refused.value(QStringLiteral("message")).toString().startsWith(QLatin1String("0x8007000E")),
        qPrintable(refused.value(QStringLiteral("message")).toString()));
    CheckOtherClientAnswered();
}

void tst_PortivaLimits::fairness()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    TPseudoTerminal line;
    auto flooder = std::make_unique<TServerClient>();
    const QString tcp = flooder->TCPChannel(silent.serverPort(), 2000);
    const QString serial = flooder->Create(QStringLiteral("DCOMModbusOnCOM"));
    QVERIFY2(!tcp.isEmpty() && !serial.isEmpty(),
             QJsonDocument(flooder->CreateError).toJson().constData());
    flooder->SetText(serial, COM, QStringLiteral("DeviceName"), line.SlavePath());
    flooder->SetInt(serial, COM, QStringLiteral("Timeout"), 500);
    flooder->Call(serial, Custom, QStringLiteral("GetObject"), QStringLiteral("(siiayii)"),
                  {"a", 1, 1, QJsonObject{{"zeros", 4}}, 4, INT_MAX}, QStringLiteral("(ayiu)"),
                  QStringLiteral("flood"), 1);
    flooder->Call(tcp, Custom, QStringLiteral("GetObject"), QStringLiteral("(siiayii)"),
                  {"a", 1, 1, QJsonObject{{"zeros", 4}}, 4, 1}, QStringLiteral("(ayiu)"),
                  QStringLiteral("flood"), 600);
    QTest::qWait(500);

    // Another client makes a channel of its own and reads through it while the flooder's calls
    // under way on the silent channel still wait, 2 s each in turn.
    TServerClient other;
    const QString own = other.TCPChannel(FRelayPort, 1000);
    QVERIFY(!other.Call(own, Custom, QStringLiteral("IsOpen"), QString(), {}, QStringLiteral("(b)"))
                 .contains(QStringLiteral("error")));
    QCOMPARE(
        ValueOf(other.Call(own, Custom, QStringLiteral("GetObject"), QStringLiteral("(siiayii)"),
                           {"b", 1, 1, QJsonObject{{"zeros", 4}}, 4, 1}, QStringLiteral("(ayiu)"))),
        QStringLiteral("0x00000000"));
    const int answeredMeanwhile =
        flooder->Send({{"op", "flooded"}}).value(QStringLiteral("answered")).toInt();
    QVERIFY2(answeredMeanwhile < 600, qPrintable(QString::number(answeredMeanwhile)));
    // Beyond its 64 calls under way the flooder was turned away, by the server or already by
    // the bus's own limit of replies a connection may wait for; the server may still be letting
    // go of the many objects of the client before, but a refusal comes long before the 2 s
    // that each of the silent channel's requests would wait in turn.
    const QJsonObject results = flooder->Flooded(600 - 64, 20000);
    QVERIFY2(results.value(QStringLiteral("0x80000200")).toInt() +
                     results.value(QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"))
                         .toInt() >=
                 600 - 64,
             QJsonDocument(results).toJson().constData());

    // The flooder goes: its request on the shared line stops within one attempt.
    const uint pid = ServerPid(Service);
    flooder.reset();
    const QString mine = other.Create(QStringLiteral("DCOMModbusOnCOM"));
    other.SetText(mine, COM, QStringLiteral("DeviceName"), line.SlavePath());
    other.SetInt(mine, COM, QStringLiteral("Timeout"), 200);
    QElapsedTimer t;
    t.start();
    const QString value =
        ValueOf(other.Call(mine, Custom, QStringLiteral("GetObject"), QStringLiteral("(siiayii)"),
                           {"b", 1, 1, QJsonObject{{"zeros", 4}}, 4, 1}, QStringLiteral("(ayiu)")));
    // Nobody answers on the line: a timeout, not a port that stays taken.
    QCOMPARE(value, QStringLiteral("0x80000001"));
    QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
    other.Quit();
    QTRY_VERIFY_WITH_TIMEOUT(ProcessGone(pid), 60000);
}

static const char CountersXml[] =
    "<?xml version=\"1.0\"?>\n<diagnostic>\n"
    "<interface ident=\"relay-a\"><device address=\"1\"><masterCount clearDate=\"%1\">"
    "<count name=\"TotalMessage\">%2</count></masterCount></device>\n"
    "<device address=\"2\"><masterCount><count name=\"TotalMessage\">%3</count></masterCount>"
    "</device>\n"
    "<device address=\"3\"><masterCount><count name=\"TotalMessage\">%4</count></masterCount>"
    "</device></interface>\n</diagnostic>\n";

void tst_PortivaLimits::counters_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("middle");
    QTest::addColumn<QString>("last");
    QTest::addColumn<bool>("truncated");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("bad integer first") << ""
                                       << "x1"
                                       << "22"
                                       << "33" << false << QStringList{"22", "33"};
    QTest::newRow("bad date first") << "yesterday"
                                    << "11"
                                    << "22"
                                    << "33" << false << QStringList{"11", "22", "33"};
    QTest::newRow("bad integer middle") << ""
                                        << "11"
                                        << "2x"
                                        << "33" << false << QStringList{"11", "33"};
    QTest::newRow("bad integer last") << ""
                                      << "11"
                                      << "22"
                                      << "--" << false << QStringList{"11", "22"};
    QTest::newRow("truncated") << ""
                               << "11"
                               << "22"
                               << "33" << true << QStringList{};
}

void tst_PortivaLimits::counters()
{
    QFETCH(QString, date);
    QFETCH(QString, first);
    QFETCH(QString, middle);
    QFETCH(QString, last);
    QFETCH(bool, truncated);
    QFETCH(QStringList, kept);
    WaitServerGone();
    const QString fileName = FAppData.filePath(QStringLiteral("diagnostic.xml"));
    QByteArray text = QString::fromLatin1(CountersXml).arg(date, first, middle, last).toUtf8();
    if (truncated)
        text.chop(40);
    QFile::remove(fileName + QStringLiteral(".bad"));
    {
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    {
        TServerClient client;
        QVERIFY(client.Create(QStringLiteral("DCOMInfoKV")).startsWith(Factory));
    }
    WaitServerGone();
    QFile saved(fileName);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray after = saved.readAll();
    for (const QString &value : kept)
        QVERIFY2(after.contains(QStringLiteral(">%1<").arg(value).toUtf8()), after.constData());
    QFile bad(fileName + QStringLiteral(".bad"));
    QVERIFY(bad.open(QIODevice::ReadOnly));
    QCOMPARE(bad.readAll(), text);
    QFile log(FAppData.filePath(QStringLiteral("error.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("diagnostic.xml.bad"));
}

void tst_PortivaLimits::endSignalSaves_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void tst_PortivaLimits::endSignalSaves()
{
    QFETCH(int, signal);
    WaitServerGone();
    const QString fileName = FAppData.filePath(QStringLiteral("diagnostic.xml"));
    QFile::remove(fileName);
    TServerClient client;
    const QString path = client.TCPChannel(FRelayPort, 1000);
    QCOMPARE(ValueOf(client.Call(
                 path, Custom, QStringLiteral("GetObject"), QStringLiteral("(siiayii)"),
                 {"t", 1, 1, QJsonObject{{"zeros", 4}}, 4, 1}, QStringLiteral("(ayiu)"))),
             QStringLiteral("0x00000000"));
    const uint pid = ServerPid(Service);
    QVERIFY(pid != 0);
    ::kill(static_cast<pid_t>(pid), signal);
    QTRY_VERIFY_WITH_TIMEOUT(ProcessGone(pid), 30000);
    QFile saved(fileName);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY2(saved.readAll().contains("127.0.0.1"), "the counters of the request are saved");
}

// The requests counted in a counters file that holds one device.
static int SavedRequests(const QString &FileName)
{
    static const QRegularExpression Total(
        QStringLiteral("<count name=\"TotalMessage\">([0-9]+)</count>"));
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch match = Total.match(QString::fromUtf8(file.readAll()));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

void tst_PortivaLimits::periodicSave()
{
    // While requests go on, the counters reach the file every minute without an end of the
    // server: one killed outright loses the last minute's counts at most.
    WaitServerGone();
    const QString fileName = FAppData.filePath(QStringLiteral("diagnostic.xml"));
    QFile::remove(fileName);
    TServerClient client;
    const QString path = client.TCPChannel(FRelayPort, 1000);
    const uint pid = ServerPid(Service);
    QVERIFY(pid != 0);
    // Requests go on until the file has been written twice: the count it held each time, and
    // how many requests had been answered when that was seen. The deadline is a time-out only,
    // well beyond two minutes.
    int answered = 0;
    QList<int> saved, answeredBySave;
    const QDeadlineTimer deadline(480000);
    while (saved.size() < 2 && !deadline.hasExpired()) {
        const QString result = ValueOf(
            client.Call(path, Custom, QStringLiteral("GetObject"), QStringLiteral("(siiayii)"),
                        {"t", 1, 1, QJsonObject{{"zeros", 4}}, 4, 1}, QStringLiteral("(ayiu)")));
        QCOMPARE(result, QStringLiteral("0x00000000"));
        ++answered;
        const int count = SavedRequests(fileName);
        if (count >= 0 && (saved.isEmpty() || count != saved.last())) {
            saved.append(count);
            answeredBySave.append(answered);
        }
        QTest::qWait(100);
    }
    const auto numbers = [](const QList<int> &Values) {
        QStringList texts;
        for (const int v : Values)
            texts << QString::number(v);
        return texts.join(u',');
    };
    const QString seen = QStringLiteral("saves of %1 seen after %2 requests answered")
                             .arg(numbers(saved), numbers(answeredBySave));
    QVERIFY2(saved.size() == 2, qPrintable(seen));
    // Without an end of the server, and not after every request: many were answered before
    // the first save and between the two.
    QVERIFY2(answeredBySave[0] > 1 && answeredBySave[1] - answeredBySave[0] > 1, qPrintable(seen));
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(ProcessGone(pid), 30000);
    // Killed outright after the second save: what had been answered before the first was seen
    // is in the file, the requests since then are all that may be lost.
    const int kept = SavedRequests(fileName);
    QVERIFY2(kept >= answeredBySave[0] && kept <= answered,
             qPrintable(QStringLiteral("%1 saved, %2 in all; ").arg(kept).arg(answered) + seen));
}

QTEST_GUILESS_MAIN(tst_PortivaLimits)
#include "tst_PortivaLimits.moc"
