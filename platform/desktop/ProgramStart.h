#pragma once
// Starting an outside program (a viewer) as the shell does: detached, in a window of its own,
// without waiting for it. A program that cannot be started says why, in words a user can act
// on, so that the caller can show it beside the program's name.

#include <QString>
#include <QStringList>

// Starts Program with Arguments, each passed as one argument whatever it holds (no shell
// reads them). A name without "/" is looked for in PATH. False with Reason set when it cannot
// be started: the file is missing, is a folder, may not be run, or the system refused it.
bool StartProgram(const QString &Program, const QStringList &Arguments, QString &Reason);
