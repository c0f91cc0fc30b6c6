// The site manager's configuration: reading and writing Orvix_net.ini with 32 TCP/IP
// interfaces on the communication server, 200 sites and 1000, then 2000 devices (every device
// on one site and one or two interfaces), and the two partial writes. Twice the devices should
// take about twice the time; a lookup that scans the file per key shows as four times.
// Runs on a bus of its own, which starts build/bin/portiva, with a registry and documents
// folder of its own.
//
//     bench_config [devices...]      default 1000 2000

#include "ContainerNet.h"
#include "Portiva_TLB.h"
#include "bravel/BravelServer.h"
#include "support/PrivateBus.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int Interfaces = 32;
constexpr int Sites = 200;
constexpr int Rounds = 3;

void Build(TContainerNet &Net, int Devices)
{
    Net.Clear();
    for (int i = 0; i < Interfaces; ++i) {
        TContainerInterface *interface = Net.AddInterface(2);
        interface->Channel()->Set_InterfaceName(QStringLiteral("Sieć %1").arg(i));
        if (const auto tcp = std::dynamic_pointer_cast<IDCOMModbusOnTCP>(interface->Channel())) {
            tcp->Set_TCP_Host(QStringLiteral("10.0.%1.%2").arg(i / 8).arg(i % 8 + 1));
            tcp->Set_TCP_Port(502 + i);
        }
    }
    for (int i = 0; i < Sites; ++i) {
        TContainerSite *site = Net.AddSite();
        site->SetName(QStringLiteral("Rozdzielnia %1").arg(i));
        site->SetDescription(QStringLiteral("Stacja GPZ nr %1").arg(i));
    }
    for (int i = 0; i < Devices; ++i) {
        TContainerDevice *device = Net.AddDevice(80);
        device->SetName(QStringLiteral("Zabezpieczenie pola %1").arg(i));
        device->SetDescription(QStringLiteral("Odpływ %1, przekładnik 400/5 A").arg(i));
        device->SetDeviceID(QString::number(100000 + i));
        device->SetModbusAddress(i % 247 + 1);
        Net.AddInterfaceLink(device, Net.Interface(i % Interfaces));
        if (i % 2)
            Net.AddInterfaceLink(device, Net.Interface((i + 1) % Interfaces));
        Net.AddSiteLink(device, Net.Site(i % Sites));
    }
}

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

} // namespace

int main(int argc, char **argv)
{
    // Settings, documents and the bus are the benchmark's own.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("ORVIX_REGISTRY_DIR", QFile::encodeName(home.filePath(QStringLiteral("registry"))));
    qputenv("XDG_DOCUMENTS_DIR", QFile::encodeName(home.filePath(QStringLiteral("Documents"))));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {1000, 2000};

    TPrivateBus bus;
    if (!bus.Start()) {
        std::fprintf(stderr, "bus: %s\n", qPrintable(bus.Error));
        return 1;
    }
    bus.WriteService(QStringLiteral("pl.kolmar.Orvix.Portiva"),
                     {QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/portiva"),
                      QStringLiteral("EMBEDDING")});
    bus.UseAsSessionBus();
    RegisterBravelServer();

    const QStringList names = {"ReadConfiguration", "SaveToFile", "SaveDeviceSection",
                               "StoreOfflineFlags"};
    std::map<int, std::vector<double>> times;
    std::printf("%-20s %8s %12s %10s\n", "operation", "devices", "ms", "file KiB");
    for (const int devices : sizes) {
        TContainerNet net;
        Build(net, devices);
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

    // The bus rows (Get plus GetObject through the automation object per second, beside
    // GetObject on the channel directly) follow here.
    return 0;
}
