// Portiva, the communication server: serves channel objects on the session bus, through which
// the site manager and the device libraries talk to the relays.

#include "DiagnosticFrm.h"
#include "InfoIntf.h"
#include "ModbusIntf.h"
#include "ModbusOnCOMIntf.h"
#include "ModbusOnModemIntf.h"
#include "ModbusOnTCPIntf.h"
#include "com/ComClient.h"
#include "com/ComServer.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

static void RegisterClasses()
{
    TComServer &server = ComServer();
    server.LoadTypeLibrary(PortivaTypeLibrary());
    server.RegisterClass(QStringLiteral("DCOMModbusOnCOM"),
                         [] { return std::make_shared<TDCOMModbusOnCOM>(); });
    server.RegisterClass(QStringLiteral("DCOMModbusOnTCP"),
                         [] { return std::make_shared<TDCOMModbusOnTCP>(); });
    server.RegisterClass(QStringLiteral("DCOMModbusOnModem"),
                         [] { return std::make_shared<TDCOMModbusOnModem>(); });
    server.RegisterClass(QStringLiteral("DCOMInfoKV"),
                         [] { return std::make_shared<TDCOMInfoKV>(); });
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    try {
        RegisterClasses();
        ComServer().ProcessCommandLine(app.arguments().mid(1),
                                       QCoreApplication::applicationFilePath());
    } catch (const Exception &e) {
        std::fprintf(stderr, "portiva: %s\n", qPrintable(e.Message));
        return 1;
    }
    if (ComServer().StartMode() == smRegServer || ComServer().StartMode() == smUnregServer)
        return 0;

    ListCOM();
    // The diagnostic window's request threads find their port through the channel list.
    SetFindChannelPortFunction(
        [](const QString &Description) { return ListCOM()->FindChannelPort(Description); });
    QString error;
    if (!ComServer().Start(ComConnection(), &error)) {
        std::fprintf(stderr, "portiva: %s\n", qPrintable(error));
        FreeListCOM();
        return 1;
    }
    // Without its bus no client can reach the server any more.
    QTimer busCheck;
    QObject::connect(&busCheck, &QTimer::timeout, &app, [] {
        if (!ComServer().Connection().isConnected())
            QCoreApplication::quit();
    });
    busCheck.start(1000);

    const int result = app.exec();
    ComServer().Stop();
    FreeListCOM();
    return result;
}
