#pragma once
// A configuration file as a test writes it by hand: sections given as key and value in turn,
// the file made anew (and its folder when missing).

#include "vcl/IniFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

using TIniSection = std::pair<QString, QStringList>;

inline bool WriteIniSections(const QString &File, const QList<TIniSection> &Sections)
{
    if (File.isEmpty() || !QDir().mkpath(QFileInfo(File).absolutePath()))
        return false;
    QFile::remove(File);
    TMemIniFile ini(File);
    for (const auto &[section, pairs] : Sections)
        for (qsizetype i = 0; i + 1 < pairs.size(); i += 2)
            ini.WriteString(section, pairs[i], pairs[i + 1]);
    ini.UpdateFile();
    return true;
}
