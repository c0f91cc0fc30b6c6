// Converts a generated folder of event logs with the built remold and prints the read rate,
// the time cp takes for the same folder (for scale), and remold's peak memory.
//
//   build/bench/bench_remold [total MB, default 120]
//
// Targets: at least 20 MB/s of log read; peak memory below 30 times the largest log.

#include "registry/Registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <random>
#include <sys/resource.h>

namespace {

// Windows-1250 texts of the kind the relays wrote: Polish letters as single bytes.
const char *const EventNames[] = {
    "Zadzia\xB3"
    "anie cz\xB3onu nadpr\xB9"
    "dowego I>>",
    "Pobudzenie zabezpieczenia ziemnozwarciowego",
    "Wy\xB3\xB9"
    "czenie wy\xB3\xB9"
    "cznika",
    "Za\xB3\xB9"
    "czenie wy\xB3\xB9"
    "cznika",
    "Zanik napi\xEA"
    "cia pomocniczego",
    "Start",
    "Kasowanie sygnalizacji",
    "B\xB3\xB9"
    "d komunikacji z modu\xB3"
    "em wej\x9C\xE6",
};
const char *const Comments[] = {
    "Faza L1, pr\xB9"
    "d 1250 A",
    "Faza L2 i L3, czas 120 ms",
    "",
    "Zdalne polecenie z SCADA",
    "U0 = 35,2 V; I0 = 0,84 A",
    "Nastawa grupy 2",
};
const char *const Markers[] = {"", "", "", "", "", "[LRCErr]", "[MSecErr]"};

// Writes a log of about Bytes bytes; returns its exact size.
qint64 WriteLog(const QString &Path, qint64 Bytes, std::mt19937 &Random)
{
    QFile file(Path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(Path));
    QByteArray chunk;
    qint64 written = 0;
    int second = 0;
    while (written < Bytes) {
        chunk.clear();
        for (int i = 0; i < 1000; ++i, ++second) {
            const int day = 1 + second / 86400 % 28;
            const int month = 1 + second / (86400 * 28) % 12;
            char stamp[40];
            std::snprintf(stamp, sizeof stamp, "2008.%02d.%02d %02d:%02d:%02d,%03d|", month, day,
                          second / 3600 % 24, second / 60 % 60, second % 60, int(Random() % 1000));
            chunk += stamp;
            if (Random() % 3 != 0) {
                char id[8];
                std::snprintf(id, sizeof id, "[%04X]", unsigned(Random() % 0x400));
                chunk += id;
            }
            chunk += EventNames[Random() % std::size(EventNames)];
            chunk += '|';
            chunk += Comments[Random() % std::size(Comments)];
            chunk += '|';
            chunk += Markers[Random() % std::size(Markers)];
            chunk += "\r\n";
        }
        file.write(chunk);
        written += chunk.size();
    }
    return written;
}

double Seconds(const QElapsedTimer &Timer)
{
    return double(Timer.nsecsElapsed()) / 1e9;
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
    const QString data = work.filePath(QStringLiteral("app_data"));
    const QString copy = work.filePath(QStringLiteral("copy"));
    QDir().mkpath(data);
    qputenv("ORVIX_REGISTRY_DIR", work.filePath(QStringLiteral("registry")).toLocal8Bit());
    TRegistry registry;
    registry.RootKey = HKEY_CURRENT_USER;
    registry.OpenKey(QStringLiteral("\\Software\\Kolmar\\Orvix"), true);
    registry.WriteString(QStringLiteral("AppDataPath"), data);

    // Logs of different sizes, as a site collects them: a few large, more small ones.
    std::mt19937 random(12345);
    const double shares[] = {0.20, 0.15, 0.12, 0.10, 0.08, 0.08, 0.07, 0.06, 0.05, 0.05, 0.04};
    qint64 total = 0;
    qint64 largest = 0;
    int files = 0;
    for (double share : shares) {
        const qint64 size =
            WriteLog(QStringLiteral("%1/log%2.%3")
                         .arg(data)
                         .arg(files, 2, 10, QLatin1Char('0'))
                         .arg(files % 3 == 2 ? QStringLiteral("plim") : QStringLiteral("quen")),
                     qint64(totalMB * share * 1048576.0), random);
        total += size;
        largest = std::max(largest, size);
        ++files;
    }

    QElapsedTimer timer;
    timer.start();
    if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), data, copy}) != 0)
        qFatal("cp failed");
    const double cpSeconds = Seconds(timer);

    struct rusage before;
    getrusage(RUSAGE_CHILDREN, &before);
    QProcess process;
    timer.restart();
    process.start(remold, {});
    process.waitForFinished(-1);
    const double remoldSeconds = Seconds(timer);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qFatal("remold failed: %s", process.readAllStandardError().constData());
    if (process.readAllStandardOutput() != QByteArray(files, '.'))
        qFatal("remold did not report every log");

    struct rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    const double peakMB = double(usage.ru_maxrss) / 1024.0;
    auto cpu = [](const struct rusage &u) {
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    // On a loaded machine the wall time says little; the processor time says what it cost.
    const double cpuSeconds = cpu(usage) - cpu(before);
    const double totalMiB = double(total) / 1048576.0;
    const double largestMiB = double(largest) / 1048576.0;
    const double rate = totalMiB / remoldSeconds;
    const double ratio = peakMB / largestMiB;

    std::printf("logs:          %d files, %.1f MB, largest %.1f MB\n", files, totalMiB, largestMiB);
    std::printf("remold:        %.2f s, %.1f MB/s of log read (target >= 20)\n", remoldSeconds,
                rate);
    std::printf("               %.2f s of processor time, %.1f MB per processor second\n",
                cpuSeconds, totalMiB / cpuSeconds);
    std::printf("cp -r:         %.2f s (for scale)\n", cpSeconds);
    std::printf("peak memory:   %.1f MB, %.1f x the largest log (target < 30)\n", peakMB, ratio);
    std::printf("%s\n", rate >= 20.0 && ratio < 30.0 ? "targets met" : "TARGETS MISSED");
    return 0;
}
