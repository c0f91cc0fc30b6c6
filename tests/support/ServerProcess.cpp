#include "ServerProcess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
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
    return ::kill(static_cast<pid_t>(Pid), 0) != 0;
}
