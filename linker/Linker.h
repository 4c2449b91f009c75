// Links one i386 MH_OBJECT into one MH_BUNDLE, as Apple's linker does with
//   ld -arch i386 -bundle -macosx_version_min 10.6 -undefined dynamic_lookup
//      -exported_symbols_list EXPORTS -S OBJECT -lSystem
// for the kinds of content the compiler emits for this plug-in, and nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "LinkStatus.h"
#include "TextStub.h"

namespace kestova::linker {

struct LinkInputs {
    std::vector<uint8_t> object;
    std::vector<std::string> exports;
    DylibInterface libSystem;
};

// The bundle's bytes, or why the object cannot be linked.
Expected<std::vector<uint8_t>> linkBundle(const LinkInputs& inputs);

}  // namespace kestova::linker
