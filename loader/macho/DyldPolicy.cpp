#include "DyldPolicy.h"

#include "macho/MachOFormat.h"

namespace kestova::loader::macho {

using namespace kestova::macho;

namespace {

// A release season, as mach_o::Platform::Epoch orders them: by year, a spring release
// (macOS x.3 or x.4) before the autumn one that starts the next major version.
struct Epoch {
    unsigned year = 0;
    bool spring = false;

    unsigned order() const { return year * 2 + (spring ? 0 : 1); }
    bool atLeast(Epoch other) const { return order() >= other.order(); }
};

// mach_o/Platform.cpp, PlatformInfo_macOS::yearForVersion. Today's dyld holds a Mac
// program's bundle to the rules of its macOS SDK only (Image.cpp refuses the others).
Epoch epochOf(PackedVersion version) {
    unsigned major = version >> 16;
    unsigned minor = (version >> 8) & 0xff;
    unsigned patch = version & 0xff;
    if (version == 0) {
        return {};  // no SDK named: nothing is enforced
    }
    if (major < 11) {
        // 10.x: autumn 2004 + x; its x.4 updates count as the spring before.
        bool spring = patch >= 4;
        return {2004 + minor - (spring ? 1 : 0), spring};
    }
    bool spring = minor >= (major <= 13 ? 3u : 4u);
    return {2009 + major + (spring ? 1 : 0), spring};
}

}  // namespace

bool loadedByImageLoader(Cpu cpu) {
    return cpu != Cpu::arm64;
}

bool loadedByTodaysDyld(Cpu cpu) {
    return cpu != Cpu::i386;
}

DyldPolicy dyldPolicy(const Image& image) {
    DyldPolicy policy;
    if (!loadedByTodaysDyld(image.cpu)) {
        return policy;
    }
    Epoch sdk = epochOf(image.sdk);
    policy.readOnlyLinkedit = sdk.atLeast({2015, false});
    policy.linkeditContentAlignment = sdk.atLeast({2018, false});
    policy.oneFixupEncoding = sdk.atLeast({2018, false});
    policy.segmentOrder = sdk.atLeast({2019, false});
    policy.textSegmentPermissions = sdk.atLeast({2019, false});
    policy.fixupsInWritableSegments = sdk.atLeast({2019, false});
    policy.codeSignatureAligned = sdk.atLeast({2019, false});
    policy.sectionsInSegment = sdk.atLeast({2020, false});
    policy.hasUuid = sdk.atLeast({2021, false});
    // dyld-1122.1 to 1245.1; from dyld-1284.13, spring 2025.
    policy.hasLinkedDylibs = sdk.atLeast({2021, false});
    // dyld-1122.1 to 1245.1, __DATA_CONST's SG_READ_ONLY included; from dyld-1284.13, fall
    // 2025, and SG_READ_ONLY from spring 2025 within that.
    policy.dataSegmentPermissions = sdk.atLeast({2023, false});
    // dyld-1122.1 to 1286.10; from dyld-1323.3, fall 2025.
    policy.noDuplicateDylibs = sdk.atLeast({2024, false});
    policy.uniqueSegmentNames = sdk.atLeast({2025, false});
    return policy;
}

}  // namespace kestova::loader::macho
