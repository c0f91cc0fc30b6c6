/*
 * Hands out handles for translation libraries and switches which of them the application takes its
 * texts from. LoadLibraryEx reads a translation into memory and enters it in the shared TModules
 * table without installing it. SetResourceHInstance swaps the installed translator, and
 * FreeLibrary takes it out before dropping the entry. The table is used without locking, so calls
 * must not overlap between threads.
 */
#include "resources/ResourceModules.h"

#include "locale/Locales.h"
#include "version/ElfSection.h"
#include "version/VersionResource.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTranslator>
#include <map>
#include <memory>

namespace {

constexpr HMODULE ProgramHandle = 0x400000;

struct TLoadedLibrary {
    QString FileName;
    QByteArray Translation; // the translator reads from here for as long as it lives
    // Declared after Translation, so it is destroyed first, while the bytes it reads still exist.
    std::unique_ptr<QTranslator> Translator;
};

struct TModules {
    // Handles are never used twice, so a freed one stays dead.
    HMODULE LastHandle = ProgramHandle;
    std::map<HMODULE, TLoadedLibrary> Libraries;
    HMODULE ProgramResource = ProgramHandle;
};

TModules &Modules()
{
    static TModules modules;
    return modules;
}

TLoadedLibrary *FindLibrary(HMODULE module)
{
    auto &libraries = Modules().Libraries;
    const auto it = libraries.find(module);
    return it == libraries.end() ? nullptr : &it->second;
}

// A translation a library has is inside the application exactly while the library is the
// program's resource module.
void Install(HMODULE module, bool on)
{
    // The program file has no entry here, so switching to or from the built-in texts installs or
    // removes nothing for it.
    TLoadedLibrary *library = FindLibrary(module);
    if (!library || !QCoreApplication::instance())
        return;
    if (on)
        QCoreApplication::installTranslator(library->Translator.get());
    else
        QCoreApplication::removeTranslator(library->Translator.get());
    NoteTranslationsChanged();
}

} // namespace

HMODULE HInstance()
{
    return ProgramHandle;
}

HMODULE LoadLibraryEx(const QString &FileName, unsigned Flags)
{
    if (!(Flags & LOAD_LIBRARY_AS_DATAFILE) || FileName.isEmpty())
        return 0;
    TLoadedLibrary library;
    library.FileName = QFileInfo(FileName).absoluteFilePath();
    if (ReadElfSection(library.FileName, TranslationSectionName, library.Translation) != esFound)
        return 0;
    library.Translator = std::make_unique<QTranslator>();
    if (library.Translation.isEmpty() ||
        !library.Translator->load(reinterpret_cast<const uchar *>(library.Translation.constData()),
                                  int(library.Translation.size())))
        return 0;
    TModules &modules = Modules();
    // Taken only once the load has succeeded; the first library gets 0x400001. Moving the entry
    // into the map leaves the translator's bytes at the same address.
    const HMODULE handle = ++modules.LastHandle;
    modules.Libraries.emplace(handle, std::move(library));
    return handle;
}

bool FreeLibrary(HMODULE Module)
{
    TModules &modules = Modules();
    if (!FindLibrary(Module))
        return false;
    // The application must let go of the translator before erase destroys it; the program then
    // falls back to its built-in texts.
    if (modules.ProgramResource == Module) {
        Install(Module, false);
        modules.ProgramResource = ProgramHandle;
    }
    modules.Libraries.erase(Module);
    return true;
}

QString GetModuleFileName(HMODULE Module)
{
    if (Module == ProgramHandle)
        return ProgramFileName();
    const TLoadedLibrary *library = FindLibrary(Module);
    return library ? library->FileName : QString();
}

HMODULE FindResourceHInstance(HMODULE Instance)
{
    return Instance == ProgramHandle ? Modules().ProgramResource : 0;
}

bool SetResourceHInstance(HMODULE Instance, HMODULE ResInstance)
{
    TModules &modules = Modules();
    if (Instance != ProgramHandle || (ResInstance != ProgramHandle && !FindLibrary(ResInstance)))
        return false;
    if (modules.ProgramResource == ResInstance)
        return true;
    // The old translation leaves before the new one comes, so two libraries' texts are not
    // installed together.
    Install(modules.ProgramResource, false);
    modules.ProgramResource = ResInstance;
    Install(ResInstance, true);
    return true;
}
