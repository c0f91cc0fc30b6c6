#pragma once
// The client's side of objects served by another program: creating an object through the
// server's class factory, holding one reference to it, and turning a failed reply into the
// exception the member's caller expects.

#include "ComObj.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

// How long a client waits for a reply: longer than the longest member (a modem that dials,
// then a request with its repetitions), so that a slow member is never taken for a dead server.
constexpr int ComCallTimeout = 120000;

// Raises what a failed reply carries: a member's own failure as EOleException with its code,
// a server that is not there, an object that is gone or a reply that never came as
// EOleSysError with the matching code.
[[noreturn]] void RaiseComError(const QDBusError &Error);
// Returns Reply when it is no error; raises otherwise.
const QDBusMessage &ComCheck(const QDBusMessage &Reply);
// The reply of Call, waited for (Timeout in ms), failure or not. Safe on any number of threads
// at once on one connection, as the bus library's blocking call is not: that one notes its last
// error in the connection that they share, unguarded.
QDBusMessage ComCallReply(const QDBusConnection &Connection, const QDBusMessage &Call,
                          int Timeout = ComCallTimeout);

// Raises the failure of Reply, a reply from another host (MachineName) that never came or came
// after the host's connection dropped, as such, naming the host; any other reply is left alone.
void ComCheckHostReply(const QString &MachineName, const QDBusMessage &Reply);

// Asks the bus to start the program that serves Service, if it does not run, and goes on
// without waiting: a program that needs that server soon lets it start while it makes its own
// windows. Whether it came shows in the first call to it, as without this.
void ComStartService(const QDBusConnection &Connection, const QString &Service);

class TComRemoteLink;

// A share of the connection to the bus on which the objects of a machine live. This machine's is
// the session bus
// ("", "localhost" or its own host name); another host's is a private connection to that
// host's session bus, one per host (names compared ignoring case), shared by every object made
// there and closed, with its transport, when the last share goes. A connection that dropped is
// never handed out again: the next share opens a new one.
struct TComConnectionShare {
    QDBusConnection Connection;
    // The host as given; empty for this machine.
    QString MachineName;
    // Null for this machine.
    std::shared_ptr<const TComRemoteLink> Link;
};

// While one lives on a thread, the objects that the thread makes on this machine go over a
// connection of Account's own (one per account, shared by all its objects and closed with the
// last of them): a server that bounds each client connection then counts them against that
// account, not against everything else the program holds. An empty account is the program's
// own, the session bus connection. Scopes nest.
class TComAccountScope {
public:
    explicit TComAccountScope(const QString &Account);
    ~TComAccountScope();
    TComAccountScope(const TComAccountScope &) = delete;
    TComAccountScope &operator=(const TComAccountScope &) = delete;
    // Connections of accounts open at once; beyond it a new account's objects cannot be made:
    // ComConnectionShare raises EOleSysError with Exhausted, "Zbyt wiele połączeń klientów".
    static constexpr int MaxAccounts = 256;
    static constexpr HRESULT Exhausted = HRESULT(0x8007000Eu); // E_OUTOFMEMORY

private:
    QString FPrevious;
};

// Raises EOleSysError RPC_S_SERVER_UNAVAILABLE for a host that cannot be reached (no answer, a
// refused key or host key, no bus there) and E_INVALIDARG for a host name that IsHostName
// refuses, before anything is started.
TComConnectionShare ComConnectionShare(const QString &MachineName = QString());
// The connection of ComConnectionShare (MachineName). Another host's stays open only while a share
// of it is held: callers that make objects there take ComConnectionShare.
QDBusConnection ComConnection(const QString &MachineName = QString());
bool IsLocalMachine(const QString &MachineName);
// The program ends: the hosts being reached are given up at once, the transports of those
// reached end (their calls in flight fail), and no other host is reached from now on
// (ComConnectionShare raises RPC_S_SERVER_UNAVAILABLE for them).
void ComStopReachingHosts();
// Another host's connection is open and has not dropped (its transport ended, the host's bus
// gone); false too when none was ever made.
bool ComHostConnected(const QString &MachineName);
// Whether another host's open connection, and the server of Service there (its object at Path),
// answer a look at that object within Timeout ms; true too when no connection is open. A connection
// that does not answer (the server stopped, the transport stopped and sending no keep-alives) is
// ended at once, its transport killed: its loss then shows as a dropped connection's does.
bool ComCheckHost(const QString &MachineName, const QString &Service, const QString &Path,
                  int Timeout);
// A name or address that may be given to the transport: letters, digits, ".", "-", "_" and ":",
// at most 253 characters, not beginning with "-" (so it never reads as an option).
bool IsHostName(const QString &MachineName);

// The D-Bus address of MachineName's session bus: ssh (in batch mode, with keep-alives, with the
// configuration file that ORVIX_SSH_CONFIG names when it is set) runs systemd-stdio-bridge there on
// the address of the remote login session, which the remote shell expands.
QString ComSshAddress(const QString &MachineName);
// The unixexec address that runs Argv (the program first, found on PATH), every value escaped
// by the bus rules: each byte outside -0-9A-Za-z_/.\* as %xx.
QString ComExecAddress(const QStringList &Argv);
// The road to another host's bus, ComSshAddress unless replaced; called only with a name that
// IsHostName takes. Returns the road it replaced. An ssh road (ssh, its options, "--", the host,
// the remote command) is not run as it stands: a master connection of those options (-M, its
// control socket in a private folder) is made first on the caller's thread, and the
// connection's transport is a client of that master (-S), which makes no handshake of its own;
// the master ends with the connection (its last share, ComCheckHost, ComStopReachingHosts). The
// transport of an exec road is run by a relay (ComBusRelay.h), which authenticates and says
// Hello on the caller's thread too; the bus library connects to the relay.
using TComRemoteAddress = std::function<QString(const QString &MachineName)>;
TComRemoteAddress SetComRemoteAddress(TComRemoteAddress Address);

// One reference to an object of a server. Made from the path that CreateInstance returned (which
// carries the reference); released when it goes.
class TComObjectReference {
public:
    TComObjectReference(const QDBusConnection &Connection, const QString &Service,
                        const QString &Path);
    // On Bus, holding its share for as long as the reference lives.
    TComObjectReference(const TComConnectionShare &Bus, const QString &Service,
                        const QString &Path);
    TComObjectReference(const TComObjectReference &) = delete;
    TComObjectReference &operator=(const TComObjectReference &) = delete;
    // Releases without waiting: a gone server must not hold up its client's end.
    ~TComObjectReference();

    // On another host, a reply that never came within Timeout (ms) and a connection that
    // dropped fail with a message that names the host.
    QDBusMessage Call(const QString &Interface, const QString &Member,
                      const QVariantList &Arguments = {}, int Timeout = ComCallTimeout) const;
    // As Call, but a member's own failure is returned as its error reply.
    QDBusMessage Reply(const QString &Interface, const QString &Member,
                       const QVariantList &Arguments = {}, int Timeout = ComCallTimeout) const;
    QVariant GetProperty(const QString &Interface, const QString &Name,
                         int Timeout = ComCallTimeout) const;
    void SetProperty(const QString &Interface, const QString &Name, const QVariant &Value,
                     int Timeout = ComCallTimeout) const;

    const QDBusConnection Connection;
    const QString Service;
    const QString Path;
    const QString MachineName;

private:
    // The last share of another host's bus closes it; the host's bus then drops every
    // reference this client still held there.
    const std::shared_ptr<const TComRemoteLink> FLink;
};

// Creates an object of CoClass (name or CLSID text) through the factory of Service; the caller
// holds the one reference of the returned path. Starts the server when it does not run.
QString ComCreateInstance(const QDBusConnection &Connection, const QString &Service,
                          const QString &FactoryPath, const QString &CoClass,
                          int Timeout = ComCallTimeout);
