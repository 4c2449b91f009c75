// The two forms of i386 bundle the linker writes, by the oldest Mac OS X the bundle is
// for. Why each release needs its form, with dyld's source: linker/README.md.
#pragma once

#include "ObjectFile.h"

namespace kestova::linker {

enum class BundleFormat {
    // Mac OS X 10.4 and 10.5: their dyld refuses LC_DYLD_INFO_ONLY as an unknown required
    // load command, and libSystem has dyld_stub_binder only from 10.6. So no dyld
    // information: the rebases are local relocations, and every import is reached through
    // a non-lazy pointer that the indirect symbol table names, which every dyld from 10.4
    // to 10.14 binds when it loads the bundle.
    Classic,
    // 10.6 and later, as Apple's linker writes it for them: dyld information, and calls to
    // imports bound lazily through the stub helper and dyld_stub_binder.
    DyldInfo,
};

// The oldest release an i386 bundle can be for, and the newest that runs i386 code.
constexpr uint32_t kOldestMacOS = 10 << 16 | 4 << 8;
constexpr uint32_t kNewestI386MacOS = 10 << 16 | 14 << 8 | 0xFF;
constexpr uint32_t kFirstDyldInfoMacOS = 10 << 16 | 6 << 8;

inline BundleFormat formatFor(MacVersion minimum) {
    return minimum.packed < kFirstDyldInfoMacOS ? BundleFormat::Classic : BundleFormat::DyldInfo;
}

}  // namespace kestova::linker
