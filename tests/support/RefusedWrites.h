#pragma once
// A step run where the kernel itself refuses the writes, to root as well, for whom permissions
// stop nothing: the step runs in a child process that first gives up every write to the file
// system (Landlock), or, on a kernel without it, sees Folder through a read-only bind mount of
// a mount namespace of its own.

#include <QString>

#include <functional>

// Step's return (0 to 125) as the child's exit code; -1, with the reason in Why, when the
// kernel offers this process neither way; -2 when the child crashed.
int RunWithWritesRefused(const QString &Folder, const std::function<int()> &Step, QString *Why);
