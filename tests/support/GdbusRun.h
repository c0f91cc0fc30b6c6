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

TGdbus Gdbus(const QStringList &Arguments);

// gdbus call of Member (with its interface when it has a "."; else of Interface) on Path of
// Service on the session bus.
TGdbus GdbusCall(const QString &Service, const QString &Path, const QString &Interface,
                 const QString &Member, const QStringList &Args = {});
