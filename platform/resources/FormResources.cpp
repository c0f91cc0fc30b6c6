/*
 * Maps form class names to their text readers, in one table that serves the program and its loaded
 * libraries alike.
 */
#include "resources/FormResources.h"

#include <QHash>

namespace {

QHash<QString, TFormResourceReader> &Readers()
{
    // Created on first use, so static initialisers can register in any order.
    static QHash<QString, TFormResourceReader> readers;
    return readers;
}

} // namespace

bool RegisterFormResource(const char *ClassName, TFormResourceReader Reader)
{
    Readers().insert(QString::fromLatin1(ClassName), std::move(Reader));
    return true;
}

TFormResourceReader FindFormResource(HMODULE Module, const QString &ResName)
{
    if (Module != HInstance() && GetModuleFileName(Module).isEmpty())
        return {};
    return Readers().value(ResName);
}
