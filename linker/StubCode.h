// The code and pointers a call to an import goes through, as Apple's linker makes them for
// i386 with lazy binding: each call lands on a stub, `jmp *lazy_pointer`; the lazy pointer
// first holds the address of the stub's helper, which pushes the offset of the pointer's
// lazy-bind opcodes and jumps to the helper helper, which pushes __dyld_private and jumps
// through the non-lazy pointer to dyld_stub_binder. dyld binds the pointer and jumps on.
// In the classic form the stub is `jmp *non_lazy_pointer`, a pointer dyld binds at load.
#pragma once

#include <vector>

#include "DyldInfo.h"
#include "Imports.h"
#include "Layout.h"

namespace kestova::linker {

struct DyldFixups {
    std::vector<Rebase> rebases;  // the stubs' and helper helper's absolute operands, the
                                  // lazy pointers
    std::vector<Bind> binds;      // the non-lazy pointers, bound when the bundle loads
    std::vector<Bind> lazyBinds;  // the lazy pointers, in their order (none in the classic
                                  // form)
};

DyldFixups planDyldFixups(const ImportTable& imports, const Layout& layout);

// lazyBindOffsets: where each lazy pointer's opcodes start in the lazy-bind stream.
void writeStubCode(const ImportTable& imports, const std::vector<uint32_t>& lazyBindOffsets,
                   Layout& layout);

}  // namespace kestova::linker
