/*
 * Runs the client socket against real kernel sockets on the loopback address, with a small
 * listener playing the peer in the same thread. The kernel completes a connection before it is
 * accepted, so a test can open the client first and call Accept() afterwards without blocking.
 * Failures arrive as ESocketError exceptions, which a helper turns into values so that their
 * Winsock-style numbers can be compared. The listener owns the descriptors it has accepted and
 * closes them when the test ends.
 */
#include "sockets/ClientSocket.h"
#include "support/FreePort.h"

#include <QTest>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A listening socket on 127.0.0.1 with a port of the kernel's choosing.
class TListener {
public:
    explicit TListener(int Backlog = 4)
    {
        Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The structure starts out zeroed, and it is the port of 0 that makes the kernel choose a
        // free one.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(Fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(Fd, Backlog);
        // The chosen port is known only after the bind, so the address is read back; len carries
        // the room available in and the length used out.
        socklen_t len = sizeof a;
        ::getsockname(Fd, reinterpret_cast<sockaddr *>(&a), &len);
        Port = ntohs(a.sin_port);
    }
    // Closes each descriptor still listed in Accepted. A test that closes one itself has to take
    // it off the list, as a second close could hit a number already given to something else.
    ~TListener()
    {
        for (int fd : Accepted)
            ::close(fd);
        ::close(Fd);
    }
    // Blocks until a connection is waiting, so the client has to be opened first. The descriptor
    // returned still belongs to the listener.
    int Accept()
    {
        const int fd = ::accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC);
        Accepted.push_back(fd);
        return fd;
    }

    int Fd = -1;
    int Port = 0;
    std::vector<int> Accepted;
};

void Connect(TClientSocket &Socket, int Port)
{
    Socket.SetAddress(QStringLiteral("127.0.0.1"));
    Socket.SetPort(Port);
    Socket.Open(30000);
}

// The ESocketError that Body raises; ErrorCode 0 when it raised none.
template <typename F> ESocketError Failure(F &&Body)
{
    // Only ESocketError is turned into a value; an exception of another type passes through to the
    // caller.
    try {
        Body();
    } catch (const ESocketError &e) {
        return e;
    }
    // The tests expect codes other than 0, so a body that raises nothing fails their comparison.
    return ESocketError(0, QString(), QString());
}

} // namespace

class tst_ClientSocket : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests. An ignored SIGPIPE is inherited from the parent process and
    // would hide a write that raises it; with the default action such a write ends the run.
    void initTestCase()
    {
        // A write into a dead connection must fail with a code, not end the program.
        std::signal(SIGPIPE, SIG_DFL);
    }

    void errnoMapsToSocketNumbers_data()
    {
        QTest::addColumn<int>("errnoValue");
        QTest::addColumn<int>("code");
        QTest::newRow("timeout") << ETIMEDOUT << 10060;
        QTest::newRow("refused") << ECONNREFUSED << 10061;
        QTest::newRow("reset") << ECONNRESET << 10054;
        // Shares its number with a reset connection: a write after a reset may report either
        // errno, and callers see one code.
        QTest::newRow("broken pipe") << EPIPE << 10054;
        QTest::newRow("host unreachable") << EHOSTUNREACH << 10065;
        QTest::newRow("network unreachable") << ENETUNREACH << 10051;
        QTest::newRow("no buffers") << ENOBUFS << 10055;
        // An errno that no socket number stands for falls back to 10107.
        QTest::newRow("no counterpart") << EISDIR << 10107;
    }
    void errnoMapsToSocketNumbers()
    {
        QFETCH(int, errnoValue);
        QFETCH(int, code);
        QCOMPARE(SocketErrorFromErrno(errnoValue), code);
    }

    void resolverResultsMapToSocketNumbers_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("errnoValue");
        QTest::addColumn<int>("code");
        QTest::newRow("no such name") << EAI_NONAME << 0 << 11001;
        QTest::newRow("try again") << EAI_AGAIN << 0 << 11002;
        QTest::newRow("no recovery") << EAI_FAIL << 0 << 11003;
        // EAI_SYSTEM says that the cause is in errno, so the result is the errno's own number,
        // here 10061 for a refused connection. The rows above carry an errno of 0, as their result
        // alone decides.
        QTest::newRow("system") << EAI_SYSTEM << ECONNREFUSED << 10061;
    }
    void resolverResultsMapToSocketNumbers()
    {
        QFETCH(int, result);
        QFETCH(int, errnoValue);
        QFETCH(int, code);
        QCOMPARE(SocketErrorFromResolver(result, errnoValue), code);
    }

    void failuresCarryNumberAndCallInTheText()
    {
        TClientSocket socket;
        // Nothing listens on this port, so the kernel refuses the connection at once and no time
        // limit comes into play.
        const ESocketError e = Failure([&] { Connect(socket, FreePort()); });
        QCOMPARE(e.ErrorCode, 10061);
        QCOMPARE(e.Api, QStringLiteral("connect"));
        // Only the start and the end of the message are compared; the description between them is
        // left open.
        QVERIFY2(e.Message.startsWith(QStringLiteral("Błąd gniazda Windows: ")),
                 qPrintable(e.Message));
        QVERIFY2(e.Message.endsWith(QStringLiteral(" (10061), w API 'connect'")),
                 qPrintable(e.Message));
        QVERIFY(!socket.Active());
    }

    void unreachableTargets_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("code");
        // Names under "invalid" are reserved and never resolve, so the row does not depend on what
        // a name server happens to know.
        QTest::newRow("unknown host") << "relay.example.invalid"
                                      << "" << 502 << 11001;
        // Capitals and a closing dot make no difference to a domain name, so this spelling has to
        // fail in the same way.
        QTest::newRow("the reserved name itself") << "INVALID."
                                                  << "" << 502 << 11001;
        // An empty name replaces the default "localhost" and must not be taken as meaning this
        // machine.
        QTest::newRow("empty host") << ""
                                    << "" << 502 << 11001;
        QTest::newRow("port 0") << ""
                                << "127.0.0.1" << 0 << 10049;
        // Cut to 16 bits this number would be 502, a valid port, so the range has to be checked
        // before the value is narrowed.
        QTest::newRow("port beyond 16 bits") << ""
                                             << "127.0.0.1" << 65536 + 502 << 10049;
        // The older address parsers accept three parts and fill in the rest; here four are
        // required.
        QTest::newRow("not an address") << ""
                                        << "127.0.0" << 502 << 10022;
    }
    void unreachableTargets()
    {
        QFETCH(QString, host);
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(int, code);
        TClientSocket socket;
        // Setting the address or the name clears the other, so just one of them is set.
        if (!address.isEmpty())
            socket.SetAddress(address);
        else
            socket.SetHost(host);
        socket.SetPort(port);
        QCOMPARE(Failure([&] { socket.Open(30000); }).ErrorCode, code);
        QVERIFY(!socket.Active());
    }

    void hostNameAndAddressExcludeEachOther()
    {
        TClientSocket socket;
        QCOMPARE(socket.Host(), QStringLiteral("localhost"));
        QCOMPARE(socket.Port(), 502);
        socket.SetAddress(QStringLiteral("127.0.0.1"));
        // Whichever is set last is the target, so Open() never has to choose between the two.
        QCOMPARE(socket.Host(), QString());
        socket.SetHost(QStringLiteral("localhost"));
        QCOMPARE(socket.Address(), QString());
    }

    void connectsByNameAndByAddress_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("address");
        QTest::newRow("name") << "localhost"
                              << "";
        QTest::newRow("address") << ""
                                 << "127.0.0.1";
        QTest::newRow("leading zeros are decimal") << ""
                                                   << "127.000.000.001";
    }
    void connectsByNameAndByAddress()
    {
        QFETCH(QString, host);
        QFETCH(QString, address);
        TListener listener;
        TClientSocket socket;
        if (!address.isEmpty())
            socket.SetAddress(address);
        else
            socket.SetHost(host);
        socket.SetPort(listener.Port);
        socket.Open(30000);
        QVERIFY(socket.Active());
        const int peer = listener.Accept();
        QVERIFY(peer >= 0);
        const std::uint8_t request[] = {1, 2, 3};
        QCOMPARE(socket.Write(request, 3, 30000), 3);
        // Larger than the request, so that surplus bytes would show in the count.
        std::uint8_t got[8] = {};
        QCOMPARE(::recv(peer, got, sizeof got, 0), ssize_t(3));
        QCOMPARE(got[2], std::uint8_t(3));
    }

    void connectTimesOutWhenThePeerNeverAnswers()
    {
        // With a backlog of 0 and one connection waiting to be accepted, the kernel drops
        // every further handshake: the connect is left without an answer.
        TListener listener(0);
        // Never accepted, and alive to the end of the test: its connection keeps the queue full
        // while the second one tries.
        TClientSocket filler;
        Connect(filler, listener.Port);
        TClientSocket socket;
        socket.SetAddress(QStringLiteral("127.0.0.1"));
        socket.SetPort(listener.Port);
        // A short limit, as this call is meant to use it up.
        const ESocketError e = Failure([&] { socket.Open(300); });
        QCOMPARE(e.ErrorCode, 10060);
        QVERIFY(!socket.Active());
    }

    void receiveWaitsAndReadsWhatArrived()
    {
        TListener listener;
        TClientSocket socket;
        Connect(socket, listener.Port);
        const int peer = listener.Accept();
        std::uint8_t buffer[16];
        // Running out of time is an ordinary result, false, and raises nothing.
        QVERIFY(!socket.WaitForData(50));
        // Read() does not wait: with nothing there it returns -1, which keeps 0 free to mean the
        // end of the stream.
        QCOMPARE(socket.Read(buffer, sizeof buffer), -1);

        QCOMPARE(::send(peer, "abcdef", 6, 0), ssize_t(6));
        QVERIFY(socket.WaitForData(30000));
        // Less than what arrived: "ef" stays in the kernel for the next call, which puts 'f' at
        // index 1.
        QCOMPARE(socket.Read(buffer, 4), 4);
        QCOMPARE(socket.Read(buffer, sizeof buffer), 2);
        QCOMPARE(buffer[1], std::uint8_t('f'));

        ::shutdown(peer, SHUT_WR);
        // The end of the stream also counts as something to read; only the 0 from Read() tells it
        // from data.
        QVERIFY(socket.WaitForData(30000));
        QCOMPARE(socket.Read(buffer, sizeof buffer), 0);
    }

    void discardEmptiesInputAndSeesThePeerClose()
    {
        TListener listener;
        TClientSocket socket;
        Connect(socket, listener.Port);
        const int peer = listener.Accept();
        // Starts as true, so the check below passes only if Discard() really writes the flag.
        bool closed = true;
        QCOMPARE(socket.Discard(closed), 0);
        QVERIFY(!closed);

        QCOMPARE(::send(peer, "late reply", 10, 0), ssize_t(10));
        QVERIFY(socket.WaitForData(30000));
        QCOMPARE(socket.Discard(closed), 10);
        QVERIFY(!closed);
        // A wait of 0 only looks: the ten bytes are gone and nothing is left to read.
        QVERIFY(!socket.WaitForData(0));

        ::shutdown(peer, SHUT_WR);
        // Makes sure the peer's close has arrived before Discard() is asked about it.
        QVERIFY(socket.WaitForData(30000));
        socket.Discard(closed);
        QVERIFY(closed);
    }

    void writeIntoAResetConnectionFailsWithoutSignal()
    {
        TListener listener;
        TClientSocket socket;
        Connect(socket, listener.Port);
        const int peer = listener.Accept();
        // Closing with a zero linger time resets the connection instead of ending it.
        const linger abortive{1, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        ::close(peer);
        // The descriptor is closed already, and the listener's destructor must not close it again.
        listener.Accepted.clear();
        // A reset makes the socket readable as well, so this waits until something has come from
        // the peer.
        QVERIFY(socket.WaitForData(30000));
        const std::uint8_t frame[12] = {};
        const ESocketError e = Failure([&] {
            // The first write may still be taken before the reset is seen.
            for (int i = 0; i < 100; ++i)
                socket.Write(frame, sizeof frame, 30000);
        });
        QCOMPARE(e.ErrorCode, 10054);
        QCOMPARE(e.Api, QStringLiteral("send"));
    }

    void trafficOnAClosedSocketIsNotConnected()
    {
        TClientSocket socket;
        std::uint8_t b[1] = {};
        QCOMPARE(Failure([&] { socket.Write(b, 1, 100); }).ErrorCode, 10057);
        QCOMPARE(Failure([&] { socket.WaitForData(100); }).ErrorCode, 10057);
        QCOMPARE(Failure([&] { socket.Read(b, 1); }).ErrorCode, 10057);
        // Closing a socket that was never opened raises nothing; it stands outside Failure(), so
        // an exception would fail the test.
        socket.Close();
    }

    void closeFromAnotherThreadWakesAWaitingCall()
    {
        TListener listener;
        TClientSocket socket;
        Connect(socket, listener.Port);
        listener.Accept();
        std::thread closer([&] {
            // Meant to land while the main thread waits; a close that comes first makes the
            // wait fail as not connected, which is right too.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            socket.Close();
        });
        bool woke = false;
        try {
            // The limit lies far beyond the 200 milliseconds of the other thread. Running into it
            // would return false and fail the test, so true means that the close ended the wait.
            woke = socket.WaitForData(120000);
        } catch (const ESocketError &e) {
            woke = e.ErrorCode == 10057;
        }
        // Joined before the checks: a failing QVERIFY leaves the function, and destroying a thread
        // still joinable ends the program. It also ensures that Close() has finished before
        // Active() is read.
        closer.join();
        QVERIFY(woke);
        QVERIFY(!socket.Active());
        // Reconnecting afterwards gets a fresh connection.
        Connect(socket, listener.Port);
        QVERIFY(socket.Active());
    }
};

QTEST_GUILESS_MAIN(tst_ClientSocket)
#include "tst_ClientSocket.moc"
