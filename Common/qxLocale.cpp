#include "qxLocale.h"

#include "CommonNetUnit.h"
#include "QXVerInfo.h"
#include "ReInit.h"
#include "qxQuilletLib.h"

#include <QCoreApplication>
#include <cstdlib>

namespace {

// Texts a resource library may translate as well.
QString Text(const char *source)
{
    return QCoreApplication::translate("qxLocale", source);
}

} // namespace

bool LoadLocaleFromRegistry(TLocaleStartup Startup)
{
    // Qt's own texts (the standard dialogs and their buttons) speak the language of the
    // program's: Polish until a resource library is the source of the program's texts.
    InstallQtTranslation(LOCALE_POLISH);
    int locale = 0;
    if (!RegReadInteger(OrvixRegistryKey, QStringLiteral("Locale"), locale))
        return false;
    if (Startup == lsCheckResourceFiles && LCID(locale) != LOCALE_POLISH) {
        QStringList mismatches;
        if (!CheckResourceFiles(LCID(locale), &mismatches) &&
            ShowInfoBox(mismatches, Text("File name|Version|Required version"), Text("WARNING"),
                        Text("Incorrect version of resource files, continue ?"),
                        MB_YESNO | MB_ICONEXCLAMATION, u'|') == IDNO)
            std::exit(0);
    }
    QString fileName;
    SwitchLanguage(LCID(locale), fileName);
    // A locale without a library of its own leaves the program Polish, and Qt's texts with it.
    if (FindResourceHInstance(HInstance()) != HInstance())
        InstallQtTranslation(LCID(locale));
    return true;
}
