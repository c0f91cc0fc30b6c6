// The site manager's cold start: `maldren /DEBUG` started on an X server (Xvfb) until its device
// list is mapped, the X server's window list polled every few milliseconds (each look takes
// the X tools' own time, well under 0.5 s). Default files of 2 devices on one interface, 2,000
// devices on 4 TCP/IP interfaces and on 32; the longest of three starts of each, the last
// against its target of 0.5 s. Runs on a bus of its own, which starts build/bin/portiva, in
// folders of its own (registry, documents).
//
//     bench_coldstart

#include "BenchHome.h"
#include "BenchNet.h"
#include "CommonNetUnit.h"
#include "ContainerNet.h"
#include "bravel/BravelServer.h"
#include "support/PrivateBus.h"
#include "support/XScreen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace {

const QString ListCaption = QStringLiteral(u"Orvix; Lista urządzeń");
constexpr int Starts = 3;
constexpr double TargetMs = 500;
// A start that shows nothing for this long has failed.
constexpr qint64 GiveUpMs = 120000;

// Milliseconds from the start of the program to its mapped device list; negative when it
// never came.
double ColdStart(const TPrivateBus &Bus, const QString &Maldren)
{
    QProcess maldren;
    maldren.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    if (!XScreen::StartOnXServer(Bus, maldren, Maldren, {QStringLiteral("/DEBUG")}))
        return -1;
    double shown = -1;
    while (timer.elapsed() < GiveUpMs && maldren.state() == QProcess::Running) {
        if (XScreen::ProcessWindow(maldren.processId(), ListCaption) != 0) {
            shown = double(timer.nsecsElapsed()) / 1e6;
            break;
        }
        QThread::msleep(5);
    }
    ::kill(pid_t(maldren.processId()), SIGTERM);
    if (!maldren.waitForFinished(60000)) {
        maldren.kill();
        maldren.waitForFinished(10000);
    }
    return shown;
}

} // namespace

int main(int argc, char **argv)
{
    XScreen::RunUnderXvfb(argc, argv);
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    UseBenchHome(home);
    QApplication app(argc, argv);
    TPrivateBus bus;
    const QString bin = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/");
    if (!bus.StartWithPortiva(bin + QStringLiteral("portiva"))) {
        std::fprintf(stderr, "bus: %s\n", qPrintable(bus.Error));
        return 1;
    }
    RegisterBravelServer();

    struct TCase {
        int Devices;
        int Interfaces;
        int Sites;
    };
    std::printf("%-28s %12s\n", "configuration", "ms (longest)");
    double last = -1;
    for (const TCase &c : {TCase{2, 1, 1}, TCase{2000, 4, 200}, TCase{2000, 32, 200}}) {
        {
            TContainerNet net;
            net.SetRegistrySoftKey(OrvixRegistryKey);
            BenchNet::BuildConfiguration(net, c.Devices, c.Interfaces, c.Sites);
            net.SaveToFile(QString());
        }
        double longest = 0;
        for (int i = 0; i < Starts; ++i) {
            const double ms = ColdStart(bus, bin + QStringLiteral("maldren"));
            if (ms < 0) {
                std::fprintf(stderr, "the device list of %d devices never showed\n", c.Devices);
                return 1;
            }
            longest = std::max(longest, ms);
        }
        std::printf("%5d devices, %2d interfaces %12.0f\n", c.Devices, c.Interfaces, longest);
        last = longest;
    }
    std::printf("cold start of 2000 devices on 32 interfaces: target <= %.0f ms: %s\n", TargetMs,
                last <= TargetMs ? "met" : "missed");
    return 0;
}
