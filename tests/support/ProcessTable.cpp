/*
 * Lists the running processes by reading stat and cmdline of each numbered folder in /proc; the
 * result is a snapshot, as processes come and go during the walk.
 */
#include "ProcessTable.h"

#include <QDir>
#include <QFile>

QList<TProcessInfo> Processes()
{
    QList<TProcessInfo> result;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(proc.filePath(entry + QStringLiteral("/stat")));
        QFile cmdline(proc.filePath(entry + QStringLiteral("/cmdline")));
        // A process may end between the listing and this open; it is then left out.
        if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = stat.readAll();
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const qsizetype open = s.indexOf('(');
        // The last parenthesis ends the name: in "12 (a) b) S 1" the name is "a) b".
        const qsizetype close = s.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        // Skipping ") " leaves the state in fields[0] and the parent's id in fields[1].
        const QList<QByteArray> fields = s.mid(close + 2).split(' ');
        if (fields.size() < 2 || fields[0] == "Z" || fields[0] == "X")
            continue;
        result.append({pid, fields[1].toLongLong(), s.mid(open + 1, close - open - 1),
                       cmdline.readAll().replace('\0', ' ')});
    }
    return result;
}
