#include "ReInit.h"

#include "version/VersionResource.h"

#include <QApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <vector>

HMODULE SetResourceModule(HMODULE Module)
{
    const HMODULE program = HInstance();
    const HMODULE current = FindResourceHInstance(program);
    if (!current)
        return 0;
    // Setting the library that is already in use must not free it under its own feet.
    if (current != program && current != Module)
        FreeLibrary(current);
    if (!SetResourceHInstance(program, Module))
        return 0;
    return Module;
}

QStringList ResourceLibraryNames(const QString &ProgramFile, LCID Locale)
{
    const QString abbreviation = GetLocaleAbbrevLangName(Locale);
    if (abbreviation.isEmpty() || ProgramFile.isEmpty())
        return {};
    // Only the file name's own extension goes; a dot in a folder name is no extension.
    const QFileInfo info(ProgramFile);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = info.path() + u'/' + (dot > 0 ? name.left(dot) : name) + u'.';
    QStringList names{stem + abbreviation};
    if (abbreviation.size() > 2)
        names.append(stem + abbreviation.left(2));
    return names;
}

HMODULE LoadLocaleResourceModule(LCID Locale, QString &FileName)
{
    // The whole path, however long: a cut one would name another file or none.
    FileName = ProgramFileName();
    HMODULE module = 0;
    for (const QString &name : ResourceLibraryNames(FileName, Locale)) {
        module = LoadLibraryEx(name, LOAD_LIBRARY_AS_DATAFILE);
        if (module) {
            FileName = GetModuleFileName(module);
            break;
        }
    }
    return SetResourceModule(module ? module : HInstance());
}

bool ReloadComponentResource(const QString &ResName, HMODULE Module, QWidget *Instance)
{
    const TFormResourceReader reader = FindFormResource(Module ? Module : HInstance(), ResName);
    if (!reader || !Instance)
        return false;
    reader(Instance);
    return true;
}

bool ReloadInheritedResources(QWidget *Form, const QMetaObject *RootClass)
{
    if (!Form)
        return false;
    std::vector<const QMetaObject *> classes;
    for (const QMetaObject *meta = Form->metaObject();
         meta && meta != RootClass && meta != &QObject::staticMetaObject; meta = meta->superClass())
        classes.push_back(meta);
    // Every class lives in the program file, whose texts come from its resource module.
    const HMODULE module = FindResourceHInstance(HInstance());
    bool found = false;
    for (auto it = classes.rbegin(); it != classes.rend(); ++it)
        if (ReloadComponentResource(QString::fromLatin1((*it)->className()), module, Form))
            found = true;
    return found;
}

void ReloadAllForms()
{
    // A form's reader may open or close windows: the list is taken first, and a window that
    // went meanwhile is passed over.
    QList<QPointer<QWidget>> windows;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = window->windowType();
        if (type != Qt::Desktop && type != Qt::Popup && type != Qt::ToolTip)
            windows.append(window);
    }
    for (const QPointer<QWidget> &window : windows)
        if (window)
            ReloadInheritedResources(window, &QWidget::staticMetaObject);
}

bool SwitchLanguage(LCID Locale, QString &FileName)
{
    if (!LoadLocaleResourceModule(Locale, FileName))
        return false;
    ReloadAllForms();
    return true;
}
