// A plug-in file loaded into this process by its format's loader: an ELF shared object by
// the system's dlopen (ElfLoader.h), a PE DLL by LoadLibrary (PeLoader.h), a Mac bundle by
// our own Mach-O loader (macho/Bundle.h). The caller knows it by this alone.
#pragma once

#include <string_view>

#include "Status.h"

namespace kestova::loader {

class Library {
  public:
    virtual ~Library() = default;

    // A function the file exports, by its C name ("XPluginStart"); failed, with the reason,
    // when it has none or the address is not its code, which is never called.
    virtual Expected<void*> function(std::string_view name) const = 0;

    // Takes the file out of the process; false when the system kept it there.
    virtual bool unload() = 0;
};

// What a system loader's lookup of an exported function found, held to the file's code:
// "has no entry point NAME" when nothing, "has its entry point NAME outside its code" when
// `inCode` says the address is not code (a damaged symbol or export can name any).
Expected<void*> entryPoint(std::string_view name, void* found, bool (*inCode)(const void*));

}  // namespace kestova::loader
