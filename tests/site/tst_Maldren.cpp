// The program build/bin/maldren on a private bus: registration without a display, the start
// that activates the communication server, a second start, the end by SIGTERM, a client's
// object that shows and closes a list of its own without ending the program, and a start by
// activation. The outside client is GLib's D-Bus library on a
// connection of its own (tests/commserver/bus_client.py).

#include "CommonNetUnit.h"
#include "ContainerNet.h"
#include "Portiva_TLB.h"
#include "com/ComServer.h"
#include "registry/Registry.h"
#include "support/BusClient.h"
#include "support/OutsideTools.h"
#include "support/PrivateBus.h"
#include "support/RawBusClient.h"
#include "support/ServerProcess.h"
#include "support/SilentHost.h"
#include "vcl/IniFiles.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>
#include <QUuid>

#include <csignal>

namespace {

const QString Service = QStringLiteral("pl.kolmar.Orvix.Maldren");
const QString Portiva = QStringLiteral("pl.kolmar.Orvix.Portiva");
// The program under test; the run under AddressSanitizer names its own build.
const QString Program =
    qEnvironmentVariable("ORVIX_TEST_MALDREN", QStringLiteral(ORVIX_BINARY_DIR "/bin/maldren"));
const QString Intf = QStringLiteral("pl.kolmar.Orvix.Maldren.IGetRefCommIntf");

QStringList QueuedOwners(const QString &Name)
{
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "ListQueuedOwners")
        << Name);
    return reply.arguments().value(0).toStringList();
}

bool Alive(uint Pid)
{
    return Pid != 0 && !ProcessGone(Pid);
}

// A run to its end in an environment without any display.
struct TRun {
    int Code = -1;
    QString Error;
};
TRun RunWithoutDisplay(const QString &Path, const QStringList &Arguments)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    p.setProcessEnvironment(env);
    p.start(Path, Arguments);
    if (!p.waitForFinished(60000))
        return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardError())};
}

void EndProgramInOrder(QProcess &Program)
{
    ::kill(pid_t(Program.processId()), SIGTERM);
    QVERIFY(Program.waitForFinished(60000));
    QCOMPARE(Program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(Program.exitCode(), 0);
}

// One outside client with its own bus connection, calling any service of the bus.
class TServiceClient : public TBusClient {
public:
    using TBusClient::TBusClient;
    QJsonObject Call(const QString &Dest, const QString &Path, const QString &Interface,
                     const QString &Member, const QString &Signature = QString(),
                     const QJsonArray &Args = {}, const QString &Reply = QString())
    {
        QJsonObject command{{"op", "call"},           {"service", Dest},  {"path", Path},
                            {"interface", Interface}, {"member", Member}, {"args", Args}};
        if (!Signature.isEmpty())
            command.insert(QStringLiteral("signature"), Signature);
        if (!Reply.isEmpty())
            command.insert(QStringLiteral("reply"), Reply);
        return Send(command);
    }
};

} // namespace

class tst_Maldren : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    // Before the communication server is registered.
    void withoutCommServerTheStartFails();
    void registration_data();
    void registration();
    void startActivatesTheCommServer();
    void takenBusNameEndsTheStart();
    void secondStartEnds_data();
    void secondStartEnds();
    void sessionsRunTheirOwn_data();
    void sessionsRunTheirOwn();
    void clientObjectLeavesItRunning_data();
    void clientObjectLeavesItRunning();
    void activatedRunsOnAfterItsClient();
    void outsizedMessages();
    void outsizedActivation();
    void busLossEndsItInOrder();
    void channelsForEveryConfiguration();
    void manyClientsQueueRestores();
    void oneClientsCallsKeepTheirOrder_data();
    void oneClientsCallsKeepTheirOrder();
    void anotherClientWaitsOneCall();
    void hostThatDoesNotAnswerHoldsUpNobody();
    void endAnswersWhoWaitsForAHost();
    void clientThatLeavesStopsWhatWasMadeForIt();

private:
    // The program started by hand (with "-debug": no welcome form), serving once it owns its
    // name.
    bool Start(QProcess &Process, const QStringList &Arguments = {QStringLiteral("-debug")});
    // Interfaces TCP/IP interfaces; with a device, it is linked to the last of them.
    void WriteDefaultFile(int Interfaces, const QString &Device = QString());
    // SilentInterfaces TCP/IP interfaces on the host Silent, then one here; SilentDevice on the
    // first, HereDevice on the last, both at one site.
    void WriteSilentHostFile(const QString &Silent, int SilentInterfaces);
    // That file, the communication server registered, the program started, and its own read
    // reaching the host.
    void StartBesideSilentHost(QProcess &Maldren, const QString &Silent, int SilentInterfaces);
    // Devices without interfaces, each at the one site: read without a channel, so quickly.
    QString WriteSiteFile(int Devices);
    // tests/site/queued_calls.py run on Spec; its answer, or an empty object when it failed.
    static QJsonObject QueuedCalls(const QJsonObject &Spec);

    TPrivateBus FBus{ServiceFolder()};
};

void tst_Maldren::initTestCase()
{
    QVERIFY_OUTSIDE_TOOLS({}, {QStringLiteral("gi")});
    QVERIFY2(FBus.Start(), qPrintable(FBus.Error));
    FBus.UseAsSessionBus();
    QCOMPARE(RunWithoutDisplay(Program, {QStringLiteral("REGSERVER")}).Code, 0);
}

void tst_Maldren::cleanup()
{
    QTRY_COMPARE_WITH_TIMEOUT(ServerPid(Service), 0u, 60000);
}

bool tst_Maldren::Start(QProcess &Process, const QStringList &Arguments)
{
    Process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    Process.start(Program, Arguments);
    if (!Process.waitForStarted(30000))
        return false;
    return QTest::qWaitFor([&] { return ServerPid(Service) == uint(Process.processId()); }, 60000);
}

void tst_Maldren::WriteDefaultFile(int Interfaces, const QString &Device)
{
    TContainerNet net;
    net.SetRegistrySoftKey(OrvixRegistryKey);
    const QString file = net.DefaultFileName();
    QVERIFY(!file.isEmpty());
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QFile::remove(file);
    TMemIniFile ini(file);
    for (int i = 0; i < Interfaces; ++i) {
        const QString section = QStringLiteral("Interface%1").arg(i);
        ini.WriteString(section, QStringLiteral("TypeI"), QStringLiteral("2"));
        ini.WriteString(section, QStringLiteral("Name"), QStringLiteral("Sieć %1").arg(i));
        ini.WriteString(section, QStringLiteral("Address"), QStringLiteral("127.0.0.1"));
        ini.WriteString(section, QStringLiteral("Port"), QString::number(5020 + i));
    }
    const QString section = QStringLiteral("NetConfiguration");
    ini.WriteString(section, QStringLiteral("CountInterface"), QString::number(Interfaces));
    if (!Device.isEmpty()) {
        ini.WriteString(QStringLiteral("Device0"), QStringLiteral("GUID"), Device);
        ini.WriteString(QStringLiteral("Device0"), QStringLiteral("DeviceCode"),
                        QStringLiteral("1"));
        ini.WriteString(section, QStringLiteral("CountDevice"), QStringLiteral("1"));
        ini.WriteString(section, QStringLiteral("DICountConcat"), QStringLiteral("1"));
        ini.WriteString(section, QStringLiteral("DIDeviceIndex0"), QStringLiteral("0"));
        ini.WriteString(section, QStringLiteral("DIInterfaceIndex0"),
                        QString::number(Interfaces - 1));
    }
    ini.UpdateFile();
}

const QString QueuedSite = QStringLiteral(u"Rozdzielnia Zachód");
const QString QueuedDevice = QStringLiteral("{2B3C4D5E-6F70-4182-93A4-B5C6D7E8F901}");

QString tst_Maldren::WriteSiteFile(int Devices)
{
    TContainerNet net;
    net.SetRegistrySoftKey(OrvixRegistryKey);
    const QString file = net.DefaultFileName();
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return QString();
    QFile::remove(file);
    TMemIniFile ini(file);
    const QString section = QStringLiteral("NetConfiguration");
    ini.WriteString(QStringLiteral("Site0"), QStringLiteral("Name"), QueuedSite);
    for (int i = 0; i < Devices; ++i) {
        const QString device = QStringLiteral("Device%1").arg(i);
        ini.WriteString(device, QStringLiteral("GUID"),
                        i == 0 ? QueuedDevice
                               : QUuid::createUuid().toString(QUuid::WithBraces).toUpper());
        ini.WriteString(device, QStringLiteral("Name"), QStringLiteral("Pole %1").arg(i));
        ini.WriteString(device, QStringLiteral("DeviceCode"), QStringLiteral("80"));
        ini.WriteString(section, QStringLiteral("DSDeviceIndex%1").arg(i), QString::number(i));
        ini.WriteString(section, QStringLiteral("DSSiteIndex%1").arg(i), QStringLiteral("0"));
    }
    ini.WriteString(section, QStringLiteral("CountDevice"), QString::number(Devices));
    ini.WriteString(section, QStringLiteral("CountSite"), QStringLiteral("1"));
    ini.WriteString(section, QStringLiteral("DSCountConcat"), QString::number(Devices));
    ini.UpdateFile();
    return file;
}

QJsonObject tst_Maldren::QueuedCalls(const QJsonObject &Spec)
{
    QTemporaryFile spec;
    if (!spec.open())
        return {};
    spec.write(QJsonDocument(Spec).toJson());
    spec.flush();
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(ORVIX_SOURCE_DIR "/tests/site/queued_calls.py"), spec.fileName()});
    if (!python.waitForFinished(300000) || python.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

namespace {

QJsonArray QueuedCall(const QString &Member, const QString &Signature = QString(),
                      const QJsonArray &Args = {})
{
    return QJsonArray{Member, Signature, Args};
}

// 0, 1, ... Count - 1: the replies came in the order of the calls.
QJsonArray InOrder(int Count)
{
    QJsonArray order;
    for (int i = 0; i < Count; ++i)
        order.append(i);
    return order;
}

} // namespace

void tst_Maldren::manyClientsQueueRestores()
{
    // Every client queues as many reads as it may have under way, all at once: each runs to
    // its end before the next starts, whatever its wait window lets the thread do meanwhile,
    // and each client's are answered in the order they were sent.
    constexpr int Clients = 100;
    QVERIFY(!WriteSiteFile(1).isEmpty());
    QProcess maldren;
    // Nobody reads what it says while the clients run: its notes must not fill the pipe.
    maldren.setStandardErrorFile(QProcess::nullDevice());
    QVERIFY(Start(maldren));
    const QJsonObject answer = QueuedCalls({{"clients", Clients},
                                            {"calls", QJsonArray{QueuedCall("Restore")}},
                                            {"repeat", TComServer::MaxCallsPerClient},
                                            {"timeout", 240000}});
    QCOMPARE(maldren.state(), QProcess::Running);
    const QJsonArray clients = answer.value(QStringLiteral("clients")).toArray();
    QCOMPARE(clients.size(), Clients);
    for (const QJsonValue &client : clients) {
        const QJsonObject c = client.toObject();
        QCOMPARE(c.value(QStringLiteral("order")).toArray(),
                 InOrder(TComServer::MaxCallsPerClient));
        for (const QJsonValue &result : c.value(QStringLiteral("results")).toArray())
            QVERIFY2(result.toObject().contains(QStringLiteral("value")),
                     QJsonDocument(result.toObject()).toJson().constData());
    }
    EndProgramInOrder(maldren);
}

void tst_Maldren::oneClientsCallsKeepTheirOrder_data()
{
    // A new object's configuration is empty and never read: a call that ran before the read
    // it follows would find nothing, or be refused.
    QTest::addColumn<QJsonArray>("second");
    QTest::addColumn<QJsonArray>("result");
    QTest::newRow("GetSiteName after Restore")
        << QueuedCall("GetSiteName", "(s)", {QueuedDevice}) << QJsonArray{QueuedSite};
    QTest::newRow("Save after Restore") << QueuedCall("Save") << QJsonArray{};
}

void tst_Maldren::oneClientsCallsKeepTheirOrder()
{
    QFETCH(QJsonArray, second);
    QFETCH(QJsonArray, result);
    constexpr int Rounds = 6;
    const QString file = WriteSiteFile(200);
    QVERIFY(!file.isEmpty());
    QProcess maldren;
    // Nobody reads what it says while the clients run: its notes must not fill the pipe.
    maldren.setStandardErrorFile(QProcess::nullDevice());
    QVERIFY(Start(maldren));
    // Each round on an object of its own, all of them at once.
    const QJsonObject answer =
        QueuedCalls({{"clients", Rounds}, {"calls", QJsonArray{QueuedCall("Restore"), second}}});
    const QJsonArray clients = answer.value(QStringLiteral("clients")).toArray();
    QCOMPARE(clients.size(), Rounds);
    for (const QJsonValue &client : clients) {
        const QJsonObject c = client.toObject();
        QCOMPARE(c.value(QStringLiteral("order")).toArray(), InOrder(2));
        const QJsonArray results = c.value(QStringLiteral("results")).toArray();
        QCOMPARE(results.at(0).toObject(), (QJsonObject{{"value", QJsonArray{}}}));
        QCOMPARE(results.at(1).toObject(), (QJsonObject{{"value", result}}));
    }
    // What was saved is what was read.
    QCOMPARE(
        TMemIniFile(file).ReadString(QStringLiteral("Site0"), QStringLiteral("Name"), QString()),
        QueuedSite);
    EndProgramInOrder(maldren);
}

void tst_Maldren::anotherClientWaitsOneCall()
{
    // One client queues reads of a larger file; once the first is answered, another client
    // asks for a site's name. Counted, not timed: the reads answered meanwhile are its wait.
    QVERIFY(!WriteSiteFile(2000).isEmpty());
    QProcess maldren;
    // Nobody reads what it says while the clients run: its notes must not fill the pipe.
    maldren.setStandardErrorFile(QProcess::nullDevice());
    QVERIFY(Start(maldren));
    const QJsonObject answer = QueuedCalls(
        {{"clients", 1},
         {"calls", QJsonArray{QueuedCall("Restore")}},
         {"repeat", TComServer::MaxCallsPerClient},
         {"other",
          QJsonObject{{"after", 1},
                      {"calls", QJsonArray{QueuedCall("GetSiteName", "(s)", {QueuedDevice})}}}}});
    const QJsonObject other = answer.value(QStringLiteral("other")).toObject();
    QCOMPARE(other.value(QStringLiteral("results")).toArray(),
             (QJsonArray{QJsonObject{{"value", QJsonArray{QString()}}}}));
    // The read that ran when it came, and the one that was next in turn before it.
    const int between = other.value(QStringLiteral("between")).toInt(-1);
    QVERIFY2(between >= 0 && between <= 2, qPrintable(QString::number(between)));
    QCOMPARE(answer.value(QStringLiteral("clients"))
                 .toArray()
                 .at(0)
                 .toObject()
                 .value(QStringLiteral("order")),
             QJsonValue(InOrder(TComServer::MaxCallsPerClient)));
    EndProgramInOrder(maldren);
}

namespace {

const QString SilentDevice = QStringLiteral("{6A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9}");
const QString HereDevice = QStringLiteral("{7B2C3D4E-5F60-4182-93A4-B5C6D7E8F90A}");

} // namespace

void tst_Maldren::WriteSilentHostFile(const QString &Silent, int SilentInterfaces)
{
    TContainerNet net;
    net.SetRegistrySoftKey(OrvixRegistryKey);
    const QString file = net.DefaultFileName();
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QFile::remove(file);
    TMemIniFile ini(file);
    const QString net_ = QStringLiteral("NetConfiguration");
    const int interfaces = SilentInterfaces + 1;
    for (int i = 0; i < interfaces; ++i) {
        const QString interface = QStringLiteral("Interface%1").arg(i);
        ini.WriteString(interface, QStringLiteral("Host"),
                        i < SilentInterfaces ? Silent : QStringLiteral("localhost"));
        ini.WriteString(interface, QStringLiteral("TypeI"), QStringLiteral("2"));
        ini.WriteString(interface, QStringLiteral("Name"), QStringLiteral("Sieć %1").arg(i));
        ini.WriteString(interface, QStringLiteral("Port"), QString::number(5020 + i));
    }
    const QStringList guids{SilentDevice, HereDevice};
    const int linked[] = {0, interfaces - 1};
    for (int i = 0; i < 2; ++i) {
        const QString device = QStringLiteral("Device%1").arg(i);
        ini.WriteString(device, QStringLiteral("GUID"), guids[i]);
        ini.WriteString(device, QStringLiteral("DeviceCode"), QStringLiteral("1"));
        ini.WriteString(net_, QStringLiteral("DIDeviceIndex%1").arg(i), QString::number(i));
        ini.WriteString(net_, QStringLiteral("DIInterfaceIndex%1").arg(i),
                        QString::number(linked[i]));
        ini.WriteString(net_, QStringLiteral("DSDeviceIndex%1").arg(i), QString::number(i));
        ini.WriteString(net_, QStringLiteral("DSSiteIndex%1").arg(i), QStringLiteral("0"));
    }
    ini.WriteString(QStringLiteral("Site0"), QStringLiteral("Name"), QueuedSite);
    for (const char *key : {"CountDevice", "DICountConcat", "DSCountConcat"})
        ini.WriteString(net_, QString::fromLatin1(key), QStringLiteral("2"));
    ini.WriteString(net_, QStringLiteral("CountInterface"), QString::number(interfaces));
    ini.WriteString(net_, QStringLiteral("CountSite"), QStringLiteral("1"));
    ini.UpdateFile();
}

void tst_Maldren::StartBesideSilentHost(QProcess &Maldren, const QString &Silent,
                                        int SilentInterfaces)
{
    WriteSilentHostFile(Silent, SilentInterfaces);
    QCOMPARE(RunWithoutDisplay(QStringLiteral(ORVIX_BINARY_DIR "/bin/portiva"),
                               {QStringLiteral("REGSERVER")})
                 .Code,
             0);
    QVERIFY(Start(Maldren));
    // The program's own read at its start reaches the host: it serves meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(SshRunsTo(Silent) > 0, 30000);
}

void tst_Maldren::hostThatDoesNotAnswerHoldsUpNobody()
{
    // A host whose ssh connection never speaks: ssh waits its whole ConnectTimeout. The
    // default file has a device on an interface there and one on an interface here, at one
    // site.
    TSilentHost silent;
    QVERIFY2(silent.Use(), qPrintable(silent.Error));
    WriteSilentHostFile(silent.Name, 1);
    QCOMPARE(RunWithoutDisplay(QStringLiteral(ORVIX_BINARY_DIR "/bin/portiva"),
                               {QStringLiteral("REGSERVER")})
                 .Code,
             0);
    QProcess maldren;
    QVERIFY(Start(maldren));
    const auto said = qScopeGuard([&] {
        if (QTest::currentTestFailed())
            qWarning().noquote() << "maldren said:" << maldren.readAllStandardError();
    });
    // The program's own read at its start reaches the host: it serves meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(SshRunsTo(silent.Name) > 0, 30000);

    // This process is one client: its object reads the file, and its Get of the device on
    // the silent host waits for the channel; its next call waits behind it.
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QDBusMessage made =
        bus.call(QDBusMessage::createMethodCall(Service, QStringLiteral("/pl/kolmar/Orvix/Maldren"),
                                                QStringLiteral("pl.kolmar.Orvix.ClassFactory"),
                                                QStringLiteral("CreateInstance"))
                     << QStringLiteral("GetRefCommIntf"),
                 QDBus::Block, 60000);
    QCOMPARE(made.type(), QDBusMessage::ReplyMessage);
    const QString path = qvariant_cast<QDBusObjectPath>(made.arguments().value(0)).path();
    const auto call = [&](const QString &Member, const QVariantList &Arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(Service, path, Intf, Member);
        message.setArguments(Arguments);
        return bus.asyncCall(message, 60000);
    };
    QDBusPendingCall restore = call(QStringLiteral("Restore"));
    restore.waitForFinished();
    QVERIFY2(!restore.isError(), qPrintable(restore.error().message()));
    QVERIFY(SshRunsTo(silent.Name) > 0);
    QDBusPendingCall far = call(QStringLiteral("Get"), {SilentDevice});
    QDBusPendingCall siteAfter = call(QStringLiteral("GetSiteName"), {SilentDevice});
    bool siteBeforeChannel = false;
    QDBusPendingCallWatcher siteWatch(siteAfter);
    connect(&siteWatch, &QDBusPendingCallWatcher::finished, this,
            [&] { siteBeforeChannel = !far.isFinished(); });

    // Another client (GLib's, a process of its own) is served at once meanwhile: its own read,
    // the site's name, and the channel of the device here.
    TServiceClient other;
    const QString mine = other.Create(Service, QStringLiteral("GetRefCommIntf"));
    QVERIFY(!mine.isEmpty());
    for (const QString &member :
         {QStringLiteral("Restore"), QStringLiteral("GetSiteName"), QStringLiteral("Get")}) {
        const bool restoring = member == QLatin1String("Restore");
        const QJsonObject answer =
            restoring ? other.Call(Service, mine, Intf, member)
                      : other.Call(Service, mine, Intf, member, QStringLiteral("(s)"), {HereDevice},
                                   member == QLatin1String("Get") ? QStringLiteral("(so)")
                                                                  : QStringLiteral("(s)"));
        QVERIFY2(answer.contains(QStringLiteral("result")),
                 qPrintable(member + u' ' + QJsonDocument(answer).toJson()));
        if (member == QLatin1String("GetSiteName"))
            QCOMPARE(answer.value(QStringLiteral("result")).toArray(), QJsonArray{QueuedSite});
        if (member == QLatin1String("Get")) {
            const QJsonArray channel = answer.value(QStringLiteral("result")).toArray();
            QCOMPARE(channel.at(0).toString(), QString());
            QVERIFY(channel.at(1).toString().startsWith(QLatin1String("/pl/kolmar/Orvix/")));
        }
        // All of it while the host is still being reached and the first client's channel
        // waits for it.
        QVERIFY(!far.isFinished());
        QVERIFY(SshRunsTo(silent.Name) > 0);
    }

    // Once ssh gives up, the channel is made on this machine, as a host that cannot be
    // reached always left it; then the first client's next call is answered.
    QTRY_VERIFY_WITH_TIMEOUT(far.isFinished(), 60000);
    const QDBusMessage channel = far.reply();
    QVERIFY2(channel.type() == QDBusMessage::ReplyMessage, qPrintable(channel.errorMessage()));
    QCOMPARE(channel.arguments().value(0).toString(), QString());
    QVERIFY(qvariant_cast<QDBusObjectPath>(channel.arguments().value(1))
                .path()
                .startsWith(QLatin1String("/pl/kolmar/Orvix/")));
    QTRY_VERIFY_WITH_TIMEOUT(siteAfter.isFinished(), 10000);
    QCOMPARE(siteAfter.reply().arguments().value(0).toString(), QueuedSite);
    QVERIFY(!siteBeforeChannel);
    other.Quit();
    EndProgramInOrder(maldren);
}

namespace {

// A new automation object of the program for a client on Bus; its path, empty on failure.
QString CreateManager(const QDBusConnection &Bus)
{
    const QDBusMessage made =
        Bus.call(QDBusMessage::createMethodCall(Service, QStringLiteral("/pl/kolmar/Orvix/Maldren"),
                                                QStringLiteral("pl.kolmar.Orvix.ClassFactory"),
                                                QStringLiteral("CreateInstance"))
                     << QStringLiteral("GetRefCommIntf"),
                 QDBus::Block, 60000);
    if (made.type() != QDBusMessage::ReplyMessage)
        return QString();
    return qvariant_cast<QDBusObjectPath>(made.arguments().value(0)).path();
}

QDBusPendingCall CallManager(const QDBusConnection &Bus, const QString &Path, const QString &Member,
                             const QVariantList &Arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(Service, Path, Intf, Member);
    message.setArguments(Arguments);
    return Bus.asyncCall(message, 60000);
}

} // namespace

void tst_Maldren::endAnswersWhoWaitsForAHost()
{
    // Many interfaces on a host that never answers: the program is told to end while its own
    // read and a client's wait for the host, the client's Get of a device there waiting. The
    // Get is answered with an error at once, not with a channel that stands in here once ssh
    // has given up on the host, and the program ends in order, its ssh runs with it.
    TSilentHost silent;
    QVERIFY2(silent.Use(), qPrintable(silent.Error));
    QProcess maldren;
    StartBesideSilentHost(maldren, silent.Name, 65);
    if (QTest::currentTestFailed())
        return;
    const QDBusConnection bus = QDBusConnection::sessionBus();
    const QString path = CreateManager(bus);
    QVERIFY(!path.isEmpty());
    QDBusPendingCall restore = CallManager(bus, path, QStringLiteral("Restore"));
    restore.waitForFinished();
    QVERIFY2(!restore.isError(), qPrintable(restore.error().message()));
    QDBusPendingCall far = CallManager(bus, path, QStringLiteral("Get"), {SilentDevice});
    // Behind the Get in its client's turn.
    QDBusPendingCall after = CallManager(bus, path, QStringLiteral("GetSiteName"), {HereDevice});
    QVERIFY(SshRunsTo(silent.Name) > 0);
    QVERIFY(!far.isFinished());

    ::kill(pid_t(maldren.processId()), SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(far.isFinished(), 60000);
    QCOMPARE(far.reply().type(), QDBusMessage::ErrorMessage);
    QVERIFY2(far.reply().errorMessage().contains(QStringLiteral(u"kończy pracę")),
             qPrintable(far.reply().errorMessage()));
    QTRY_VERIFY_WITH_TIMEOUT(after.isFinished(), 60000);
    QVERIFY(maldren.waitForFinished(60000));
    QCOMPARE(maldren.exitStatus(), QProcess::NormalExit);
    QCOMPARE(maldren.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(SshRunsTo(silent.Name), 0, 10000);
}

void tst_Maldren::clientThatLeavesStopsWhatWasMadeForIt()
{
    // A client leaves the bus while its Get of a device on a host that never answers waits:
    // its object goes at once, and with it the channels its configuration holds here, while
    // the host is still being reached for the program's own configuration.
    TSilentHost silent;
    QVERIFY2(silent.Use(), qPrintable(silent.Error));
    QProcess maldren;
    StartBesideSilentHost(maldren, silent.Name, 1);
    if (QTest::currentTestFailed())
        return;
    IDCOMInfoKVPtr info = CoDCOMInfoKV::Create();
    const int before = info->Get_IntfCount();
    {
        const QDBusConnection leaver = FBus.Connect(QStringLiteral("leaver"));
        const QString path = CreateManager(leaver);
        QVERIFY(!path.isEmpty());
        QDBusPendingCall restore = CallManager(leaver, path, QStringLiteral("Restore"));
        restore.waitForFinished();
        QVERIFY2(!restore.isError(), qPrintable(restore.error().message()));
        QCOMPARE(info->Get_IntfCount(), before + 1);
        QDBusPendingCall far = CallManager(leaver, path, QStringLiteral("Get"), {SilentDevice});
        QTest::qWait(200);
        QVERIFY(!far.isFinished());
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("leaver"));
    QTRY_COMPARE_WITH_TIMEOUT(info->Get_IntfCount(), before, 10000);
    QVERIFY(SshRunsTo(silent.Name) > 0);
    QCOMPARE(maldren.state(), QProcess::Running);
    info.reset();
    EndProgramInOrder(maldren);
}

void tst_Maldren::withoutCommServerTheStartFails()
{
    QProcess p;
    p.start(Program, {QStringLiteral("-debug")});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    const QString error = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(error.contains(QStringLiteral("maldren: ")) && error.contains(Portiva),
             qPrintable(error));
    // The communication server registered, every later start finds it.
    QCOMPARE(RunWithoutDisplay(QStringLiteral(ORVIX_BINARY_DIR "/bin/portiva"),
                               {QStringLiteral("REGSERVER")})
                 .Code,
             0);
}

void tst_Maldren::registration_data()
{
    QTest::addColumn<QString>("switch_");
    QTest::addColumn<bool>("registered");
    QTest::newRow("/UnregServer") << "/UnregServer" << false;
    QTest::newRow("-REGSERVER") << "-REGSERVER" << true;
    QTest::newRow("unregserver") << "unregserver" << false;
    QTest::newRow("RegServer") << "RegServer" << true;
}

void tst_Maldren::registration()
{
    QFETCH(QString, switch_);
    QFETCH(bool, registered);
    const TRun run = RunWithoutDisplay(Program, {switch_});
    QCOMPARE(run.Error, QString());
    QCOMPARE(run.Code, 0);
    QFile file(ServiceFolder() + QStringLiteral("/pl.kolmar.Orvix.Maldren.service"));
    QCOMPARE(file.exists(), registered);
    if (registered) {
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY2(text.contains(("Exec=" + Program + " EMBEDDING").toUtf8()), text.constData());
        QVERIFY(text.contains("Name=pl.kolmar.Orvix.Maldren"));
    }
}

void tst_Maldren::startActivatesTheCommServer()
{
    WriteDefaultFile(3);
    QProcess maldren;
    QVERIFY(Start(maldren));
    QTRY_VERIFY_WITH_TIMEOUT(ServerPid(Portiva) != 0, 60000);
    TServiceClient client;
    const QString info = client.Create(Portiva, QStringLiteral("DCOMInfoKV"));
    QVERIFY(!info.isEmpty());
    // The server owns its name before the program has made all of its channels.
    const auto intfCount = [&] {
        return client
            .Call(Portiva, info, QStringLiteral("org.freedesktop.DBus.Properties"),
                  QStringLiteral("Get"), QStringLiteral("(ss)"),
                  {"pl.kolmar.Orvix.Portiva.IDCOMInfoKV", "IntfCount"}, QStringLiteral("(v)"))
            .value(QStringLiteral("result"))
            .toArray();
    };
    QTRY_COMPARE_WITH_TIMEOUT(intfCount(), QJsonArray{3}, 60000);
    client.Quit();
    ::kill(pid_t(maldren.processId()), SIGTERM);
    QVERIFY(maldren.waitForFinished(60000));
    QCOMPARE(maldren.exitStatus(), QProcess::NormalExit);
    QCOMPARE(maldren.exitCode(), 0);
}

void tst_Maldren::takenBusNameEndsTheStart()
{
    // Another client holds the name: nobody could reach this instance's automation object.
    QDBusConnection squatter = FBus.Connect(QStringLiteral("squatter"));
    QVERIFY(squatter.registerService(Service));
    QProcess maldren;
    maldren.start(Program, {QStringLiteral("-debug")});
    QVERIFY(maldren.waitForFinished(60000));
    QVERIFY(squatter.unregisterService(Service));
    QCOMPARE(maldren.exitStatus(), QProcess::NormalExit);
    QCOMPARE(maldren.exitCode(), 1);
    const QString error = QString::fromLocal8Bit(maldren.readAllStandardError());
    QVERIFY2(error.startsWith(QStringLiteral("maldren: ")), qPrintable(error));
}

void tst_Maldren::secondStartEnds_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("by hand") << QStringList{};
    QTest::newRow("by the bus") << QStringList{"EMBEDDING"};
}

void tst_Maldren::secondStartEnds()
{
    QFETCH(QStringList, arguments);
    WriteDefaultFile(1);
    QProcess first;
    QVERIFY(Start(first));
    QProcess second;
    second.start(Program, arguments);
    QVERIFY(second.waitForFinished(60000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);
    QCOMPARE(ServerPid(Service), uint(first.processId()));
    QCOMPARE(QueuedOwners(Service).size(), 1);
    first.terminate();
    QVERIFY(first.waitForFinished(60000));
    QCOMPARE(first.exitCode(), 0);
}

void tst_Maldren::sessionsRunTheirOwn_data()
{
    QTest::addColumn<bool>("activated");
    QTest::newRow("by hand") << false;
    QTest::newRow("by the bus") << true;
}

void tst_Maldren::sessionsRunTheirOwn()
{
    // The same user logged in twice, a bus each, one runtime folder: the other session's site
    // manager starts and activates its own communication server, beside this session's.
    QFETCH(bool, activated);
    WriteDefaultFile(1);
    QProcess first;
    QVERIFY(Start(first));
    QTRY_VERIFY_WITH_TIMEOUT(ServerPid(Portiva) != 0, 60000);
    TPrivateBus other(ServiceFolder());
    QVERIFY2(other.Start(), qPrintable(other.Error));
    QDBusConnection theirs = other.Connect(QStringLiteral("other session"));
    QProcess second;
    uint pid = 0;
    if (activated) {
        // Well within the bus's time for a start that never takes its name.
        const QDBusMessage made = theirs.call(
            QDBusMessage::createMethodCall(Service, QStringLiteral("/pl/kolmar/Orvix/Maldren"),
                                           QStringLiteral("pl.kolmar.Orvix.ClassFactory"),
                                           QStringLiteral("CreateInstance"))
                << QStringLiteral("GetRefCommIntf"),
            QDBus::Block, 90000);
        QVERIFY2(made.type() == QDBusMessage::ReplyMessage, qPrintable(made.errorMessage()));
        pid = ServerPid(Service, theirs);
    } else {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), other.Address);
        second.setProcessEnvironment(environment);
        second.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        second.start(Program, {QStringLiteral("/DEBUG")});
        QVERIFY(second.waitForStarted(30000));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return second.state() != QProcess::Running ||
                       ServerPid(Service, theirs) == uint(second.processId());
            },
            60000));
        QCOMPARE(second.state(), QProcess::Running);
        pid = uint(second.processId());
    }
    QVERIFY(ProcessRuns(pid));
    QVERIFY(pid != uint(first.processId()));
    QTRY_VERIFY_WITH_TIMEOUT(ServerPid(Portiva, theirs) != 0, 60000);
    QVERIFY(ServerPid(Portiva, theirs) != ServerPid(Portiva));
    QCOMPARE(ServerPid(Service), uint(first.processId()));
    ::kill(pid_t(pid), SIGTERM);
    if (activated) {
        QTRY_VERIFY_WITH_TIMEOUT(!ProcessRuns(pid), 60000);
    } else {
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitCode(), 0);
    }
    QCOMPARE(first.state(), QProcess::Running);
    first.terminate();
    QVERIFY(first.waitForFinished(60000));
    QCOMPARE(first.exitCode(), 0);
}

void tst_Maldren::clientObjectLeavesItRunning_data()
{
    // Members of a client's own object, in order; the last one is sent without waiting for
    // its answer (the editor of ShowConfig stays open).
    QTest::addColumn<QJsonArray>("calls");
    const auto call = [](const char *Member, const QString &Signature = QString(),
                         const QJsonArray &Args = {}) {
        return QJsonObject{{"member", Member}, {"signature", Signature}, {"args", Args}};
    };
    QTest::newRow("ShowManager, Logout")
        << QJsonArray{call("Restore"), call("ShowManager"), call("Logout")};
    QTest::newRow("Login, Logout") << QJsonArray{call("Login"), call("Logout")};
    QTest::newRow("SetUser, ShowConfig")
        << QJsonArray{call("SetUser", "(ssi)", {"u", "p", 4}), call("ShowConfig")};
}

void tst_Maldren::clientObjectLeavesItRunning()
{
    QFETCH(QJsonArray, calls);
    WriteDefaultFile(1);
    QProcess maldren;
    QVERIFY(Start(maldren));
    TServiceClient client;
    const QString path = client.Create(Service, QStringLiteral("GetRefCommIntf"));
    QVERIFY(!path.isEmpty());
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const QJsonObject call = calls[i].toObject();
        const QString member = call.value(QStringLiteral("member")).toString();
        QJsonObject command{{"op", i + 1 < calls.size() ? "call" : "flood"},
                            {"service", Service},
                            {"path", path},
                            {"interface", Intf},
                            {"member", member},
                            {"args", call.value(QStringLiteral("args"))},
                            {"count", 1}};
        if (const QString signature = call.value(QStringLiteral("signature")).toString();
            !signature.isEmpty())
            command.insert(QStringLiteral("signature"), signature);
        const QJsonObject answer = client.Send(command);
        QVERIFY2(!answer.contains(QStringLiteral("error")),
                 qPrintable(member + u' ' + QJsonDocument(answer).toJson()));
    }
    if (calls.last().toObject().value(QStringLiteral("member")) == QLatin1String("Logout"))
        QTRY_COMPARE_WITH_TIMEOUT(
            client.Send({{"op", "flooded"}}).value(QStringLiteral("answered")).toInt(), 1, 60000);
    // Anything that the client's members set going to end the program has been posted before
    // this: another client served after it finds the program running.
    TServiceClient other;
    const QString mine = other.Create(Service, QStringLiteral("GetRefCommIntf"));
    QVERIFY(!mine.isEmpty());
    const QJsonObject site = other.Call(Service, mine, Intf, QStringLiteral("GetSiteName"),
                                        QStringLiteral("(s)"), {"{x}"}, QStringLiteral("(s)"));
    QCOMPARE(site.value(QStringLiteral("result")).toArray(), QJsonArray{""});
    QCOMPARE(maldren.state(), QProcess::Running);
    other.Quit();
    client.Quit();
    ::kill(pid_t(maldren.processId()), SIGTERM);
    QVERIFY(maldren.waitForFinished(60000));
    QCOMPARE(maldren.exitStatus(), QProcess::NormalExit);
    QCOMPARE(maldren.exitCode(), 0);
}

void tst_Maldren::activatedRunsOnAfterItsClient()
{
    WriteDefaultFile(1);
    QCOMPARE(ServerPid(Service), 0u);
    uint pid = 0;
    {
        TServiceClient client;
        QVERIFY(!client.Create(Service, QStringLiteral("GetRefCommIntf")).isEmpty());
        pid = ServerPid(Service);
        QVERIFY(pid != 0);
    }
    // The client and its object are gone; the program ends only by its own shutdown.
    QTest::qWait(2000);
    QVERIFY(Alive(pid));
    QCOMPARE(ServerPid(Service), pid);
    ::kill(pid_t(pid), SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(!Alive(pid) || ServerPid(Service) == 0, 60000);
}

void tst_Maldren::outsizedMessages()
{
    // Each is refused by the automation object's server, and every client is served after it:
    // also once the bus library of the program has held more than its 63 MiB of received
    // messages and stopped reading until they have gone.
    struct TCase {
        const char *Name;
        QString Member; // a property is set through the properties interface
        qint64 Length;  // characters
        int Bytes;      // the longest the message may be as the bus hands it on; 0: any
    };
    const QList<TCase> cases{
        {"GetSiteName of 60 MB", QStringLiteral("GetSiteName"), 60000000, 0},
        {"GetSiteName of 64 MB", QStringLiteral("GetSiteName"), 64000000, 0},
        {"GetSiteName of 66 MB", QStringLiteral("GetSiteName"), 66000000, 0},
        {"GetSiteName of 67 MB", QStringLiteral("GetSiteName"), 67000000, 0},
        {"CreateInstance of 63 MiB", QStringLiteral("CreateInstance"), 63 << 20, 0},
        {"AppTitle of 63 MiB", QStringLiteral("AppTitle"), 63 << 20, 0},
        // The longest message the bus passes to a connection of the bus library: 128 MiB with
        // the sender's name.
        {"the longest GetSiteName", QStringLiteral("GetSiteName"), 0, 128 << 20},
    };
    WriteDefaultFile(1);
    QProcess maldren;
    QVERIFY(Start(maldren));
    // Making, passing and refusing a message of 128 MiB takes seconds, more on a busy machine.
    const int slow = 300000;
    TServiceClient client(slow);
    const QString path = client.Create(Service, QStringLiteral("GetRefCommIntf"));
    QVERIFY(!path.isEmpty());
    // A call of a third client that stays under way throughout: the editor of its ShowConfig
    // stays open.
    TServiceClient editing;
    const QString edited = editing.Create(Service, QStringLiteral("GetRefCommIntf"));
    QVERIFY(!edited.isEmpty());
    const QJsonObject posted = editing.Send({{"op", "flood"},
                                             {"service", Service},
                                             {"path", edited},
                                             {"interface", Intf},
                                             {"member", "ShowConfig"},
                                             {"args", QJsonArray{}},
                                             {"count", 1}});
    QVERIFY2(!posted.contains(QStringLiteral("error")), QJsonDocument(posted).toJson().constData());
    const QString factory = QStringLiteral("/pl/kolmar/Orvix/Maldren");
    for (const TCase &c : cases) {
        const QJsonObject text{{"text", c.Length}};
        QJsonObject answer;
        if (c.Member == QLatin1String("AppTitle")) {
            answer = client.Send({{"op", "setprop"},
                                  {"service", Service},
                                  {"path", path},
                                  {"interface", Intf},
                                  {"name", c.Member},
                                  {"type", "s"},
                                  {"value", text},
                                  {"timeout", slow}});
        } else {
            const bool create = c.Member == QLatin1String("CreateInstance");
            QJsonObject command{
                {"op", "call"},
                {"service", Service},
                {"path", create ? factory : path},
                {"interface", create ? QStringLiteral("pl.kolmar.Orvix.ClassFactory") : Intf},
                {"member", c.Member},
                {"signature", "(s)"},
                {"args", QJsonArray{text}},
                {"reply", create ? "(o)" : "(s)"},
                {"timeout", slow}};
            if (c.Bytes > 0)
                command.insert(QStringLiteral("bytes"), c.Bytes);
            answer = client.Send(command);
        }
        const QByteArray said = c.Name + QByteArray(": ") + QJsonDocument(answer).toJson();
        QVERIFY2(answer.value(QStringLiteral("error")).toString() ==
                         QLatin1String("pl.kolmar.Orvix.Error") &&
                     answer.value(QStringLiteral("message"))
                         .toString()
                         .startsWith(QLatin1String("0x8000FFFF")),
                 said.constData());
        if (c.Bytes > 0)
            QVERIFY2(answer.value(QStringLiteral("bytes")).toInt() > c.Bytes - 8, said.constData());
        TServiceClient other;
        const QString own = other.Create(Service, QStringLiteral("GetRefCommIntf"));
        const QJsonObject name = other.Call(
            Service, own, Intf, QStringLiteral("GetSiteName"), QStringLiteral("(s)"),
            {QStringLiteral("{00000000-0000-0000-0000-000000000000}")}, QStringLiteral("(s)"));
        QVERIFY2(name.contains(QStringLiteral("result")),
                 (c.Name + QByteArray(": ") + QJsonDocument(name).toJson()).constData());
        // Answered while the editor's call is still under way.
        QVERIFY2(editing.Send({{"op", "flooded"}}).value(QStringLiteral("answered")).toInt() == 0,
                 c.Name);
    }
    editing.Quit();
    client.Quit();
    maldren.terminate();
    QVERIFY(maldren.waitForFinished(60000));
    QCOMPARE(maldren.exitCode(), 0);
}

void tst_Maldren::outsizedActivation()
{
    // The message that starts the program, as the bus lengthens it by the sender's name, is
    // longer than the program's bus library reads: the program loses its bus while it takes
    // its name. It ends, and the next client's request starts one that serves.
    WriteDefaultFile(1);
    QCOMPARE(ServerPid(Service), 0u);
    {
        TRawBusClient raw(FBus.Address);
        QVERIFY2(raw.Connected(), qPrintable(raw.Error));
        QVERIFY2(raw.SendCall(Service, QStringLiteral("/pl/kolmar/Orvix/Maldren"),
                              QStringLiteral("pl.kolmar.Orvix.ClassFactory"),
                              QStringLiteral("CreateInstance"), 128 << 20),
                 qPrintable(raw.Error));
        // The bus took it and handed it on, and the program left without an answer; a busy
        // machine takes its time over 128 MiB.
        QCOMPARE(raw.WaitAnswer(300000), QStringLiteral("org.freedesktop.DBus.Error.NoReply"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!RunsOn("maldren", FBus.Address), 60000);
    TServiceClient client;
    QElapsedTimer t;
    t.start();
    QVERIFY2(!client.Create(Service, QStringLiteral("GetRefCommIntf")).isEmpty(),
             QJsonDocument(client.CreateError).toJson().constData());
    // Well within the bus's time for a start that never takes its name.
    QVERIFY2(t.elapsed() < 60000, qPrintable(QString::number(t.elapsed())));
    const uint pid = ServerPid(Service);
    QVERIFY(ProcessRuns(pid));
    client.Quit();
    ::kill(pid_t(pid), SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessRuns(pid), 60000);
}

void tst_Maldren::channelsForEveryConfiguration()
{
    // The program's own configuration holds its channels; a client's object reads the same
    // file twice, which holds the old and the new channels at once, and another client's read
    // finds channels all the same. Together far more than one client connection may hold at
    // the communication server; each channel costs a few calls there, so not the most
    // interfaces a configuration may have (the benchmark reads those).
    constexpr int Interfaces = 700;
    const QString guid = QStringLiteral("{5D0B7C1E-2F4A-4B8E-9C3D-7A6F1E2B4C5D}");
    WriteDefaultFile(Interfaces, guid);
    QProcess maldren;
    QVERIFY(Start(maldren));
    const auto restoredChannel = [&](TServiceClient &Client, const QString &Path) {
        const QJsonObject restored = Client.Call(Service, Path, Intf, QStringLiteral("Restore"));
        if (!restored.contains(QStringLiteral("result")))
            return QJsonDocument(restored).toJson();
        const QJsonObject got = Client.Call(Service, Path, Intf, QStringLiteral("Get"),
                                            QStringLiteral("(s)"), {guid}, QStringLiteral("(so)"));
        const QString channel = got.value(QStringLiteral("result")).toArray().at(1).toString();
        return channel.startsWith(QLatin1String("/pl/kolmar/Orvix/Portiva/DCOMModbusOnTCP_"))
                   ? QByteArray("channel")
                   : QJsonDocument(got).toJson();
    };
    // The program reads its own configuration first, on the thread that serves the clients.
    TServiceClient first(240000);
    const QString own = first.Create(Service, QStringLiteral("GetRefCommIntf"));
    QVERIFY(!own.isEmpty());
    QCOMPARE(restoredChannel(first, own), QByteArray("channel"));
    QCOMPARE(restoredChannel(first, own), QByteArray("channel"));
    TServiceClient second(240000);
    const QString theirs = second.Create(Service, QStringLiteral("GetRefCommIntf"));
    QCOMPARE(restoredChannel(second, theirs), QByteArray("channel"));
    QCOMPARE(maldren.state(), QProcess::Running);
    second.Quit();
    first.Quit();
    ::kill(pid_t(maldren.processId()), SIGTERM);
    QVERIFY(maldren.waitForFinished(60000));
    QCOMPARE(maldren.exitCode(), 0);
}

void tst_Maldren::busLossEndsItInOrder()
{
    // A program that its bus started loses the bus: it ends as on SIGTERM, and closing its
    // device list writes the list's settings.
    WriteDefaultFile(1);
    const QString key = OrvixRegistryKey + QStringLiteral("\\SiteList");
    {
        TRegistry registry;
        registry.RootKey = HKEY_CURRENT_USER;
        if (registry.OpenKey(key, false))
            registry.DeleteValue(QStringLiteral("SiteListWidth"));
    }
    auto bus = std::make_unique<TPrivateBus>(ServiceFolder());
    QVERIFY2(bus->Start(), qPrintable(bus->Error));
    const QString name = QStringLiteral("busLoss");
    uint pid = 0;
    {
        QDBusConnection connection = bus->Connect(name);
        QDBusMessage create = QDBusMessage::createMethodCall(
            Service, QStringLiteral("/pl/kolmar/Orvix/Maldren"),
            QStringLiteral("pl.kolmar.Orvix.ClassFactory"), QStringLiteral("CreateInstance"));
        create << QStringLiteral("GetRefCommIntf");
        const QDBusMessage reply = connection.call(create, QDBus::Block, 120000);
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        pid = connection.interface()->servicePid(Service);
        QVERIFY(pid != 0);
        // The start-up has made its device list once the communication server runs.
        QTRY_VERIFY_WITH_TIMEOUT(connection.interface()->isServiceRegistered(Portiva), 60000);
    }
    bus.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessRuns(pid), 30000);
    TRegistry registry;
    registry.RootKey = HKEY_CURRENT_USER;
    QVERIFY(registry.OpenKeyReadOnly(key));
    QVERIFY(registry.ValueExists(QStringLiteral("SiteListWidth")));
}

QTEST_GUILESS_MAIN(tst_Maldren)
#include "tst_Maldren.moc"
