// The loader of a Linux plug-in: the checks of the ELF file (ElfFile.h), a trial load in a
// child process (LoadProbe.h), then the system's dlopen (SharedObject.h).
#pragma once

#include <memory>

#include "Library.h"
#include "PluginFile.h"
#include "Status.h"

namespace kestova::loader {

// The file loaded, or why it cannot be, in plain words about it, without its path.
Expected<std::unique_ptr<Library>> loadElf(PluginFile& file);

}  // namespace kestova::loader
