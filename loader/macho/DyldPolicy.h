// Which of today's dyld's format rules hold for an image. dyld holds an image to a rule
// only when it was built with the SDK of the release that brought the rule in, or a later
// one, so that older binaries keep loading (mach_o/Policy.cpp, the Policy::enforce*
// functions, by the Platform::Epoch of the image's SDK: its LC_BUILD_VERSION or
// LC_VERSION_MIN_MACOSX). Today's dyld loads no i386 code, so none of these hold for it.
#pragma once

#include "Image.h"

namespace kestova::loader::macho {

// Each rule from the earliest SDK any release of today's dyld holds it to (the releases
// differ: DyldPolicy.cpp), as the loader takes the strictest release.
struct DyldPolicy {
    bool readOnlyLinkedit = false;          // SDK macOS 10.11 and later
    bool linkeditContentAlignment = false;  // 10.14
    bool oneFixupEncoding = false;          // 10.14
    bool segmentOrder = false;              // 10.15
    bool textSegmentPermissions = false;    // 10.15
    bool fixupsInWritableSegments = false;  // 10.15
    bool codeSignatureAligned = false;      // 10.15
    bool sectionsInSegment = false;         // 11.0
    bool hasUuid = false;                   // 12.0
    bool hasLinkedDylibs = false;           // 12.0
    bool dataSegmentPermissions = false;    // 14.0, __DATA_CONST's SG_READ_ONLY included
    bool noDuplicateDylibs = false;         // 15.0
    bool uniqueSegmentNames = false;        // 26.0
};

DyldPolicy dyldPolicy(const Image& image);

// Whether the releases that load a CPU's code include those of 10.6 to 10.14, whose dyld
// is ImageLoaderMachO (i386, x86_64), and today's, whose dyld checks by mach_o::Header
// and mach_o::Image (x86_64, arm64).
bool loadedByImageLoader(Cpu cpu);
bool loadedByTodaysDyld(Cpu cpu);

}  // namespace kestova::loader::macho
