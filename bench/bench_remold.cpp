// Converts a generated folder of event logs with the built remold and prints the read rate,
// the processor time per input byte, the time cp takes for the same folder (for scale), and
// remold's peak memory.
//
//   build/bench/bench_remold [total MB, default 120]
//
// With ORVIX_BENCH_KEEP=1 the folder stays for a profiler: app_data holds the converted logs,
// copy the logs as they were, registry the setting that names app_data.
//
// Targets: at least 250 MB/s of log read on one core, at most 4 ns of processor time per
// input byte, peak memory at most 2 times the largest log. remold runs on one core, so its
// rate on one core is the log read per second of the processor time it used: on a machine
// shared with other work the wall time also counts the waits for a core and for the disk
// (the files are synced before they replace the logs), and is printed beside it.

#include "registry/Registry.h"
#include "support/EventLogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

namespace {

double Seconds(const QElapsedTimer &Timer)
{
    return double(Timer.nsecsElapsed()) / 1e9;
}

double ProcessorSeconds(const struct rusage &Usage)
{
    return double(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
           double(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
}

double ChildrenProcessorSeconds()
{
    struct rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return ProcessorSeconds(usage);
}

double ChildrenSystemSeconds()
{
    struct rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const double totalMB = argc > 1 ? QString::fromLocal8Bit(argv[1]).toDouble() : 120.0;
    const QString remold =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/remold");
    if (!QFile::exists(remold))
        qFatal("remold not built: %s", qPrintable(remold));

    QTemporaryDir work;
    if (qEnvironmentVariableIntValue("ORVIX_BENCH_KEEP") == 1) {
        work.setAutoRemove(false);
        std::printf("folder:        %s\n", qPrintable(work.path()));
    }
    const QString data = work.filePath(QStringLiteral("app_data"));
    const QString copy = work.filePath(QStringLiteral("copy"));
    QDir().mkpath(data);
    qputenv("ORVIX_REGISTRY_DIR", work.filePath(QStringLiteral("registry")).toLocal8Bit());
    TRegistry registry;
    registry.RootKey = HKEY_CURRENT_USER;
    registry.OpenKey(QStringLiteral("\\Software\\Kolmar\\Orvix"), true);
    registry.WriteString(QStringLiteral("AppDataPath"), data);

    const TEventLogFolder logs = WriteEventLogFolder(data, totalMB);

    // cp runs first, so that both read the logs from the page cache.
    QElapsedTimer timer;
    double processor = ChildrenProcessorSeconds();
    timer.start();
    if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), data, copy}) != 0)
        qFatal("cp failed");
    const double cpSeconds = Seconds(timer);
    const double cpProcessor = ChildrenProcessorSeconds() - processor;

    QProcess process;
    processor = ChildrenProcessorSeconds();
    const double system = ChildrenSystemSeconds();
    timer.restart();
    process.start(remold, {});
    process.waitForFinished(-1);
    const double remoldSeconds = Seconds(timer);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qFatal("remold failed: %s", process.readAllStandardError().constData());
    if (process.readAllStandardOutput() != QByteArray(logs.Files, '.'))
        qFatal("remold did not report every log");
    const double remoldProcessor = ChildrenProcessorSeconds() - processor;
    const double remoldSystem = ChildrenSystemSeconds() - system;

    struct rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    // The largest of the children, and cp's copy of a few kilobytes is not it.
    const double peakMB = double(usage.ru_maxrss) / 1024.0;
    const double totalMiB = double(logs.Total) / 1048576.0;
    const double largestMiB = double(logs.Largest) / 1048576.0;
    const double wallRate = totalMiB / remoldSeconds;
    const double rate = totalMiB / remoldProcessor;
    const double nsPerByte = remoldProcessor * 1e9 / double(logs.Total);
    const double ratio = peakMB / largestMiB;
    const bool met = rate >= 250.0 && nsPerByte <= 4.0 && ratio <= 2.0;

    std::printf("logs:          %d files, %.1f MB, largest %.1f MB\n", logs.Files, totalMiB,
                largestMiB);
    std::printf("remold:        %.2f s of processor time, %.1f MB/s of log read on one core "
                "(target >= 250)\n",
                remoldProcessor, rate);
    std::printf("               %.1f ns of processor time per input byte (target <= 4), "
                "%.2f s of it in the kernel\n",
                nsPerByte, remoldSystem);
    std::printf("               %.2f s wall time, %.1f MB/s (waits for a core and the disk "
                "included)\n",
                remoldSeconds, wallRate);
    std::printf("cp -r:         %.2f s wall time, %.2f s of processor time (for scale)\n",
                cpSeconds, cpProcessor);
    std::printf("               remold's rate is %.2f x cp's by wall time, %.2f x by "
                "processor time\n",
                cpSeconds / remoldSeconds, cpProcessor > 0 ? cpProcessor / remoldProcessor : 0.0);
    std::printf("peak memory:   %.1f MB, %.2f x the largest log (target <= 2)\n", peakMB, ratio);
    std::printf("%s\n", met ? "TARGETS MET" : "TARGETS MISSED");
    return 0;
}
