// The device list of a large configuration: a default file of 2,000 devices on 32 TCP/IP
// interfaces in 100 sites (one interface link and one site link per device, generic device
// objects) is read and shown until the tree is painted, in each of the three views, and the
// same with 200 devices; then one close of the list with the devices' release and the
// program's shutdown. Runs on a bus of its own, which starts build/bin/portiva, in folders of
// its own (registry, documents).
//
//     bench_sitelist [devices]

#include "ContainerNet.h"
#include "NetConfigIntf.h"
#include "SiteListFrm.h"
#include "bravel/BravelServer.h"
#include "support/PrivateBus.h"
#include "support/ScriptedDevices.h"
#include "support/SiteListHost.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using TClock = std::chrono::steady_clock;

double Millis(TClock::duration D)
{
    return std::chrono::duration<double, std::milli>(D).count();
}

constexpr int InterfaceCount = 32;
constexpr int SiteCount = 100;
const QString RegistryKey = QStringLiteral("\\Software\\Kolmar\\Orvix");

// Writes the default file of a configuration of Devices devices.
void WriteDefaultFile(int Devices, const std::shared_ptr<IGetRefCommIntf> &Owner)
{
    TContainerNet net(Owner);
    net.SetRegistrySoftKey(RegistryKey);
    for (int i = 0; i < InterfaceCount; ++i) {
        TContainerInterface *interface = net.AddInterface(2);
        interface->SetName(QStringLiteral("Sieć %1").arg(i));
    }
    for (int i = 0; i < SiteCount; ++i)
        net.AddSite()->SetName(QStringLiteral("Stacja %1").arg(i, 3, 10, QLatin1Char('0')));
    for (int i = 0; i < Devices; ++i) {
        TContainerDevice *device = net.AddDevice(1);
        device->SetName(QStringLiteral("Zabezpieczenie %1").arg(i, 4, 10, QLatin1Char('0')));
        device->SetDescription(QStringLiteral("Pole %1").arg(i));
        device->SetModbusAddress(1 + i % 247);
        net.AddInterfaceLink(device, net.Interface(i % InterfaceCount));
        net.AddSiteLink(device, net.Site(i % SiteCount));
    }
    net.SaveToFile(QString());
}

struct TRun {
    double Show[3] = {0, 0, 0};
    double Close = 0;
};

// Each view on an automation object of its own, as the program makes it at its start:
// Restore, then ShowManager, which returns once the list is painted.
TRun Measure(int Devices, const std::shared_ptr<IGetRefCommIntf> &Owner)
{
    WriteDefaultFile(Devices, Owner);
    TRun run;
    for (int view = 0; view < 3; ++view) {
        TSiteListHost host;
        SetNetConfigHost(&host);
        auto object = std::dynamic_pointer_cast<TGetRefCommIntf>(CoGetRefCommIntf::Create());
        SetNetConfigHost(nullptr);
        object->Set_RegistrySoftKey(RegistryKey);
        object->Net()->SetViewType(view);
        const TClock::time_point start = TClock::now();
        object->Restore();
        object->ShowManager();
        run.Show[view] = Millis(TClock::now() - start);
        if (view == 2) {
            const TClock::time_point closing = TClock::now();
            object->Net()->SiteList()->CloseList();
            object.reset();
            run.Close = Millis(TClock::now() - closing);
            if (host.Journal.count(QStringLiteral("Shutdown")) != 1)
                std::fprintf(stderr, "the close did not run the shutdown\n");
        }
        object.reset();
        QCoreApplication::processEvents();
    }
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // Settings and the default file in folders of the benchmark's own.
    qputenv("ORVIX_REGISTRY_DIR", QDir(home.path()).filePath("registry").toUtf8());
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DOCUMENTS_DIR", QDir(home.path()).filePath("Documents").toUtf8());
    // The server keeps its instance lock in the runtime folder.
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
        const QString runtime = QDir(home.path()).filePath("runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const int devices = argc > 1 ? std::max(200, std::atoi(argv[1])) : 2000;

    TPrivateBus bus;
    const QString portiva = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin"))
                                .absoluteFilePath(QStringLiteral("portiva"));
    if (!bus.StartWithPortiva(portiva)) {
        std::fprintf(stderr, "no bus: %s\n", qPrintable(bus.Error));
        return 1;
    }
    RegisterBravelServer();
    RegisterGetRefCommIntf();
    const auto owner = std::make_shared<TIdleRefCommIntf>();

    try {
        const TRun large = Measure(devices, owner);
        const TRun small = Measure(devices / 10, owner);
        const char *const views[] = {"by interfaces", "by devices", "by sites"};
        std::printf("read and shown until painted (%d and %d devices, %d interfaces, %d sites):\n",
                    devices, devices / 10, InterfaceCount, SiteCount);
        bool met = true;
        for (int view = 0; view < 3; ++view) {
            const double ratio = large.Show[view] / std::max(0.001, small.Show[view]);
            const bool ok = large.Show[view] <= 2000 && ratio <= 12;
            met = met && ok;
            std::printf("  %-14s %8.1f ms  %8.1f ms  ratio %5.1f  (target <= 2000 ms, <= 12): %s\n",
                        views[view], large.Show[view], small.Show[view], ratio,
                        ok ? "met" : "missed");
        }
        std::printf("one close and shutdown:  %8.1f ms  %8.1f ms\n", large.Close, small.Close);
        return met ? 0 : 2;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        return 1;
    }
}
