#pragma once
// Stand-in declarations until the shared text helpers land; deleted at merge.

#include "vcl/DateTime.h"

#include <QString>

QString ReplaceAll(const QString &S, const QString &OldText, const QString &NewText);
QString XMLTimeText(TDateTime Value, bool ApplyLocalBias);
bool ParseLogTimestamp(const QString &S, TDateTime &Value);
QString GetDelimitedField(const QString &S, QChar Delimiter, int Index);
QString RemoveTrailingBackslash(const QString &S);
