/*
 * Finds out which processes own bus names and whether they still run. Name owners come from the
 * bus itself, process states from signal 0 and the Linux /proc tree. RunsOn scans that tree and
 * relies on ProcessRuns to pass over processes that wait to be reaped.
 */
#include "ServerProcess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <csignal>

QString ServiceFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/dbus-1/services");
}

uint ServerPid(const QString &Name, const QDBusConnection &Bus)
{
    QDBusConnectionInterface *bus = Bus.interface();
    if (!bus->isServiceRegistered(Name))
        return 0;
    return bus->servicePid(Name);
}

bool ProcessGone(qint64 Pid)
{
    // Signal 0 delivers nothing and just tests for the process.
    return ::kill(static_cast<pid_t>(Pid), 0) != 0;
}

bool ProcessRuns(qint64 Pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(Pid));
    // Pid is checked first because kill takes zero and negative numbers as process groups. In stat
    // the state follows the parenthesised name, as in "1234 (name) Z 1".
    return Pid > 0 && !ProcessGone(Pid) && stat.open(QIODevice::ReadOnly) &&
           !stat.readAll().contains(") Z ");
}

bool RunsOn(const QByteArray &Name, const QString &Address)
{
    const QByteArray wanted = "DBUS_SESSION_BUS_ADDRESS=" + Address.toUtf8();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(entry));
        // The kernel cuts comm to 15 characters, so a longer program name has to be passed in its
        // cut form.
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != Name)
            continue;
        QFile environment(QStringLiteral("/proc/%1/environ").arg(entry));
        if (ProcessRuns(entry.toLongLong()) && environment.open(QIODevice::ReadOnly) &&
            environment.readAll().split('\0').contains(wanted))
            return true;
    }
    return false;
}
