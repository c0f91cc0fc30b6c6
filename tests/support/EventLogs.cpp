/*
 * Builds logs line by line from fixed texts and one seeded generator shared by all the files. The
 * order of the draws is therefore part of the result: one draw more or less changes everything
 * after it.
 */
#include "EventLogs.h"

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>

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
// Some literals are split after a hex escape because the escape would otherwise swallow following
// letters such as "d" or "a" as further digits.
const char *const Comments[] = {
    "Faza L1, pr\xB9"
    "d 1250 A",
    "Faza L2 i L3, czas 120 ms",
    "",
    "Zdalne polecenie z SCADA",
    "U0 = 35,2 V; I0 = 0,84 A",
    "Nastawa grupy 2",
};
// Five of the seven entries are empty, so about two lines in seven carry a marker.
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
    // Lines go out in blocks of 1000, so a log exceeds Bytes by less than one block.
    while (written < Bytes) {
        chunk.clear();
        for (int i = 0; i < 1000; ++i, ++second) {
            // Each line is one second later. Days stop at 28 to suit every month: second 90061
            // gives 2008.01.02 01:01:01.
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
        if (file.write(chunk) != chunk.size())
            qFatal("cannot write %s", qPrintable(Path));
        written += chunk.size();
    }
    return written;
}

} // namespace

TEventLogFolder WriteEventLogFolder(const QString &Folder, double TotalMB)
{
    // The standard fixes the output of mt19937, and plain remainders avoid the distributions,
    // whose results differ between libraries.
    std::mt19937 random(12345);
    // The shares add up to 1.00; with a TotalMB of 10 the first log gets about 2 MiB.
    const double shares[] = {0.20, 0.15, 0.12, 0.10, 0.08, 0.08, 0.07, 0.06, 0.05, 0.05, 0.04};
    TEventLogFolder folder;
    for (double share : shares) {
        const qint64 size = WriteLog(
            QStringLiteral("%1/log%2.%3")
                .arg(Folder)
                .arg(folder.Files, 2, 10, QLatin1Char('0'))
                .arg(folder.Files % 3 == 2 ? QStringLiteral("plim") : QStringLiteral("quen")),
            qint64(TotalMB * share * 1048576.0), random);
        folder.Total += size;
        folder.Largest = std::max(folder.Largest, size);
        ++folder.Files;
    }
    return folder;
}
