// What a path given as a plug-in holds, told before the system's loader sees it, so that a
// file that cannot be this host's plug-in is refused with a reason in plain words rather
// than the loader's own text.
#pragma once

#include <optional>
#include <string>

namespace kestova::host {

// Why the file at `path` cannot be loaded into this host ("is a folder, not a plug-in
// file"), or nothing when it is a shared library of this host's system and processor, or,
// outside Windows, a Mac bundle (for the host's Mach-O loader to judge).
std::optional<std::string> whyNotLoadable(const std::string& path);

// The system loader's message made plain: without the path it repeats, and with the
// usual causes said in words ("needs XPLMFoo, which this host does not provide").
std::string plainLoaderReason(const std::string& path, const std::string& loaderText);

}  // namespace kestova::host
