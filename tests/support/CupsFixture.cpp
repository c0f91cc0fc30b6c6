/*
 * Gives tests a view of print jobs from two sides: the files a capture backend leaves in a folder,
 * and the job list asked of the server through libcups. Queues are made and removed with lpadmin,
 * while a private server is started and stopped by the program named in ORVIX_CUPS_FIXTURE.
 * UsePrintServer changes CUPS_SERVER for the whole process, so it redirects the tools that
 * TTestQueue runs as well as the library calls.
 */
#include "CupsFixture.h"
#include "OutsideTools.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>

#include <cups/cups.h>

namespace {

QByteArray ReadFile(const QString &Name)
{
    QFile file(Name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Output receives the names of missing tools or whatever the program printed, on success too.
// Success needs a normal exit with code 0 within 180 s.
bool RunFixture(const QStringList &Arguments, QString &Output)
{
    Output = MissingOutsideTools(
        {QStringLiteral("cupsd"), QStringLiteral("lpadmin"), QStringLiteral("lpstat")});
    if (!Output.isEmpty())
        return false;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // UsePrintServer may have pointed this variable at another server, and the fixture must not
    // inherit that.
    environment.remove(QStringLiteral("CUPS_SERVER"));
    process.setProcessEnvironment(environment);
    process.start(qEnvironmentVariable("ORVIX_CUPS_FIXTURE"), Arguments);
    const bool finished = process.waitForFinished(180000);
    Output = QString::fromLocal8Bit(process.readAll());
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

QList<TCapturedJob> CapturedJobs(const QString &Folder)
{
    const QDir dir(Folder.isEmpty()
                       ? qEnvironmentVariable("ORVIX_CUPS_DIR") + QStringLiteral("/capture")
                       : Folder);
    static const QRegularExpression name(QStringLiteral("^job-(\\d+)\\.data$"));
    QList<TCapturedJob> jobs;
    for (const QString &entry : dir.entryList(QDir::Files)) {
        const QRegularExpressionMatch match = name.match(entry);
        if (!match.hasMatch())
            continue;
        TCapturedJob job;
        job.Id = match.captured(1).toInt();
        job.Data = ReadFile(dir.filePath(entry));
        // A missing title file reads as empty, so the job is still listed, with an empty title.
        job.Title =
            QString::fromUtf8(ReadFile(dir.filePath(QStringLiteral("job-%1.title").arg(job.Id))));
        jobs.append(job);
    }
    // The folder lists names as text, with job-10 before job-9; callers are promised the order of
    // the numbers.
    std::sort(jobs.begin(), jobs.end(),
              [](const TCapturedJob &a, const TCapturedJob &b) { return a.Id < b.Id; });
    return jobs;
}

std::optional<TCapturedJob> WaitForCapturedJob(const QString &Title, int AfterId, int TimeoutMs,
                                               const QString &Folder)
{
    const QDeadlineTimer deadline(TimeoutMs);
    for (;;) {
        for (const TCapturedJob &job : CapturedJobs(Folder)) {
            if (job.Id > AfterId && job.Title == Title)
                return job;
        }
        // Tested after the scan, so the folder is read at least once even with a timeout of 0.
        if (deadline.hasExpired())
            return std::nullopt;
        // The backend files the job in its own process; nothing signals this one.
        QTest::qWait(50);
    }
}

namespace {

// Every job the server knows, or those of Queue.
template <typename TVisit> void ForEachServerJob(TVisit Visit, const QString &Queue = QString())
{
    // A failed query returns -1: nothing is visited, and callers see the same as for a server
    // without jobs. The array is freed right after the loop, so Visit must copy whatever it keeps.
    cups_job_t *jobs = nullptr;
    const QByteArray queue = Queue.toUtf8();
    const int count =
        cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, Queue.isEmpty() ? nullptr : queue.constData(), 0,
                     CUPS_WHICHJOBS_ALL);
    for (int i = 0; i < count; ++i)
        Visit(jobs[i]);
    cupsFreeJobs(count, jobs);
}

} // namespace

int LastServerJobId()
{
    int last = 0;
    ForEachServerJob([&](const cups_job_t &job) { last = std::max(last, job.id); });
    return last;
}

QList<int> ServerJobsOn(const QString &Queue)
{
    QList<int> ids;
    ForEachServerJob([&](const cups_job_t &job) { ids.append(job.id); }, Queue);
    return ids;
}

QList<int> ServerJobsTitled(const QString &Title)
{
    QList<int> ids;
    ForEachServerJob([&](const cups_job_t &job) {
        if (QString::fromUtf8(job.title) == Title)
            ids.append(job.id);
    });
    return ids;
}

void UsePrintServer(const QString &Server)
{
    // Read once, on the first call and before the variable is changed, so later calls can still
    // restore that first value.
    static const QByteArray original = qgetenv("CUPS_SERVER");
    if (Server.isEmpty())
        qputenv("CUPS_SERVER", original);
    else
        qputenv("CUPS_SERVER", Server.toUtf8());
    // Forgets the server name and connection the library keeps for this thread.
    cupsSetServer(nullptr);
}

namespace {

QString FixtureCapture()
{
    return QStringLiteral("capture:") + qEnvironmentVariable("ORVIX_CUPS_DIR") +
           QStringLiteral("/capture");
}

} // namespace

TTestQueue::TTestQueue(const QString &Name_, bool Failing)
    : Name(QStringLiteral("%1_%2").arg(Name_).arg(QCoreApplication::applicationPid()))
{
    // lpadmin reads -E after -p as enabling the queue and accepting jobs; before it, the option
    // would ask for encryption. Made stays false on failure, and the destructor then removes
    // nothing.
    Made = Run(QStringLiteral("lpadmin"),
               {QStringLiteral("-p"), Name, QStringLiteral("-E"), QStringLiteral("-v"),
                Failing ? QStringLiteral("failing:/") : FixtureCapture()});
}

TTestQueue::~TTestQueue()
{
    if (Made)
        Run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), Name});
}

bool TTestQueue::Run(const QString &Tool, const QStringList &Arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(Tool, Arguments);
    const bool ran = process.waitForFinished(60000) &&
                     process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    // Error keeps the last failure; a later success does not clear it. errorString covers a tool
    // that could not be started and so printed nothing.
    if (!ran)
        Error = Tool + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAll()) +
                process.errorString();
    return ran;
}

bool TTestQueue::Capture()
{
    return Run(QStringLiteral("lpadmin"),
               {QStringLiteral("-p"), Name, QStringLiteral("-v"), FixtureCapture()});
}

bool TTestQueue::Idle()
{
    cups_job_t *jobs = nullptr;
    const int count =
        cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, Name.toUtf8().constData(), 0, CUPS_WHICHJOBS_ACTIVE);
    cupsFreeJobs(count, jobs);
    // A failed query gives -1, so an unreachable server does not pass for an idle queue.
    return count == 0;
}

TPrivateCupsd::~TPrivateCupsd()
{
    // Runs before FDir is destroyed, so the server is stopped while its folder still exists.
    Stop();
}

bool TPrivateCupsd::Start(bool WithQueue)
{
    if (!FDir.isValid()) {
        Error = QStringLiteral("no temporary folder");
        return false;
    }
    QStringList arguments{QStringLiteral("start"), FDir.path()};
    if (!WithQueue)
        arguments << QStringLiteral("--no-queue");
    // Set before the attempt, so that Stop also clears up after a start that failed halfway.
    FStarted = true;
    return RunFixture(arguments, Error);
}

void TPrivateCupsd::Stop()
{
    if (!FStarted)
        return;
    FStarted = false;
    QString output;
    RunFixture({QStringLiteral("stop"), FDir.path()}, output);
}

QString TPrivateCupsd::Server() const
{
    // libcups takes a value beginning with "/" as the path of a local socket.
    return FDir.path() + QStringLiteral("/cups.sock");
}

QString TPrivateCupsd::Capture() const
{
    return FDir.path() + QStringLiteral("/capture");
}
