// Channels on another host: the host is a second private bus with the communication server's
// activation file and folders of its own, reached by two roads: a local systemd-stdio-bridge
// in place of ssh, and a real OpenSSH server that the test starts on 127.0.0.1.
#include "ChannelKeeper.h"
#include "ContainerInterface.h"
#include "ContainerNet.h"
#include "EditorCombo.h"
#include "NetConfigFrm.h"
#include "Portiva_TLB.h"
#include "bravel/BravelServer.h"
#include "com/ComClient.h"
#include "com/ComServer.h"
#include "support/EditorRows.h"
#include "support/OtherHost.h"
#include "support/PrivateBus.h"
#include "support/ProcessTable.h"
#include "support/SimulatedRelay.h"
#include "vcl/IniFiles.h"
#include "widgets/StdCtrls.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

static const QString Service = QStringLiteral("pl.kolmar.Orvix.Portiva");
static const QString Custom = QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMCustomModbus");

namespace {

enum TRoad { rdBridge, rdSsh };

// The transports this process runs: ssh, or the bridge that stands in for it.
QList<qint64> Transports()
{
    QList<qint64> result;
    for (const TProcessInfo &p : Processes())
        if (p.ParentPid == ::getpid() && p.CommandLine.contains("systemd-stdio-bridge"))
            result.append(p.Pid);
    return result;
}

// The ssh masters this process runs, each carrying one connection's transport.
QList<qint64> Masters()
{
    QList<qint64> result;
    for (const TProcessInfo &p : Processes())
        if (p.ParentPid == ::getpid() && p.Name == "ssh" &&
            p.CommandLine.contains(" -oControlMaster=yes "))
            result.append(p.Pid);
    return result;
}

// The private folders of masters' control sockets, in the runtime folder.
QStringList MasterFolders()
{
    return QDir(qEnvironmentVariable("XDG_RUNTIME_DIR"))
        .entryList({QStringLiteral("orvix-ssh-*")}, QDir::AllEntries | QDir::System);
}

// The process has ended and been reaped: not even a zombie is left.
bool Reaped(qint64 Pid)
{
    return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(Pid));
}

// The bridges connected to Address, wherever they run (the remote shell has expanded the
// address into the bridge's own command line).
int BridgesTo(const QString &Address)
{
    const QByteArray needle = "--bus-path=" + Address.toUtf8();
    int count = 0;
    for (const TProcessInfo &p : Processes())
        if (p.CommandLine.contains(needle))
            ++count;
    return count;
}

// A configuration of one TCP interface on Host.
void WriteOneInterface(const QString &File, const QString &Host, const QString &Name, int Port)
{
    TMemIniFile ini(File, QByteArray());
    ini.WriteString(QStringLiteral("Interface0"), QStringLiteral("Host"), Host);
    ini.WriteString(QStringLiteral("Interface0"), QStringLiteral("TypeI"), QStringLiteral("2"));
    ini.WriteString(QStringLiteral("Interface0"), QStringLiteral("Name"), Name);
    ini.WriteString(QStringLiteral("Interface0"), QStringLiteral("Port"), QString::number(Port));
    ini.WriteString(QStringLiteral("NetConfiguration"), QStringLiteral("CountInterface"),
                    QStringLiteral("1"));
    ini.UpdateFile();
}

// A configuration of one TCP/IP interface on Host, read from a file of its own, that notes the
// state its channel settles in each time.
struct TOneInterface {
    TOneInterface(const QString &Host, const QString &Name, int Port)
        : Host(Host), Name(Name), Port(Port)
    {
        const QString file = Dir.filePath(QStringLiteral("Orvix_net.ini"));
        WriteOneInterface(file, Host, Name, Port);
        Net.SetOnChannelSettled(
            [this](TContainerInterface &Interface) { States.append(Interface.ChannelState()); });
        Net.ReadConfiguration(file, false);
    }
    // The interface once its channel is made; null when it was not made in time.
    TContainerInterface *Made()
    {
        if (!QTest::qWaitFor([&] { return Net.ChannelsPending() == 0; }, 60000))
            return nullptr;
        return Net.Interface(0);
    }
    // The interface's channel is a TCP/IP one on the host, with the settings it was read with.
    void CheckChannelAsRead() const
    {
        const auto tcp = std::dynamic_pointer_cast<IDCOMModbusOnTCP>(Net.Interface(0)->Channel());
        QVERIFY(tcp);
        QCOMPARE(tcp->MachineName(), Host);
        QCOMPARE(tcp->Get_TCP_Port(), Port);
        QCOMPARE(tcp->Get_InterfaceName(), Name);
    }

    const QString Host;
    const QString Name;
    const int Port;
    QTemporaryDir Dir;
    TContainerNet Net;
    QStringList States;
};

bool Alive(qint64 Pid)
{
    for (const TProcessInfo &p : Processes())
        if (p.Pid == Pid)
            return true;
    return false;
}

} // namespace

class tst_RemoteChannels : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void sshAddress();
    void channelLivesOnTheHost_data();
    void channelLivesOnTheHost();
    void configurationRoundTrips_data();
    void configurationRoundTrips();
    void channelsShareOneConnection_data();
    void channelsShareOneConnection();
    void droppedConnectionIsNotReused_data();
    void droppedConnectionIsNotReused();
    void stoppedServerFailsCallsNamingHost_data();
    void stoppedServerFailsCallsNamingHost();
    void unreachableHost_data();
    void unreachableHost();
    void unreachableHostStallsNothingElse();
    void unreachableHostsReachedTogether();
    void saveNeedsNoHost();
    void silentHostTakesNoOtherHostsThreads();
    void lostConnectionIsMadeAgain();
    void unreachableHostIsTriedAgain();
    void silentHostIsNoticed_data();
    void silentHostIsNoticed();
    void editorTypeChangeWaitsForNoHost_data();
    void editorTypeChangeWaitsForNoHost();
    void refusedTypeKeepsTheChannel();
    void changesArriveInOrder();
    void outsideChangeIsSaved();
    void hostileNames_data();
    void hostileNames();
    void openingConnectionHoldsUpNoOtherCall();
    // Last: the program's end reaches no host from then on.
    void endTakesTheMasters();

private:
    // The host name of Road (the bridge takes any name).
    QString UseRoad(TRoad Road);
    // The process id of the host's communication server, started when it does not run.
    uint HostServer();

    TPrivateBus FBus;
    std::unique_ptr<TOtherHost> FHost;
    // Accepts connections and never says a word.
    QTcpServer FSilent;
};

void tst_RemoteChannels::initTestCase()
{
    const QString portiva = QStringLiteral(ORVIX_BINARY_DIR "/bin/portiva");
    QVERIFY2(FBus.StartWithPortiva(portiva), qPrintable(FBus.Error));
    RegisterBravelServer();

    FHost = std::make_unique<TOtherHost>(QDir::homePath() + QStringLiteral("/host"), portiva);
    QVERIFY2(FHost->Start(), qPrintable(FHost->Error));
    quint16 closed = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        closed = probe.serverPort();
    }
    QVERIFY(FSilent.listen(QHostAddress::LocalHost));
    FHost->AddAlias(QStringLiteral("orvix-closed"), closed);
    FHost->AddAlias(QStringLiteral("orvix-silent"), FSilent.serverPort());
    FHost->AddAlias(QStringLiteral("orvix-silent-2"), FSilent.serverPort());
    // A missing sshd fails here, so that a missing install step shows.
    QVERIFY2(FHost->StartSsh(), qPrintable(FHost->Error));
    qputenv("ORVIX_SSH_CONFIG", FHost->ClientConfig.toLocal8Bit());
}

void tst_RemoteChannels::cleanup()
{
    SetComRemoteAddress(ComSshAddress);
    // Every connection of a test case has closed before the next begins, its master and the
    // master's folder with it.
    QTRY_VERIFY_WITH_TIMEOUT(Transports().isEmpty(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(Masters().isEmpty(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(MasterFolders(), QStringList(), 20000);
}

QString tst_RemoteChannels::UseRoad(TRoad Road)
{
    if (Road == rdSsh)
        return FHost->Alias;
    const QString address = FHost->Bus.Address;
    SetComRemoteAddress([address](const QString &) {
        return ComExecAddress(
            {QStringLiteral("systemd-stdio-bridge"), QStringLiteral("--bus-path=") + address});
    });
    return QStringLiteral("stacja-7");
}

uint tst_RemoteChannels::HostServer()
{
    QDBusConnection probe = FHost->Bus.Connect(QStringLiteral("stopper"));
    probe.interface()->startService(Service);
    return probe.interface()->servicePid(Service);
}

void tst_RemoteChannels::sshAddress()
{
    const QByteArray saved = qgetenv("ORVIX_SSH_CONFIG");
    const QString tail = QStringLiteral(
        ",argv5=-oConnectTimeout%3d10,argv6=-oServerAliveInterval%3d5,"
        "argv7=-oServerAliveCountMax%3d2,argv8=--,argv9=relay-host.example,"
        "argv10=systemd-stdio-bridge,argv11=--bus-path%3d%24%7bDBUS_SESSION_BUS_ADDRESS%3a-unix%3a"
        "path%3d%24XDG_RUNTIME_DIR/bus%7d");
    qputenv("ORVIX_SSH_CONFIG", "/home/a b/ssh,config");
    QCOMPARE(ComSshAddress(QStringLiteral("relay-host.example")),
             QStringLiteral("unixexec:path=ssh,argv0=ssh,argv1=-F,argv2=/home/a%20b/ssh%2cconfig,"
                            "argv3=-xT,argv4=-oBatchMode%3dyes") +
                 tail);
    // Empty: the user's own configuration.
    qputenv("ORVIX_SSH_CONFIG", "");
    const QString own = ComSshAddress(QStringLiteral("relay-host.example"));
    QVERIFY2(own.startsWith(QStringLiteral("unixexec:path=ssh,argv0=ssh,argv1=-xT,argv2=-oBatch")),
             qPrintable(own));
    qputenv("ORVIX_SSH_CONFIG", saved);
}

void tst_RemoteChannels::channelLivesOnTheHost_data()
{
    QTest::addColumn<int>("road");
    QTest::newRow("bridge") << int(rdBridge);
    QTest::newRow("ssh") << int(rdSsh);
}

void tst_RemoteChannels::channelLivesOnTheHost()
{
    QFETCH(int, road);
    const QString host = UseRoad(TRoad(road));
    TSimulatedRelay relay(TRelayFraming::MBAP);
    relay.SetObject(1, QByteArray::fromHex("1234"));
    IDCOMInfoKVPtr local = CoDCOMInfoKV::Create();
    const int localChannels = local->Get_IntfCount();

    IDCOMModbusOnTCPPtr channel = CoDCOMModbusOnTCP::CreateRemote(host);
    QCOMPARE(channel->MachineName(), host);
    channel->Set_TCP_Host(QStringLiteral("127.0.0.1"));
    channel->Set_TCP_Port(relay.Port());
    QByteArray data(4, 0);
    int size = 4;
    QCOMPARE(channel->GetObject(QStringLiteral("test"), 1, 1, data, size, 1), 0u);
    QCOMPARE(size, 2);
    QCOMPARE(data.left(2), QByteArray::fromHex("3412"));
    QCOMPARE(relay.LastFrame().mid(6), QByteArray::fromHex("01120001"));

    // It lives on the host's bus, as busctl sees it there, and not here.
    QProcess busctl;
    busctl.start(QStringLiteral("busctl"),
                 {QStringLiteral("--address=") + FHost->Bus.Address, QStringLiteral("get-property"),
                  Service, channel->ObjectPath(),
                  QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMModbusOnTCP"),
                  QStringLiteral("TCP_Port")});
    QVERIFY(busctl.waitForFinished(60000));
    QCOMPARE(QString::fromUtf8(busctl.readAllStandardOutput()).trimmed(),
             QStringLiteral("i %1").arg(relay.Port()));
    QDBusMessage here = QDBusMessage::createMethodCall(
        Service, channel->ObjectPath(), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    here << Custom << QStringLiteral("TypeInterface");
    QCOMPARE(QDBusConnection::sessionBus().call(here).type(), QDBusMessage::ErrorMessage);
    QCOMPARE(local->Get_IntfCount(), localChannels);
    QCOMPARE(CoDCOMInfoKV::CreateRemote(host)->Get_IntfCount(), 1);

    // This machine's own names stay on its session bus.
    IDCOMModbusOnTCPPtr mine = CoDCOMModbusOnTCP::CreateRemote(QStringLiteral("LocalHost"));
    QCOMPARE(mine->MachineName(), QString());
    QCOMPARE(local->Get_IntfCount(), localChannels + 1);
}

void tst_RemoteChannels::configurationRoundTrips_data()
{
    channelLivesOnTheHost_data();
}

// A configuration with a TCP/IP interface here and one on the other host: written as ini text
// and read back into new items, each channel is made again where it was, with its settings,
// and reaches the relay.
void tst_RemoteChannels::configurationRoundTrips()
{
    QFETCH(int, road);
    const QString host = UseRoad(TRoad(road));
    TSimulatedRelay relay(TRelayFraming::MBAP);
    relay.SetObject(1, QByteArray::fromHex("1234"));
    TMemIniFile ini{QString()};
    for (const QString &machine : {QString(), host}) {
        TContainerInterface interface(2, machine);
        interface.SetName(QStringLiteral("Łącze ") +
                          (machine.isEmpty() ? QStringLiteral("tutaj") : machine));
        const auto tcp = std::dynamic_pointer_cast<IDCOMModbusOnTCP>(interface.Channel());
        QVERIFY(tcp);
        tcp->Set_TCP_Host(QStringLiteral("127.0.0.1"));
        tcp->Set_TCP_Port(relay.Port());
        interface.SaveToIni(ini, QStringLiteral("Interface") + (machine.isEmpty() ? u'0' : u'1'));
    }
    QCOMPARE(ini.ReadString(QStringLiteral("Interface1"), QStringLiteral("Host"), QString()), host);

    for (const QString &section : {QStringLiteral("Interface0"), QStringLiteral("Interface1")}) {
        TContainerInterface back(-1, QString());
        back.LoadFromIni(ini, section);
        const bool remote = section.endsWith(u'1');
        QCOMPARE(back.Channel()->MachineName(), remote ? host : QString());
        QCOMPARE(back.Name(), QStringLiteral("Łącze ") + (remote ? host : QStringLiteral("tutaj")));
        TMemIniFile again{QString()};
        back.SaveToIni(again, section);
        QStringList written, read;
        ini.ReadSectionValues(section, written);
        again.ReadSectionValues(section, read);
        QCOMPARE(read, written);
        QByteArray data(4, 0);
        int size = 4;
        QCOMPARE(back.Channel()->GetObject(QStringLiteral("test"), 1, 1, data, size, 1), 0u);
        QCOMPARE(data.left(2), QByteArray::fromHex("3412"));
    }
}

void tst_RemoteChannels::channelsShareOneConnection_data()
{
    channelLivesOnTheHost_data();
}

void tst_RemoteChannels::channelsShareOneConnection()
{
    QFETCH(int, road);
    const QString host = UseRoad(TRoad(road));
    QVERIFY(Transports().isEmpty());
    IDCOMModbusOnTCPPtr a = CoDCOMModbusOnTCP::CreateRemote(host);
    const QList<qint64> transport = Transports();
    QCOMPARE(transport.size(), 1);
    QCOMPARE(BridgesTo(FHost->Bus.Address), 1);
    // Over ssh, the transport is a client of the connection's master.
    const QList<qint64> master = Masters();
    QCOMPARE(master.size(), road == rdSsh ? 1 : 0);
    QCOMPARE(MasterFolders().size(), master.size());
    // The same host in another case: the same connection.
    IDCOMModbusOnCOMPtr b = CoDCOMModbusOnCOM::CreateRemote(host.toUpper());
    QCOMPARE(b->MachineName(), host.toUpper());
    QCOMPARE(Transports(), transport);
    QCOMPARE(Masters(), master);

    a.reset();
    QCOMPARE(b->Get_TypeInterface(), 0);
    QVERIFY(Alive(transport[0]));
    QCOMPARE(Masters(), master);
    // The last one goes: the transport ends, its master and the bridge on the host with it.
    b.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!Alive(transport[0]), 10000);
    for (const qint64 pid : master)
        QTRY_VERIFY_WITH_TIMEOUT(Reaped(pid), 10000);
    QCOMPARE(MasterFolders(), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(BridgesTo(FHost->Bus.Address), 0, 10000);
    // The host's server lets the channels go with their client.
    QDBusConnection probe = FHost->Bus.Connect(QStringLiteral("probe"));
    QTRY_VERIFY_WITH_TIMEOUT(!probe.interface()->isServiceRegistered(Service), 60000);
}

void tst_RemoteChannels::droppedConnectionIsNotReused_data()
{
    QTest::addColumn<bool>("master");
    QTest::newRow("transport killed") << false;
    QTest::newRow("master killed") << true;
}

// The connection's ssh is killed, the client that carries it or the master under it.
void tst_RemoteChannels::droppedConnectionIsNotReused()
{
    QFETCH(bool, master);
    const QString host = UseRoad(rdSsh);
    IDCOMModbusOnTCPPtr a = CoDCOMModbusOnTCP::CreateRemote(host);
    const QList<qint64> first = Transports();
    QCOMPARE(first.size(), 1);
    const QList<qint64> firstMaster = Masters();
    QCOMPARE(firstMaster.size(), 1);
    ::kill(pid_t(master ? firstMaster[0] : first[0]), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(!Alive(first[0]), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!ComHostConnected(host), 10000);
    // The user learns which host's connection went.
    try {
        a->Get_TypeInterface();
        QFAIL("a call on a dropped connection");
    } catch (const EOleSysError &e) {
        QCOMPARE(e.Message,
                 QStringLiteral(u"Połączenie z komputerem %1 zostało zerwane").arg(host));
    }
    // The next creation opens a connection of its own.
    IDCOMModbusOnTCPPtr b = CoDCOMModbusOnTCP::CreateRemote(host);
    QCOMPARE(b->Get_TypeInterface(), 2);
    const QList<qint64> second = Transports();
    QCOMPARE(second.size(), 1);
    QVERIFY(second[0] != first[0]);
    // A master of its own: the first one's connection is over, and its master with it.
    const QList<qint64> masters = Masters();
    QCOMPARE(masters.size(), 1);
    QVERIFY(masters[0] != firstMaster[0]);
    QTRY_VERIFY_WITH_TIMEOUT(Reaped(firstMaster[0]), 10000);
}

void tst_RemoteChannels::stoppedServerFailsCallsNamingHost_data()
{
    QTest::addColumn<QString>("member");
    QTest::newRow("request") << QStringLiteral("GetObject");
    QTest::newRow("property") << QStringLiteral("InterfaceName");
    QTest::newRow("name") << QStringLiteral("GetIntfDescription");
}

// The host's server stops (SIGSTOP) with its connection up, so that no keep-alive ends it: a
// call on a channel there fails naming the host once the channel's own time-out and ssh's
// have passed, well before the time-out of a call on this machine; once the server goes on,
// the channel answers again on the same connection.
void tst_RemoteChannels::stoppedServerFailsCallsNamingHost()
{
    QFETCH(QString, member);
    const QString host = UseRoad(rdSsh);
    TSimulatedRelay relay(TRelayFraming::MBAP);
    relay.SetObject(1, QByteArray::fromHex("1234"));
    IDCOMModbusOnTCPPtr channel = CoDCOMModbusOnTCP::CreateRemote(host);
    channel->Set_TCP_Host(QStringLiteral("127.0.0.1"));
    channel->Set_TCP_Port(relay.Port());
    channel->Set_TCP_Timeout(1000);
    QByteArray data(4, 0);
    int size = 4;
    QCOMPARE(channel->GetObject(QStringLiteral("test"), 1, 1, data, size, 1), 0u);

    QDBusConnection probe = FHost->Bus.Connect(QStringLiteral("stopper"));
    const uint server = probe.interface()->servicePid(Service);
    QVERIFY(server != 0);
    const QList<qint64> transport = Transports();
    QCOMPARE(::kill(pid_t(server), SIGSTOP), 0);
    const auto resume = qScopeGuard([server] { ::kill(pid_t(server), SIGCONT); });
    std::mutex lock;
    QStringList events;
    const auto note = [&](const QString &Event) {
        const std::lock_guard<std::mutex> guard(lock);
        events.append(Event);
    };
    std::atomic<bool> done{false};
    std::thread call([&] {
        try {
            QByteArray bytes(4, 0);
            int count = 4;
            if (member == QLatin1String("GetObject"))
                channel->GetObject(QStringLiteral("test"), 1, 1, bytes, count, 1);
            else if (member == QLatin1String("InterfaceName"))
                channel->Get_InterfaceName();
            else
                channel->GetIntfDescription();
            note(QStringLiteral("answered"));
        } catch (const EOleSysError &e) {
            note(e.Message);
        } catch (const std::exception &e) {
            note(QString::fromUtf8(e.what()));
        }
        done = true;
    });
    const auto join = qScopeGuard([&] {
        ::kill(pid_t(server), SIGCONT);
        call.join();
    });
    // Still waiting after a moment: the server has not answered, and the path is alive.
    QTest::qWait(1000);
    note(QStringLiteral("waiting"));
    QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
    {
        const std::lock_guard<std::mutex> guard(lock);
        QCOMPARE(events, (QStringList{QStringLiteral("waiting"),
                                      QStringLiteral(u"Komputer %1 nie odpowiada").arg(host)}));
    }
    QCOMPARE(Transports(), transport);
    QCOMPARE(::kill(pid_t(server), SIGCONT), 0);
    QCOMPARE(channel->Get_TypeInterface(), 2);
    size = 4;
    QCOMPARE(channel->GetObject(QStringLiteral("test"), 1, 1, data, size, 1), 0u);
    QCOMPARE(Transports(), transport);
}

void tst_RemoteChannels::unreachableHost_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("atLeast"); // ms
    QTest::addColumn<int>("atMost");  // ms
    QTest::newRow("closed port") << "orvix-closed" << 0 << 8000;
    // ssh gives up after its ConnectTimeout of 10 s.
    QTest::newRow("silent listener") << "orvix-silent" << 8000 << 40000;
}

void tst_RemoteChannels::unreachableHost()
{
    QFETCH(QString, host);
    QFETCH(int, atLeast);
    QFETCH(int, atMost);
    QElapsedTimer timer;
    timer.start();
    try {
        CoDCOMModbusOnTCP::CreateRemote(host);
        QFAIL("a channel on an unreachable host");
    } catch (const EOleSysError &e) {
        QCOMPARE(e.ErrorCode, RPC_S_SERVER_UNAVAILABLE);
        QVERIFY2(e.Message.contains(host), qPrintable(e.Message));
    }
    const qint64 took = timer.elapsed();
    QVERIFY2(took >= atLeast && took <= atMost, qPrintable(QString::number(took)));
    // What the caller then does: this machine still serves.
    IDCOMModbusOnTCPPtr here = CoDCOMModbusOnTCP::CreateRemote(QStringLiteral("localhost"));
    QCOMPARE(here->Get_TypeInterface(), 2);
    QCOMPARE(here->MachineName(), QString());
}

void tst_RemoteChannels::unreachableHostStallsNothingElse()
{
    // While one thread waits for a host that never answers, the process's other bus calls go
    // on: a request on a channel of this machine is answered at once.
    TSimulatedRelay relay(TRelayFraming::MBAP);
    relay.SetObject(1, QByteArray::fromHex("1234"));
    IDCOMModbusOnTCPPtr here = CoDCOMModbusOnTCP::CreateRemote(QStringLiteral("localhost"));
    here->Set_TCP_Host(QStringLiteral("127.0.0.1"));
    here->Set_TCP_Port(relay.Port());
    std::atomic<bool> done{false};
    HRESULT code = 0;
    std::thread reaching([&] {
        try {
            CoDCOMModbusOnTCP::CreateRemote(QStringLiteral("orvix-silent"));
        } catch (const EOleSysError &e) {
            code = e.ErrorCode;
        }
        done = true;
    });
    // A failed check leaves the thread to end by itself first.
    const auto join = qScopeGuard([&] {
        if (reaching.joinable())
            reaching.join();
    });
    // Being reached: its master waits for the host.
    QTRY_VERIFY_WITH_TIMEOUT(!Masters().isEmpty(), 10000);
    for (int i = 0; i < 3; ++i) {
        QByteArray data(4, 0);
        int size = 4;
        QCOMPARE(here->GetObject(QStringLiteral("test"), 1, 1, data, size, 1), 0u);
        QCOMPARE(data.left(2), QByteArray::fromHex("3412"));
        // Answered while the host is still being reached.
        QVERIFY(!done);
        QTest::qWait(500);
    }
    reaching.join();
    QCOMPARE(code, RPC_S_SERVER_UNAVAILABLE);
}

// A configuration with three interfaces on two hosts that never answer beside one here: the
// read waits for neither host, both are reached at once and each only once, so that they cost
// one time-out together, and each interface then stands in on this machine, keeping its host,
// as before.
void tst_RemoteChannels::unreachableHostsReachedTogether()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("Orvix_net.ini"));
    {
        TMemIniFile ini(file, QByteArray());
        const QStringList hosts{QStringLiteral("orvix-silent"), QStringLiteral("orvix-silent-2"),
                                QStringLiteral("localhost"), QStringLiteral("orvix-silent")};
        for (int i = 0; i < hosts.size(); ++i) {
            const QString section = QStringLiteral("Interface%1").arg(i);
            ini.WriteString(section, QStringLiteral("Host"), hosts[i]);
            ini.WriteString(section, QStringLiteral("TypeI"), QStringLiteral("2"));
            ini.WriteString(section, QStringLiteral("Name"), QStringLiteral("Sieć %1").arg(i));
            ini.WriteString(section, QStringLiteral("Port"), QString::number(5020 + i));
        }
        ini.WriteString(QStringLiteral("NetConfiguration"), QStringLiteral("CountInterface"),
                        QString::number(hosts.size()));
        ini.UpdateFile();
    }
    std::atomic<bool> reading{true};
    std::atomic<int> most{0};
    std::mutex seenLock;
    std::set<qint64> seen;
    std::thread watch([&] {
        while (reading) {
            // What reaches a host over ssh: its master.
            const QList<qint64> transports = Masters();
            most = std::max(most.load(), int(transports.size()));
            {
                const std::lock_guard<std::mutex> guard(seenLock);
                seen.insert(transports.begin(), transports.end());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto join = qScopeGuard([&] {
        reading = false;
        if (watch.joinable())
            watch.join();
    });
    TContainerNet net;
    net.ReadConfiguration(file, false);
    // Read while the hosts are still being reached.
    QCOMPARE(net.InterfaceCount(), 4);
    QCOMPARE(net.ChannelsPending(), 3);
    QVERIFY(net.Interface(0)->ChannelPending());
    QVERIFY(!net.Interface(2)->ChannelPending());
    QCOMPARE(net.Interface(0)->Name(), QStringLiteral("Sieć 0"));
    QCOMPARE(net.Interface(0)->TypeI(), 2);
    // Saved meanwhile, an interface keeps what its section said, before and after its channel
    // is there.
    const auto savedSection = [&](const QString &Name) {
        const QString saved = dir.filePath(Name);
        net.WriteConfiguration(saved);
        TMemIniFile back(saved);
        QStringList values;
        back.ReadSectionValues(QStringLiteral("Interface0"), values);
        return values;
    };
    const QStringList pendingSection = savedSection(QStringLiteral("pending.ini"));
    for (const char *value : {"Host=orvix-silent", "TypeI=2", "Name=Sieć 0", "Port=5020"})
        QVERIFY2(pendingSection.contains(QString::fromUtf8(value)),
                 qPrintable(pendingSection.join(u'|')));
    QTRY_COMPARE_WITH_TIMEOUT(net.ChannelsPending(), 0, 60000);
    const QStringList madeSection = savedSection(QStringLiteral("made.ini"));
    for (const char *value : {"Host=orvix-silent", "TypeI=2", "Name=Sieć 0", "Port=5020"})
        QVERIFY2(madeSection.contains(QString::fromUtf8(value)),
                 qPrintable(madeSection.join(u'|')));
    reading = false;
    watch.join();
    QCOMPARE(most.load(), 2);
    QCOMPARE(int(seen.size()), 2);
    for (int i = 0; i < 4; ++i) {
        TContainerInterface *interface = net.Interface(i);
        QCOMPARE(interface->Channel()->MachineName(), QString());
        QCOMPARE(interface->Name(), QStringLiteral("Sieć %1").arg(i));
    }
    QCOMPARE(net.Interface(0)->HostName(), QStringLiteral("orvix-silent"));
    QCOMPARE(net.Interface(1)->HostName(), QStringLiteral("orvix-silent-2"));
    const auto tcp = std::dynamic_pointer_cast<IDCOMModbusOnTCP>(net.Interface(1)->Channel());
    QVERIFY(tcp);
    QCOMPARE(tcp->Get_TCP_Port(), 5021);
}

// A configuration's channel on the host, made in the background; the host's server then stops
// (SIGSTOP) and answers nothing: a save writes the interface as it is known, and a rename
// meanwhile reaches the channel once the server goes on; neither waits for it.
void tst_RemoteChannels::saveNeedsNoHost()
{
    const QString host = UseRoad(rdSsh);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("Orvix_net.ini"));
    {
        TMemIniFile ini(file, QByteArray());
        for (int i = 0; i < 2; ++i) {
            const QString section = QStringLiteral("Interface%1").arg(i);
            ini.WriteString(section, QStringLiteral("Host"),
                            i == 0 ? host : QStringLiteral("localhost"));
            ini.WriteString(section, QStringLiteral("TypeI"), QStringLiteral("2"));
            ini.WriteString(section, QStringLiteral("Name"), QStringLiteral("Sieć %1").arg(i));
            ini.WriteString(section, QStringLiteral("Port"), QString::number(5020 + i));
        }
        ini.WriteString(QStringLiteral("NetConfiguration"), QStringLiteral("CountInterface"),
                        QStringLiteral("2"));
        ini.UpdateFile();
    }
    TContainerNet net;
    net.ReadConfiguration(file, false);
    QTRY_COMPARE_WITH_TIMEOUT(net.ChannelsPending(), 0, 60000);
    TContainerInterface *far = net.Interface(0);
    QVERIFY(far->ChannelOnOtherHost());
    QCOMPARE(far->Channel()->MachineName(), host);
    QVERIFY(!far->ChannelOptions().empty());

    QDBusConnection probe = FHost->Bus.Connect(QStringLiteral("stopper"));
    const uint server = probe.interface()->servicePid(Service);
    QVERIFY(server != 0);
    QCOMPARE(::kill(pid_t(server), SIGSTOP), 0);
    const auto resume = qScopeGuard([server] { ::kill(pid_t(server), SIGCONT); });
    far->SetName(QStringLiteral("Sieć daleka"));
    QCOMPARE(far->Name(), QStringLiteral("Sieć daleka"));
    // The editor's rows as known, and a setting changed there.
    TEditorCombo port;
    far->FillEditor(12, port);
    QCOMPARE(port.Text, QStringLiteral("5020"));
    QVERIFY(!far->PropertyDescription(12).isEmpty());
    port.Text = QStringLiteral("5099");
    far->ApplyEditor(12, port);
    far->FillEditor(12, port);
    QCOMPARE(port.Text, QStringLiteral("5099"));
    std::atomic<bool> saved{false};
    QString failure;
    const QString copy = dir.filePath(QStringLiteral("saved.ini"));
    std::thread save([&] {
        try {
            net.WriteConfiguration(copy);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        saved = true;
    });
    const auto join = qScopeGuard([&] {
        ::kill(pid_t(server), SIGCONT);
        save.join();
    });
    // Written while the host's server is still stopped.
    QTRY_VERIFY_WITH_TIMEOUT(saved, 30000);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    TMemIniFile back(copy);
    QStringList values;
    back.ReadSectionValues(QStringLiteral("Interface0"), values);
    for (const QString &value : {QStringLiteral("Host=") + host, QStringLiteral("TypeI=2"),
                                 QStringLiteral(u"Name=Sieć daleka"), QStringLiteral("Port=5099")})
        QVERIFY2(values.contains(value), qPrintable(values.join(u'|')));
    QCOMPARE(::kill(pid_t(server), SIGCONT), 0);
    QTRY_COMPARE_WITH_TIMEOUT(far->Channel()->Get_InterfaceName(), QStringLiteral(u"Sieć daleka"),
                              30000);
    const auto tcp = std::dynamic_pointer_cast<IDCOMModbusOnTCP>(far->Channel());
    QVERIFY(tcp);
    QTRY_COMPARE_WITH_TIMEOUT(tcp->Get_TCP_Port(), 5099, 30000);
}

// 100 interfaces on a host that never answers, then one on a host that does: the silent host
// costs one wait, not a thread each, and the answering host's channel is made while the silent
// one is still being reached.
void tst_RemoteChannels::silentHostTakesNoOtherHostsThreads()
{
    constexpr int Silent = 100;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("Orvix_net.ini"));
    {
        TMemIniFile ini(file, QByteArray());
        for (int i = 0; i <= Silent; ++i) {
            const QString section = QStringLiteral("Interface%1").arg(i);
            ini.WriteString(section, QStringLiteral("Host"),
                            i < Silent ? QStringLiteral("orvix-silent") : FHost->Alias);
            ini.WriteString(section, QStringLiteral("TypeI"), QStringLiteral("2"));
            ini.WriteString(section, QStringLiteral("Name"), QStringLiteral("Sieć %1").arg(i));
        }
        ini.WriteString(QStringLiteral("NetConfiguration"), QStringLiteral("CountInterface"),
                        QString::number(Silent + 1));
        ini.UpdateFile();
    }
    TContainerNet net;
    net.ReadConfiguration(file, false);
    QCOMPARE(net.ChannelsPending(), Silent + 1);
    QTRY_VERIFY_WITH_TIMEOUT(!net.Interface(Silent)->ChannelPending(), 30000);
    QCOMPARE(net.ChannelsPending(), Silent);
    QCOMPARE(net.Interface(Silent)->Channel()->MachineName(), FHost->Alias);
    // One ssh run of this process reaches the silent host for all of its interfaces.
    int silentRuns = 0;
    for (const TProcessInfo &p : Processes())
        if (p.ParentPid == ::getpid() && p.CommandLine.contains(" orvix-silent "))
            ++silentRuns;
    QCOMPARE(silentRuns, 1);
    QTRY_COMPARE_WITH_TIMEOUT(net.ChannelsPending(), 0, 60000);
    QCOMPARE(net.Interface(0)->UnreachableHost(), QStringLiteral("orvix-silent"));
}

// The ssh of a configuration's channel on the host is killed: the loss is noticed, the list is
// told that the host is being reached again, and a new channel is made there by itself, with
// the settings the interface had.
void tst_RemoteChannels::lostConnectionIsMadeAgain()
{
    const QString host = UseRoad(rdSsh);
    TOneInterface one(host, QStringLiteral(u"Sieć daleka"), 5031);
    QVERIFY(one.Dir.isValid());
    TContainerNet &net = one.Net;
    QStringList &states = one.States;
    QTRY_COMPARE_WITH_TIMEOUT(net.ChannelsPending(), 0, 60000);
    const std::shared_ptr<IDCOMCustomModbus> first = net.Interface(0)->Channel();
    QVERIFY(first && net.Interface(0)->ChannelOnOtherHost());
    const QList<qint64> transport = Transports();
    QCOMPARE(transport.size(), 1);
    states.clear();

    ::kill(pid_t(transport[0]), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(net.Interface(0)->Channel() && net.Interface(0)->Channel() != first,
                             60000);
    QCOMPARE(states,
             (QStringList{QStringLiteral(u"Łączenie z komputerem %1...").arg(host), QString()}));
    one.CheckChannelAsRead();
    QVERIFY(Transports() != transport);
}

// A host whose bus cannot be reached at first: its interface's channel stands in here; once the
// host answers, the channel is made there by itself, with the settings the interface had.
void tst_RemoteChannels::unreachableHostIsTriedAgain()
{
    const QString address = FHost->Bus.Address;
    const auto up = std::make_shared<std::atomic<bool>>(false);
    SetComRemoteAddress([address, up](const QString &) {
        return ComExecAddress(
            {QStringLiteral("systemd-stdio-bridge"),
             QStringLiteral("--bus-path=") +
                 (*up ? address : QStringLiteral("unix:path=/nonexistent/orvix/bus"))});
    });
    const QString host = QStringLiteral("stacja-7");
    TOneInterface one(host, QStringLiteral(u"Sieć wróci"), 5041);
    QVERIFY(one.Dir.isValid());
    TContainerNet &net = one.Net;
    QStringList &states = one.States;
    QTRY_COMPARE_WITH_TIMEOUT(net.ChannelsPending(), 0, 30000);
    TContainerInterface *interface = net.Interface(0);
    QCOMPARE(interface->UnreachableHost(), host);
    QVERIFY(!interface->ChannelOnOtherHost());

    *up = true;
    QTRY_VERIFY_WITH_TIMEOUT(interface->ChannelOnOtherHost() && !interface->ChannelPending(),
                             60000);
    const QString standsIn =
        QStringLiteral(u"Komputer %1 jest nieosiągalny: kanał działa na tym komputerze").arg(host);
    QCOMPARE(states,
             (QStringList{standsIn, QStringLiteral(u"Łączenie z komputerem %1...").arg(host),
                          QString()}));
    one.CheckChannelAsRead();
    QCOMPARE(interface->UnreachableHost(), QString());
}

void tst_RemoteChannels::silentHostIsNoticed_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("server stopped") << true;
    QTest::newRow("ssh stopped") << false;
}

// A configuration's channel on the host, whose connection then stays up but silent: the host's
// server stopped (SIGSTOP), or the ssh that carries it stopped (its master, which does the
// transport's reading and writing: no keep-alives either). The silence is noticed and the
// connection ended, its master too; with the server stopped the channel stands in here, as for
// a host that cannot be reached, until the server goes on, and is then made there again by
// itself, with the settings it had; with ssh stopped it is made there again at once, over a
// master of its own.
void tst_RemoteChannels::silentHostIsNoticed()
{
    QFETCH(bool, server);
    const QString host = UseRoad(rdSsh);
    TOneInterface one(host, QStringLiteral(u"Sieć cicha"), 5051);
    QVERIFY(one.Dir.isValid());
    TContainerNet &net = one.Net;
    QStringList &states = one.States;
    QTRY_COMPARE_WITH_TIMEOUT(net.ChannelsPending(), 0, 60000);
    TContainerInterface *interface = net.Interface(0);
    const std::shared_ptr<IDCOMCustomModbus> first = interface->Channel();
    QVERIFY(first && interface->ChannelOnOtherHost());
    const QList<qint64> transport = Transports();
    QCOMPARE(transport.size(), 1);
    const QList<qint64> masters = Masters();
    QCOMPARE(masters.size(), 1);
    states.clear();

    QDBusConnection probe = FHost->Bus.Connect(QStringLiteral("stopper"));
    const uint portiva = probe.interface()->servicePid(Service);
    QVERIFY(portiva != 0);
    const pid_t stopped = server ? pid_t(portiva) : pid_t(masters[0]);
    QCOMPARE(::kill(stopped, SIGSTOP), 0);
    const auto resume = qScopeGuard([stopped] { ::kill(stopped, SIGCONT); });
    const QString reaching = QStringLiteral(u"Łączenie z komputerem %1...").arg(host);
    const QString standsIn =
        QStringLiteral(u"Komputer %1 jest nieosiągalny: kanał działa na tym komputerze").arg(host);
    // Noticed and ended: the stopped transport is killed.
    QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty(), 30000);
    QCOMPARE(states.first(), reaching);
    if (server) {
        QTRY_COMPARE_WITH_TIMEOUT(states, (QStringList{reaching, standsIn}), 90000);
        QVERIFY(!interface->ChannelOnOtherHost());
        QCOMPARE(interface->UnreachableHost(), host);
        QCOMPARE(::kill(stopped, SIGCONT), 0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(interface->ChannelOnOtherHost() && !interface->ChannelPending(),
                             90000);
    QCOMPARE(states, server ? (QStringList{reaching, standsIn, reaching, QString()})
                            : (QStringList{reaching, QString()}));
    QVERIFY(!Alive(transport[0]));
    QTRY_VERIFY_WITH_TIMEOUT(Reaped(masters[0]), 10000);
    QCOMPARE(Masters().size(), 1);
    QVERIFY(interface->Channel() != first);
    one.CheckChannelAsRead();
}

void tst_RemoteChannels::editorTypeChangeWaitsForNoHost_data()
{
    QTest::addColumn<bool>("there");
    QTest::newRow("channel on the host") << true;
    QTest::newRow("host given in the editor") << false;
}

namespace {

// The row under an interface's entry that says what stands in the way of its channel.
QString StateRowText(const TElTreeItem *Entry)
{
    for (int i = 0; i < Entry->Count(); ++i)
        if (Entry->Child(i)->Tag == -1000)
            return Entry->Child(i)->Text();
    return QString();
}

// The editor's in-place box on Row, as it opens, set to Text or to the item at Position, and
// accepted.
void EditRow(TNetConfigForm &Form, TElTreeItem *Row, const QString &Text, int Position = -1)
{
    TComboBox combo;
    Form.ElTreeComboEditShow(nullptr, Row, nullptr, &combo);
    if (Position >= 0)
        combo.SetItemIndex(Position);
    else
        combo.SetText(Text);
    bool accept = true;
    Form.ElTreeValidateCombo(nullptr, Row, nullptr, &combo, accept);
}

} // namespace

// The editor changes the type of an interface whose channel is on the host, or which the
// editor has just given that host, while the host's server is stopped: the change returns at
// once, another client's turn comes before the new channel is there, the rows say that the
// host is being reached, and then show the new type's settings; the old channel is let go.
void tst_RemoteChannels::editorTypeChangeWaitsForNoHost()
{
    QFETCH(bool, there);
    const QString host = UseRoad(rdSsh);
    const QString name = QStringLiteral(u"Sieć zmieniana");
    TOneInterface one(there ? host : QStringLiteral("localhost"), name, 5061);
    QVERIFY(one.Dir.isValid());
    TContainerNet &net = one.Net;
    net.SetViewType(0);
    TContainerInterface *interface = one.Made();
    QVERIFY(interface);
    QCOMPARE(interface->ChannelOnOtherHost(), there);
    std::weak_ptr<IDCOMCustomModbus> first = interface->Channel();

    TNetConfigForm form;
    form.Model = &net;
    QStringList events;
    net.SetOnChannelSettled([&](TContainerInterface &Interface) {
        form.InterfaceSettled(Interface);
        events.append(QStringLiteral("settled ") + Interface.ChannelState());
    });
    form.RebuildTree(nullptr, nullptr);
    const auto entry = [&] { return RowAt(form.ElTree, {name}); };
    QVERIFY(entry());
    if (!there) {
        EditRow(form, entry()->Child(0), host);
        QCOMPARE(interface->HostName(), host);
        QVERIFY(!interface->ChannelOnOtherHost());
    }

    const uint server = HostServer();
    QVERIFY(server != 0);
    QCOMPARE(::kill(pid_t(server), SIGSTOP), 0);
    const auto resume = qScopeGuard([server] { ::kill(pid_t(server), SIGCONT); });
    EditRow(form, entry()->Child(1), QString(), 0);
    events.append(QStringLiteral("changed"));
    QVERIFY(interface->ChannelPending());
    QCOMPARE(StateRowText(entry()), QStringLiteral(u"Łączenie z komputerem %1...").arg(host));
    ComServer().RunInTurn([&] { events.append(QStringLiteral("other client")); });
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("other client")), 30000);
    QVERIFY(interface->ChannelPending());
    QCOMPARE(::kill(pid_t(server), SIGCONT), 0);

    QTRY_VERIFY_WITH_TIMEOUT(!interface->ChannelPending(), 60000);
    QCOMPARE(events, (QStringList{QStringLiteral("changed"), QStringLiteral("other client"),
                                  QStringLiteral("settled ")}));
    QVERIFY(interface->ChannelOnOtherHost());
    QCOMPARE(interface->Channel()->MachineName(), host);
    QCOMPARE(interface->Channel()->Get_TypeInterface(), 0);
    QCOMPARE(interface->Channel()->Get_InterfaceName(), name);
    QCOMPARE(interface->TypeI(), 0);
    QCOMPARE(StateRowText(entry()), QString());
    QCOMPARE(entry()->Count(), 11); // the serial rows and the group
    QCOMPARE(entry()->Child(0)->ColumnText.value(0), host);
    QTRY_VERIFY_WITH_TIMEOUT(first.expired(), 30000);
}

// A type that cannot be had there leaves an interface on the host the channel it has, with
// what is known of it.
void tst_RemoteChannels::refusedTypeKeepsTheChannel()
{
    const QString host = UseRoad(rdSsh);
    TOneInterface one(host, QStringLiteral(u"Sieć stała"), 5090);
    QVERIFY(one.Dir.isValid());
    TContainerNet &net = one.Net;
    const QTemporaryDir &dir = one.Dir;
    TContainerInterface *interface = one.Made();
    QVERIFY(interface);
    const std::shared_ptr<IDCOMCustomModbus> first = interface->Channel();
    QVERIFY(first && interface->ChannelOnOtherHost());
    QStringList states;
    net.SetOnChannelSettled(
        [&](TContainerInterface &Interface) { states.append(Interface.ChannelState()); });

    QVERIFY(net.SetInterfaceType(interface, 3));
    QVERIFY(interface->ChannelPending());
    QTRY_VERIFY_WITH_TIMEOUT(!interface->ChannelPending(), 60000);
    QCOMPARE(states, QStringList{QString()});
    QCOMPARE(interface->Channel(), first);
    QVERIFY(interface->ChannelOnOtherHost());
    QCOMPARE(interface->TypeI(), 2);
    QCOMPARE(interface->Name(), QStringLiteral(u"Sieć stała"));
    TEditorCombo port;
    interface->FillEditor(12, port);
    QCOMPARE(port.Text, QStringLiteral("5090"));
    const QString copy = dir.filePath(QStringLiteral("saved.ini"));
    net.WriteConfiguration(copy);
    TMemIniFile back(copy);
    QCOMPARE(back.ReadString(QStringLiteral("Interface0"), QStringLiteral("TypeI"), QString()),
             QStringLiteral("2"));
    QCOMPARE(back.ReadString(QStringLiteral("Interface0"), QStringLiteral("Port"), QString()),
             QStringLiteral("5090"));
}

// Renames and a setting sent in a row to a channel on the host whose server is stopped reach
// it in the order they were made once it goes on, and what is known of the channel stays the
// last of them.
void tst_RemoteChannels::changesArriveInOrder()
{
    const QString host = UseRoad(rdSsh);
    TOneInterface one(host, QStringLiteral(u"Sieć 0"), 5070);
    QVERIFY(one.Dir.isValid());
    TContainerInterface *interface = one.Made();
    QVERIFY(interface);
    QVERIFY(interface->ChannelOnOtherHost());
    const std::shared_ptr<IDCOMCustomModbus> channel = interface->Channel();

    const uint server = HostServer();
    QVERIFY(server != 0);
    QCOMPARE(::kill(pid_t(server), SIGSTOP), 0);
    const auto resume = qScopeGuard([server] { ::kill(pid_t(server), SIGCONT); });
    constexpr int Changes = 24;
    for (int i = 1; i <= Changes; ++i) {
        interface->SetName(QStringLiteral(u"Sieć %1").arg(i));
        TEditorCombo port;
        port.Text = QString::number(5070 + i);
        interface->ApplyEditor(12, port);
    }
    std::atomic<bool> reached{false};
    QVERIFY(ChannelKeeper::RunInOrder(channel, [&] { reached = true; }));
    QCOMPARE(::kill(pid_t(server), SIGCONT), 0);
    QTRY_VERIFY_WITH_TIMEOUT(reached, 60000);
    QCOMPARE(channel->Get_InterfaceName(), QStringLiteral(u"Sieć %1").arg(Changes));
    const auto tcp = std::dynamic_pointer_cast<IDCOMModbusOnTCP>(channel);
    QVERIFY(tcp);
    QCOMPARE(tcp->Get_TCP_Port(), 5070 + Changes);
    QCOMPARE(interface->Name(), QStringLiteral(u"Sieć %1").arg(Changes));
    TEditorCombo port;
    interface->FillEditor(12, port);
    QCOMPARE(port.Text, QString::number(5070 + Changes));
}

// A client that got the channel sets its settings there itself: the interface learns them in
// the background, and the next save, which asks no host, writes them.
void tst_RemoteChannels::outsideChangeIsSaved()
{
    const QString host = UseRoad(rdSsh);
    TOneInterface one(host, QStringLiteral(u"Sieć z pliku"), 5080);
    QVERIFY(one.Dir.isValid());
    TContainerNet &net = one.Net;
    const QTemporaryDir &dir = one.Dir;
    TContainerInterface *interface = one.Made();
    QVERIFY(interface);
    QVERIFY(interface->ChannelOnOtherHost());

    QDBusConnection outsider = FHost->Bus.Connect(QStringLiteral("outsider"));
    const QString path = interface->Channel()->ObjectPath();
    const auto set = [&](int Index, const QString &Text) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(Service, path, Custom, QStringLiteral("SetProperty"));
        call.setArguments({Index, Text, 0});
        return outsider.call(call).type() == QDBusMessage::ReplyMessage;
    };
    QVERIFY(set(12, QStringLiteral("5088")));
    QVERIFY(set(3, QStringLiteral(u"Sieć z zewnątrz")));
    QTRY_COMPARE_WITH_TIMEOUT(interface->Name(), QStringLiteral(u"Sieć z zewnątrz"), 60000);
    TEditorCombo port;
    interface->FillEditor(12, port);
    QCOMPARE(port.Text, QStringLiteral("5088"));
    const QString copy = dir.filePath(QStringLiteral("saved.ini"));
    net.WriteConfiguration(copy);
    TMemIniFile back(copy);
    QCOMPARE(back.ReadString(QStringLiteral("Interface0"), QStringLiteral("Port"), QString()),
             QStringLiteral("5088"));
    QCOMPARE(back.ReadString(QStringLiteral("Interface0"), QStringLiteral("Name"), QString()),
             QStringLiteral(u"Sieć z zewnątrz"));
    QCOMPARE(back.ReadString(QStringLiteral("Interface0"), QStringLiteral("Host"), QString()),
             host);
}

void tst_RemoteChannels::hostileNames_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("valid");
    QTest::newRow("option") << "-oProxyCommand=touch %1" << false;
    QTest::newRow("blank") << "a b" << false;
    QTest::newRow("semicolon") << "a;b" << false;
    QTest::newRow("command") << "$(touch %1)" << false;
    QTest::newRow("line break") << "h\nx" << false;
    QTest::newRow("254 characters") << QString(254, QLatin1Char('a')) << false;
    QTest::newRow("non-ASCII letter") << QStringLiteral("stacja-ł") << false;
    QTest::newRow("user@host") << "root@relay-host" << false;
    QTest::newRow("253 characters") << QString(253, QLatin1Char('a')) << true;
    QTest::newRow("name") << "relay-host_2.example" << true;
    QTest::newRow("IPv4") << "10.0.0.7" << true;
    QTest::newRow("IPv6") << "fe80::1" << true;
}

void tst_RemoteChannels::hostileNames()
{
    QFETCH(QString, host);
    QFETCH(bool, valid);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("made"));
    if (host.contains(QLatin1String("%1")))
        host = host.arg(file);
    QCOMPARE(IsHostName(host), valid);
    if (valid)
        return;
    int roads = 0;
    SetComRemoteAddress([&roads](const QString &Name) {
        ++roads;
        return ComSshAddress(Name);
    });
    for (int type = 0; type < 3; ++type) {
        try {
            if (type == 0)
                CoDCOMModbusOnCOM::CreateRemote(host);
            else if (type == 1)
                CoDCOMModbusOnModem::CreateRemote(host);
            else
                CoDCOMModbusOnTCP::CreateRemote(host);
            QFAIL("a channel on a refused host name");
        } catch (const EOleSysError &e) {
            QCOMPARE(e.ErrorCode, E_INVALIDARG);
        }
    }
    QCOMPARE(roads, 0);
    QVERIFY(Transports().isEmpty());
    QTest::qWait(200);
    QVERIFY(!QFile::exists(file));
}

namespace {

// A process whose parent is Parent runs.
bool HasChild(qint64 Parent)
{
    for (const TProcessInfo &p : Processes())
        if (p.ParentPid == Parent)
            return true;
    return false;
}

} // namespace

// A connection to the host makes one handshake, and not on the thread that carries every bus
// connection of the process: the host's sshd stops (SIGSTOP) taking connections once it has
// taken the first one, and the connection is still made, while a call on this machine is
// answered meanwhile.
void tst_RemoteChannels::openingConnectionHoldsUpNoOtherCall()
{
    const QString host = UseRoad(rdSsh);
    const auto sshd = pid_t(FHost->SshdPid());
    QVERIFY(sshd > 0);
    // The connections of the test cases before have gone.
    QTRY_VERIFY_WITH_TIMEOUT(!HasChild(sshd), 20000);
    IDCOMModbusOnTCPPtr here = CoDCOMModbusOnTCP::CreateRemote(QStringLiteral("localhost"));
    std::atomic<bool> done{false};
    QString failure;
    IDCOMModbusOnTCPPtr far;
    std::thread opening([&] {
        try {
            far = CoDCOMModbusOnTCP::CreateRemote(host);
        } catch (const EOleSysError &e) {
            failure = e.Message;
        }
        done = true;
    });
    const auto join = qScopeGuard([&] {
        ::kill(sshd, SIGCONT);
        opening.join();
    });
    // The sshd of the first connection is its child.
    QTRY_VERIFY_WITH_TIMEOUT(HasChild(sshd), 30000);
    QCOMPARE(::kill(sshd, SIGSTOP), 0);
    QCOMPARE(here->Get_TypeInterface(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(far->Get_TypeInterface(), 2);
    QCOMPARE(Masters().size(), 1);
    QCOMPARE(Transports().size(), 1);
}

// The program ends with a connection to the host open and another host being reached: both
// masters end at once (and are reaped), the transport with them, and no host is reached again.
void tst_RemoteChannels::endTakesTheMasters()
{
    const QString host = UseRoad(rdSsh);
    IDCOMModbusOnTCPPtr far = CoDCOMModbusOnTCP::CreateRemote(host);
    std::atomic<bool> done{false};
    QString failure;
    std::thread reaching([&] {
        try {
            CoDCOMModbusOnTCP::CreateRemote(QStringLiteral("orvix-silent"));
        } catch (const EOleSysError &e) {
            failure = e.Message;
        }
        done = true;
    });
    const auto join = qScopeGuard([&] { reaching.join(); });
    QTRY_COMPARE_WITH_TIMEOUT(Masters().size(), 2, 10000);
    const QList<qint64> masters = Masters();
    const QList<qint64> transport = Transports();
    QCOMPARE(transport.size(), 1);
    ComStopReachingHosts();
    QTRY_VERIFY_WITH_TIMEOUT(done, 2000);
    QVERIFY2(failure.contains(QStringLiteral(u"kończy pracę")), qPrintable(failure));
    for (const qint64 pid : masters)
        QTRY_VERIFY_WITH_TIMEOUT(Reaped(pid), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(!Alive(transport[0]), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(!ComHostConnected(host), 2000);
    far.reset();
    try {
        CoDCOMModbusOnTCP::CreateRemote(host);
        QFAIL("a host reached after the end");
    } catch (const EOleSysError &e) {
        QCOMPARE(e.ErrorCode, RPC_S_SERVER_UNAVAILABLE);
    }
    QVERIFY(Masters().isEmpty());
}

QTEST_MAIN(tst_RemoteChannels)
#include "tst_RemoteChannels.moc"
