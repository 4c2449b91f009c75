// A shared library's relocations as the system's loader applies them: each one writes at
// its place in the mapped library, so a place outside the library's writable memory is a
// write into whatever else the process holds there (the host's own heap or stack, another
// library), which no check after the fact can undo. glibc 2.36 applies them with no bound
// on any field (elf/dynamic-link.h 81-178, elf/do-rel.h 42-210, the machines' dl-machine.h;
// see ElfMachine.h). So before it sees the file:
//
//  - The tables it applies: DT_RELA (DT_RELASZ bytes) and DT_REL (DT_RELSZ) where the
//    processor's loader takes that kind, DT_JMPREL (DT_PLTRELSZ) of the kind DT_PLTREL
//    gives, and DT_RELR (DT_RELRSZ). Each lies in what a loadable segment loads from the
//    file and holds a whole number of entries (gABI "Relocation": DT_RELASZ is "the total
//    size, in bytes, of the DT_RELA relocation table", of DT_RELAENT-byte entries; the
//    loader steps through entries until it passes the end).
//  - DT_RELACOUNT and DT_RELCOUNT (the GNU linkers' count of the relative relocations that
//    lead the table, which the loader applies as relative with no look at their symbols,
//    do-rel.h 115-124) count no more entries than the table holds, each of a relative type.
//  - Each relocation's type is one the processor's loader handles, its symbol index lies
//    inside the symbol table (the loader reads that symbol and, by the same index, its
//    version), and what the type writes (ElfMachine.h) lies inside one writable loadable
//    segment: a loadable segment without PF_W is mapped read-only, and only text
//    relocations (DT_TEXTREL, or DF_TEXTREL in DT_FLAGS) make the loader open it for
//    writing (elf/dl-reloc.c 259-296).
//  - An IRELATIVE relocation's resolver, which the loader calls, lies in an executable
//    segment.
//  - DT_RELR (elf/dynamic-link.h 153-178, as the gABI's DT_RELR proposal describes it): an
//    even entry is an address, whose word is relocated; an odd one a bitmap of the 63 (31)
//    words that follow the last one relocated. A bitmap before any address would send the
//    loader to address 0; every word either relocates lies inside a writable segment.
#pragma once

#include "ElfImage.h"
#include "ElfMachine.h"
#include "ElfSymbols.h"
#include "Status.h"

namespace kestova::loader::elf {

// Done when every relocation the loader will apply stays inside the library; else why not.
Status checkRelocations(const Image& image, const MachineRules& rules, const SymbolTable& symbols);

}  // namespace kestova::loader::elf
