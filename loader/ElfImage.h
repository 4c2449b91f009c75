// What the ELF checks share: the layout of a file's class, its segments, its dynamic
// entries, and the bytes its loadable segments load from the file, where the system's
// loader reads its tables. The names are elf.h's.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FileBytes.h"
#include "Status.h"

namespace kestova::loader::elf {

enum Tag : std::uint64_t {
    DT_NULL = 0,
    DT_NEEDED = 1,
    DT_PLTRELSZ = 2,
    DT_PLTGOT = 3,
    DT_HASH = 4,
    DT_STRTAB = 5,
    DT_SYMTAB = 6,
    DT_RELA = 7,
    DT_RELASZ = 8,
    DT_RELAENT = 9,
    DT_STRSZ = 10,
    DT_SYMENT = 11,
    DT_INIT = 12,
    DT_FINI = 13,
    DT_SONAME = 14,
    DT_RPATH = 15,
    DT_REL = 17,
    DT_RELSZ = 18,
    DT_RELENT = 19,
    DT_PLTREL = 20,
    DT_TEXTREL = 22,
    DT_JMPREL = 23,
    DT_INIT_ARRAY = 25,
    DT_FINI_ARRAY = 26,
    DT_INIT_ARRAYSZ = 27,
    DT_FINI_ARRAYSZ = 28,
    DT_RUNPATH = 29,
    DT_FLAGS = 30,
    DT_PREINIT_ARRAY = 32,
    DT_PREINIT_ARRAYSZ = 33,
    DT_RELRSZ = 35,
    DT_RELR = 36,
    DT_RELRENT = 37,
    DT_GNU_HASH = 0x6ffffef5,
    DT_VERSYM = 0x6ffffff0,
    DT_RELACOUNT = 0x6ffffff9,
    DT_RELCOUNT = 0x6ffffffa,
    DT_VERDEF = 0x6ffffffc,
    DT_VERNEED = 0x6ffffffe,
};

constexpr std::uint64_t DF_TEXTREL = 0x4;  // in DT_FLAGS

// p_type
constexpr std::uint32_t PT_NULL = 0, PT_LOAD = 1, PT_DYNAMIC = 2, PT_NOTE = 4, PT_PHDR = 6,
                        PT_TLS = 7, PT_GNU_RELRO = 0x6474e552, PT_GNU_PROPERTY = 0x6474e553;
// p_flags
constexpr std::uint32_t PF_X = 1, PF_W = 2, PF_R = 4;

// Where a class keeps its fields, and the sizes of its structures.
struct Layout {
    int bits;
    unsigned headerSize, segmentEntrySize, sectionEntrySize, dynamicEntrySize;
    unsigned symbolSize, relaSize, relSize;
    // ELF header fields
    unsigned phoffAt, shoffAt, phentsizeAt, phnumAt, shentsizeAt, shnumAt;

    unsigned wordSize() const { return static_cast<unsigned>(bits / 8); }
};
constexpr Layout kElf32{32, 52, 32, 40, 8, 16, 12, 8, 28, 32, 42, 44, 46, 48};
constexpr Layout kElf64{64, 64, 56, 64, 16, 24, 24, 16, 32, 40, 54, 56, 58, 60};

// A class's word: 4 or 8 bytes.
std::uint64_t word(const Piece& piece, std::uint64_t at, const Layout& layout);

struct Segment {
    unsigned index = 0;
    std::uint32_t type = 0, flags = 0;
    std::uint64_t offset = 0, vaddr = 0, filesz = 0, memsz = 0, align = 0;
};

// "segment 4 (LOAD)"
std::string named(const Segment& segment);

// A file checked as far as its dynamic section, with what the later checks read of it.
class Image {
  public:
    Image(FileBytes& file, const Layout& layout) : file_(&file), layout_(layout) {}

    const Layout& layout() const { return layout_; }
    FileBytes& file() const { return *file_; }

    std::vector<Segment> segments;  // every program header, in order
    std::vector<Segment> loads;     // the PT_LOAD ones
    std::optional<Segment> dynamic;
    std::uint64_t programHeadersAt = 0;
    // The dynamic entries up to DT_NULL; the last of each tag counts, as for the loader.
    std::map<std::uint64_t, std::uint64_t> entries;
    // SHT_DYNSYM sections, where the file keeps its section headers.
    struct SymbolSection {
        std::uint64_t address, size, entrySize;
    };
    std::vector<SymbolSection> symbolSections;

    std::optional<std::uint64_t> entry(Tag tag) const;
    bool textRelocations() const;
    bool threadLocalStorage() const;  // a PT_TLS segment that is not empty

    // The loadable segment whose memory image holds [address, address + length), if one does.
    const Segment* loadHolding(std::uint64_t address, std::uint64_t length) const;
    bool inMemory(std::uint64_t address, std::uint64_t length) const {
        return loadHolding(address, length) != nullptr;
    }
    // Whether the range lies between the lowest loadable segment's start and the highest
    // one's end: all of it the loader reserves, holes included.
    bool inSpan(std::uint64_t address, std::uint64_t length) const;
    bool inWritable(std::uint64_t address, std::uint64_t length) const;
    bool inExecutable(std::uint64_t address, std::uint64_t length) const;

    // The bytes one loadable segment loads from the file there, or nothing when none does.
    std::optional<Piece> fileBytes(std::uint64_t address, std::uint64_t length) const;
    // The same for a table the loader reads, or why it cannot be read: outside the loadable
    // segments, in one mapped without read access, or in the zeros a segment adds past its
    // file bytes, where no table is ("is damaged: its symbol table (DT_SYMTAB) of 24
    // symbols lies outside ...").
    Expected<Piece> table(std::uint64_t address, std::uint64_t length,
                          const std::string& what) const;

  private:
    FileBytes* file_;
    Layout layout_;
};

}  // namespace kestova::loader::elf
