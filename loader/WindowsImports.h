// What the DLLs of this process export, for the check of a Windows plug-in's imports before
// it is loaded: an import from a DLL already in the process (the system's, the host's own
// XPLM_64.dll), or from XPWidgets_64.dll, the host's other SDK DLL beside it, must be one
// that DLL exports, found as the loader finds it (GetProcAddress, forwarders followed).
// Imports from any other DLL are left to the loader, which says when it cannot find one.
#pragma once

#include "PeImports.h"
#include "Status.h"

namespace kestova::loader {

// Done when the import's DLL exports it, or is none of those; else "needs X from Y, which
// this host does not provide".
Status providedByThisProcess(const PeImport& import);

}  // namespace kestova::loader
