#pragma once
// A bus connection to another host whose slow part is done by its caller. The bus library opens
// every connection of the process on its one thread and would run the transport, authenticate
// and say Hello there, over the network: meanwhile every other bus call of the process waits,
// and a host that stalls in that window holds them all. The relay starts the transport itself,
// authenticates and says Hello on its caller's thread, bounded by a time-out, and then offers a
// socket in a private folder that answers the bus library at once: its authentication and its
// Hello are answered here with what the host's bus said, and from then on the bytes pass
// through as they are. It serves one client; when either side ends, both are closed.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <sys/types.h>

// Held while this process forks a transport or an ssh master and notes its id, so that the
// program's end, which signals them under it, never misses one that is just starting.
extern std::mutex ComForkLock;

// A private folder (mode 0700) named Prefix and six random characters: in the user's runtime
// folder when its path leaves room for a socket there (at most 108 bytes, ssh's temporary name
// beside it included) and holds nothing that ssh would expand, else in /tmp. Empty, with
// Reason, when none can be made.
QString ComPrivateFolder(const QByteArray &Prefix, QString &Reason);

// The path of the program Name (a path already, or found on the PATH); empty, with Reason, when
// there is none.
QString ComFindProgram(const QString &Name, QString &Reason);

// In a child just forked by a thread of process Parent, which it goes with however that ends
// (its parent's death signal): runs Path with Args, its input and output on Io (/dev/null when
// negative) and what it says in the file Log. Only calls that take no lock: the process has
// many threads.
[[noreturn]] void ComExecChild(pid_t Parent, int Io, const char *Log, const char *Path,
                               char *const *Args);

class TComBusRelay {
public:
    TComBusRelay();
    // Ends the relay, both of its sides closed, and its folder; the transport, which ends at
    // the end of its input, is waited for (ended when it does not) without holding the caller.
    ~TComBusRelay();
    TComBusRelay(const TComBusRelay &) = delete;
    TComBusRelay &operator=(const TComBusRelay &) = delete;

    // Starts Command (the program and its arguments) with its input and output on a socket of
    // the relay's and what it says in a log of its own; authenticates to the bus at its other
    // end and says Hello, within Timeout ms. Once it is true, SocketPath takes one client.
    // False with Reason (the transport's last word when it ended) when it failed; the
    // transport has then ended. Once only.
    bool Open(const QStringList &Command, int Timeout, QString &Reason);
    // From any thread: the relay ends; an Open in progress fails at once, its transport ended.
    void Stop();

    QString SocketPath() const;
    // The transport's process; 0 before Open and after it failed.
    pid_t Pid() const;
    // What the host's bus named the connection.
    QString UniqueName() const;

    struct TState;

private:
    std::shared_ptr<TState> F;
};
