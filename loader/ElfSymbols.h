// A shared library's dynamic symbols as the system's loader reads them: through its hash
// table, which is also the only place that gives the symbol table's length, to each
// symbol's name in the string table. The loader trusts all of it (glibc 2.36,
// elf/dl-setup_hash.c 24-62 and elf/dl-lookup.c 343-448 follow the header, bloom words,
// buckets and chains with no bound; check_match, 60-163, compares names straight out of the
// string table), so before it sees the file:
//
//  - DT_HASH (gABI "Hash Table"): nbucket and nchain, then nbucket buckets and nchain
//    chain entries, all in loaded memory. "Both bucket and chain hold symbol table
//    indexes", each below nchain, the number of symbols; a chain ends at STN_UNDEF, so
//    none may run in a circle (the loader would look up a name for ever).
//  - DT_GNU_HASH (the GNU toolchain's, as dl-setup_hash.c 28-50 reads it): nbuckets,
//    symoffset, bloom_size and bloom_shift, then bloom_size bloom words of the class's
//    size, then the buckets, then one chain entry for each hashed symbol, from symoffset
//    on. bloom_size is a power of two (the loader asserts it, and masks with it less one,
//    so 0 too would send it far outside the table); each bucket is 0 or a symbol from
//    symoffset on, and its chain ends (the entry's low bit) inside loaded memory. The
//    symbols are then the last chain's end and one, or symoffset when no bucket is used.
//  - With both tables, DT_GNU_HASH names no symbol past DT_HASH's nchain.
//  - The symbol table (DT_SYMTAB), that many entries of DT_SYMENT bytes, lies in loaded
//    memory, and each symbol's name (st_name) is an offset inside the string table, which
//    ends with a NUL byte (gABI "String Table": "the last byte is defined to hold a null
//    character, ensuring null termination for all strings").
//  - A defined indirect function (STT_GNU_IFUNC) is called by the loader to find its value
//    (x86-64 dl-machine.h 275-301), so it lies in an executable segment.
//  - A reference to a local, hidden or internal symbol is bound to the library itself with
//    no look elsewhere (elf/dl-reloc.c 166-197, resolve_map), and one to a protected symbol
//    to the library's own definition (elf/dl-lookup.c 804-833): so no
//    undefined symbol but symbol 0 is local or of other than default visibility, and no
//    hidden or internal one is anything but local (gABI "Symbol Visibility": such a symbol
//    "must be either removed or converted to STB_LOCAL binding by the link-editor" in a
//    shared object).
//  - The symbol versions (DT_VERSYM), read by symbol index (elf/do-rel.h 133), hold one
//    2-byte entry per symbol in loaded memory.
#pragma once

#include <cstdint>
#include <optional>

#include "ElfImage.h"
#include "Status.h"

namespace kestova::loader::elf {

// The symbol table's entries, read from the image once they are known to lie in it.
class SymbolTable {
  public:
    SymbolTable(std::uint64_t count, Piece entries, const Layout& layout)
        : count_(count), entries_(std::move(entries)), layout_(layout) {}

    std::uint64_t count() const { return count_; }
    std::uint64_t size(std::uint64_t index) const;  // st_size
    // Whether a relocation against the symbol binds to the library itself: symbol 0, a
    // local or hidden one (elf/dl-reloc.c 166-197, resolve_map), or one it defines.
    bool ownOrNone(std::uint64_t index) const;

  private:
    std::uint64_t count_;
    Piece entries_;
    Layout layout_;
};

// The symbol table once its hash tables, names and versions are sound; else why not
// ("is damaged: ...").
Expected<SymbolTable> checkSymbols(const Image& image);

}  // namespace kestova::loader::elf
