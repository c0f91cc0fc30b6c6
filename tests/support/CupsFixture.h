#pragma once
// The tests' own print server (tests/support/cups): what its raw queue received, what the
// server knows of jobs, and a second server that a test starts and stops itself.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <optional>

struct TCapturedJob {
    int Id = 0;
    QString Title;
    QByteArray Data;
};

// The jobs the fixture's queue has filed, oldest first (or those a capture backend filed in
// Folder).
QList<TCapturedJob> CapturedJobs(const QString &Folder = QString());
// Waits up to TimeoutMs for a filed job with this title whose number is above AfterId.
std::optional<TCapturedJob> WaitForCapturedJob(const QString &Title, int AfterId,
                                               int TimeoutMs = 120000,
                                               const QString &Folder = QString());
// The highest job number the server has given so far (0 when none), in any state.
int LastServerJobId();
// The numbers of the jobs with this title that the server knows, in any state.
QList<int> ServerJobsTitled(const QString &Title);
// The numbers of the jobs of this queue that the server knows, in any state.
QList<int> ServerJobsOn(const QString &Queue);

// Makes the print library use another server from now on (empty: the one the environment
// named when the test started).
void UsePrintServer(const QString &Server);

// A queue of the test's own on the tests' print server, removed when the object goes. Its name
// is the given one with the process's number, so that the tests of other builds on the same
// server keep theirs. Failing: its backend takes no job ("failing:"), else it files its jobs
// with the fixture's queue.
class TTestQueue {
public:
    TTestQueue(const QString &Name, bool Failing);
    ~TTestQueue();
    TTestQueue(const TTestQueue &) = delete;
    TTestQueue &operator=(const TTestQueue &) = delete;

    // Runs a tool of the print server (cupsreject, cupsenable, lpadmin ...); false, with Error
    // set, when it fails.
    bool Run(const QString &Tool, const QStringList &Arguments);
    // Its backend files its jobs from now on.
    bool Capture();
    // No job of the queue waits or is being printed.
    bool Idle();

    QString Name;
    // Why the queue could not be made or the last tool failed.
    QString Error;
    bool Made = false;
};

// A server of its own in a temporary folder, stopped by its PID when the object goes.
class TPrivateCupsd {
public:
    TPrivateCupsd() = default;
    ~TPrivateCupsd();
    TPrivateCupsd(const TPrivateCupsd &) = delete;
    TPrivateCupsd &operator=(const TPrivateCupsd &) = delete;

    // False, with Error set, when the server did not come up.
    bool Start(bool WithQueue);
    void Stop();
    // The value for CUPS_SERVER.
    QString Server() const;
    // Where its queue "orvix_raw" files the jobs.
    QString Capture() const;

    QString Error;

private:
    QTemporaryDir FDir{QStringLiteral("/tmp/orvix-cups-XXXXXX")};
    bool FStarted = false;
};
