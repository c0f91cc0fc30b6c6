#pragma once
// gdbus, the independent client of GLib, run to its end as a process of its own while this
// thread's events are served: an object that this process serves on its main thread answers
// it meanwhile.

#include <QString>
#include <QStringList>

struct TGdbus {
    bool Ok = false;
    // Its standard output on success, else its standard error (or why it did not run).
    QString Text;
};

// It is stopped, and fails, when it has not ended within TimeoutMs.
TGdbus Gdbus(const QStringList &Arguments, int TimeoutMs = 60000);

// gdbus call of Member (with its interface when it has a "."; else of Interface) on Path of
// Service on the session bus.
TGdbus GdbusCall(const QString &Service, const QString &Path, const QString &Interface,
                 const QString &Member, const QStringList &Args = {});
