// LC_FUNCTION_STARTS: where each function of the object's code begins, as ULEB128
// steps from the Mach-O header, the way Apple's linker lists its code atoms (the stubs
// and helpers are not listed).
#pragma once

#include <cstdint>
#include <vector>

#include "Layout.h"
#include "LinkStatus.h"
#include "ObjectFile.h"

namespace kestova::linker {

Expected<std::vector<uint8_t>> encodeFunctionStarts(const ObjectFile& object, const Layout& layout);

}  // namespace kestova::linker
