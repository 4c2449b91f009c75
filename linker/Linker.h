// Links one i386 MH_OBJECT into one MH_BUNDLE, as Apple's linker does with
//   ld -arch i386 -bundle -macosx_version_min VERSION -undefined dynamic_lookup
//      -exported_symbols_list EXPORTS -S OBJECT -lSystem
// for the kinds of content the compiler emits for this plug-in, and nothing else: for
// 10.6 and later with dyld information and lazy binding, for 10.4 and 10.5 in the
// classic form with every import bound at load (BundleFormat.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LinkStatus.h"
#include "ObjectFile.h"
#include "TextStub.h"

namespace kestova::linker {

struct LinkInputs {
    std::vector<uint8_t> object;
    std::vector<std::string> exports;
    DylibInterface libSystem;
    // The oldest Mac OS X the bundle is for; none: the one the object is built for.
    std::optional<MacVersion> minimumMacOS;
};

// The bundle's bytes, or why the object cannot be linked.
Expected<std::vector<uint8_t>> linkBundle(const LinkInputs& inputs);

}  // namespace kestova::linker
