#pragma once
// The program's way to the dialog server: each wrapper creates the dialog object, brings the
// program's window to the front, runs the dialog with that window as parent and returns its
// result. Failures to create the object (class not registered) and failed dialog calls raise
// EOleSysError / EOleException to the caller; nothing is shown in their place.

#include "desktop/MessageBoxFlags.h"

#include <QChar>
#include <QString>
#include <QStringList>

// A list box: every entry of List is a row, its columns separated by Separator; Header holds
// the column titles the same way. Flags are message-box flags; the result is the button
// pressed.
int ShowInfoBox(const QStringList &List, const QString &Header, const QString &Title,
                const QString &Message, int Flags, QChar Separator);
// A message box with message-box flags; the result is the button pressed (IDOK, IDYES...).
int ShowMessageBox(const QString &Text, const QString &Caption, int Flags);
// A password prompt. Password is emptied first and set only when the user confirmed, as is
// Remember (which otherwise keeps the caller's value). The password is never kept or
// written anywhere beyond this call.
bool ShowLoginDialog(const QString &Caption, const QString &Prompt, QString &Password, bool Option,
                     bool &Remember);
// The modem connection dialog (ConnectedTime in milliseconds); IDCANCEL when cancelled.
int ShowDialBox(const QString &Caption, const QString &Number, bool IsOpen, bool Connected,
                int ConnectedTime);
// The question before device clocks are set; IDCANCEL when cancelled.
int ShowSynchroBox(const QString &Name);
