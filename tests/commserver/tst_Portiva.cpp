#include "CommonNetUnit.h"
#include "ModbusDiagnostic.h"
#include "PortivaTypes.h"
#include "Portiva_TLB.h"
#include "com/ComClient.h"
#include "desktop/DisplayCheck.h"
#include "registry/Registry.h"
#include "support/PrivateBus.h"
#include "support/ServerProcess.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <memory>

static const QString Service = QStringLiteral("pl.kolmar.Orvix.Portiva");
static const QString Program = QStringLiteral(ORVIX_BINARY_DIR "/bin/portiva");

static int RunPortiva(const QStringList &Arguments)
{
    QProcess p;
    p.start(Program, Arguments);
    if (!p.waitForFinished(60000))
        return -1;
    return p.exitCode();
}

class tst_Portiva : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void activatedServerEndsWithItsLastObject();
    void clientKilled();
    void creationWhileTheServerEnds();
    void startedByHandStays();
    void secondInstanceEnds();
    void sessionsRunTheirOwn();
    void errorLog_data();
    void errorLog();
    void controlCharacterInDialNumber_data();
    void controlCharacterInDialNumber();
    void failedSaveWaitsForNobody();
    void endsWithItsBus();
    void unregistered();
    void withoutDisplay_data();
    void withoutDisplay();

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
    QCOMPARE(ServerPid(Service), 0u);
    IDCOMInfoKVPtr info = CoDCOMInfoKV::Create();
    const uint pid = ServerPid(Service);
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
    QCOMPARE(ServerPid(Service), pid);
    info.reset();
    QTRY_COMPARE_WITH_TIMEOUT(ServerPid(Service), 0u, 60000);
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
    QTRY_COMPARE_WITH_TIMEOUT(ServerPid(Service), 0u, 60000);
    QProcess server;
    server.start(Program, {});
    QVERIFY(server.waitForStarted(30000));
    QTRY_VERIFY_WITH_TIMEOUT(ServerPid(Service) == uint(server.processId()), 60000);
    CoDCOMInfoKV::Create().reset();
    QVERIFY(!server.waitForFinished(1000));
    QCOMPARE(ServerPid(Service), uint(server.processId()));
    server.terminate();
    QVERIFY(server.waitForFinished(60000));
}

void tst_Portiva::secondInstanceEnds()
{
    QTRY_COMPARE_WITH_TIMEOUT(ServerPid(Service), 0u, 60000);
    QProcess first;
    first.start(Program, {});
    QVERIFY(first.waitForStarted(30000));
    QTRY_VERIFY_WITH_TIMEOUT(ServerPid(Service) == uint(first.processId()), 60000);
    // Started by hand or by the bus, a second one ends at once and leaves the first serving.
    for (const QStringList &arguments : {QStringList(), QStringList{"EMBEDDING"}}) {
        QProcess second;
        second.start(Program, arguments);
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(second.readAllStandardError(), QByteArray());
    }
    QCOMPARE(ServerPid(Service), uint(first.processId()));
    IDCOMInfoKVPtr info = CoDCOMInfoKV::Create();
    QCOMPARE(info->Get_IntfCount(), 0);
    info.reset();
    first.terminate();
    QVERIFY(first.waitForFinished(60000));
}

void tst_Portiva::sessionsRunTheirOwn()
{
    // The same user logged in twice, a bus each, one runtime folder: a client of each session
    // gets a server of its own session, which its bus starts, and each ends with its last
    // object.
    QTRY_COMPARE_WITH_TIMEOUT(ServerPid(Service), 0u, 60000);
    IDCOMInfoKVPtr info = CoDCOMInfoKV::Create();
    const uint pid = ServerPid(Service);
    QVERIFY(pid != 0);
    TPrivateBus other(ServiceFolder());
    QVERIFY2(other.Start(), qPrintable(other.Error));
    uint theirPid = 0;
    {
        QDBusConnection theirs = other.Connect(QStringLiteral("other session"));
        // Well within the bus's time for a start that never takes its name.
        const QDBusMessage made = theirs.call(
            QDBusMessage::createMethodCall(Service, QStringLiteral("/pl/kolmar/Orvix/Portiva"),
                                           QStringLiteral("pl.kolmar.Orvix.ClassFactory"),
                                           QStringLiteral("CreateInstance"))
                << QStringLiteral("DCOMInfoKV"),
            QDBus::Block, 90000);
        QVERIFY2(made.type() == QDBusMessage::ReplyMessage, qPrintable(made.errorMessage()));
        theirPid = theirs.interface()->servicePid(Service);
        QVERIFY(theirPid != 0 && theirPid != pid);
        QCOMPARE(ServerPid(Service), pid);
        QCOMPARE(info->Get_IntfCount(), 0);
    }
    // A client that leaves its bus lets go of its objects.
    QDBusConnection::disconnectFromBus(QStringLiteral("other session"));
    QTRY_VERIFY_WITH_TIMEOUT(ProcessGone(theirPid), 60000);
    QVERIFY(!ProcessGone(pid));
    info.reset();
    QTRY_COMPARE_WITH_TIMEOUT(ServerPid(Service), 0u, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(ProcessGone(pid), 60000);
}

void tst_Portiva::errorLog_data()
{
    QTest::addColumn<bool>("folderSet");
    QTest::newRow("folder set") << true;
    QTest::newRow("empty setting") << false;
}

void tst_Portiva::errorLog()
{
    // A modem line on a device that does not exist fails its dial on the dial thread, which
    // leaves the error to the program's handler: a line in "error.log" where a folder is set,
    // nothing written anywhere where the setting is empty.
    QFETCH(bool, folderSet);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString defaultFolder =
        qEnvironmentVariable("XDG_DOCUMENTS_DIR") + QStringLiteral("/Orvix/app_data");
    QFile::remove(defaultFolder + QStringLiteral("/error.log"));
    const bool rootHadOne = QFile::exists(QStringLiteral("/error.log"));
    {
        TRegistry reg;
        reg.RootKey = HKEY_CURRENT_USER;
        QVERIFY(reg.OpenKey(OrvixRegistryKey, true));
        reg.WriteString(QStringLiteral("AppDataPath"), folderSet ? folder.path() : QString());
    }
    QTRY_COMPARE_WITH_TIMEOUT(ServerPid(Service), 0u, 60000);
    uint pid = 0;
    {
        IDCOMModbusOnModemPtr modem = CoDCOMModbusOnModem::Create();
        pid = ServerPid(Service);
        QVERIFY(pid != 0);
        modem->Set_DeviceName(folder.filePath(QStringLiteral("no-such-modem")));
        modem->Set_DialNumber(QStringLiteral("123"));
        // The request starts the dial and waits for it; the dial fails on its own thread.
        QByteArray data(2, 0);
        int size = 2;
        QVERIFY(modem->GetObject(QStringLiteral("test"), 1, 1, data, size, 1) != 0u);
    }
    // The line goes with its channel once its dial thread has ended, and the server with
    // its last object: by then the handler has done its part.
    QTRY_VERIFY_WITH_TIMEOUT(ProcessGone(pid), 60000);
    {
        TRegistry reg;
        reg.RootKey = HKEY_CURRENT_USER;
        QVERIFY(reg.OpenKey(OrvixRegistryKey, true));
        reg.DeleteValue(QStringLiteral("AppDataPath"));
    }
    QFile log(folder.filePath(QStringLiteral("error.log")));
    if (folderSet) {
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        QVERIFY2(text.count("\r\n") == 1, text.constData());
        QVERIFY2(text.contains("ClassName:[TThreadOpen]"), text.constData());
        // The counters are saved at the end, here those of the failed request.
        QVERIFY(QFile::exists(folder.filePath(QStringLiteral("diagnostic.xml"))));
    } else {
        QVERIFY(!log.exists());
        QVERIFY(!QFile::exists(defaultFolder + QStringLiteral("/error.log")));
        QVERIFY(!QFile::exists(QDir::current().filePath(QStringLiteral("error.log"))));
        if (!rootHadOne)
            QVERIFY(!QFile::exists(QStringLiteral("/error.log")));
    }
}

// Points the server's data folder at Folder (empty: no folder) until the object goes.
struct TAppDataSetting {
    explicit TAppDataSetting(const QString &Folder)
    {
        TRegistry reg;
        reg.RootKey = HKEY_CURRENT_USER;
        if (reg.OpenKey(OrvixRegistryKey, true))
            reg.WriteString(QStringLiteral("AppDataPath"), Folder);
    }
    ~TAppDataSetting()
    {
        TRegistry reg;
        reg.RootKey = HKEY_CURRENT_USER;
        if (reg.OpenKey(OrvixRegistryKey, true))
            reg.DeleteValue(QStringLiteral("AppDataPath"));
    }
};

static QByteArray ReadAll(const QString &Path)
{
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void tst_Portiva::controlCharacterInDialNumber_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("saved");
    QTest::newRow("CR") << "12\r34"
                        << "Dial: 12\r34";
    QTest::newRow("LF") << "12\n34"
                        << "Dial: 12\n34";
    QTest::newRow("TAB") << "12\t34"
                         << "Dial: 12\t34";
    QTest::newRow("ESC") << "12\x1b"
                            "34"
                         << "Dial: 12\uFFFD34";
}

void tst_Portiva::controlCharacterInDialNumber()
{
    // The dial refuses the number; the line's counters, named after it, are saved at the end
    // all the same, and the server that the bus started ends with its last object.
    QFETCH(QString, number);
    QFETCH(QString, saved);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    TAppDataSetting setting(folder.path());
    QTRY_COMPARE_WITH_TIMEOUT(ServerPid(Service), 0u, 60000);
    uint pid = 0;
    {
        IDCOMModbusOnModemPtr modem = CoDCOMModbusOnModem::Create();
        pid = ServerPid(Service);
        QVERIFY(pid != 0);
        modem->Set_DeviceName(folder.filePath(QStringLiteral("modem")));
        modem->Set_DialNumber(number);
        QByteArray data(2, 0);
        int size = 2;
        QVERIFY(modem->GetObject(QStringLiteral("test"), 1, 1, data, size, 1) != 0u);
    }
    QTRY_VERIFY_WITH_TIMEOUT(ProcessGone(pid), 10000);
    const QByteArray log = ReadAll(folder.filePath(QStringLiteral("error.log")));
    // The dial's refusal alone: the save at the end did not fail.
    QVERIFY2(log.count("\r\n") == 1 && log.contains("ClassName:[TThreadOpen]"), log.constData());
    QVERIFY(log.contains("Nie zrealizowano"));
    const QString file = folder.filePath(QStringLiteral("diagnostic.xml"));
    QProcess lint;
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), file});
    QVERIFY(lint.waitForFinished(60000));
    QCOMPARE(lint.exitCode(), 0);
    TModbusDiagnostic back;
    back.LoadDiagnostics(file);
    QCOMPARE(back.Count(), 1);
    QCOMPARE(back.Names(0), saved);
}

void tst_Portiva::failedSaveWaitsForNobody()
{
    // A save that fails at the end (the file's name is taken by a folder) is reported in
    // error.log and on standard error; a box would wait for a user that a server started by
    // the bus does not have.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("diagnostic.xml")));
    TAppDataSetting setting(folder.path());
    QTRY_COMPARE_WITH_TIMEOUT(ServerPid(Service), 0u, 60000);
    // Started as the bus starts it, but by the test, which reads its standard error.
    QProcess server;
    server.start(Program, {QStringLiteral("EMBEDDING")});
    QVERIFY(server.waitForStarted(30000));
    QTRY_VERIFY_WITH_TIMEOUT(ServerPid(Service) == uint(server.processId()), 60000);
    IDCOMInfoKVPtr info = CoDCOMInfoKV::Create();
    QCOMPARE(info->Get_IntfCount(), 0);
    info.reset();
    QVERIFY(server.waitForFinished(10000));
    const QByteArray log = ReadAll(folder.filePath(QStringLiteral("error.log")));
    QVERIFY2(log.count("\r\n") == 1 && log.contains("ClassName:[TDiagnosticForm]"),
             log.constData());
    const QByteArray errors = server.readAllStandardError();
    QVERIFY2(errors.contains("portiva: ") && errors.contains("diagnostic.xml"), errors.constData());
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
    QTRY_COMPARE_WITH_TIMEOUT(ServerPid(Service), 0u, 60000);
    QCOMPARE(RunPortiva({QStringLiteral("-unregserver")}), 0);
    QVERIFY(!QFile::exists(ServiceFolder() + QStringLiteral("/pl.kolmar.Orvix.Portiva.service")));
    try {
        CoDCOMInfoKV::Create();
        QFAIL("a server started without its activation file");
    } catch (const EOleSysError &e) {
        QCOMPARE(e.ErrorCode, RPC_S_SERVER_UNAVAILABLE);
    }
}

void tst_Portiva::withoutDisplay_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("display");
    QTest::newRow("default platform, no DISPLAY") << QString() << QString();
    QTest::newRow("xcb, no DISPLAY") << QStringLiteral("xcb") << QString();
    // Set, but no X server answers there.
    QTest::newRow("xcb, unreachable DISPLAY") << QStringLiteral("xcb") << QStringLiteral(":97");
    QTest::newRow("wayland, no WAYLAND_DISPLAY") << QStringLiteral("wayland") << QString();
}

// Started where no display can be reached, the server says so in one line and ends with 1
// instead of an abort with a core dump.
void tst_Portiva::withoutDisplay()
{
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    if (!platform.isEmpty())
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    if (!display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), display);
    QProcess server;
    server.setProcessEnvironment(env);
    server.start(Program, {});
    QVERIFY(server.waitForFinished(60000));
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 1);
    QCOMPARE(QString::fromLocal8Bit(server.readAllStandardError()),
             NoDisplayMessage(QStringLiteral("portiva")) + u'\n');
    QCOMPARE(ServerPid(Service), 0u);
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
