#pragma once
// What a program needs to run once per session of its user: a named lock that is taken in one
// step (no window between "does it exist" and "create it") and that the kernel drops when the
// process ends, however it ends; and a wake-up channel of the same name through which a later
// start tells the running one to come forward.
//
// Both live in the user's runtime folder ($XDG_RUNTIME_DIR, else /tmp/orvix-<uid>, which
// must be the user's own and closed to others): "<name>.lock" holds a flock, "<name>.socket"
// is the local socket of the running instance. Two sessions of one user (a second login, a
// remote desktop beside the local one) share the runtime folder but not their buses, and each
// runs its own programs: the name carries the session's bus (SessionInstanceName).

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// The folder of the lock files and sockets, created when missing; empty when it cannot be
// made or is not safe (not a folder of this user, or open to others).
QString InstanceFolder();

// The server id of this process's session bus (the bus's "GetId", its GUID): what tells the
// sessions of one user apart. Empty when there is no session bus.
QString SessionBusId();

// The name of Name's lock and socket in the session whose bus has the id BusId; Name itself
// when BusId is empty, so that programs without a bus still meet each other.
QString SessionInstanceName(const QString &Name, const QString &BusId);

enum TInstanceLockResult {
    ilAcquired, // this process holds the lock now
    ilHeld,     // another process holds it
    ilFailed,   // the lock could not be tried (no usable folder, a bad name, an I/O error)
};

class TInstanceLock {
public:
    TInstanceLock() = default;
    ~TInstanceLock() { Release(); }
    TInstanceLock(const TInstanceLock &) = delete;
    TInstanceLock &operator=(const TInstanceLock &) = delete;

    // Name must be usable as a file name (no "/", not empty, not "." or "..").
    TInstanceLockResult Acquire(const QString &Name);
    void Release();
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The running instance's end of the wake-up channel.
class TInstanceWakeServer : public QObject {
    Q_OBJECT

public:
    explicit TInstanceWakeServer(QObject *parent = nullptr);
    ~TInstanceWakeServer() override;

    // Listens under Name. A socket file left behind by an instance that died is removed
    // first, so call this only while holding the TInstanceLock of the same name: then no
    // live instance can own that file.
    bool Listen(const QString &Name);

signals:
    // A later start of the program asked this one to come forward.
    void WakeRequested();

private:
    void Accept();
    void Read(QLocalSocket *socket);

    QLocalServer *m_server = nullptr;
    QByteArray m_expected;
};

// Sends the wake-up to the instance listening under Name and returns at once, whether or not
// that instance reads it (or is there at all); true when the message went out.
bool PostInstanceWake(const QString &Name);
