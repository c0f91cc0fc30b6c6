#pragma once
// The programs that a test's private session bus starts and the processes that own their
// names.

#include <QByteArray>
#include <QDBusConnection>
#include <QString>

// The folder of activation files of the session bus that the tests start (the data folder of
// the test's own home).
QString ServiceFolder();

// The process that owns Name on Bus; 0 when none does.
uint ServerPid(const QString &Name, const QDBusConnection &Bus = QDBusConnection::sessionBus());

// Whether the process has ended (a process not yet reaped by its parent has not).
bool ProcessGone(qint64 Pid);

// Whether the process runs: it has not ended, nor merely waits to be reaped (a program that
// the bus started is the bus's child).
bool ProcessRuns(qint64 Pid);

// Whether a program of this name runs on the bus of Address, as the bus address in its
// environment tells: one that gave up its name may still be saving.
bool RunsOn(const QByteArray &Name, const QString &Address);
