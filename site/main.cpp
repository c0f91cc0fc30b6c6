// Maldren, the site manager: the engineer's program. It starts the communication server,
// loads the default network configuration and shows the device list, from which each relay's
// functions run; its automation object serves the device libraries and other programs on the
// session bus.

#include "ChannelKeeper.h"
#include "NetConfigIntf.h"
#include "Portiva_TLB.h"
#include "SiteMainFrm.h"
#include "bravel/BravelServer.h"
#include "com/ComClient.h"
#include "com/ComRegistration.h"
#include "com/ComServer.h"
#include "desktop/DisplayCheck.h"
#include "multInst.h"
#include "quillet/QuilletServer.h"
#include "qxLocale.h"
#include "tresko/TreskoServer.h"
#include "vcl/AppException.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (RegistrationRun(argc, argv)) {
        QCoreApplication app(argc, argv);
        return InitializeServer("maldren", RegisterGetRefCommIntf) ? 0 : 1;
    }

    const auto application = CreateDesktopApplication(argc, argv, "maldren");
    QApplication &app = *application;
    // The modules: the instance guard, the automation object's class, the dialogs that every
    // window of the program asks for, the recording viewer's object, and the device libraries
    // that every configuration with a channel or a device needs, as an installation registers
    // them.
    TInstanceGuard guard(SiteManagerInstanceName);
    // The communication server takes longer to start than this program's own start-up before
    // its first call to it: asked for now, it starts alongside. The about box needs no server.
    if (FirstInstance() &&
        !FindCmdLineSwitch(QStringLiteral("INFO"), QCoreApplication::arguments().mid(1)))
        ComStartService(ComConnection(), QString::fromLatin1(PortivaService));
    RegisterQuilletServer();
    RegisterTreskoServer();
    RegisterBravelServer();
    // The device windows wait for hosts on the keeper's threads, which end with the program.
    SetBravelRunner(ChannelKeeper::RunInBackground);
    // Notes whether the bus started the program.
    if (!InitializeServer("maldren", RegisterGetRefCommIntf))
        return 1;
    // Every window is made after the language is chosen, so its texts come from it.
    LoadLocaleFromRegistry(lsCheckResourceFiles);
    SetApplicationOnException(SiteManagerException);
    // Nothing is the main window: hiding the device list for the editor must not end the
    // program.
    QApplication::setQuitOnLastWindowClosed(false);
    SiteMainFrm::TMainForm MainForm(QCoreApplication::arguments().mid(1));
    // Every configuration made from now on, the program's own and those of the bus's clients,
    // shows its device list through the main form.
    SetNetConfigHost(&MainForm);
    // A second instance has woken the first; it ends before it serves anything, so that no
    // client reaches an instance that is ending.
    if (!FirstInstance())
        return app.exec();

    // The site manager ends through its own shutdown only, also when the bus started it and
    // the last client has let its object go.
    ComServer().OnLastRelease = [](bool &Shutdown) { Shutdown = false; };
    // Served before the start-up, so that a client that started the program is answered while
    // it starts.
    QString error;
    if (!ComServer().Start(ComConnection(), &error)) {
        std::fprintf(stderr, "maldren: %s\n", error.toLocal8Bit().constData());
        MainForm.Shutdown();
        SetNetConfigHost(nullptr);
        return 1;
    }
    MainForm.CloseOnSignals();
    // A program that nobody can reach any more ends as on SIGTERM, its settings saved.
    MainForm.CloseOnBusLoss(ComServer().Connection());
    // The end waits for no host: the channels still to come are given up and whoever waits for
    // one is answered, before the configurations go.
    bool channelsEnded = true;
    MainForm.OnLoopEnded = [&channelsEnded] {
        ComServer().RefuseCalls();
        channelsEnded = ChannelKeeper::Stop();
        ComServer().FailDeferred(CO_E_SERVER_STOPPING, QStringLiteral("Serwer kończy pracę"));
    };
    const int result = MainForm.Run();
    // Calls under way end within half a second; whatever still runs then ends with the
    // process, which must not wait for a host that does not answer.
    const bool ended = ComServer().Stop(500) && channelsEnded;
    SetNetConfigHost(nullptr);
    if (!ended) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(result);
    }
    return result;
}
