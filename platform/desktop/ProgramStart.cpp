/*
 * Checks a program in steps before launching it detached, so that each early return leaves one
 * translated reason for the caller. The path is resolved first, since the file checks that follow
 * need it.
 */
#include "desktop/ProgramStart.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

QString Text(const char *Source)
{
    return QCoreApplication::translate("ProgramStart", Source);
}

} // namespace

bool StartProgram(const QString &Program, const QStringList &Arguments, QString &Reason)
{
    // Cleared first, so a successful start leaves no reason from an earlier call.
    Reason.clear();
    if (Program.isEmpty()) {
        Reason = Text("nie podano programu");
        return false;
    }
    QString file = Program;
    // "viewer" is searched for in PATH; "./viewer" is taken as a path.
    if (!Program.contains(u'/')) {
        file = QStandardPaths::findExecutable(Program);
        if (file.isEmpty()) {
            Reason = Text("nie znaleziono programu w folderach ścieżki PATH");
            return false;
        }
    }
    // The system's own answer ("execv: Permission denied") tells a user little; the common
    // causes are named here, before the start is tried.
    const QFileInfo info(file);
    if (!info.exists()) {
        Reason = Text("nie ma takiego pliku");
        return false;
    }
    // Tested before the execute permission, because folders usually carry that bit and would pass
    // as programs.
    if (info.isDir()) {
        Reason = Text("to jest folder, nie program");
        return false;
    }
    if (!info.isExecutable()) {
        Reason = Text("plik nie ma prawa do uruchamiania");
        return false;
    }
    QProcess process;
    process.setProgram(file);
    process.setArguments(Arguments);
    if (process.startDetached())
        return true;
    Reason = Text("system odmówił uruchomienia (%1)").arg(process.errorString());
    return false;
}
