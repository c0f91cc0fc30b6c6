#pragma once
// Modules as the language switch sees them: the running program file, and resource libraries
// loaded beside it. A resource library is a data-only ELF file carrying a translation (a Qt
// .qm in section ".orvix_qm") and a version block; loading it reads the file, nothing in it
// is ever mapped as code or run.
//
// Each module of the program takes its texts from a resource module, normally itself (the
// built-in texts). Making a library the resource module installs its translation in the
// application; freeing the library removes it again.

#include <QString>
#include <cstdint>

using HMODULE = std::uintptr_t;

constexpr unsigned LOAD_LIBRARY_AS_DATAFILE = 0x2;

// The running program file.
HMODULE HInstance();

// Loads FileName as a resource library; 0 when Flags lack LOAD_LIBRARY_AS_DATAFILE, or the
// file cannot be read, is no ELF file or holds no sound translation.
HMODULE LoadLibraryEx(const QString &FileName, unsigned Flags);
// Frees a loaded library (its translation leaves the application); false for the program
// file or a handle that names no loaded library.
bool FreeLibrary(HMODULE Module);
// The path a module was loaded from; empty for a handle that names no module.
QString GetModuleFileName(HMODULE Module);

// The resource module of a module of the module list (only the running program file is in
// it); 0 for any other handle.
HMODULE FindResourceHInstance(HMODULE Instance);
// Makes ResInstance (the module itself or a loaded library) the resource module of Instance
// and installs its translation in place of the previous one's; the previous library stays
// loaded. False, and nothing changes, when Instance is not in the list or ResInstance names
// no module.
bool SetResourceHInstance(HMODULE Instance, HMODULE ResInstance);
