// The Mac OS X releases before 10.6, which load i386 bundles too, with an older dyld:
// dyld-46.16 (10.4.11; every 10.4 tag from dyld-43.1 on, those of the Intel releases
// among them, has the same rules) and dyld-97.1 (10.5.8). An i386 image is held to their
// rules when it is for one of them: its LC_VERSION_MIN_MACOSX says 10.4 or 10.5, or it
// names no release, and then every release from 10.4 on loads it. One for 10.6 or later
// says so, and they do not hold. The rules, with their sources: dyld-rules.md.
#pragma once

#include <string>

#include "Image.h"
#include "Status.h"

namespace kestova::loader::macho {

constexpr PackedVersion kMacOS10_4 = 10 << 16 | 4 << 8;
constexpr PackedVersion kMacOS10_5 = 10 << 16 | 5 << 8;
constexpr PackedVersion kMacOS10_6 = 10 << 16 | 6 << 8;

// The oldest release the image must load on: 10.4 or 10.5 for an i386 image for one of
// them (10.4 when it names none); 0 when no release before 10.6 loads it.
PackedVersion oldestReleaseBefore10_6(const Image& image);

// "10.4", or "10.4.11".
std::string versionText(PackedVersion version);

// "Mac OS X 10.4".
std::string releaseName(PackedVersion release);

// The load commands dyld must understand (LC_REQ_DYLD) that the dyld of that oldest
// release does not know: it refuses the image ("unknown required load command").
Status checkOldReleaseCommands(const Image& image);

}  // namespace kestova::loader::macho
