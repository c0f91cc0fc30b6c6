/*
 * Opens the dialog server's boxes for the program. Each call creates a fresh dialog object,
 * fetches the application window and brings it forward while the arguments of Execute are built,
 * and reads the answer from Execute's last argument. The password prompt adds wiping of the typed
 * text on the paths that do not hand it to the caller.
 */
#include "qxQuilletLib.h"

#include "ForceWindow.h"
#include "Quillet_TLB.h"
#include "desktop/ApplicationWindow.h"

namespace {

WordBool ToWordBool(bool value)
{
    return value ? WordTrue : WordFalse;
}

// The window the dialog belongs to, brought forward (restored first when minimised) so that
// the dialog does not open behind other programs or in the task bar.
QWidget *ForegroundParent()
{
    QWidget *window = ApplicationWindow();
    BringWindowToForeground(window);
    return window;
}

// Overwrites a password text this code alone holds before letting it go.
void Wipe(QString &text)
{
    // Filling a shared buffer would detach first and blank only the new copy, so a shared text is
    // merely released.
    if (text.isDetached())
        text.fill(QChar(0));
    text.clear();
}

} // namespace

int ShowInfoBox(const QStringList &List, const QString &Header, const QString &Title,
                const QString &Message, int Flags, QChar Separator)
{
    const std::shared_ptr<IInfoBox> box = CoInfoBox::Create();
    QString listText;
    // Every row ends with a line break, the last one too: "a|1" and "b|2" become "a|1\r\nb|2\r\n",
    // and an empty list gives an empty text.
    for (const QString &row : List)
        listText += row + QLatin1String("\r\n");
    int result = 0;
    // The separator travels as its UTF-16 code, so '|' is passed as 124.
    box->Execute(listText, Header, Title, Message, Flags, int(Separator.unicode()),
                 ForegroundParent(), result);
    return result;
}

int ShowMessageBox(const QString &Text, const QString &Caption, int Flags)
{
    const std::shared_ptr<IMessageBox> box = CoMessageBox::Create();
    int result = 0;
    box->Execute(Text, Caption, Flags, ForegroundParent(), result);
    return result;
}

bool ShowLoginDialog(const QString &Caption, const QString &Prompt, QString &Password, bool Option,
                     bool &Remember)
{
    Wipe(Password);
    const std::shared_ptr<ILoginDialogExt> dialog = CoLoginDialogExt::Create();
    QString typed;
    // The dialog works on a copy, so a cancelled or failed call leaves the caller's Remember
    // untouched.
    WordBool remember = ToWordBool(Remember);
    WordBool result = WordFalse;
    try {
        dialog->Execute(Caption, Prompt, typed, ToWordBool(Option), remember, ForegroundParent(),
                        result);
    } catch (...) {
        Wipe(typed);
        throw;
    }
    if (result == WordFalse) {
        Wipe(typed);
        return false;
    }
    // Moving hands the buffer over, so typed keeps no second reference to the password.
    Password = std::move(typed);
    Remember = remember != WordFalse;
    return true;
}

int ShowDialBox(const QString &Caption, const QString &Number, bool IsOpen, bool Connected,
                int ConnectedTime)
{
    const std::shared_ptr<IDialBox> box = CoDialBox::Create();
    int result = 0;
    box->Execute(Caption, Number, ToWordBool(IsOpen), ToWordBool(Connected), ConnectedTime,
                 ForegroundParent(), result);
    return result;
}

int ShowSynchroBox(const QString &Name)
{
    const std::shared_ptr<ISynchroBox> box = CoSynchroBox::Create();
    int result = 0;
    box->Execute(Name, ForegroundParent(), result);
    return result;
}
