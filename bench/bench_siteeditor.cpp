// The network configuration editor: RebuildTree in each of its three views for a large
// configuration (32 TCP/IP interfaces on the communication server, 200 sites, 2000 devices,
// every device on one site and one or two interfaces), the time per rebuild and the channel
// calls it makes. Each interface asks its channel once per rebuild (its name, its type, then
// a description and a value per property row), however many devices list it. Target: at
// most 1 s per rebuild in every view.
// Runs on a bus of its own, which starts build/bin/portiva, with a registry of its own.
//
//     bench_siteeditor [devices]      default 2000

#include "BenchNet.h"
#include "ContainerNet.h"
#include "NetConfigFrm.h"
#include "Portiva_TLB.h"
#include "bravel/BravelServer.h"
#include "support/PrivateBus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int Rounds = 3;

// The calls a rebuild makes on the channels: per interface listed, its name and type once,
// then a description and a value per property row of its first entry.
int ChannelCalls(TElTree *Tree)
{
    QSet<const void *> asked;
    int calls = 0;
    for (int i = 0; i < Tree->Count(); ++i) {
        TElTreeItem *row = Tree->Item(i);
        auto *interface = dynamic_cast<TContainerInterface *>(TNetConfigForm::ObjectOf(row));
        if (!interface || row->Tag != 3 || asked.contains(interface))
            continue;
        asked.insert(interface);
        calls += 2;
        for (int j = 0; j < row->Count(); ++j)
            if (row->Child(j)->Tag != 0)
                calls += 2;
    }
    return calls;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("ORVIX_REGISTRY_DIR", QFile::encodeName(home.filePath(QStringLiteral("registry"))));
    qputenv("XDG_DOCUMENTS_DIR", QFile::encodeName(home.filePath(QStringLiteral("Documents"))));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int devices = argc > 1 ? std::atoi(argv[1]) : 2000;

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

    TContainerNet net;
    BenchNet::BuildConfiguration(net, devices);
    TNetConfigForm form;
    form.Model = &net;
    bool allWithin = true;
    std::printf("%-28s %8s %8s %10s %14s\n", "view", "devices", "rows", "ms", "channel calls");
    const char *const names[] = {"Konfiguracja wg interfejsów", "Konfiguracja wg urządzeń",
                                 "Konfiguracja wg lokalizacji"};
    for (int view = 0; view < 3; ++view) {
        net.SetViewType(view);
        double best = 1e300;
        for (int round = 0; round < Rounds; ++round) {
            QElapsedTimer timer;
            timer.start();
            form.RebuildTree(nullptr, nullptr);
            best = std::min(best, timer.nsecsElapsed() / 1e6);
        }
        allWithin = allWithin && best <= 1000;
        std::printf("%-28s %8d %8d %10.1f %14d\n", names[view], devices, form.ElTree->Count(), best,
                    ChannelCalls(form.ElTree));
    }
    std::printf("target at most 1000 ms per rebuild: %s\n", allWithin ? "met" : "missed");
    return 0;
}
