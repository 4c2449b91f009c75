// The names the bundle takes from outside: the object's undefined symbols, each from
// libSystem when its text stub lists it and otherwise left to be looked up in the host
// process when the bundle loads (-undefined dynamic_lookup), plus dyld_stub_binder, which
// lazy binding needs. Says which are called (a stub each) and which are read through a
// non-lazy pointer: in the classic form, every one of them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "BundleFormat.h"
#include "Fixups.h"
#include "LinkStatus.h"
#include "ObjectFile.h"
#include "TextStub.h"

namespace kestova::linker {

struct Import {
    std::string name;
    bool fromLibSystem = false;  // else looked up in the host process (flat lookup)
};

struct ImportTable {
    // By name: the order of the symbol table's undefined symbols.
    std::vector<Import> imports;
    // Indexes into imports. The called ones, by name: the order of the stubs, their
    // helpers and lazy pointers, as Apple's linker sorts them so that links repeat.
    std::vector<size_t> stubs;
    // The ones read through a non-lazy pointer, in the order the object first names
    // them, then dyld_stub_binder (the order Apple's linker gives __nl_symbol_ptr); in the
    // classic form, then every called one that is not among them yet, in the stubs' order.
    std::vector<size_t> pointers;
    // Whether calls bind lazily, through lazy pointers, the stub helper and
    // dyld_stub_binder; otherwise each stub jumps through its import's non-lazy pointer.
    bool bindsLazily = true;

    // Index into imports of the object's undefined symbol with that symbol table index.
    size_t importFor(uint32_t objectSymbol) const;
    size_t stubSlot(size_t import) const;     // position in stubs
    size_t pointerSlot(size_t import) const;  // position in pointers

    std::map<uint32_t, size_t> byObjectSymbol;
};

// fixups: every kept section's, by section index.
Expected<ImportTable> collectImports(const ObjectFile& object,
                                     const std::map<int, std::vector<Fixup>>& fixups,
                                     const DylibInterface& libSystem, BundleFormat format);

constexpr const char* kStubBinder = "dyld_stub_binder";

}  // namespace kestova::linker
