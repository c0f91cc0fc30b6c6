#include "com/ComBusRelay.h"
#include "support/OutsideTools.h"
#include "support/PrivateBus.h"
#include "support/ProcessTable.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QTest>
#include <QtEndian>

#include <atomic>
#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

const QString Interface = QStringLiteral("pl.kolmar.Orvix.RelayTest");
const QString Path = QStringLiteral("/relay");

// An object on either side: echoes what it is given, and hears the other side's signals.
class TEcho : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "pl.kolmar.Orvix.RelayTest")

public:
    QList<QByteArray> Heard;

public slots:
    Q_SCRIPTABLE QByteArray Echo(const QByteArray &Data) { return Data; }
    void Hear(const QByteArray &Data) { Heard.append(Data); }
};

// A message of the wire protocol as a client writes it: a method call to the bus of Member,
// in byte order Order.
QByteArray BusCall(char Order, const QByteArray &Member)
{
    QByteArray m;
    const auto align = [&m](int To) {
        while (m.size() % To)
            m.append('\0');
    };
    const auto u32 = [&](quint32 Value) {
        align(4);
        char b[4];
        if (Order == 'l')
            qToLittleEndian(Value, b);
        else
            qToBigEndian(Value, b);
        m.append(b, 4);
    };
    const auto field = [&](char Code, char Type, const QByteArray &Value) {
        align(8);
        m.append(Code).append('\1').append(Type).append('\0');
        u32(quint32(Value.size()));
        m.append(Value).append('\0');
    };
    m.append(Order).append('\1').append('\0').append('\1');
    u32(0);
    u32(7);
    u32(0);
    field(1, 'o', "/org/freedesktop/DBus");
    field(6, 's', "org.freedesktop.DBus");
    field(2, 's', "org.freedesktop.DBus");
    field(3, 's', Member);
    const quint32 fields = quint32(m.size() - 16);
    if (Order == 'l')
        qToLittleEndian(fields, m.data() + 12);
    else
        qToBigEndian(fields, m.data() + 12);
    align(8);
    return m;
}

// All a socket says until it closes (or 20 s pass: a relay that never closes fails the test).
QByteArray ReadToEnd(int Fd)
{
    timeval limit{20, 0};
    ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    QByteArray all;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::read(Fd, chunk, sizeof chunk)) > 0)
        all.append(chunk, n);
    return n == 0 ? all : all + QByteArrayLiteral("<no end>");
}

} // namespace

class tst_ComBusRelay : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void passesBothWays_data();
    void passesBothWays();
    void killedTransportDropsConnection_data();
    void killedTransportDropsConnection();
    void stalledHostHoldsUpNoOtherConnection();
    void failedStartSaysWhy_data();
    void failedStartSaysWhy();
    void stopEndsAnOpening();
    void clientGreeting_data();
    void clientGreeting();

private:
    // The transport of Road: "bridge" or "socat", both to the private bus.
    QStringList Transport(const QString &Road) const;
    TPrivateBus FBus;
};

void tst_ComBusRelay::initTestCase()
{
    QVERIFY_OUTSIDE_TOOLS({QStringLiteral("systemd-stdio-bridge"), QStringLiteral("socat")});
    QVERIFY2(FBus.Start(), qPrintable(FBus.Error));
}

QStringList tst_ComBusRelay::Transport(const QString &Road) const
{
    if (Road == QLatin1String("bridge"))
        return {QStringLiteral("systemd-stdio-bridge"),
                QStringLiteral("--bus-path=") + FBus.Address};
    QString socket = FBus.Address.section(QLatin1Char(','), 0, 0);
    socket.remove(QStringLiteral("unix:path="));
    return {QStringLiteral("socat"), QStringLiteral("STDIO"),
            QStringLiteral("UNIX-CONNECT:") + socket};
}

void tst_ComBusRelay::passesBothWays_data()
{
    QTest::addColumn<QString>("road");
    QTest::newRow("bridge") << "bridge";
    QTest::newRow("socat") << "socat";
}

// The relayed connection is the bus's own client, under the name the bus gave it: calls,
// signals and a message of several MB go both ways.
void tst_ComBusRelay::passesBothWays()
{
    QFETCH(QString, road);
    TComBusRelay relay;
    QString reason;
    QVERIFY2(relay.Open(Transport(road), 25000, reason), qPrintable(reason));
    QVERIFY(relay.UniqueName().startsWith(QLatin1Char(':')));
    const QString name = QStringLiteral("relayed-") + road;
    QDBusConnection relayed =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=") + relay.SocketPath(), name);
    const auto drop = qScopeGuard([&] { QDBusConnection::disconnectFromBus(name); });
    QVERIFY2(relayed.isConnected(), qPrintable(relayed.lastError().message()));
    QCOMPARE(relayed.baseService(), relay.UniqueName());
    // The socket took its one client.
    QVERIFY(!QFileInfo::exists(relay.SocketPath()));

    QDBusConnection other = FBus.Connect(QStringLiteral("other-") + road);
    const QString service = QStringLiteral("pl.kolmar.Orvix.Relayed");
    QVERIFY(relayed.registerService(service));
    QCOMPARE(other.interface()->serviceOwner(service).value(), relay.UniqueName());
    QVERIFY(other.interface()->registeredServiceNames().value().contains(relay.UniqueName()));

    TEcho here, there;
    QVERIFY(relayed.registerObject(Path, &here, QDBusConnection::ExportScriptableSlots));
    QVERIFY(other.registerObject(Path, &there, QDBusConnection::ExportScriptableSlots));
    QByteArray large(6 << 20, '\0');
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char(i * 7 + i / 4099);
    const auto echo = [&](const QDBusConnection &From, const QString &To, const QByteArray &Data) {
        QDBusMessage call = QDBusMessage::createMethodCall(To, Path, Interface, "Echo");
        call << Data;
        // Either side's object answers on this thread.
        const QDBusMessage reply = From.call(call, QDBus::BlockWithGui, 60000);
        return reply.arguments().value(0).toByteArray();
    };
    QCOMPARE(echo(relayed, other.baseService(), "to the bus"), QByteArray("to the bus"));
    QCOMPARE(echo(other, service, "from the bus"), QByteArray("from the bus"));
    QVERIFY(echo(relayed, other.baseService(), large) == large);
    QVERIFY(echo(other, service, large) == large);

    QVERIFY(relayed.connect(other.baseService(), Path, Interface, "Heard", &here,
                            SLOT(Hear(QByteArray))));
    QVERIFY(other.connect(relay.UniqueName(), Path, Interface, "Heard", &there,
                          SLOT(Hear(QByteArray))));
    // The bus has both rules once each side's next call is answered.
    QVERIFY(relayed.interface()->isServiceRegistered(service).value());
    QVERIFY(other.interface()->isServiceRegistered(service).value());
    const auto signal = [&](const QDBusConnection &From, const QByteArray &Data) {
        QDBusMessage message = QDBusMessage::createSignal(Path, Interface, "Heard");
        message << Data;
        QVERIFY(From.send(message));
    };
    signal(other, "to the relayed");
    signal(relayed, "from the relayed");
    signal(other, large);
    QTRY_COMPARE_WITH_TIMEOUT(here.Heard.size(), 2, 30000);
    QCOMPARE(here.Heard[0], QByteArray("to the relayed"));
    QVERIFY(here.Heard[1] == large);
    QTRY_COMPARE_WITH_TIMEOUT(there.Heard, (QList<QByteArray>{"from the relayed"}), 30000);
}

void tst_ComBusRelay::killedTransportDropsConnection_data()
{
    passesBothWays_data();
}

// The transport's end ends the client's connection at once (not at its next call's time-out),
// and the relay leaves nothing behind.
void tst_ComBusRelay::killedTransportDropsConnection()
{
    QFETCH(QString, road);
    const QString name = QStringLiteral("killed-") + road;
    QString folder;
    {
        TComBusRelay relay;
        QString reason;
        QVERIFY2(relay.Open(Transport(road), 25000, reason), qPrintable(reason));
        folder = QFileInfo(relay.SocketPath()).path();
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(QFileInfo(folder).permissions() & 0x0077, QFileDevice::Permissions());
        const QDBusConnection relayed =
            QDBusConnection::connectToBus(QStringLiteral("unix:path=") + relay.SocketPath(), name);
        QVERIFY(relayed.isConnected());
        QVERIFY(relay.Pid() > 0);
        QCOMPARE(::kill(relay.Pid(), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!QDBusConnection(name).isConnected(), 10000);
        QDBusConnection::disconnectFromBus(name);
    }
    QVERIFY(!QFileInfo::exists(folder));
}

// With the relay's handshake done, the host stalls (its transport stopped): the bus library
// still connects to the relay at once, and another connection of the process is served
// meanwhile, since nothing of the stalled host is waited for on the bus library's thread.
void tst_ComBusRelay::stalledHostHoldsUpNoOtherConnection()
{
    TComBusRelay relay;
    QString reason;
    QVERIFY2(relay.Open(Transport(QStringLiteral("bridge")), 25000, reason), qPrintable(reason));
    const QDBusConnection direct = FBus.Connect(QStringLiteral("direct"));
    QVERIFY(direct.isConnected());
    QCOMPARE(::kill(relay.Pid(), SIGSTOP), 0);
    const auto resume = qScopeGuard([&] { ::kill(relay.Pid(), SIGCONT); });
    const QString name = QStringLiteral("stalled");
    const QDBusConnection relayed =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=") + relay.SocketPath(), name);
    const auto drop = qScopeGuard([&] { QDBusConnection::disconnectFromBus(name); });
    QVERIFY2(relayed.isConnected(), qPrintable(relayed.lastError().message()));
    QCOMPARE(relayed.baseService(), relay.UniqueName());
    const QDBusMessage id = direct.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    QCOMPARE(id.type(), QDBusMessage::ReplyMessage);
}

void tst_ComBusRelay::failedStartSaysWhy_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no program") << QStringList{"orvix-no-such-transport"} << 25000
                                << "orvix-no-such-transport: program not found";
    QTest::newRow("ends at once") << QStringList{"true"} << 25000 << "no answer";
    QTest::newRow("its last word")
        << QStringList{"sh", "-c", "echo first >&2; echo last >&2"} << 25000 << "last";
    QTest::newRow("no bus") << QStringList{"sh", "-c", "printf 'HELLO\\r\\n'; exec cat >/dev/null"}
                            << 25000 << "authentication refused: HELLO";
    QTest::newRow("bus refuses") << QStringList{"sh", "-c",
                                                "printf 'REJECTED KERBEROS\\r\\n'; exec cat "
                                                ">/dev/null"}
                                 << 25000 << "authentication refused: REJECTED KERBEROS";
    QTest::newRow("bad guid") << QStringList{"sh", "-c",
                                             "printf 'OK 12\\r\\n'; exec cat >/dev/null"}
                              << 25000 << "not a bus";
    // Silent for ever: only the time-out ends it.
    QTest::newRow("silent") << QStringList{"sh", "-c", "exec cat >/dev/null"} << 300 << "no answer";
}

// A transport that does not lead to a bus fails the start with the reason, and is ended.
void tst_ComBusRelay::failedStartSaysWhy()
{
    QFETCH(QStringList, command);
    QFETCH(int, timeout);
    QFETCH(QString, reason);
    TComBusRelay relay;
    QString said;
    QVERIFY(!relay.Open(command, timeout, said));
    QCOMPARE(said, reason);
    QCOMPARE(relay.Pid(), pid_t(0));
}

// The program's end: a relay being opened to a host that says nothing gives up at once, its
// transport ended, long before its time-out.
void tst_ComBusRelay::stopEndsAnOpening()
{
    TComBusRelay relay;
    // Silent, and told apart by its argument.
    const QByteArray marker = QByteArray::number(1000000 + ::getpid());
    std::atomic<bool> opened{true};
    QString reason;
    std::thread opening([&] {
        opened = relay.Open({QStringLiteral("sleep"), QString::fromLatin1(marker)},
                            24 * 3600 * 1000, reason);
    });
    const auto join = qScopeGuard([&] {
        relay.Stop();
        if (opening.joinable())
            opening.join();
    });
    const auto transport = [&marker] {
        for (const TProcessInfo &p : Processes())
            if (p.ParentPid == ::getpid() && p.CommandLine.trimmed() == "sleep " + marker)
                return p.Pid;
        return qint64(0);
    };
    QTRY_VERIFY_WITH_TIMEOUT(transport() != 0, 20000);
    relay.Stop();
    opening.join();
    QVERIFY(!opened);
    QCOMPARE(reason, QStringLiteral("no answer"));
    QCOMPARE(transport(), qint64(0));
}

void tst_ComBusRelay::clientGreeting_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<char>("answer"); // the byte order of the answer, or '\0': closed
    const QByteArray auth =
        QByteArray("\0AUTH EXTERNAL ", 15) + QByteArray::number(::getuid()).toHex() + "\r\n";
    QTest::newRow("Hello") << auth + "BEGIN\r\n" + BusCall('l', "Hello") << 'l';
    QTest::newRow("Hello, big-endian") << auth + "BEGIN\r\n" + BusCall('B', "Hello") << 'B';
    QTest::newRow("asked for data")
        << QByteArray(1, '\0') + "AUTH EXTERNAL\r\nDATA\r\nNEGOTIATE_UNIX_FD\r\nBEGIN\r\n" +
               BusCall('l', "Hello")
        << 'l';
    QTest::newRow("another call first") << auth + "BEGIN\r\n" + BusCall('l', "GetId") << '\0';
    QTest::newRow("no message") << auth + "BEGIN\r\n" + QByteArray(64, '\xff') << '\0';
    // Its length alone is refused: the rest is never waited for.
    QByteArray huge = BusCall('l', "Hello");
    qToLittleEndian(quint32(1 << 20), huge.data() + 4);
    QTest::newRow("Hello too long") << auth + "BEGIN\r\n" + huge << '\0';
    QTest::newRow("begins unauthenticated") << QByteArray("\0BEGIN\r\n", 8) << '\0';
    QTest::newRow("another user") << QByteArray(1, '\0') + "AUTH EXTERNAL " +
                                         QByteArray::number(::getuid() + 1).toHex() +
                                         "\r\nBEGIN\r\n"
                                  << '\0';
    QTest::newRow("endless line") << QByteArray("\0", 1) + QByteArray(40000, 'A') << '\0';
    QTest::newRow("no credentials byte") << auth.mid(1) + "BEGIN\r\n" << '\0';
}

// The relay answers the one client's authentication and Hello itself, in the client's byte
// order, and closes on a client that does not greet as the protocol has it.
void tst_ComBusRelay::clientGreeting()
{
    QFETCH(QByteArray, greeting);
    QFETCH(char, answer);
    TComBusRelay relay;
    QString reason;
    QVERIFY2(relay.Open(Transport(QStringLiteral("socat")), 25000, reason), qPrintable(reason));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(fd >= 0);
    const auto close = qScopeGuard([fd] { ::close(fd); });
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = relay.SocketPath().toLocal8Bit();
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    QCOMPARE(::send(fd, greeting.constData(), std::size_t(greeting.size()), MSG_NOSIGNAL),
             ssize_t(greeting.size()));
    if (answer == '\0') {
        // What it said before it closed: no reply to a message.
        const QByteArray said = ReadToEnd(fd);
        QVERIFY2(!said.endsWith("<no end>"), said.constData());
        QVERIFY2(!said.contains(relay.UniqueName().toLatin1()), said.constData());
        return;
    }
    // The answer to the Hello follows the lines.
    ::shutdown(fd, SHUT_WR);
    const QByteArray said = ReadToEnd(fd);
    const qsizetype begin = said.lastIndexOf("\r\n") + 2;
    QVERIFY2(said.contains("\r\nOK ") || said.startsWith("OK "), said.constData());
    QVERIFY(said.size() >= begin + 16);
    QCOMPARE(said[begin], answer);
    QCOMPARE(int(said[begin + 1]), 2); // a method return
    QVERIFY(said.mid(begin).contains(relay.UniqueName().toLatin1() + '\0'));
}

QTEST_GUILESS_MAIN(tst_ComBusRelay)

#include "tst_ComBusRelay.moc"
