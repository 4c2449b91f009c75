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
//    equal to p_offset modulo p_align; in ascending order of p_vaddr.
//  - A shared object takes part in dynamic linking, so it has a PT_DYNAMIC segment
//    ("Dynamic Section"). It lies inside a loadable segment's memory image, where the
//    loader reads it, and its entries end with DT_NULL within the segment.
//  - The dynamic section names a string table (DT_STRTAB, with its size DT_STRSZ), a
//    symbol table (DT_SYMTAB) and a hash table (DT_HASH, or the GNU toolchain's
//    DT_GNU_HASH): each, and every other table it names (relocations with their sizes, the
//    PLT's GOT, version tables, initialiser and finaliser arrays and functions), lies inside
//    a loadable segment's memory image. The entry sizes it gives (DT_SYMENT, DT_RELAENT,
//    DT_RELENT) are those of the class; DT_PLTREL is DT_REL or DT_RELA. The names it refers
//    to (DT_NEEDED, DT_SONAME, DT_RPATH, DT_RUNPATH) are offsets inside the string table.
//  - An assumption of ours: the system's loader ignores section headers, but a file whose
//    header places its section header table past the file's end has been cut short, and
//    is refused as such, so that every cut of a plug-in is told as one.
//
// Relocations are not followed to their targets, nor hash chains walked: the checks stop
// at the file's structure, where a download cut short or a damaged copy shows.
#pragma once

#include "FileBytes.h"
#include "Status.h"

namespace kestova::host {

// Done when dlopen may read the ELF file; else failed with why it cannot be this host's
// plug-in, in plain words about the file ("is cut short or damaged: it ends at byte 12300,
// before the end of segment 4 (LOAD), 408 bytes at 12024").
Status checkLoadableElf(FileBytes& file);

}  // namespace kestova::host
