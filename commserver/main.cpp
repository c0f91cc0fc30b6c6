// Portiva, the communication server: serves channel objects on the session bus, through which
// the site manager and the device libraries talk to the relays. It lives in the system tray;
// its windows show the traffic and the diagnostic counters.

#include "DiagnosticFrm.h"
#include "InfoIntf.h"
#include "ModbusError.h"
#include "ModbusIntf.h"
#include "ModbusOnCOMIntf.h"
#include "ModbusOnModemIntf.h"
#include "ModbusOnTCPIntf.h"
#include "PortivaMainFrm.h"
#include "PortivaTypes.h"
#include "TestFrm.h"
#include "com/ComClient.h"
#include "com/ComRegistration.h"
#include "com/ComServer.h"
#include "desktop/DisplayCheck.h"
#include "multInst.h"
#include "quillet/QuilletServer.h"
#include "qxLocale.h"
#include "vcl/AppException.h"

#include <QApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>

static int EndPipe[2] = {-1, -1};

// SIGTERM, SIGINT and SIGHUP end the server as "Zakończ" does: the loop ends, requests are
// waited for and the counters saved. The handler only wakes the main thread.
static void EndSignal(int)
{
    const char c = 0;
    [[maybe_unused]] const ssize_t n = ::write(EndPipe[1], &c, 1);
}

static std::unique_ptr<QSocketNotifier> InstallEndSignals()
{
    if (::pipe2(EndPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;
    struct sigaction action {};
    action.sa_handler = EndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
    auto notifier = std::make_unique<QSocketNotifier>(EndPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [] {
        char c;
        while (::read(EndPipe[0], &c, 1) > 0) {
        }
        QCoreApplication::exit(0);
    });
    return notifier;
}

static void RegisterClasses()
{
    TComServer &server = ComServer();
    server.LoadTypeLibrary(PortivaTypeLibrary());
    // A client with too many calls under way learns it as a request learns of a port that it
    // cannot take.
    QString busy;
    GetModbusErrorText(ModbusPortBusyResult, busy);
    server.SetCallLimitError(ModbusPortBusyResult, busy);
    // The site manager's configuration of the most interfaces it reads holds one channel per
    // interface, twice while it is read again: it always reads again, with room to spare.
    server.SetMaxObjectsPerClient(PortivaMaxChannelsPerClient);
    server.RegisterClass(QStringLiteral("DCOMModbusOnCOM"),
                         [] { return std::make_shared<TDCOMModbusOnCOM>(); });
    server.RegisterClass(QStringLiteral("DCOMModbusOnTCP"),
                         [] { return std::make_shared<TDCOMModbusOnTCP>(); });
    server.RegisterClass(QStringLiteral("DCOMModbusOnModem"),
                         [] { return std::make_shared<TDCOMModbusOnModem>(); });
    server.RegisterClass(QStringLiteral("DCOMInfoKV"),
                         [] { return std::make_shared<TDCOMInfoKV>(); });
}

// Nobody sits in front of a server that the bus started, nor of one without a screen: an error
// box there would wait for ever, and the server would never end after its last client.
static bool Unattended()
{
    const QString platform = QGuiApplication::platformName();
    return ComServer().StartMode() == smAutomation || platform == QLatin1String("offscreen") ||
           platform == QLatin1String("minimal");
}

int main(int argc, char *argv[])
{
    if (RegistrationRun(argc, argv)) {
        QCoreApplication app(argc, argv);
        return InitializeServer("portiva", RegisterClasses) ? 0 : 1;
    }

    const auto application = CreateDesktopApplication(argc, argv, "portiva");
    QApplication &app = *application;
    // The server has no dialogs of its own: its boxes come from the dialog server, which
    // must be there before the first window can ask for one.
    RegisterQuilletServer();
    // A tray program: hiding or closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    std::optional<TInstanceGuard> guard(std::in_place, CommServerInstanceName);
    if (!InitializeServer("portiva", RegisterClasses))
        return 1;
    LoadLocaleFromRegistry(lsSwitchOnly);
    auto form = std::make_unique<TMainForm>(new TSystemTrayIcon);
    // The handler that the form installs still writes error.log; only the box changes.
    if (Unattended())
        SetApplicationErrorBox([](const QString &Text) {
            std::fprintf(stderr, "portiva: %s\n", Text.toLocal8Bit().constData());
            std::fflush(stderr);
        });
    // A second instance has woken the first; its loop ends at once.
    if (!FirstInstance())
        return app.exec();

    TChannelListServer server(ListCOM());
    // The successor that the bus starts for the next client must find the name free.
    server.BeforeLastRelease = [&guard] { guard.reset(); };
    // The diagnostic window's request threads find their port through the channel list.
    SetFindChannelPortFunction(
        [](const QString &Description) { return ListCOM()->FindChannelPort(Description); });
    SetServerCountsFunction([] {
        TServerCounts counts;
        counts.Objects = ComServer().ObjectCount();
        counts.Channels = ListCOM()->ChannelCount();
        counts.Ports = ListCOM()->PortCount();
        return counts;
    });
    form->StartUp(&server);
    form->CreateLogWindow();
    // The log window may be hidden (the tray brings it back) or minimised: a later start
    // shows it all the same.
    SetInstanceWakeHandler([&form] { form->Wake(); });

    QString error;
    if (!ComServer().Start(ComConnection(), &error)) {
        std::fprintf(stderr, "portiva: %s\n", qPrintable(error));
        SetInstanceWakeHandler({});
        form.reset();
        FreeListCOM();
        return 1;
    }
    const std::unique_ptr<QSocketNotifier> endSignals = InstallEndSignals();
    // Without its bus no client can reach the server any more.
    QTimer busCheck;
    QObject::connect(&busCheck, &QTimer::timeout, &app, [] {
        // The end as "Zakończ" has it: quit() would first ask every window to close, and the
        // log window of a desktop without a tray declines (it minimises instead).
        if (!ComServer().Connection().isConnected())
            QCoreApplication::exit(0);
    });
    busCheck.start(1000);

    const int result = app.exec();
    busCheck.stop();
    if (!form->Shutdown()) {
        // A request still holds the channel list and its port: freeing them would pull them
        // from under it. The counters are saved; the process ends here.
        std::fflush(nullptr);
        std::_Exit(result);
    }
    ComServer().Stop();
    SetInstanceWakeHandler({});
    form.reset();
    SetServerCountsFunction({});
    SetFindChannelPortFunction({});
    FreeListCOM();
    return result;
}
