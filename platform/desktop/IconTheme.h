#pragma once
// Pictures of commands from the desktop's icon theme, by their freedesktop names
// ("document-save", "edit-undo", ...), as the desktop the user works on shows them.
//
// Qt takes the theme from the desktop session. Without one (a bare window manager, a remote
// display, no screen at all) it knows no theme but "hicolor", which holds no command
// pictures, and may not even look where the themes are installed: then the installed theme
// below is used, from the data folders of the system.

#include <QIcon>
#include <QString>

// The theme used where the desktop names none; the program's packages install it.
inline const QString InstalledIconTheme = QStringLiteral("Adwaita");

// Makes the theme usable once per process: the themes' folders searched and, where no desktop
// chose a theme, the installed one in use. A theme the desktop chose stays, with the installed
// one behind it for the names it lacks.
void UseDesktopIconTheme();

// The theme's picture of Name, or Fallback where the theme has none.
QIcon ThemeIcon(const QString &Name, const QIcon &Fallback);
