// The relocations of one section, decoded into the three kinds the i386 compiler emits
// for position-independent code. Any other kind is a failure that names it.
#pragma once

#include <cstdint>
#include <vector>

#include "LinkStatus.h"
#include "ObjectFile.h"

namespace kestova::linker {

enum class FixupKind {
    // A pc-relative 32-bit branch to a symbol (GENERIC_RELOC_VANILLA, external).
    BranchToSymbol,
    // A pc-relative 32-bit branch to an address in a section (GENERIC_RELOC_VANILLA, local).
    BranchToSection,
    // A 32-bit difference of two addresses plus an addend: how PIC code reaches its data
    // from the address it popped into a register (GENERIC_RELOC_[LOCAL_]SECTDIFF + PAIR).
    Difference,
};

struct Fixup {
    FixupKind kind = FixupKind::Difference;
    uint32_t offset = 0;   // of the 4 bytes, in the section
    uint32_t symbol = 0;   // BranchToSymbol: its symbol table index
    uint32_t section = 0;  // BranchToSection: 1-based section index
    uint32_t target = 0;   // Difference: the object address the value is measured to
    uint32_t base = 0;     // Difference: the object address it is measured from
};

Expected<std::vector<Fixup>> readFixups(const ObjectFile& object, const InputSection& section);

}  // namespace kestova::linker
