// What each processor's dynamic loader does with a shared library's relocations, as glibc
// 2.36 (Debian 12's) does it: which relocation tables it applies, and for each relocation
// type it handles what it writes at the relocation's place. A type missing here is one the
// loader refuses ("unexpected reloc type"). Sources, all at tag glibc-2.36:
//
//  - x86-64: sysdeps/x86_64/dl-machine.h 244-471, elf_machine_rela. RELA only: the generic
//    sysdeps/generic/dl-machine-rel.h 23 (ELF_MACHINE_NO_REL) leaves DT_REL unread, and
//    elf/get-dynamic-info.h 114-115 asserts that DT_PLTREL is DT_RELA.
//  - x86: sysdeps/i386/dl-machine.h 246-437 (elf_machine_rel) and 441-584
//    (elf_machine_rela); both kinds (sysdeps/i386/dl-machine-rel.h 24-25).
//  - ARM64: sysdeps/aarch64/dl-machine.h 165-291, elf_machine_rela; RELA only, as x86-64.
//    ABS32 writes a whole 64-bit word there (reloc_addr is an ElfW(Addr) *).
//
// Every type but NONE writes at r_offset from the load address: a word, a 32-bit field, a
// TLS descriptor of two words, or, for COPY, the symbol's st_size bytes. IRELATIVE calls the
// resolver it names (at r_addend, or for REL at the word at the place) and writes its result.
#pragma once

#include <optional>

#include "ElfImage.h"

namespace kestova::loader::elf {

enum class Machine { x86, x86_64, arm64 };

struct RelocationEffect {
    enum Kind {
        None,      // nothing written (R_*_NONE)
        Write,     // `width` bytes at the place
        Indirect,  // a word at the place, from a call of the resolver the relocation names
        Copy,      // the symbol's st_size bytes at the place
    };
    Kind kind;
    unsigned width;
    // A thread-local one: against symbol 0, or one of the library's own, it needs the
    // library's TLS block (PT_TLS), whose alignment the loader divides by (elf/dl-reloc.c
    // 52-80, _dl_try_allocate_static_tls; with no block, by 0).
    bool threadLocal = false;
};

struct MachineRules {
    Machine machine;
    const char* name;      // "x86-64"
    unsigned elfMachine;   // e_machine
    const Layout& layout;  // its class
    bool appliesRel, appliesRela;
    unsigned symbolShift;  // r_info >> symbolShift is the symbol's index, the rest the type

    // What the loader does with a relocation of this type, or nothing when it does not handle it.
    std::optional<RelocationEffect> effect(unsigned type) const;
    // Whether the type is a relative one, which a relocation counted by DT_RELACOUNT or
    // DT_RELCOUNT must be: the x86 loaders assert it (x86-64 dl-machine.h 473-490, x86
    // 586-596).
    bool relative(unsigned type) const;
};

const MachineRules& rulesFor(Machine machine);

// The processor this host runs on, if the checks know it.
const MachineRules* hostRules();

// An ELF file's processor (e_machine), by name.
const char* machineName(unsigned elfMachine);

}  // namespace kestova::loader::elf
