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
    return true;
}
