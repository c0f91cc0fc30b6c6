// Identification of a whole line: 32 devices at addresses 1 to 32 on one RTU line at 115200
// baud (the simulated relay on a pseudo-terminal, the communication server on a bus of the
// benchmark's own). "Identyfikacja" over that interface, beside the same 160 object requests
// (the code and four strings of each device) sent straight through the channel proxy. The
// command should take at most 1.25 times the straight requests.
//
//     bench_identify [rounds]      default 5

#include "ContainerNet.h"
#include "Identification.h"
#include "Portiva_TLB.h"
#include "commserver/PortivaTypes.h"
#include "support/PrivateBus.h"
#include "support/ScriptedDevices.h"
#include "support/ScriptedQuillet.h"
#include "support/SimulatedRelay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// The addresses run from 1 to this value, and it is also the number of recognised devices expected
// in each box and the divisor of the per-device times.
constexpr int Devices = 32;
const int Idents[] = {1, 1280, 1281, 1282, 1283};

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    // The environment is set before QApplication is constructed, because Qt picks its platform
    // plugin there, and before the bus starts, since child processes inherit it.
    qputenv("ORVIX_REGISTRY_DIR", QFile::encodeName(home.filePath(QStringLiteral("registry"))));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Text that is not a number gives 0 from atoi and is raised to 1, so at least one round runs
    // and both minimums below get a real time.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    TPrivateBus bus;
    if (!bus.Start()) {
        std::fprintf(stderr, "bus: %s\n", qPrintable(bus.Error));
        return 1;
    }
    // The path of the executable is taken from applicationDirPath, which needs the application
    // object above.
    bus.WriteService(QStringLiteral("pl.kolmar.Orvix.Portiva"),
                     {QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/portiva"),
                      QStringLiteral("EMBEDDING")});
    bus.UseAsSessionBus();
    TScriptedDeviceLibrary library;
    // Both arguments are ignored: every interface the library is asked for is a Modbus serial one,
    // the kind the cast of the line's channel expects.
    library.OnCreateInterface = [](int, const QString &) -> std::shared_ptr<IUnknown> {
        return CoDCOMModbusOnCOM::Create();
    };
    // The list box of every run is answered at once.
    TScriptedQuillet boxes;

    QList<std::uint8_t> addresses;
    for (int a = 1; a <= Devices; ++a)
        addresses << std::uint8_t(a);
    TSimulatedRelay relay(TRelayFraming::RTU, addresses);
    relay.SetObject(1, QByteArray::fromHex("0000"));
    for (int a = 1; a <= Devices; ++a) {
        // The number and the first name differ by device, the other two strings do not: device 7
        // holds 100007 and "Zabezpieczenie pola 7".
        relay.SetObject(std::uint8_t(a), 1280, QByteArray::number(100000 + a));
        relay.SetObject(std::uint8_t(a), 1281,
                        QByteArray("Zabezpieczenie pola ") + QByteArray::number(a));
        relay.SetObject(std::uint8_t(a), 1282, "Odpływ, przekładnik 400/5 A");
        relay.SetObject(std::uint8_t(a), 1283, "Rozdzielnia");
    }

    TContainerNet net;
    TContainerInterface *line = net.AddInterface(niCOM);
    line->SetName(QStringLiteral("Linia"));
    const auto serial = std::dynamic_pointer_cast<IDCOMModbusOnCOM>(line->Channel());
    serial->Set_DeviceName(relay.DevicePath());
    // Must match the RTU framing the relay was built with.
    serial->Set_Mode(mmRTU);
    serial->Set_BaudRate(br115200);
    for (int a = 1; a <= Devices; ++a) {
        TContainerDevice *device = net.AddDevice(0);
        device->SetModbusAddress(a);
        net.AddInterfaceLink(device, line);
    }
    TDeviceIdentification ident(net);

    // Each side keeps its own fastest round, so the ratio may pair different rounds: commands of
    // 900 and 850 ms with straight runs of 800 and 820 ms give 850 / 800 = 1.06.
    double command = 1e300;
    double straight = 1e300;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        ident.TestConnections(nullptr, nullptr, line);
        command = std::min(command, double(timer.nsecsElapsed()) / 1e6);

        timer.restart();
        for (int a = 1; a <= Devices; ++a)
            for (int id : Idents) {
                // Buffer and size are set anew for each request, so nothing left by one reply
                // reaches the next.
                QByteArray data(64, '\0');
                int size = id == 1 ? 4 : 64;
                // One failed request ends the run without figures, as a round with missing replies
                // would not compare with the command.
                if (serial->GetObject(QStringLiteral("bench"), a, id, data, size, 3) != 0) {
                    std::fprintf(stderr, "request %d/%d failed\n", a, id);
                    return 1;
                }
            }
        straight = std::min(straight, double(timer.nsecsElapsed()) / 1e6);
    }
    // Counts boxes, not devices: an information box from any round that has the word 31 times
    // instead of 32 adds one.
    const int failed = int(std::count_if(boxes.Calls.begin(), boxes.Calls.end(), [](const auto &c) {
        return c.Interface == QLatin1String("IInfoBox") &&
               c.Args.value(0).toString().count(QStringLiteral("rozpoznany")) != Devices;
    }));
    std::printf("%-28s %10s %14s\n", "", "ms", "ms per device");
    std::printf("%-28s %10.1f %14.2f\n", "Identyfikacja (command)", command, command / Devices);
    std::printf("%-28s %10.1f %14.2f\n", "straight object requests", straight, straight / Devices);
    std::printf("ratio %.2f (target at most 1.25)%s\n", command / straight,
                failed ? ", some devices were not identified" : "");
    // The exit code reports identification only; a ratio above the target is printed but does not
    // fail the run.
    return failed ? 1 : 0;
}
