#pragma once
// The programs that a test's private session bus starts and the processes that own their
// names.

#include <QDBusConnection>
#include <QString>

// The folder of activation files of the session bus that the tests start (the data folder of
// the test's own home).
QString ServiceFolder();

// The process that owns Name on Bus; 0 when none does.
uint ServerPid(const QString &Name, const QDBusConnection &Bus = QDBusConnection::sessionBus());

// Whether the process has ended (a process not yet reaped by its parent has not).
bool ProcessGone(qint64 Pid);
