/*
 * Checks that the programs and Python modules a test needs are present, and words a line with the
 * package to install for each one that is not. Package names come from a text table read once;
 * programs are searched for on disk, while modules are tried out by importing them.
 */
#include "OutsideTools.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>

namespace {

// The table of tests/support/outside-tools: name -> package, for programs and modules alike.
const QHash<QString, QString> &PackageTable()
{
    // Filled on first use and kept for the life of the process. If the file cannot be opened, the
    // table stays empty and messages do without a package name.
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> result;
        QFile file(QStringLiteral(ORVIX_SOURCE_DIR "/tests/support/outside-tools"));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return result;
        while (!file.atEnd()) {
            const QStringList words =
                QString::fromUtf8(file.readLine()).split(u' ', Qt::SkipEmptyParts);
            // The second word is the name, the third its package, still with the newline that
            // readLine keeps. Blank lines fail the word count.
            if (words.size() == 3 && !words[0].startsWith(u'#'))
                result.insert(words[1], words[2].trimmed());
        }
        return result;
    }();
    return table;
}

QString MissingLine(const QString &What, const QString &Name)
{
    const QString package = OutsideToolPackage(Name);
    return QStringLiteral("%1 %2 is missing: install the Debian package %3")
        .arg(What, Name, package.isEmpty() ? QStringLiteral("that provides it") : package);
}

bool PythonModuleLoads(const QString &Module)
{
    // A real import also catches a module that is installed but does not load.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QStringLiteral("import %1").arg(Module)});
    return python.waitForFinished(30000) && python.exitStatus() == QProcess::NormalExit &&
           python.exitCode() == 0;
}

} // namespace

QString OutsideToolPackage(const QString &Name)
{
    // Paths are cut to their last part, so "/usr/sbin/sshd" is looked up as "sshd".
    return PackageTable().value(QFileInfo(Name).fileName());
}

QString MissingOutsideTools(const QStringList &Programs, const QStringList &PythonModules)
{
    QStringList missing;
    for (const QString &program : Programs)
        if (QStandardPaths::findExecutable(program).isEmpty() &&
            QStandardPaths::findExecutable(program, {QStringLiteral("/usr/sbin")}).isEmpty())
            missing << MissingLine(QStringLiteral("program"), program);
    const bool python =
        !QStandardPaths::findExecutable(QStringLiteral("/usr/bin/python3")).isEmpty();
    // Without the interpreter every import would fail, so one line for python3 replaces a line per
    // module.
    if (!PythonModules.isEmpty() && !python)
        missing << MissingLine(QStringLiteral("program"), QStringLiteral("python3"));
    else
        for (const QString &module : PythonModules)
            if (!PythonModuleLoads(module))
                missing << MissingLine(QStringLiteral("Python module"), module);
    return missing.join(u'\n');
}
