// A channel on another host beside one on this machine: GetObject from the simulated relay over
// Modbus/TCP through a channel made on the tests' sshd "host" (ssh, systemd-stdio-bridge, the
// host's bus and its communication server) and through one on this machine's bus; requests per
// second of both and their ratio, and the time to make a channel through ssh: the first (a new
// connection, the host's server started by it), one on a new connection to a running server,
// and later ones on the shared connection; and for a configuration's channel there, made in the
// background, the time from its ssh killed to the loss noticed and to the channel made again
// (target: noticed within 15 s). Runs on buses of its own, which start
// build/bin/portiva; needs /usr/sbin/sshd.
//
//     bench_remote [requests]

#include "ContainerInterface.h"
#include "ContainerNet.h"
#include "EditorCombo.h"
#include "Portiva_TLB.h"
#include "bravel/BravelServer.h"
#include "com/ComClient.h"
#include "support/OtherHost.h"
#include "support/PrivateBus.h"
#include "support/SimulatedRelay.h"
#include "vcl/IniFiles.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The device libraries that make a configuration's channels.
    RegisterBravelServer();
    const int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;
    // The servers it starts have their windows; without a display they are kept offscreen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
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
        pid_t transport = 0;
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
            if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
                continue;
            const QByteArray st = stat.readAll();
            const QList<QByteArray> fields = st.mid(st.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields[1].toInt() == ::getpid() &&
                cmdline.readAll().contains("systemd-stdio-bridge"))
                transport = pid_t(entry.toInt());
        }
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
