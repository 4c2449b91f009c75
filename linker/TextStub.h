// The dynamic library a bundle links against, as a text stub (.tbd) describes it: its
// install name, versions, and the symbols it exports for one target. Reads the part of
// TAPI version 4 that src/mac/libSystem.tbd uses; anything else is a failure.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "LinkStatus.h"

namespace kestova::linker {

struct DylibInterface {
    std::string installName;
    uint32_t currentVersion = 0;        // packed xxxx.yy.zz
    uint32_t compatibilityVersion = 0;  // packed xxxx.yy.zz
    std::set<std::string> symbols;
};

// target: "i386-macos".
Expected<DylibInterface> readTextStub(const std::string& text, const std::string& target);

}  // namespace kestova::linker
