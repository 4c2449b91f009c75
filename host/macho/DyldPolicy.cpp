#include "DyldPolicy.h"

#include "macho/MachOFormat.h"

namespace kestova::host::macho {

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

// mach_o/Platform.cpp, PlatformInfo_macOS::yearForVersion and the iOS versioning that Mac
// Catalyst follows.
Epoch epochOf(std::uint32_t platform, PackedVersion version) {
    unsigned major = version >> 16;
    unsigned minor = (version >> 8) & 0xff;
    unsigned patch = version & 0xff;
    if (version == 0) {
        return {};  // no SDK named: nothing is enforced
    }
    if (platform == kPlatformMacCatalyst) {
        bool spring = minor >= 4;
        return {2006 + major + (spring ? 1 : 0), spring};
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
    Epoch sdk = epochOf(image.platform, image.sdk);
    policy.readOnlyLinkedit = sdk.atLeast({2015, false});
    policy.linkeditContentAlignment = sdk.atLeast({2018, false});
    policy.oneFixupEncoding = sdk.atLeast({2018, false});
    policy.segmentOrder = sdk.atLeast({2019, false});
    policy.textSegmentPermissions = sdk.atLeast({2019, false});
    policy.fixupsInWritableSegments = sdk.atLeast({2019, false});
    policy.codeSignatureAligned = sdk.atLeast({2019, false});
    policy.sectionsInSegment = sdk.atLeast({2020, false});
    policy.hasUuid = sdk.atLeast({2021, false});
    policy.noDuplicateDylibs = sdk.atLeast({2024, false});
    policy.hasLinkedDylibs = sdk.atLeast({2025, true});
    policy.dataConstReadOnly = sdk.atLeast({2025, true});
    policy.dataSegmentPermissions = sdk.atLeast({2025, false});
    return policy;
}

}  // namespace kestova::host::macho
