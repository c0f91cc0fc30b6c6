#pragma once
// Switching the language of a running program: the resource library of a locale becomes the
// source of all texts from now on, and every open window is re-read from it.
//
// A resource library lies beside the program file and is named after it: the file name
// without its extension (if it has one), ".", and the locale's three-letter language
// abbreviation ("maldren.DEU"), or else its first two letters ("maldren.DE").

#include "locale/Locales.h"
#include "resources/FormResources.h"
#include "resources/ResourceModules.h"

#include <QString>
#include <QStringList>

struct QMetaObject;

// Makes Module the resource module of the running program file, freeing the library that was
// it before (unless that is Module itself). Returns Module, or 0 when the program file is not
// in the module list (nothing changes then).
HMODULE SetResourceModule(HMODULE Module);
// Loads the resource library of Locale and makes it the resource module; without one the
// program file itself becomes (again) the resource module. FileName is the loaded library's
// path, else the program file's. Returns what SetResourceModule returned.
HMODULE LoadLocaleResourceModule(LCID Locale, QString &FileName);
// Runs the form resource ResName of Module (0: the program file) on Instance; false when the
// module has no resource of that name.
bool ReloadComponentResource(const QString &ResName, HMODULE Module, QWidget *Instance);
// Re-reads Form from the form resources of its classes, from the one just below RootClass
// down to Form's own class (RootClass and the classes above it are not read); true when at
// least one was found.
bool ReloadInheritedResources(QWidget *Form, const QMetaObject *RootClass);
// ReloadInheritedResources(F, QWidget) for every window of the program.
void ReloadAllForms();
// LoadLocaleResourceModule, then, when it gave a module, ReloadAllForms and true.
bool SwitchLanguage(LCID Locale, QString &FileName);

// The paths a resource library of Locale for ProgramFile may have, in the order they are
// tried: three-letter abbreviation, then two-letter. Empty for a locale without abbreviation.
QStringList ResourceLibraryNames(const QString &ProgramFile, LCID Locale);
