#pragma once
// The client's side of objects served by another program: creating an object through the
// server's class factory, holding one reference to it, and turning a failed reply into the
// exception the member's caller expects.

#include "ComObj.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QString>
#include <QVariant>

// How long a client waits for a reply: longer than the longest member (a modem that dials,
// then a request with its repetitions), so that a slow member is never taken for a dead server.
constexpr int ComCallTimeout = 120000;

// Raises what a failed reply carries: a member's own failure as EOleException with its code,
// a server that is not there, an object that is gone or a reply that never came as
// EOleSysError with the matching code.
[[noreturn]] void RaiseComError(const QDBusError &Error);
// Returns Reply when it is no error; raises otherwise.
const QDBusMessage &ComCheck(const QDBusMessage &Reply);

// The bus on which the objects of MachineName live: the session bus for this machine ("",
// "localhost" or its own host name). Other hosts cannot be reached yet: EOleSysError with
// RPC_S_SERVER_UNAVAILABLE, as for a host that does not answer.
QDBusConnection ComConnection(const QString &MachineName = QString());
bool IsLocalMachine(const QString &MachineName);

// One reference to an object of a server. Made from the path that CreateInstance returned (which
// carries the reference); released when it goes.
class TComObjectReference {
public:
    TComObjectReference(const QDBusConnection &Connection, const QString &Service,
                        const QString &Path);
    TComObjectReference(const TComObjectReference &) = delete;
    TComObjectReference &operator=(const TComObjectReference &) = delete;
    // Releases without waiting: a gone server must not hold up its client's end.
    ~TComObjectReference();

    QDBusMessage Call(const QString &Interface, const QString &Member,
                      const QVariantList &Arguments = {}) const;
    QVariant GetProperty(const QString &Interface, const QString &Name) const;
    void SetProperty(const QString &Interface, const QString &Name, const QVariant &Value) const;

    const QDBusConnection Connection;
    const QString Service;
    const QString Path;
};

// Creates an object of CoClass (name or CLSID text) through the factory of Service; the caller
// holds the one reference of the returned path. Starts the server when it does not run.
QString ComCreateInstance(const QDBusConnection &Connection, const QString &Service,
                          const QString &FactoryPath, const QString &CoClass);
