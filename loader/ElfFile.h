// Whether an ELF file may be handed to the system's loader. dlopen maps a shared library's
// segments straight from the file and then reads its dynamic section and the tables it
// names in memory: a file cut short leaves pages past its end mapped, and the first touch
// of one kills the process with SIGBUS. So before dlopen sees a file, every structure it
// will read must lie inside the file, by the rules of the System V ABI (gABI, "Object
// Files" and "Program Loading and Dynamic Linking"; the constants are those of elf.h):
//
//  - The ELF header (chapter "ELF Header"): its class (ELFCLASS32 or ELFCLASS64), data
//    encoding (ELFDATA2LSB here), version (EV_CURRENT, in e_ident and e_version), type
//    (ET_DYN, a shared object) and machine must be this host's.
//  - The program header table: e_phentsize is the size of one entry, that of the file's
//    class (glibc refuses any other); the table lies inside the file.
//  - Every segment's file image, p_filesz bytes at p_offset, lies inside the file
//    ("Program Header": p_offset and p_filesz give the segment's place in the file).
//  - Loadable segments (PT_LOAD): at least one; p_filesz not above p_memsz ("the file size
//    may not be larger than the memory size"); p_align 0, 1 or a power of two, with p_vaddr
//    equal to p_offset modulo p_align; in ascending order of p_vaddr, none overlapping the
//    one before (the loader maps each over whatever lies at its pages).
//  - A shared object takes part in dynamic linking, so it has a PT_DYNAMIC segment
//    ("Dynamic Section"), one only (the loader would read the last). It lies inside a
//    loadable segment's memory image, where the loader reads it, as bytes that segment loads
//    from the file (the same the dynamic segment's p_offset gives), and its entries end with
//    DT_NULL within the segment.
//  - The dynamic section names a string table (DT_STRTAB, with its size DT_STRSZ), a
//    symbol table (DT_SYMTAB) and a hash table (DT_HASH, or the GNU toolchain's
//    DT_GNU_HASH): each, and every other table it names (relocations with their sizes, the
//    PLT's GOT, version tables, initialiser and finaliser arrays and functions), lies inside
//    a loadable segment's memory image, one that is readable (PF_R; gABI "Segment
//    Permissions") where the loader reads it: the functions it calls, it does not read.
//    The entry sizes it gives (DT_SYMENT, DT_RELAENT, DT_RELENT) are those of the class;
//    DT_PLTREL is DT_REL or DT_RELA. The names it refers to (DT_NEEDED, DT_SONAME,
//    DT_RPATH, DT_RUNPATH) are offsets inside the string table.
//  - The dynamic section itself lies in a readable segment too.
//  - An assumption of ours: the system's loader ignores section headers, but a file whose
//    header places its section header table past the file's end has been cut short, and
//    is refused as such, so that every cut of a plug-in is told as one.
//
// Then what glibc's loader (2.36, Debian 12's) reads or writes once the file is mapped,
// which it trusts as it finds it, each rule with the lines that apply it:
//
//  - DT_PLTREL is a kind the processor's loader applies (ElfMachine.h), DT_PLTREL comes
//    with DT_JMPREL, and DT_RELR with a DT_RELRENT of the class's word: the loader asserts
//    these or reads the entries without looking (elf/get-dynamic-info.h 110-130,
//    elf/dynamic-link.h 97-101).
//  - A dynamic segment marked writable (PF_W) lies in a writable loadable segment: the
//    loader adds the load address to its pointers in place (get-dynamic-info.h 71-109;
//    elf/dl-load.c 1116-1128).
//  - DT_INIT and DT_FINI, which the loader calls, lie in executable segments; the
//    initialiser and finaliser arrays hold whole addresses.
//  - PT_GNU_RELRO, made read-only after relocation (elf/dl-reloc.c 346-370), lies in the
//    memory the loadable segments span, which the loader reserves whole (lld pads it to a
//    page's end, into the hole before the next segment).
//  - PT_TLS, when not empty, is aligned to a power of two: the loader divides by it
//    (elf/dl-reloc.c 73).
//  - PT_PHDR gives the program headers where a loadable segment maps them, as the gABI
//    defines it: the loader reads them again from there (dl-load.c 1298-1317).
//  - Notes the loader walks for the GNU property (PT_NOTE and PT_GNU_PROPERTY aligned to
//    the class's word; dl-load.c 867-930 and 1374-1387) lie in loaded memory, each note
//    whole inside its segment.
//  - The hash tables and the symbols (ElfSymbols.h) and the relocations (ElfRelocations.h).
//
// What the loader then runs of the file (initialisers, indirect-function resolvers) is
// the plug-in's own code: the checks place it in executable memory and no further.
#pragma once

#include "ElfMachine.h"
#include "FileBytes.h"
#include "Status.h"

namespace kestova::loader {

// Done when dlopen may read the ELF file; else failed with why it cannot be this host's
// plug-in, in plain words about the file ("is cut short or damaged: it ends at byte 12300,
// before the end of segment 4 (LOAD), 408 bytes at 12024").
Status checkLoadableElf(FileBytes& file);

// The same checks for a library of one of the other processors they know, as if this host
// ran it: how the fuzzer reads every input as each.
Status checkElfFor(FileBytes& file, elf::Machine machine);

}  // namespace kestova::loader
