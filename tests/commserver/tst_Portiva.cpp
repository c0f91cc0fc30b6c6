#include "PortivaTypes.h"
#include "Portiva_TLB.h"
#include "com/ComClient.h"
#include "support/PrivateBus.h"

#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <memory>

static const QString Service = QStringLiteral("pl.kolmar.Orvix.Portiva");
static const QString Program = QStringLiteral(ORVIX_BINARY_DIR "/bin/portiva");

static QString ServiceFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/dbus-1/services");
}

static int RunPortiva(const QStringList &Arguments)
{
    QProcess p;
    p.start(Program, Arguments);
    if (!p.waitForFinished(60000))
        return -1;
    return p.exitCode();
}

// The process that owns the server's name on the session bus; 0 when none does.
static uint ServerPid()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (!bus->isServiceRegistered(Service))
        return 0;
    return bus->servicePid(Service);
}

static bool ProcessGone(uint Pid)
{
    return ::kill(static_cast<pid_t>(Pid), 0) != 0;
}

class tst_Portiva : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void activatedServerEndsWithItsLastObject();
    void clientKilled();
    void creationWhileTheServerEnds();
    void startedByHandStays();
    void endsWithItsBus();
    void unregistered();

private:
    TPrivateBus FBus{ServiceFolder()};
};

void tst_Portiva::initTestCase()
{
    QVERIFY2(FBus.Start(), qPrintable(FBus.Error));
    FBus.UseAsSessionBus();
    // The activation file that registration writes is the one the bus starts the server by.
    QCOMPARE(RunPortiva({QStringLiteral("/RegServer")}), 0);
    QFile file(ServiceFolder() + QStringLiteral("/pl.kolmar.Orvix.Portiva.service"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains(("Exec=" + Program + " EMBEDDING").toUtf8()));
}

void tst_Portiva::activatedServerEndsWithItsLastObject()
{
    QCOMPARE(ServerPid(), 0u);
    IDCOMInfoKVPtr info = CoDCOMInfoKV::Create();
    const uint pid = ServerPid();
    QVERIFY(pid != 0);
    {
        IDCOMModbusOnTCPPtr tcp = CoDCOMModbusOnTCP::Create();
        IDCOMModbusOnCOMPtr serial = CoDCOMModbusOnCOM::Create();
        IDCOMModbusOnModemPtr modem = CoDCOMModbusOnModem::Create();
        QCOMPARE(info->Get_IntfCount(), 3);
        QCOMPARE(tcp->Get_TypeInterface(), int(niTCP));
        QCOMPARE(serial->Get_TypeInterface(), int(niCOM));
        QCOMPARE(modem->Get_TypeInterface(), int(niMODEM));
        // No request yet: no shared port, and the modem line keeps its own.
        QCOMPARE(info->Get_COMCount(), 0);
    }
    QTRY_COMPARE(info->Get_IntfCount(), 0);
    QCOMPARE(ServerPid(), pid);
    info.reset();
    QTRY_COMPARE_WITH_TIMEOUT(ServerPid(), 0u, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(ProcessGone(pid), 60000);
}

void tst_Portiva::clientKilled()
{
    IDCOMInfoKVPtr info = CoDCOMInfoKV::Create();
    QProcess client;
    client.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold")});
    QVERIFY(client.waitForStarted(30000));
    while (!client.canReadLine())
        QVERIFY(client.waitForReadyRead(60000));
    QCOMPARE(info->Get_IntfCount(), 1);
    ::kill(static_cast<pid_t>(client.processId()), SIGKILL);
    QVERIFY(client.waitForFinished(60000));
    QTRY_COMPARE_WITH_TIMEOUT(info->Get_IntfCount(), 0, 60000);
}

void tst_Portiva::creationWhileTheServerEnds()
{
    // Each release ends the server that the bus started, and the next creation follows at
    // once: it reaches the ending server or the next one, and gets a live object either way.
    for (int i = 0; i < 20; ++i) {
        IDCOMInfoKVPtr info = CoDCOMInfoKV::Create();
        QCOMPARE(info->Get_IntfCount(), 0);
    }
}

void tst_Portiva::startedByHandStays()
{
    // A server that the user started keeps running after the last release.
    QTRY_COMPARE_WITH_TIMEOUT(ServerPid(), 0u, 60000);
    QProcess server;
    server.start(Program, {});
    QVERIFY(server.waitForStarted(30000));
    QTRY_VERIFY_WITH_TIMEOUT(ServerPid() == uint(server.processId()), 60000);
    CoDCOMInfoKV::Create().reset();
    QVERIFY(!server.waitForFinished(1000));
    QCOMPARE(ServerPid(), uint(server.processId()));
    server.terminate();
    QVERIFY(server.waitForFinished(60000));
}

void tst_Portiva::endsWithItsBus()
{
    auto other = std::make_unique<TPrivateBus>();
    QVERIFY2(other->Start(), qPrintable(other->Error));
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), other->Address);
    server.setProcessEnvironment(env);
    server.start(Program, {QStringLiteral("EMBEDDING")});
    QVERIFY(server.waitForStarted(30000));
    QDBusConnection bus = other->Connect(QStringLiteral("other"));
    QTRY_VERIFY_WITH_TIMEOUT(bus.interface()->isServiceRegistered(Service), 60000);
    // Nobody can reach it any more: it ends.
    other.reset();
    QVERIFY(server.waitForFinished(60000));
}

void tst_Portiva::unregistered()
{
    QTRY_COMPARE_WITH_TIMEOUT(ServerPid(), 0u, 60000);
    QCOMPARE(RunPortiva({QStringLiteral("-unregserver")}), 0);
    QVERIFY(!QFile::exists(ServiceFolder() + QStringLiteral("/pl.kolmar.Orvix.Portiva.service")));
    try {
        CoDCOMInfoKV::Create();
        QFAIL("a server started without its activation file");
    } catch (const EOleSysError &e) {
        QCOMPARE(e.ErrorCode, RPC_S_SERVER_UNAVAILABLE);
    }
}

int main(int argc, char *argv[])
{
    if (argc == 2 && qstrcmp(argv[1], "--hold") == 0) {
        // A client that holds a channel until it is killed.
        QCoreApplication app(argc, argv);
        IDCOMModbusOnTCPPtr channel = CoDCOMModbusOnTCP::Create();
        std::printf("%s\n", qPrintable(channel->ObjectPath()));
        std::fflush(stdout);
        return app.exec();
    }
    QCoreApplication app(argc, argv);
    tst_Portiva test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_Portiva.moc"
