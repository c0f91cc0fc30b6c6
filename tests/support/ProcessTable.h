#pragma once
// The processes of this machine as /proc shows them, for the tests and benchmarks that look
// for what a program started (its transports, a server on a bus) or left behind.

#include <QByteArray>
#include <QList>

struct TProcessInfo {
    qint64 Pid = 0;
    qint64 ParentPid = 0;
    // As the kernel names it (at most 15 characters).
    QByteArray Name;
    // Arguments joined by blanks.
    QByteArray CommandLine;
};

// Every process that has not ended (those waiting to be reaped left out).
QList<TProcessInfo> Processes();
