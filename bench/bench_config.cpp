// The site manager's configuration: reading and writing Orvix_net.ini with 32 TCP/IP
// interfaces on the communication server, 200 sites and 1000, then 2000 devices (every device
// on one site and one or two interfaces), and the two partial writes. Twice the devices should
// take about twice the time; a lookup that scans the file per key shows as four times. Then
// the bus road of a device object in another process: Get through the site manager's
// automation object (served by this process, on its main thread) and GetObject on the channel
// it names, per second, beside GetObject on that channel directly, with the largest
// configuration and one interface on a relay on loopback; and the median time of one client's
// GetSiteName alone and its longest while another client keeps 64 Restore (then 64 Save)
// calls of that configuration queued, against the target of 3 times alone plus one Restore
// (Save).
// Then 2,000 devices on one interface and on 32, read and saved: interfaces should cost little
// beside devices (32 at most 1.5 times one).
// Last, the largest file the bounds admit (as many interfaces and devices as a file may hold,
// devices' descriptions long enough to fill it to its size bound), read and saved, with the
// peak memory of the process, against the targets of 2 s, 1 s and 150 MiB. Rows against a
// target give the longest of their runs.
// Runs on a bus of its own, which starts build/bin/portiva, with a registry and documents
// folder of its own.
//
//     bench_config [devices...]      default 1000 2000

#include "BenchHome.h"
#include "BenchNet.h"
#include "BenchRelay.h"
#include "ContainerNet.h"
#include "NetConfigIntf.h"
#include "Portiva_TLB.h"
#include "bravel/BravelServer.h"
#include "com/ComClient.h"
#include "support/PrivateBus.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <QDBusPendingCallWatcher>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int Rounds = 3;

// The best of Rounds runs, in milliseconds.
double Best(const std::function<void()> &Run)
{
    double best = 1e300;
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        Run();
        best = std::min(best, double(timer.nsecsElapsed()) / 1e6);
    }
    return best;
}

// The longest of Rounds runs, in milliseconds: what a user waits for at worst.
double Longest(const std::function<void()> &Run)
{
    double longest = 0;
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        Run();
        longest = std::max(longest, double(timer.nsecsElapsed()) / 1e6);
    }
    return longest;
}

const char *Verdict(bool Met)
{
    return Met ? "met" : "missed";
}

// 2,000 devices on one interface and on 32: read and save, and the ratio against its target.
bool InterfacesBesideDevices()
{
    constexpr int Devices = 2000;
    constexpr double Target = 1.5;
    std::map<int, std::pair<double, double>> times;
    for (const int interfaces : {1, 32}) {
        TContainerNet net;
        BenchNet::BuildConfiguration(net, Devices, interfaces);
        const QString file = net.DefaultFileName();
        net.SaveToFile(QString());
        times[interfaces] = {Longest([&] { net.ReadConfiguration(file, false); }),
                             Longest([&] { net.SaveToFile(QString()); })};
        if (net.DeviceCount() != Devices || net.InterfaceCount() != interfaces) {
            std::fprintf(stderr, "the configuration of %d interfaces did not read back\n",
                         interfaces);
            return false;
        }
        std::printf("%-20s %8d %12.2f ms (longest), %d interfaces\n", "ReadConfiguration", Devices,
                    times[interfaces].first, interfaces);
        std::printf("%-20s %8d %12.2f ms (longest), %d interfaces\n", "SaveToFile", Devices,
                    times[interfaces].second, interfaces);
    }
    const double read = times[32].first / times[1].first;
    const double save = times[32].second / times[1].second;
    std::printf("%-20s ratio 32/1 interfaces: %.2f, target <= %.1f: %s\n", "ReadConfiguration",
                read, Target, Verdict(read <= Target));
    std::printf("%-20s ratio 32/1 interfaces: %.2f, target <= %.1f: %s\n", "SaveToFile", save,
                Target, Verdict(save <= Target));
    return true;
}

constexpr int BusCalls = 2000;

// A device object's client in another thread, blocking on each reply as one in another
// process would, while this thread serves the automation object: Count rounds of Get plus
// GetObject, then Count GetObject on the channel alone; calls per second of each, or a
// negative value on a failure.
std::pair<double, double> BusRounds(const QString &Address, const QString &GUID, int Count)
{
    std::pair<double, double> rates{-1, -1};
    QThread *client = QThread::create([&] {
        const QDBusConnection bus =
            QDBusConnection::connectToBus(Address, QStringLiteral("bench-client"));
        const QString maldren = QStringLiteral("pl.kolmar.Orvix.Maldren");
        const QString intf = QStringLiteral("pl.kolmar.Orvix.Maldren.IGetRefCommIntf");
        const auto call = [&bus](const QString &Service, const QString &Path,
                                 const QString &Interface, const QString &Member,
                                 const QVariantList &Args) {
            QDBusMessage m = QDBusMessage::createMethodCall(Service, Path, Interface, Member);
            m.setArguments(Args);
            return ComCheck(bus.call(m, QDBus::Block, ComCallTimeout));
        };
        try {
            const QString object =
                ComCreateInstance(bus, maldren, QStringLiteral("/pl/kolmar/Orvix/Maldren"),
                                  QStringLiteral("Maldren.GetRefCommIntf"));
            call(maldren, object, intf, QStringLiteral("Restore"), {});
            const auto getObject = [&](const QString &Channel) {
                const QDBusMessage reply =
                    call(QStringLiteral("pl.kolmar.Orvix.Portiva"), Channel,
                         QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMCustomModbus"),
                         QStringLiteral("GetObject"),
                         {QStringLiteral("bench"), 1, 1, QByteArray(4, 0), 4, 1});
                if (reply.arguments().value(2).toUInt() != 0)
                    throw Exception(QStringLiteral("GetObject failed"));
            };
            QString channel;
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < Count; ++i) {
                const QDBusMessage got = call(maldren, object, intf, QStringLiteral("Get"), {GUID});
                channel = qvariant_cast<QDBusObjectPath>(got.arguments().value(1)).path();
                getObject(channel);
            }
            rates.first = Count / (double(timer.nsecsElapsed()) / 1e9);
            timer.restart();
            for (int i = 0; i < Count; ++i)
                getObject(channel);
            rates.second = Count / (double(timer.nsecsElapsed()) / 1e9);
            call(maldren, object, QStringLiteral("pl.kolmar.Orvix.IUnknown"),
                 QStringLiteral("Release"), {});
        } catch (const std::exception &error) {
            std::fprintf(stderr, "bus rounds: %s\n", error.what());
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("bench-client"));
    });
    QEventLoop loop;
    QObject::connect(client, &QThread::finished, &loop, &QEventLoop::quit);
    client->start();
    loop.exec();
    client->wait();
    delete client;
    return rates;
}

double MedianMs(std::vector<double> Values)
{
    if (Values.empty())
        return -1;
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

// Milliseconds: one call of Member alone, the median GetSiteName of one client alone, and the
// longest GetSiteName of that client while another client keeps Flight calls of Member queued
// (its object read first, so that a Save writes); negative on a failure. The longest wait is
// the one to judge: a call that waits for every queued one hides in a median.
struct TTurns {
    double Call = -1;
    double Alone = -1;
    double Longest = -1;
};

TTurns QueuedCalls(const QString &Address, const QString &GUID, int Count, int Flight,
                   const QString &Member)
{
    TTurns turns;
    const QString maldren = QStringLiteral("pl.kolmar.Orvix.Maldren");
    const QString factory = QStringLiteral("/pl/kolmar/Orvix/Maldren");
    const QString intf = QStringLiteral("pl.kolmar.Orvix.Maldren.IGetRefCommIntf");
    std::atomic<bool> start{false}, full{false}, stop{false};
    QThread *flooder = QThread::create([&] {
        const QString name = QStringLiteral("bench-flooder");
        {
            const QDBusConnection bus = QDBusConnection::connectToBus(Address, name);
            try {
                const QString object =
                    ComCreateInstance(bus, maldren, factory, QStringLiteral("GetRefCommIntf"));
                ComCheck(bus.call(QDBusMessage::createMethodCall(maldren, object, intf,
                                                                 QStringLiteral("Restore")),
                                  QDBus::Block, ComCallTimeout));
                while (!start && !stop)
                    QThread::msleep(1);
                QEventLoop loop;
                int inFlight = 0;
                std::function<void()> send = [&] {
                    ++inFlight;
                    auto *watcher = new QDBusPendingCallWatcher(
                        bus.asyncCall(QDBusMessage::createMethodCall(maldren, object, intf, Member),
                                      ComCallTimeout));
                    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                                     [&](QDBusPendingCallWatcher *Done) {
                                         Done->deleteLater();
                                         --inFlight;
                                         if (!stop)
                                             send();
                                         else if (inFlight == 0)
                                             loop.quit();
                                     });
                };
                for (int i = 0; i < Flight; ++i)
                    send();
                full = true;
                loop.exec();
            } catch (const std::exception &error) {
                std::fprintf(stderr, "flooder: %s\n", error.what());
                full = true;
            }
        }
        QDBusConnection::disconnectFromBus(name);
    });
    QThread *other = QThread::create([&] {
        const QString name = QStringLiteral("bench-other");
        {
            const QDBusConnection bus = QDBusConnection::connectToBus(Address, name);
            const auto call = [&bus, &maldren](const QString &Path, const QString &Interface,
                                               const QString &Member, const QVariantList &Args) {
                QDBusMessage m = QDBusMessage::createMethodCall(maldren, Path, Interface, Member);
                m.setArguments(Args);
                return ComCheck(bus.call(m, QDBus::Block, ComCallTimeout));
            };
            try {
                const QString object =
                    ComCreateInstance(bus, maldren, factory, QStringLiteral("GetRefCommIntf"));
                call(object, intf, QStringLiteral("Restore"), {});
                QElapsedTimer timer;
                timer.start();
                call(object, intf, Member, {});
                turns.Call = double(timer.nsecsElapsed()) / 1e6;
                const auto times = [&](int N) {
                    std::vector<double> ms;
                    for (int i = 0; i < N; ++i) {
                        timer.restart();
                        call(object, intf, QStringLiteral("GetSiteName"), {GUID});
                        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
                    }
                    return ms;
                };
                turns.Alone = MedianMs(times(10 * Count));
                start = true;
                while (!full)
                    QThread::msleep(1);
                // The flood has been sent: the first calls of it are queued by now.
                QThread::msleep(200);
                const std::vector<double> beside = times(Count);
                turns.Longest = *std::max_element(beside.begin(), beside.end());
                call(object, QStringLiteral("pl.kolmar.Orvix.IUnknown"), QStringLiteral("Release"),
                     {});
            } catch (const std::exception &error) {
                std::fprintf(stderr, "other client: %s\n", error.what());
                turns = {};
            }
            stop = true;
        }
        QDBusConnection::disconnectFromBus(name);
    });
    QEventLoop loop;
    int running = 2;
    for (QThread *thread : {flooder, other})
        QObject::connect(thread, &QThread::finished, &loop, [&] {
            if (--running == 0)
                loop.quit();
        });
    flooder->start();
    other->start();
    loop.exec();
    flooder->wait();
    other->wait();
    delete flooder;
    delete other;
    return turns;
}

constexpr int TurnCalls = 20;
constexpr int QueuedCallCount = 64;

// The largest file the bounds admit: every interface and device a file may hold, the sites
// that fit beside them, and the devices' descriptions as long as the size bound leaves room for.
bool LargestFile()
{
    constexpr int Sites = 2000;
    TContainerNet net;
    BenchNet::BuildConfiguration(net, MaxConfigurationDevices, MaxConfigurationInterfaces, Sites);
    const QString file = net.DefaultFileName();
    net.WriteConfiguration(file);
    const qint64 room = MaxConfigurationFileSize - QFileInfo(file).size();
    if (room < 0) {
        std::fprintf(stderr, "the largest configuration does not fit its file\n");
        return false;
    }
    const qsizetype more = qsizetype(room / MaxConfigurationDevices);
    for (int i = 0; i < net.DeviceCount(); ++i)
        net.Device(i)->SetDescription(net.Device(i)->Description() + QString(more, u'x'));
    net.SaveToFile(QString());
    const double read = Longest([&] { net.ReadConfiguration(file, false); });
    const double saved = Longest([&] { net.SaveToFile(QString()); });
    if (net.DeviceCount() != MaxConfigurationDevices ||
        net.InterfaceCount() != MaxConfigurationInterfaces) {
        std::fprintf(stderr, "the largest file did not read back\n");
        return false;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double kib = double(QFileInfo(file).size()) / 1024;
    std::printf("largest file: %d interfaces, %d devices, %d sites, %d + %d links, %.0f KiB "
                "(bound %lld KiB)\n",
                net.InterfaceCount(), net.DeviceCount(), net.SiteCount(), net.InterfaceLinkCount(),
                net.SiteLinkCount(), kib, MaxConfigurationFileSize / 1024);
    const double mib = double(usage.ru_maxrss) / 1024;
    std::printf("%-20s %8d %12.2f %10.0f  longest, target <= 2000 ms: %s\n", "ReadConfiguration",
                net.DeviceCount(), read, kib, Verdict(read <= 2000));
    std::printf("%-20s %8d %12.2f %10.0f  longest, target <= 1000 ms: %s\n", "SaveToFile",
                net.DeviceCount(), saved, kib, Verdict(saved <= 1000));
    std::printf("%-20s %8s %12.0f MiB  target <= 150 MiB: %s\n", "peak memory", "", mib,
                Verdict(mib <= 150));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Settings, documents and the bus are the benchmark's own.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    UseBenchHome(home);
    QApplication app(argc, argv);

    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {1000, 2000};

    TPrivateBus bus;
    if (!bus.StartWithPortiva(QCoreApplication::applicationDirPath() +
                              QStringLiteral("/../bin/portiva"))) {
        std::fprintf(stderr, "bus: %s\n", qPrintable(bus.Error));
        return 1;
    }
    RegisterBravelServer();

    const QStringList names = {"ReadConfiguration", "SaveToFile", "SaveDeviceSection",
                               "StoreOfflineFlags"};
    std::map<int, std::vector<double>> times;
    std::printf("%-20s %8s %12s %10s\n", "operation", "devices", "ms", "file KiB");
    for (const int devices : sizes) {
        TContainerNet net;
        BenchNet::BuildConfiguration(net, devices);
        const QString file = net.DefaultFileName();
        net.SaveToFile(QString());
        std::vector<double> &row = times[devices];
        row.push_back(Best([&] { net.ReadConfiguration(file, false); }));
        row.push_back(Best([&] { net.SaveToFile(QString()); }));
        row.push_back(Best([&] { net.SaveDeviceSection(devices / 2); }));
        row.push_back(Best([&] {
            for (int i = 0; i < net.DeviceCount(); i += 3)
                net.Device(i)->SetOffline(!net.Device(i)->Offline());
            net.StoreOfflineFlags();
        }));
        if (net.DeviceCount() != devices || net.InterfaceLinkCount() != devices + devices / 2) {
            std::fprintf(stderr, "the configuration did not read back\n");
            return 1;
        }
        const double kib = double(QFileInfo(file).size()) / 1024;
        for (int i = 0; i < names.size(); ++i)
            std::printf("%-20s %8d %12.2f %10.0f\n", qPrintable(names[i]), devices, row[i], kib);
    }
    if (times.size() >= 2) {
        const auto &[small, smallRow] = *times.begin();
        const auto &[large, largeRow] = *times.rbegin();
        for (int i = 0; i < names.size(); ++i)
            std::printf("%-20s ratio %d/%d: %.2f\n", qPrintable(names[i]), large, small,
                        largeRow[i] / smallRow[i]);
    }

    // The largest configuration again as the default file, its first interface on the relay.
    TBenchRelay relay;
    QString guid;
    {
        TContainerNet net;
        BenchNet::BuildConfiguration(net, sizes.back());
        const auto tcp = std::dynamic_pointer_cast<IDCOMModbusOnTCP>(net.Interface(0)->Channel());
        tcp->Set_TCP_Host(QStringLiteral("127.0.0.1"));
        tcp->Set_TCP_Port(relay.Port);
        guid = net.Device(0)->GUID();
        net.SaveToFile(QString());
    }
    RegisterGetRefCommIntf();
    QString error;
    if (!ComServer().Start(bus.Connect(QStringLiteral("maldren")), &error)) {
        std::fprintf(stderr, "server: %s\n", qPrintable(error));
        return 1;
    }
    const auto [through, direct] = BusRounds(bus.Address, guid, BusCalls);
    std::vector<std::pair<QString, TTurns>> queued;
    for (const QString &member : {QStringLiteral("Restore"), QStringLiteral("Save")})
        queued.emplace_back(member,
                            QueuedCalls(bus.Address, guid, TurnCalls, QueuedCallCount, member));
    ComServer().Stop();
    if (through < 0)
        return 1;
    std::printf("%-20s %8d %12.0f calls/s\n", "Get+GetObject", sizes.back(), through);
    std::printf("%-20s %8d %12.0f calls/s\n", "GetObject", sizes.back(), direct);
    for (const auto &[member, turns] : queued) {
        if (turns.Longest < 0)
            return 1;
        const double target = 3 * turns.Alone + turns.Call;
        std::printf("%-20s %8d %12.2f ms\n", qPrintable(member), sizes.back(), turns.Call);
        std::printf("%-20s %8d %12.2f ms (median)\n", "GetSiteName alone", sizes.back(),
                    turns.Alone);
        std::printf("%-20s %8d %12.2f ms (longest), beside %d queued %s calls of another "
                    "client\n",
                    "GetSiteName beside", sizes.back(), turns.Longest, QueuedCallCount,
                    qPrintable(member));
        std::printf("  target: <= %.2f ms (3 x alone + one %s): %s\n", target, qPrintable(member),
                    turns.Longest <= target ? "met" : "missed");
    }
    return InterfacesBesideDevices() && LargestFile() ? 0 : 1;
}
