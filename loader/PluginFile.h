// What a path given as a plug-in holds, told before the system's loader sees it, so that a
// file that cannot be this host's plug-in is refused with a reason in plain words rather
// than the loader's own text.
#pragma once

#include <string>

#include "Status.h"

namespace kestova::host {

// Done when the file at `path` is a shared library of this host's system and processor, or,
// outside Windows, a Mac bundle (for the host's Mach-O loader to judge); else failed with
// why it cannot be loaded into this host ("is a folder, not a plug-in file").
Status checkLoadable(const std::string& path);

// The system loader's message made plain: without the path it repeats, and with the
// usual causes said in words ("needs XPLMFoo, which this host does not provide").
std::string plainLoaderReason(const std::string& path, const std::string& loaderText);

}  // namespace kestova::host
