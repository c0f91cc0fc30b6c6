#pragma once
// A D-Bus daemon of one test program's own: names it owns and objects it counts are seen by no
// other test running at the same time. Activation starts the services that the test wrote into
// ServiceDir.

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TPrivateBus {
public:
    // ServiceDir empty: a folder of the bus's own.
    explicit TPrivateBus(const QString &ServiceDir = QString());
    TPrivateBus(const TPrivateBus &) = delete;
    TPrivateBus &operator=(const TPrivateBus &) = delete;
    // Ends the daemon; programs it started lose their bus.
    ~TPrivateBus();

    // False with the reason in Error when the daemon does not come up.
    bool Start();
    // Makes the bus the session bus of this process and of every program it starts from now
    // on. Before the first use of the session bus.
    void UseAsSessionBus();
    // A further client: its own connection with its own unique name.
    QDBusConnection Connect(const QString &Name);
    // An activation file for Service that starts Exec (program and arguments).
    void WriteService(const QString &Service, const QStringList &Exec);
    // Start, with the communication server activated from the program Portiva (empty: the
    // one this tree builds), then UseAsSessionBus; false with the reason in Error when the
    // daemon does not come up.
    bool StartWithPortiva(const QString &Portiva = QString());
    // The daemon's process id; programs it started are its children.
    qint64 DaemonPid() const { return FDaemon.processId(); }

    QString Address;
    QString ServiceDir;
    QString Error;
    // What the daemon, and so every program it activates, runs with; set before Start. Empty:
    // this process's environment.
    QProcessEnvironment Environment;

private:
    QTemporaryDir FDir;
    QProcess FDaemon;
    QStringList FConnections;
};
