/*
 * Runs one outside program, blocking the caller, and folds start, timeout and exit failures into
 * the returned text.
 */
#include "ToolRun.h"
#include "OutsideTools.h"

#include <QProcess>

QString RunTool(const QString &Program, const QStringList &Arguments)
{
    QProcess process;
    process.start(Program, Arguments);
    if (!process.waitForStarted(30000)) {
        const QString missing = MissingOutsideTools({Program});
        return QStringLiteral("<%1 failed: %2>")
            .arg(Program, missing.isEmpty() ? process.errorString() : missing);
    }
    // A tool still running after two minutes counts as failed too; QProcess's destructor kills it
    // on return.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return QStringLiteral("<%1 failed: %2>")
            .arg(Program, QString::fromUtf8(process.readAllStandardError()));
    return QString::fromUtf8(process.readAllStandardOutput());
}
