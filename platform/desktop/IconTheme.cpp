/*
 * Prepares Qt's icon theme lookup on the first request for an icon, then fetches icons by name;
 * later requests skip the preparation.
 */
#include "desktop/IconTheme.h"

#include <QDir>
#include <QStandardPaths>

void UseDesktopIconTheme()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    QStringList paths = QIcon::themeSearchPaths();
    QStringList folders =
        QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                  QStandardPaths::LocateDirectory);
    folders.prepend(QDir::homePath() + QStringLiteral("/.icons"));
    for (const QString &folder : std::as_const(folders)) {
        // Cleaning drops a trailing slash, so both spellings are compared to keep a folder from
        // being listed twice. New folders go behind the paths Qt already has.
        const QString clean = QDir::cleanPath(folder);
        if (!paths.contains(clean) && !paths.contains(clean + u'/'))
            paths.append(clean);
    }
    QIcon::setThemeSearchPaths(paths);
    const QString chosen = QIcon::themeName();
    if (chosen.isEmpty() || chosen == QLatin1String("hicolor"))
        QIcon::setThemeName(InstalledIconTheme);
    else
        QIcon::setFallbackThemeName(InstalledIconTheme);
}

QIcon ThemeIcon(const QString &Name, const QIcon &Fallback)
{
    UseDesktopIconTheme();
    return QIcon::fromTheme(Name, Fallback);
}
