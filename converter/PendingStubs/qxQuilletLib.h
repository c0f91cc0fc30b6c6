#pragma once
// Stand-in declaration until the dialog-server wrappers land; deleted at merge.

#include <QString>

int ShowMessageBox(const QString &Text, const QString &Caption, int Flags);
