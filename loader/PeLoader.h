// The loader of a Windows plug-in: the checks of the PE file and of each import against
// what this process's DLLs export (PeFile.h, WindowsImports.h), then LoadLibrary, as the
// simulator loads it. The plug-in's imports resolve to the host's own XPLM_64.dll, already
// loaded by the program, and XPWidgets_64.dll, found beside it.
#pragma once

#include <memory>

#include "Library.h"
#include "PluginFile.h"
#include "Status.h"

namespace kestova::loader {

// The file loaded, or why it cannot be, in plain words about it, without its path.
Expected<std::unique_ptr<Library>> loadPe(PluginFile& file);

}  // namespace kestova::loader
