// The full road of a request: a client process, the session bus, the communication server,
// Modbus/TCP, a relay on loopback. Reads an object and, separately, 16 holding registers with
// function 3 through PDU, with one client and with four clients on four TCP channels (each a
// process of its own), beside the same requests made in this process on a port object and an
// empty call on the same bus; and the median time of one client's object reads alone and
// beside another client that floods a channel to a silent peer with calls. Runs on a bus of
// its own, which starts build/bin/portiva.
//
//     bench_dbus [requests per client]

#include "BenchRelay.h"
#include "ModbusOnTCPObj.h"
#include "Portiva_TLB.h"
#include "com/ComClient.h"
#include "com/ComObj.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

double Micros(TClock::duration D)
{
    return std::chrono::duration<double, std::micro>(D).count();
}

enum TKind { kObject, kPDU, kPing, kEmptyMember, kObjectMedian };
const char *const KindNames[] = {"object", "pdu", "ping", "empty", "median"};

// One client process: a channel of its own, then, after "go" on standard input, Count calls;
// prints the microseconds they took (the median of one call for kObjectMedian).
int RunClient(TKind Kind, int Port, int Count)
{
    IDCOMModbusOnTCPPtr channel = CoDCOMModbusOnTCP::Create();
    channel->Set_TCP_Host(QStringLiteral("127.0.0.1"));
    channel->Set_TCP_Port(Port);
    QDBusMessage ping = QDBusMessage::createMethodCall(
        QString::fromLatin1(PortivaService), QString::fromLatin1(PortivaFactoryPath),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    int failures = 0;
    auto once = [&] {
        QByteArray data(32, 0);
        int size = 32;
        switch (Kind) {
        case kObject:
        case kObjectMedian:
            if (channel->GetObject(QStringLiteral("bench"), 1, 1, data, size, 1) != 0 || size != 2)
                ++failures;
            break;
        case kPDU:
            data = QByteArray::fromHex("00000010").leftJustified(64, '\0');
            size = 4;
            if (channel->PDU(QStringLiteral("bench"), 1, 3, data, size, 1) != 0 || size != 33)
                ++failures;
            break;
        case kPing:
            if (QDBusConnection::sessionBus().call(ping).type() != QDBusMessage::ReplyMessage)
                ++failures;
            break;
        case kEmptyMember:
            channel->GetErrorText(0);
            break;
        }
    };
    for (int i = 0; i < 50; ++i)
        once();
    std::cout << "ready" << std::endl;
    std::string go;
    std::getline(std::cin, go);
    std::vector<double> each;
    each.reserve(std::size_t(Count));
    const TClock::time_point t0 = TClock::now();
    for (int i = 0; i < Count; ++i) {
        const TClock::time_point start = TClock::now();
        once();
        each.push_back(Micros(TClock::now() - start));
    }
    double result = Micros(TClock::now() - t0);
    if (Kind == kObjectMedian) {
        std::nth_element(each.begin(), each.begin() + Count / 2, each.end());
        result = each[std::size_t(Count / 2)];
    }
    std::cout << result << ' ' << failures << std::endl;
    return failures ? 1 : 0;
}

// The flooding client: a channel to Port, where nobody answers, kept busy with Flight object
// reads under way at all times, each sent again as soon as it is answered, until the process
// is ended (or the benchmark that started it).
int RunFlooder(int Port, int Flight)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QString::fromLatin1(PortivaService);
    const QString path = ComCreateInstance(bus, service, QString::fromLatin1(PortivaFactoryPath),
                                           QStringLiteral("DCOMModbusOnTCP"));
    const TComObjectReference channel(bus, service, path);
    const QString tcp = QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMModbusOnTCP");
    channel.SetProperty(tcp, QStringLiteral("TCP_Host"), QStringLiteral("127.0.0.1"));
    channel.SetProperty(tcp, QStringLiteral("TCP_Port"), Port);
    channel.SetProperty(tcp, QStringLiteral("TCP_Timeout"), 1000);
    std::function<void()> send = [&] {
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, path, QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMCustomModbus"),
            QStringLiteral("GetObject"));
        call << QStringLiteral("flood") << 1 << 1 << QByteArray(4, 0) << 4 << 1;
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 120000));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                         [&](QDBusPendingCallWatcher *w) {
                             w->deleteLater();
                             send();
                         });
    };
    for (int i = 0; i < Flight; ++i)
        send();
    std::cout << "ready" << std::endl;
    return QCoreApplication::exec();
}

struct TRun {
    double PerRequest = 0; // us, mean over the clients
    double Reported = 0;   // us, what the clients printed, mean over them
    double Rate = 0;       // requests per second of all clients together
    int Failures = 0;
};

// Clients processes of Kind, started together.
TRun RunClients(TKind Kind, int Clients, int Port, int Count)
{
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < Clients; ++i) {
        auto p = std::make_unique<QProcess>();
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--client"), QString::fromLatin1(KindNames[Kind]),
                  QString::number(Port), QString::number(Count)});
        p->setProcessChannelMode(QProcess::SeparateChannels);
        processes.push_back(std::move(p));
    }
    for (auto &p : processes)
        while (!p->canReadLine())
            if (!p->waitForReadyRead(120000)) {
                std::fprintf(stderr, "client did not start: %s\n",
                             p->readAllStandardError().constData());
                std::exit(1);
            }
    for (auto &p : processes) {
        p->readLine();
        p->write("go\n");
    }
    TRun run;
    double longest = 0;
    for (auto &p : processes) {
        p->waitForFinished(600000);
        const QList<QByteArray> fields = p->readAllStandardOutput().trimmed().split(' ');
        const double us = fields.value(0).toDouble();
        run.Failures += fields.value(1).toInt() + (p->exitCode() != 0 ? 1 : 0);
        run.PerRequest += us / Count / Clients;
        run.Reported += us / Clients;
        longest = std::max(longest, us);
    }
    run.Rate = longest > 0 ? Clients * Count / (longest / 1e6) : 0;
    return run;
}

// B's median object read while a flooding client keeps a channel to a silent peer busy with
// as many calls as the server takes from one client at once.
TRun BesideFlooder(int Port, int SilentPort, int Count)
{
    QProcess flooder;
    flooder.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--flood"), QString::number(SilentPort), QStringLiteral("64")});
    while (!flooder.canReadLine())
        if (!flooder.waitForReadyRead(120000)) {
            std::fprintf(stderr, "flooder did not start: %s\n",
                         flooder.readAllStandardError().constData());
            std::exit(1);
        }
    // Every port of the flooder's channel is taken and its queue full by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const TRun run = RunClients(kObjectMedian, 1, Port, Count);
    flooder.kill();
    flooder.waitForFinished();
    return run;
}

// A TCP port on loopback that takes connections and never answers.
int SilentPort(int &Listener)
{
    Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (Listener < 0 || ::bind(Listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(Listener, 64) != 0 ||
        ::getsockname(Listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        std::fprintf(stderr, "no silent port\n");
        std::exit(1);
    }
    return ntohs(address.sin_port);
}

// The same requests in this process, on a port object under its mutex as a channel makes them.
double InProcess(TKind Kind, int Port, int Count)
{
    TModbusOnTCP port(nullptr);
    port.SetHostOrAddress(QStringLiteral("127.0.0.1"));
    port.SetTCPPort(Port);
    port.Open();
    TClock::duration total{};
    for (int i = 0; i < Count + 50; ++i) {
        std::uint8_t data[64] = {0x00, 0x00, 0x00, 0x10};
        int size = Kind == kObject ? 32 : 4;
        const TClock::time_point t0 = TClock::now();
        port.LockPort();
        if (Kind == kObject)
            port.GetObject(QStringLiteral("bench"), 1, 1, data, size, 1);
        else
            port.SendPDU(QStringLiteral("bench"), 1, 3, data, size, 1);
        port.UnlockPort();
        if (i >= 50)
            total += TClock::now() - t0;
    }
    return Micros(total) / Count;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "--flood") {
        try {
            return RunFlooder(std::atoi(argv[2]), std::atoi(argv[3]));
        } catch (const Exception &e) {
            std::fprintf(stderr, "flooder: %s\n", qPrintable(e.Message));
            return 1;
        }
    }
    if (argc == 5 && std::string(argv[1]) == "--client") {
        const std::string kind = argv[2];
        const TKind k = kind == "object"   ? kObject
                        : kind == "pdu"    ? kPDU
                        : kind == "ping"   ? kPing
                        : kind == "median" ? kObjectMedian
                                           : kEmptyMember;
        try {
            return RunClient(k, std::atoi(argv[3]), std::atoi(argv[4]));
        } catch (const Exception &e) {
            std::fprintf(stderr, "client: %s\n", qPrintable(e.Message));
            return 1;
        }
    }
    const int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 5000;

    // A bus of the benchmark's own, which starts the server just built.
    // The server it starts has its windows; on a machine without a display they are kept
    // offscreen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    const QString services = dir.path() + QStringLiteral("/services");
    QDir().mkpath(services);
    const QString program = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin"))
                                .absoluteFilePath("portiva");
    QFile service(services + QStringLiteral("/pl.kolmar.Orvix.Portiva.service"));
    service.open(QIODevice::WriteOnly);
    service.write(
        ("[D-BUS Service]\nName=pl.kolmar.Orvix.Portiva\nExec=" + program + " EMBEDDING\n")
            .toUtf8());
    service.close();
    QFile config(dir.path() + QStringLiteral("/bus.conf"));
    config.open(QIODevice::WriteOnly);
    config.write(QStringLiteral("<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                                "<auth>EXTERNAL</auth><servicedir>%2</servicedir>"
                                "<policy context=\"default\"><allow send_destination=\"*\"/>"
                                "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy>"
                                "</busconfig>")
                     .arg(dir.path(), services)
                     .toUtf8());
    config.close();
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                  QStringLiteral("--print-address")});
    if (!daemon.waitForStarted()) {
        std::fprintf(stderr, "no bus\n");
        return 1;
    }
    while (!daemon.canReadLine())
        if (!daemon.waitForReadyRead(30000)) {
            std::fprintf(stderr, "no bus: %s\n", daemon.readAllStandardError().constData());
            return 1;
        }
    qputenv("DBUS_SESSION_BUS_ADDRESS", daemon.readLine().trimmed());

    TBenchRelay relay;
    // The server stays up between the runs while this process holds an object of it.
    IDCOMInfoKVPtr info = CoDCOMInfoKV::Create();
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

    const double local = InProcess(kObject, relay.Port, count);
    const double localPDU = InProcess(kPDU, relay.Port, count);
    const TRun ping = RunClients(kPing, 1, relay.Port, count);
    const TRun empty = RunClients(kEmptyMember, 1, relay.Port, count);
    const TRun one = RunClients(kObject, 1, relay.Port, count);
    const TRun onePDU = RunClients(kPDU, 1, relay.Port, count);
    const TRun four = RunClients(kObject, 4, relay.Port, count);
    const TRun fourPDU = RunClients(kPDU, 4, relay.Port, count);
    int listener = -1;
    const int silent = SilentPort(listener);
    const TRun alone = RunClients(kObjectMedian, 1, relay.Port, count);
    const TRun beside = BesideFlooder(relay.Port, silent, count);
    ::close(listener);

    std::printf("requests per client:        %d\n", count);
    std::printf("in-process port object:     object %.1f us, function 3 %.1f us\n", local,
                localPDU);
    std::printf("empty call on the bus:      ping %.1f us, member %.1f us\n", ping.PerRequest,
                empty.PerRequest);
    std::printf("1 client through the bus:   object %.1f us (%.0f req/s), function 3 %.1f us "
                "(%.0f req/s)\n",
                one.PerRequest, one.Rate, onePDU.PerRequest, onePDU.Rate);
    std::printf("  target:                   <= %.1f us (in-process + 2 x empty member): %s\n",
                local + 2 * empty.PerRequest,
                one.PerRequest <= local + 2 * empty.PerRequest ? "met" : "missed");
    std::printf("4 clients on 4 channels:    object %.0f req/s, function 3 %.0f req/s\n", four.Rate,
                fourPDU.Rate);
    const double factor = std::min(3.0, double(cores) - 1);
    std::printf("  target:                   >= %.1f x 1 client (%u cores): object %.2f x, "
                "function 3 %.2f x: %s\n",
                factor, cores, four.Rate / one.Rate, fourPDU.Rate / onePDU.Rate,
                four.Rate >= factor * one.Rate ? "met" : "missed");
    const double aloneMedian = alone.Reported, besideMedian = beside.Reported;
    std::printf("1 client beside a flooding client: object median %.1f us (alone %.1f us)\n",
                besideMedian, aloneMedian);
    std::printf("  target:                   <= %.1f us (2 x alone): %s\n", 2 * aloneMedian,
                besideMedian <= 2 * aloneMedian ? "pass" : "fail");
    // The flooder's channel goes once the server has seen its client leave.
    for (int i = 0; i < 100 && info->Get_IntfCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::printf("server objects after the runs: %d channels\n", info->Get_IntfCount());
    const int failures = ping.Failures + empty.Failures + one.Failures + onePDU.Failures +
                         four.Failures + fourPDU.Failures + alone.Failures + beside.Failures;
    info.reset();
    daemon.terminate();
    daemon.waitForFinished();
    if (failures) {
        std::printf("failed requests: %d\n", failures);
        return 1;
    }
    return 0;
}
