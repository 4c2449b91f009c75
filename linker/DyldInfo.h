// The dyld information of LC_DYLD_INFO_ONLY: rebase, bind and lazy-bind opcode streams,
// encoded as Apple's linker encodes them (its opcode choices and compressions), so that
// a Mac's dyld reads what it reads from any i386 bundle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Layout.h"

namespace kestova::linker {

struct Rebase {
    uint32_t address = 0;
    uint8_t type = 0;  // macho::kRebaseTypePointer, or kRebaseTypeTextAbsolute32 in __TEXT
};

struct Bind {
    uint32_t address = 0;
    std::string symbol;
    int ordinal = 0;  // a library ordinal, or macho::kBindFlatLookup
};

std::vector<uint8_t> encodeRebases(std::vector<Rebase> rebases,
                                   const std::vector<Segment>& segments);

// dyld makes a segment it maps without write permission writable for its rebases only when
// one of the segment's sections says it holds some (S_ATTR_LOC_RELOC); otherwise the Mac
// refuses the bundle or crashes loading it. So each section holding a rebase in such a
// segment is marked, as Apple's linker marks the stubs and the stub helper.
void markTextRebases(const std::vector<Rebase>& rebases, Layout& layout);
std::vector<uint8_t> encodeBinds(std::vector<Bind> binds, const std::vector<Segment>& segments);

struct LazyBinds {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> offsets;  // where each bind's opcodes start, for its stub helper
};
// One self-contained entry per lazy pointer, in the order given.
LazyBinds encodeLazyBinds(const std::vector<Bind>& binds, const std::vector<Segment>& segments);

}  // namespace kestova::linker
