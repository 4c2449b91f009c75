// The classic form's rebases: one local relocation entry each, as Apple's linker writes
// them into an i386 image without dyld information (<mach-o/reloc.h>): a plain
// GENERIC_RELOC_VANILLA entry for a 4-byte absolute address, its r_address counted from
// the first segment and its r_symbolnum the 1-based section that address points into,
// sorted by address.
#pragma once

#include <cstdint>
#include <vector>

#include "DyldInfo.h"
#include "Layout.h"

namespace kestova::linker {

// After the stubs are written: each entry names the section its place points into.
std::vector<uint8_t> encodeLocalRelocations(std::vector<Rebase> rebases, const Layout& layout);

}  // namespace kestova::linker
