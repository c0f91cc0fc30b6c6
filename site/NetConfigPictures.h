#pragma once
// The configuration editor's pictures. Its commands show the desktop's icon theme's picture
// for the freedesktop name of what they do (save, close, delete, undo, print, ...), the
// pictures a desktop user knows from other programs; where the theme has none, a picture
// drawn here stands in. The three views and "Rozwiń automatycznie", which no theme names,
// show the device list's pictures of the same commands, as do the tree's rows.

#include <QIcon>
#include <QPixmap>
#include <QString>

// The freedesktop name of the picture of the command with that object name ("ActionSave",
// "ToolButtonPrint" for the print button); empty for a command the themes have no name for.
QString NetConfigIconName(const QString &CommandName);
// The picture drawn here for the command: what it shows where the theme lacks its name.
QPixmap NetConfigOwnPicture(const QString &CommandName);
// The command's picture: the theme's, else the one drawn here.
QIcon NetConfigCommandIcon(const QString &CommandName);
