// A channel on another host beside one on this machine: GetObject from the simulated relay over
// Modbus/TCP through a channel made on the tests' sshd "host" (ssh, systemd-stdio-bridge, the
// host's bus and its communication server) and through one on this machine's bus; requests per
// second of both and their ratio, and the time to make a channel through ssh: the first (a new
// connection, the host's server started by it), one on a new connection to a running server,
// and later ones on the shared connection; and for a configuration's channel there, made in the
// background, the time from its ssh killed to the loss noticed and to the channel made again
// (target: noticed within 15 s).
//
// Then the site manager as users run it (build/bin/maldren, on the benchmark's bus), its
// configuration with interfaces on the host: its connection to the host killed a few times, so
// that it opens a new one each time, and the host stalled: its server stopped (SIGSTOP), and
// separately the ssh connection to it. Meanwhile 20 other clients at once create objects,
// read a file without another host, ask for a site's name and save: the longest wait of any of
// them (target at most 1 s); a client that needs the host (the Get of a device there after its
// own read): the time until it is answered, with an error or a channel that stands in here
// (target: the channel's time-out and ssh's, well under the 120 s of a call); once the host
// goes on, the time until its channels serve again. Last, 100 interfaces on a host that never
// answers beside one on the host: the time from a client's read to the Get of the device there
// answered (target at most 1 s). Runs on buses of its own, which start build/bin/portiva;
// needs /usr/sbin/sshd. Every program it started has ended when it ends.
//
//     bench_remote [requests]

#include "BenchHome.h"
#include "CommonNetUnit.h"
#include "ContainerInterface.h"
#include "ContainerNet.h"
#include "EditorCombo.h"
#include "Portiva_TLB.h"
#include "bravel/BravelServer.h"
#include "com/ComClient.h"
#include "registry/Registry.h"
#include "support/OtherHost.h"
#include "support/PrivateBus.h"
#include "support/ProcessTable.h"
#include "support/SimulatedRelay.h"
#include "vcl/IniFiles.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

double Millis(TClock::duration D)
{
    return std::chrono::duration<double, std::milli>(D).count();
}

// Requests per second of Count object reads; the failures are counted into Failures.
double Rate(const IDCOMModbusOnTCPPtr &Channel, int Count, int &Failures)
{
    auto once = [&] {
        QByteArray data(4, 0);
        int size = 4;
        if (Channel->GetObject(QStringLiteral("bench"), 1, 1, data, size, 1) != 0 || size != 2)
            ++Failures;
    };
    for (int i = 0; i < 50; ++i)
        once();
    const TClock::time_point t0 = TClock::now();
    for (int i = 0; i < Count; ++i)
        once();
    return Count / (Millis(TClock::now() - t0) / 1000);
}

IDCOMModbusOnTCPPtr Channel(const QString &Host, int Port)
{
    IDCOMModbusOnTCPPtr channel = CoDCOMModbusOnTCP::CreateRemote(Host);
    channel->Set_TCP_Host(QStringLiteral("127.0.0.1"));
    channel->Set_TCP_Port(Port);
    return channel;
}

// The first process of Parent named Name whose command line holds Needle; 0 when none.
pid_t ChildProcess(pid_t Parent, const QByteArray &Name, const QByteArray &Needle)
{
    for (const TProcessInfo &p : Processes())
        if (p.ParentPid == Parent && (Name.isEmpty() || p.Name == Name) &&
            p.CommandLine.contains(Needle))
            return pid_t(p.Pid);
    return 0;
}

bool WaitFor(const std::function<bool()> &Done, std::chrono::milliseconds Limit)
{
    const TClock::time_point until = TClock::now() + Limit;
    while (!Done()) {
        if (TClock::now() >= until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(20);
    }
    return true;
}

const QString Manager = QStringLiteral("pl.kolmar.Orvix.Maldren");
const QString ManagerPath = QStringLiteral("/pl/kolmar/Orvix/Maldren");
const QString ManagerIntf = QStringLiteral("pl.kolmar.Orvix.Maldren.IGetRefCommIntf");
const QString CustomIntf = QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMCustomModbus");
const QString HostDevice = QStringLiteral("{5C1D2E3F-4A5B-4C6D-8E7F-9A0B1C2D3E4F}");
const QString HereDevice = QStringLiteral("{6D2E3F4A-5B6C-4D7E-8F90-A1B2C3D4E5F6}");
const QString BenchSite = QStringLiteral(u"Rozdzielnia Wschód");
// The clients' own settings: their files lie in a folder of their own, without another host.
const QString HereKey = OrvixRegistryKey + QStringLiteral("\\Bench");
constexpr int OtherClients = 20;
constexpr int HostInterfaces = 4;
constexpr int SilentInterfaces = 100;

// A configuration file: interface i on Hosts[i] (empty: this machine), each a TCP channel to
// Port; Device on the interface Linked, at the one site.
void WriteConfiguration(const QString &File, const QStringList &Hosts, int Port,
                        const QString &Device, int Linked)
{
    QDir().mkpath(QFileInfo(File).absolutePath());
    QFile::remove(File);
    TMemIniFile ini(File, QByteArray());
    const QString net = QStringLiteral("NetConfiguration");
    for (int i = 0; i < Hosts.size(); ++i) {
        const QString section = QStringLiteral("Interface%1").arg(i);
        if (!Hosts[i].isEmpty())
            ini.WriteString(section, QStringLiteral("Host"), Hosts[i]);
        ini.WriteString(section, QStringLiteral("TypeI"), QStringLiteral("2"));
        ini.WriteString(section, QStringLiteral("Name"), QStringLiteral("Sieć %1").arg(i));
        ini.WriteString(section, QStringLiteral("Address"), QStringLiteral("127.0.0.1"));
        ini.WriteString(section, QStringLiteral("Port"), QString::number(Port));
    }
    ini.WriteString(QStringLiteral("Device0"), QStringLiteral("GUID"), Device);
    ini.WriteString(QStringLiteral("Device0"), QStringLiteral("DeviceCode"), QStringLiteral("1"));
    ini.WriteString(QStringLiteral("Device0"), QStringLiteral("Name"), QStringLiteral("Pole 1"));
    ini.WriteString(QStringLiteral("Site0"), QStringLiteral("Name"), BenchSite);
    ini.WriteString(net, QStringLiteral("DIDeviceIndex0"), QStringLiteral("0"));
    ini.WriteString(net, QStringLiteral("DIInterfaceIndex0"), QString::number(Linked));
    ini.WriteString(net, QStringLiteral("DSDeviceIndex0"), QStringLiteral("0"));
    ini.WriteString(net, QStringLiteral("DSSiteIndex0"), QStringLiteral("0"));
    for (const char *key : {"CountDevice", "DICountConcat", "DSCountConcat", "CountSite"})
        ini.WriteString(net, QString::fromLatin1(key), QStringLiteral("1"));
    ini.WriteString(net, QStringLiteral("CountInterface"), QString::number(Hosts.size()));
    ini.UpdateFile();
}

// One client of the site manager on a connection of its own; each call waits for its reply.
class TManagerClient {
public:
    explicit TManagerClient(QDBusConnection Bus) : FBus(std::move(Bus)) {}

    // Ms: how long the reply took.
    QDBusMessage Call(const QString &Path, const QString &Interface, const QString &Member,
                      const QVariantList &Arguments = {}, double *Ms = nullptr) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(Manager, Path, Interface, Member);
        message.setArguments(Arguments);
        const TClock::time_point t0 = TClock::now();
        QDBusMessage reply = FBus.call(message, QDBus::Block, 150000);
        if (Ms)
            *Ms = Millis(TClock::now() - t0);
        return reply;
    }
    QDBusMessage Member(const QString &Path, const QString &Member,
                        const QVariantList &Arguments = {}, double *Ms = nullptr) const
    {
        return Call(Path, ManagerIntf, Member, Arguments, Ms);
    }
    // A new object's path; empty when it was refused.
    QString Create(double *Ms = nullptr) const
    {
        const QDBusMessage made =
            Call(ManagerPath, QStringLiteral("pl.kolmar.Orvix.ClassFactory"),
                 QStringLiteral("CreateInstance"), {QStringLiteral("GetRefCommIntf")}, Ms);
        if (made.type() != QDBusMessage::ReplyMessage)
            return QString();
        return qvariant_cast<QDBusObjectPath>(made.arguments().value(0)).path();
    }
    QDBusMessage UseKey(const QString &Path, const QString &Key) const
    {
        return Call(Path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
                    {ManagerIntf, QStringLiteral("RegistrySoftKey"),
                     QVariant::fromValue(QDBusVariant(Key))});
    }
    void Release(const QString &Path) const
    {
        Call(Path, QStringLiteral("pl.kolmar.Orvix.IUnknown"), QStringLiteral("Release"));
    }

private:
    QDBusConnection FBus;
};

// Clients that call the site manager at once, each on a connection of its own, round after
// round until Stop: a new object, its read of the file without another host, the name of its
// device's site, its save, the object let go. The longest wait of each member.
class TOtherClients {
public:
    TOtherClients(TPrivateBus &Bus, const QString &Prefix)
    {
        for (int i = 0; i < OtherClients; ++i)
            FClients.emplace_back(Bus.Connect(QStringLiteral("%1-%2").arg(Prefix).arg(i)));
    }
    ~TOtherClients() { Stop(); }
    void Start()
    {
        for (TManagerClient &client : FClients)
            FThreads.emplace_back([this, &client] {
                while (!FStop)
                    Round(client);
            });
    }
    void Stop()
    {
        FStop = true;
        for (std::thread &thread : FThreads)
            thread.join();
        FThreads.clear();
    }
    double Longest() const
    {
        double longest = 0;
        for (const auto &[member, ms] : FLongest)
            longest = std::max(longest, ms);
        return longest;
    }
    QString Each() const
    {
        QStringList each;
        for (const auto &[member, ms] : FLongest)
            each.append(QStringLiteral("%1 %2").arg(member).arg(ms, 0, 'f', 0));
        return each.join(QStringLiteral(", "));
    }
    int Calls = 0;
    int Failures = 0;
    QString FirstFailure() const { return FFirstFailure; }

private:
    // Failure: empty when the call was answered.
    void Note(const QString &Member, double Ms, const QString &Failure = QString())
    {
        const std::lock_guard<std::mutex> guard(FLock);
        ++Calls;
        FLongest[Member] = std::max(FLongest[Member], Ms);
        if (!Failure.isEmpty() && Failures++ == 0)
            FFirstFailure = Member + QStringLiteral(": ") + Failure;
    }
    void Note(const QString &Member, double Ms, const QDBusMessage &Reply)
    {
        Note(Member, Ms,
             Reply.type() == QDBusMessage::ReplyMessage
                 ? QString()
                 : Reply.errorMessage() + QStringLiteral(" ") + Reply.errorName());
    }
    void Round(const TManagerClient &Client)
    {
        double ms = 0;
        const QString object = Client.Create(&ms);
        Note(QStringLiteral("CreateInstance"), ms,
             object.isEmpty() ? QStringLiteral("no object") : QString());
        if (object.isEmpty())
            return;
        Client.UseKey(object, HereKey);
        QDBusMessage reply = Client.Member(object, QStringLiteral("Restore"), {}, &ms);
        Note(QStringLiteral("Restore"), ms, reply);
        reply = Client.Member(object, QStringLiteral("GetSiteName"), {HereDevice}, &ms);
        Note(QStringLiteral("GetSiteName"), ms, reply);
        reply = Client.Member(object, QStringLiteral("Save"), {}, &ms);
        Note(QStringLiteral("Save"), ms, reply);
        Client.Release(object);
    }

    std::vector<TManagerClient> FClients;
    std::vector<std::thread> FThreads;
    std::atomic<bool> FStop{false};
    std::mutex FLock;
    std::map<QString, double> FLongest;
    QString FFirstFailure;
};

// Whether the channel that Client's object gives for the host's device answers there; Path, when
// given, is set to the channel's path.
bool HostServes(const TManagerClient &Client, const QString &Object, const TOtherHost &Host,
                const QDBusConnection &HostBus, QString *Path = nullptr)
{
    const QDBusMessage got = Client.Member(Object, QStringLiteral("Get"), {HostDevice});
    if (got.type() != QDBusMessage::ReplyMessage || got.arguments().value(0) != Host.Alias)
        return false;
    const QString path = qvariant_cast<QDBusObjectPath>(got.arguments().value(1)).path();
    if (Path)
        *Path = path;
    QDBusMessage ask = QDBusMessage::createMethodCall(QString::fromLatin1(PortivaService), path,
                                                      CustomIntf, QStringLiteral("GetErrorText"));
    ask << 0u;
    return HostBus.call(ask, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
}

struct TStallFigures {
    double Longest = 0;
    QString Each;
    int Calls = 0;
    // The Get of a device on the host after its client's own read, made while stalled.
    double HostCall = 0;
    QString HostAnswer;
    double Back = 0;
};

// The other clients stop; their figures, none of their calls failed.
void StopOthers(TOtherClients &Others, TStallFigures &Figures)
{
    Others.Stop();
    Figures.Longest = Others.Longest();
    Figures.Each = Others.Each();
    Figures.Calls = Others.Calls;
    if (Others.Failures)
        throw Exception(QStringLiteral("%1 of the other clients' calls failed, the first: %2")
                            .arg(Others.Failures)
                            .arg(Others.FirstFailure()));
}

// Target (stopped with SIGSTOP) stalls the host while the other clients call and one client
// needs the host; then it goes on until the channels that Watcher's object gives serve again.
TStallFigures StallHost(TPrivateBus &Bus, const TOtherHost &Host, const QString &Prefix,
                        pid_t Target, const TManagerClient &Watcher, const QString &Watched,
                        const QDBusConnection &HostBus)
{
    TStallFigures figures;
    TOtherClients others(Bus, Prefix);
    const TManagerClient caller(Bus.Connect(Prefix + QStringLiteral("-host")));
    const pid_t parent = [Target] {
        for (const TProcessInfo &p : Processes())
            if (p.Pid == Target)
                return pid_t(p.ParentPid);
        return pid_t(0);
    }();
    // The target may have been ended meanwhile (the site manager ends a stalled ssh).
    const auto goOn = [Target, parent] {
        for (const TProcessInfo &p : Processes())
            if (p.Pid == Target && p.ParentPid == parent)
                ::kill(Target, SIGCONT);
    };
    auto resume = qScopeGuard(goOn);
    ::kill(Target, SIGSTOP);
    others.Start();
    std::thread far([&] {
        const QString object = caller.Create();
        caller.Member(object, QStringLiteral("Restore"));
        double ms = 0;
        const QDBusMessage got = caller.Member(object, QStringLiteral("Get"), {HostDevice}, &ms);
        figures.HostCall = ms;
        figures.HostAnswer =
            got.type() == QDBusMessage::ReplyMessage
                ? (got.arguments().value(0).toString().isEmpty()
                       ? QStringLiteral("a channel on this machine")
                       : QStringLiteral("the channel on ") + got.arguments().value(0).toString())
                : QStringLiteral("error \"%1\"").arg(got.errorMessage());
        caller.Release(object);
    });
    far.join();
    StopOthers(others, figures);
    resume.dismiss();
    goOn();
    const TClock::time_point t0 = TClock::now();
    if (!WaitFor([&] { return HostServes(Watcher, Watched, Host, HostBus); },
                 std::chrono::minutes(6)))
        throw Exception(QStringLiteral("the host's channels did not come back"));
    figures.Back = Millis(TClock::now() - t0);
    return figures;
}

// The site manager started by hand, serving once it owns its name.
void StartManager(QProcess &Process, const QString &Program, const QString &Log)
{
    Process.setStandardOutputFile(Log, QIODevice::Append);
    Process.setStandardErrorFile(Log, QIODevice::Append);
    Process.start(Program, {QStringLiteral("-debug")});
    if (!Process.waitForStarted(30000) ||
        !WaitFor(
            [&] {
                return QDBusConnection::sessionBus().interface()->servicePid(Manager) ==
                       uint(Process.processId());
            },
            std::chrono::seconds(60)))
        throw Exception(QStringLiteral("the site manager did not start (see %1)").arg(Log));
}

void EndManager(QProcess &Process)
{
    if (Process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(Process.processId()), SIGTERM);
    if (!Process.waitForFinished(60000)) {
        Process.kill();
        Process.waitForFinished(10000);
    }
}

constexpr int NewConnections = 2;

// The ssh that carries the site manager's connection to the host: its master, under which the
// transport runs, when there is one.
pid_t ConnectionSsh(pid_t Manager)
{
    const pid_t master = ChildProcess(Manager, "ssh", " -oControlMaster=yes ");
    return master != 0 ? master : ChildProcess(Manager, "ssh", "systemd-stdio-bridge");
}

// The site manager's connection to the host killed, NewConnections times, while the other
// clients call: each time it notices the loss and opens a new connection. The other clients'
// longest wait, and the longest time until the host's channels serve again.
TStallFigures OpenConnections(TPrivateBus &Bus, pid_t Manager, const TOtherHost &Host,
                              const TManagerClient &Watcher, const QString &Watched,
                              const QDBusConnection &HostBus)
{
    TStallFigures figures;
    TOtherClients others(Bus, QStringLiteral("opening"));
    others.Start();
    // The transport alone, no look at the host's bus beside it: the connection's.
    const auto transports = [Manager] {
        QList<pid_t> result;
        for (const TProcessInfo &p : Processes())
            if (p.ParentPid == Manager && p.Name == "ssh" &&
                p.CommandLine.contains("systemd-stdio-bridge"))
                result.append(pid_t(p.Pid));
        return result;
    };
    for (int i = 0; i < NewConnections; ++i) {
        QList<pid_t> running;
        WaitFor([&] { return (running = transports()).size() == 1; }, std::chrono::seconds(10));
        if (running.size() != 1)
            throw Exception(QStringLiteral("no one ssh connection of the site manager"));
        const pid_t transport = running[0];
        QString before;
        if (!HostServes(Watcher, Watched, Host, HostBus, &before))
            throw Exception(QStringLiteral("the host's channels do not serve"));
        ::kill(transport, SIGKILL);
        const TClock::time_point t0 = TClock::now();
        if (!WaitFor(
                [&] {
                    // The new connection's channel, not the old one that its host has not let
                    // go yet.
                    QString path;
                    const QList<pid_t> now = transports();
                    return now.size() == 1 && now[0] != transport &&
                           HostServes(Watcher, Watched, Host, HostBus, &path) && path != before;
                },
                std::chrono::seconds(60)))
            throw Exception(
                QStringLiteral("the host's channels did not come back on a new connection (%1)")
                    .arg(i + 1));
        figures.Back = std::max(figures.Back, Millis(TClock::now() - t0));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    StopOthers(others, figures);
    return figures;
}

struct TManagerFigures {
    // The other clients' longest wait with the host answering: what their own turns cost.
    TStallFigures Calm;
    // While new connections to the host are opened.
    TStallFigures Opening;
    TStallFigures Server;
    TStallFigures Ssh;
    double Beside = 0;
};

// The site manager with a configuration on the host, the host stalled two ways; then beside
// a host that never answers.
TManagerFigures RunManager(TPrivateBus &Bus, TOtherHost &Host, int Port, const QString &Home)
{
    TManagerFigures figures;
    const QString program = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin"))
                                .absoluteFilePath(QStringLiteral("maldren"));
    const QString log = Home + QStringLiteral("/maldren.log");
    TContainerNet net;
    net.SetRegistrySoftKey(OrvixRegistryKey);
    const QString file = net.DefaultFileName();
    if (file.isEmpty())
        throw Exception(QStringLiteral("no default configuration file"));
    QStringList hosts;
    for (int i = 0; i < HostInterfaces; ++i)
        hosts.append(Host.Alias);
    // And one here, as a site manager mostly has: its channel keeps this machine's server
    // running between the other clients' rounds (without one, each round that finds it ended
    // waits for its successor to start).
    hosts.append(QString());
    WriteConfiguration(file, hosts, Port, HostDevice, 0);
    {
        TRegistry registry;
        if (!registry.OpenKey(HereKey, true))
            throw Exception(QStringLiteral("no registry key of the clients"));
        registry.WriteString(QStringLiteral("AppDataPath"), Home + QStringLiteral("/here"));
    }
    net.SetRegistrySoftKey(HereKey);
    WriteConfiguration(net.DefaultFileName(), {QString()}, Port, HereDevice, 0);

    QProcess manager;
    const auto end = qScopeGuard([&] { EndManager(manager); });
    StartManager(manager, program, log);
    const pid_t managerPid = pid_t(manager.processId());
    const QDBusConnection hostBus = Host.Bus.Connect(QStringLiteral("bench-host"));
    const TManagerClient watcher(Bus.Connect(QStringLiteral("watcher")));
    const QString watched = watcher.Create();
    if (watched.isEmpty() ||
        watcher.Member(watched, QStringLiteral("Restore")).type() != QDBusMessage::ReplyMessage)
        throw Exception(QStringLiteral("the watching client's read failed"));
    if (!WaitFor([&] { return HostServes(watcher, watched, Host, hostBus); },
                 std::chrono::seconds(60)))
        throw Exception(QStringLiteral("the host's channels were not made"));

    {
        TOtherClients others(Bus, QStringLiteral("calm"));
        others.Start();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        others.Stop();
        figures.Calm.Longest = others.Longest();
        figures.Calm.Each = others.Each();
        figures.Calm.Calls = others.Calls;
    }
    figures.Opening = OpenConnections(Bus, managerPid, Host, watcher, watched, hostBus);
    const uint server =
        hostBus.interface()->servicePid(QString::fromLatin1(PortivaService)).value();
    if (server == 0)
        throw Exception(QStringLiteral("the host's server is not running"));
    figures.Server =
        StallHost(Bus, Host, QStringLiteral("server"), pid_t(server), watcher, watched, hostBus);
    const pid_t ssh = ConnectionSsh(managerPid);
    if (ssh == 0)
        throw Exception(QStringLiteral("no ssh connection of the site manager"));
    figures.Ssh = StallHost(Bus, Host, QStringLiteral("ssh"), ssh, watcher, watched, hostBus);
    watcher.Release(watched);
    EndManager(manager);

    // Beside many interfaces on a host that never answers.
    hosts.clear();
    for (int i = 0; i < SilentInterfaces; ++i)
        hosts.append(QStringLiteral("orvix-silent"));
    hosts.append(Host.Alias);
    WriteConfiguration(file, hosts, Port, HostDevice, SilentInterfaces);
    StartManager(manager, program, log);
    const TManagerClient client(Bus.Connect(QStringLiteral("beside")));
    const QString object = client.Create();
    const TClock::time_point t0 = TClock::now();
    if (client.Member(object, QStringLiteral("Restore")).type() != QDBusMessage::ReplyMessage)
        throw Exception(QStringLiteral("the client's read beside the silent host failed"));
    const QDBusMessage got = client.Member(object, QStringLiteral("Get"), {HostDevice});
    figures.Beside = Millis(TClock::now() - t0);
    if (got.type() != QDBusMessage::ReplyMessage || got.arguments().value(0) != Host.Alias)
        throw Exception(QStringLiteral("the device beside the silent host was not served there: %1")
                            .arg(got.errorMessage()));
    client.Release(object);
    return figures;
}

// Makes this process the parent of every orphan among what it started, so that whatever of
// it outlives the run is found.
void AdoptOrphans()
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// What of the run still runs once everything has ended (waited for up to 15 s); reaped.
QList<TProcessInfo> StrayProcesses()
{
    QList<TProcessInfo> strays;
    WaitFor(
        [&] {
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            strays.clear();
            for (const TProcessInfo &p : Processes())
                if (p.ParentPid == ::getpid())
                    strays.append(p);
            return strays.empty();
        },
        std::chrono::seconds(15));
    return strays;
}

// Everything but the check for what outlived it.
int Run(int count, const QString &Home)
{
    const QString portiva = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin"))
                                .absoluteFilePath(QStringLiteral("portiva"));

    // This machine's bus, with a runtime folder of its own so that the server it starts is not
    // taken for a second start of one the user runs.
    QTemporaryDir runtime(QStringLiteral("/tmp/orvix-bench-XXXXXX"));
    TPrivateBus bus;
    bus.Environment = QProcessEnvironment::systemEnvironment();
    bus.Environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    if (!bus.StartWithPortiva(portiva)) {
        std::fprintf(stderr, "no bus: %s\n", qPrintable(bus.Error));
        return 1;
    }

    TOtherHost host(QCoreApplication::applicationDirPath() + QStringLiteral("/remote-host"),
                    portiva);
    if (!host.Start() || !host.StartSsh()) {
        std::fprintf(stderr, "no host: %s\n", qPrintable(host.Error));
        return 1;
    }
    qputenv("ORVIX_SSH_CONFIG", host.ClientConfig.toLocal8Bit());

    TSimulatedRelay relay(TRelayFraming::MBAP);
    relay.SetObject(1, QByteArray::fromHex("1234"));
    int failures = 0;
    try {
        TClock::time_point t0 = TClock::now();
        IDCOMModbusOnTCPPtr remote = Channel(host.Alias, relay.Port());
        const double first = Millis(TClock::now() - t0);
        constexpr int Later = 20;
        std::vector<IDCOMModbusOnTCPPtr> more;
        t0 = TClock::now();
        for (int i = 0; i < Later; ++i)
            more.push_back(CoDCOMModbusOnTCP::CreateRemote(host.Alias));
        const double later = Millis(TClock::now() - t0) / Later;
        more.clear();

        IDCOMModbusOnTCPPtr local = Channel(QString(), relay.Port());
        const double remoteRate = Rate(remote, count, failures);
        const double localRate = Rate(local, count, failures);

        // A new connection to a server that runs: a reference held on the host's bus keeps it.
        IDCOMInfoKVPtr keep = CoDCOMInfoKV::Create(host.Bus.Connect(QStringLiteral("keep")));
        remote.reset();
        QThread::msleep(500);
        t0 = TClock::now();
        remote = CoDCOMModbusOnTCP::CreateRemote(host.Alias);
        const double reconnect = Millis(TClock::now() - t0);
        remote.reset();
        keep.reset();

        // A configuration's channel on the host, its ssh then killed.
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Orvix_net.ini"));
        {
            TMemIniFile ini(file, QByteArray());
            ini.WriteString(QStringLiteral("Interface0"), QStringLiteral("Host"), host.Alias);
            ini.WriteString(QStringLiteral("Interface0"), QStringLiteral("TypeI"),
                            QStringLiteral("2"));
            ini.WriteString(QStringLiteral("NetConfiguration"), QStringLiteral("CountInterface"),
                            QStringLiteral("1"));
            ini.UpdateFile();
        }
        TContainerNet net;
        bool reaching = false;
        net.SetOnChannelSettled([&](TContainerInterface &Interface) {
            if (Interface.ChannelPending())
                reaching = true;
        });
        net.ReadConfiguration(file, false);
        const auto wait = [&](const std::function<bool()> &Done) {
            const TClock::time_point until = TClock::now() + std::chrono::seconds(60);
            while (!Done() && TClock::now() < until)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return Done();
        };
        if (!wait([&] { return net.ChannelsPending() == 0 && net.Interface(0)->Channel(); }))
            throw Exception(QStringLiteral("the configuration's channel was not made"));
        const std::shared_ptr<IDCOMCustomModbus> before = net.Interface(0)->Channel();
        const pid_t transport = ChildProcess(::getpid(), QByteArray(), "systemd-stdio-bridge");
        if (transport <= 0)
            throw Exception(QStringLiteral("no transport to the host"));
        t0 = TClock::now();
        ::kill(transport, SIGKILL);
        if (!wait([&] { return reaching; }))
            throw Exception(QStringLiteral("the lost connection was not noticed"));
        const double noticed = Millis(TClock::now() - t0);
        if (!wait([&] {
                return !net.Interface(0)->ChannelPending() && net.Interface(0)->Channel() &&
                       net.Interface(0)->Channel() != before;
            }))
            throw Exception(QStringLiteral("the channel was not made again"));
        const double remade = Millis(TClock::now() - t0);

        // The host's server stopped (SIGSTOP): what the user's thread does with the
        // configuration meanwhile (the list's rows, the editor's, a save) waits for nothing;
        // the longest of them.
        QDBusConnection probe = host.Bus.Connect(QStringLiteral("stopper"));
        const uint server =
            probe.interface()->servicePid(QStringLiteral("pl.kolmar.Orvix.Portiva"));
        if (server == 0)
            throw Exception(QStringLiteral("the host's server is not running"));
        ::kill(pid_t(server), SIGSTOP);
        double stalled = 0;
        {
            const auto resume = qScopeGuard([server] { ::kill(pid_t(server), SIGCONT); });
            TContainerInterface *far = net.Interface(0);
            const auto longest = [&](const std::function<void()> &Work) {
                const TClock::time_point start = TClock::now();
                Work();
                stalled = std::max(stalled, Millis(TClock::now() - start));
            };
            for (int i = 0; i < 5; ++i) {
                longest([&] { (void)far->Name(); });
                longest([&] { (void)far->ChannelOptions(); });
                longest([&] {
                    TEditorCombo combo;
                    for (const int row : {1, 2, 4, 12, 13, 14})
                        far->FillEditor(row, combo);
                });
                longest([&] { net.WriteConfiguration(dir.filePath(QStringLiteral("saved.ini"))); });
                longest([&] { far->SetName(QStringLiteral("Sieć %1").arg(i)); });
            }
        }

        net.Clear();
        std::printf("requests:                         %d each\n", count);
        std::printf("this machine's bus:               %.0f req/s (%.1f us)\n", localRate,
                    1e6 / localRate);
        std::printf("through ssh on the other host:    %.0f req/s (%.1f us)\n", remoteRate,
                    1e6 / remoteRate);
        std::printf("ratio remote / local:             %.2f\n", remoteRate / localRate);
        std::printf("channel through ssh, first:       %.1f ms (connection and server start)\n",
                    first);
        std::printf("  on a new connection:            %.1f ms (server running)\n", reconnect);
        std::printf("  later, on the shared connection: %.2f ms\n", later);
        std::printf("ssh killed: loss noticed after     %.0f ms (target at most 15000)\n", noticed);
        std::printf("  channel made again after         %.0f ms\n", remade);
        std::printf("host's server stopped: the user's thread waited at most %.1f ms "
                    "(target at most 1000)\n",
                    stalled);
        std::fflush(stdout);

        const TManagerFigures manager = RunManager(bus, host, relay.Port(), Home);
        std::printf("\nthe site manager (maldren), %d interfaces on the host and one here, %d "
                    "other clients at once:\n",
                    HostInterfaces, OtherClients);
        const auto stall = [](const char *What, const TStallFigures &Figures) {
            std::printf("%s stopped:\n", What);
            std::printf("  other clients' longest wait:     %.0f ms (target at most 1000; %d "
                        "calls: %s)\n",
                        Figures.Longest, Figures.Calls, qPrintable(Figures.Each));
            std::printf("  Get of a device there answered:  %.0f ms (target at most 3000 + "
                        "3000 + 10000 = 16000), %s\n",
                        Figures.HostCall, qPrintable(Figures.HostAnswer));
            std::printf("  resumed: channels serve after    %.0f ms\n", Figures.Back);
        };
        std::printf("host answering: other clients' longest wait %.0f ms in 10 s (%d calls: %s)\n",
                    manager.Calm.Longest, manager.Calm.Calls, qPrintable(manager.Calm.Each));
        std::printf("new connection to the host opened (%d times, its ssh killed): other "
                    "clients' longest wait %.0f ms (target at most 1000; %d calls: %s); "
                    "channels serve again after at most %.0f ms\n",
                    NewConnections, manager.Opening.Longest, manager.Opening.Calls,
                    qPrintable(manager.Opening.Each), manager.Opening.Back);
        stall("host's server", manager.Server);
        stall("ssh to the host", manager.Ssh);
        std::printf("%d interfaces on a silent host, one on the host: its device served "
                    "%.0f ms after the client's read (target at most 1000)\n",
                    SilentInterfaces, manager.Beside);
    } catch (const Exception &e) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(e.Message));
        return 1;
    }
    if (failures) {
        std::printf("failed requests: %d\n", failures);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The site manager's settings and files, and the runtime folder, of the run's own.
    const QTemporaryDir home(QStringLiteral("/tmp/orvix-bench-home-XXXXXX"));
    UseBenchHome(home);
    AdoptOrphans();
    QCoreApplication app(argc, argv);
    // The device libraries that make a configuration's channels.
    RegisterBravelServer();
    const int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;
    const int result = Run(count, home.path());
    const QList<TProcessInfo> strays = StrayProcesses();
    for (const TProcessInfo &p : strays) {
        std::fprintf(stderr, "still running: %d %s\n", int(p.Pid), p.CommandLine.constData());
        ::kill(pid_t(p.Pid), SIGKILL);
    }
    return strays.empty() ? result : 1;
}
