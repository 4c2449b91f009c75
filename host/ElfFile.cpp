#include "ElfFile.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace kestova::host {

namespace {

// elf.h's values.
constexpr unsigned kClass32 = 1, kClass64 = 2;  // EI_CLASS
constexpr unsigned kLittleEndian = 1;           // EI_DATA: ELFDATA2LSB
constexpr unsigned kCurrentVersion = 1;         // EV_CURRENT
constexpr unsigned kSharedObject = 3;           // ET_DYN

constexpr std::uint32_t kNull = 0, kLoad = 1, kDynamic = 2;  // p_type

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
    DT_JMPREL = 23,
    DT_INIT_ARRAY = 25,
    DT_FINI_ARRAY = 26,
    DT_INIT_ARRAYSZ = 27,
    DT_FINI_ARRAYSZ = 28,
    DT_RUNPATH = 29,
    DT_PREINIT_ARRAY = 32,
    DT_PREINIT_ARRAYSZ = 33,
    DT_RELRSZ = 35,
    DT_RELR = 36,
    DT_GNU_HASH = 0x6ffffef5,
    DT_VERSYM = 0x6ffffff0,
    DT_VERDEF = 0x6ffffffc,
    DT_VERNEED = 0x6ffffffe,
};

// Where a class keeps its fields, and the sizes of its structures.
struct Layout {
    int bits;
    unsigned headerSize, segmentEntrySize, sectionEntrySize, dynamicEntrySize;
    unsigned symbolSize, relaSize, relSize;
    // ELF header fields
    unsigned phoffAt, shoffAt, phentsizeAt, phnumAt, shentsizeAt, shnumAt;
};
constexpr Layout kElf32{32, 52, 32, 40, 8, 16, 12, 8, 28, 32, 42, 44, 46, 48};
constexpr Layout kElf64{64, 64, 56, 64, 16, 24, 24, 16, 32, 40, 54, 56, 58, 60};

// A class's word: 4 or 8 bytes.
std::uint64_t word(const Piece& piece, std::uint64_t at, const Layout& layout) {
    return layout.bits == 64 ? piece.u64(at) : piece.u32(at);
}

struct Segment {
    unsigned index = 0;
    std::uint32_t type = 0;
    std::uint64_t offset = 0, vaddr = 0, filesz = 0, memsz = 0, align = 0;
};

Segment segmentAt(const Piece& table, unsigned index, const Layout& layout) {
    std::uint64_t at = std::uint64_t{index} * layout.segmentEntrySize;
    Segment segment;
    segment.index = index;
    segment.type = table.u32(at);
    if (layout.bits == 64) {
        segment.offset = table.u64(at + 8);
        segment.vaddr = table.u64(at + 16);
        segment.filesz = table.u64(at + 32);
        segment.memsz = table.u64(at + 40);
        segment.align = table.u64(at + 48);
    } else {
        segment.offset = table.u32(at + 4);
        segment.vaddr = table.u32(at + 8);
        segment.filesz = table.u32(at + 16);
        segment.memsz = table.u32(at + 20);
        segment.align = table.u32(at + 28);
    }
    return segment;
}

std::string typeName(std::uint32_t type) {
    switch (type) {
        case kLoad:
            return "LOAD";
        case kDynamic:
            return "DYNAMIC";
        case 3:
            return "INTERP";
        case 4:
            return "NOTE";
        case 6:
            return "PHDR";
        case 7:
            return "TLS";
        case 0x6474e550:
            return "GNU_EH_FRAME";
        case 0x6474e551:
            return "GNU_STACK";
        case 0x6474e552:
            return "GNU_RELRO";
        case 0x6474e553:
            return "GNU_PROPERTY";
        default:
            return "type " + std::to_string(type);
    }
}

// "segment 4 (LOAD)"
std::string named(const Segment& segment) {
    return "segment " + std::to_string(segment.index) + " (" + typeName(segment.type) + ")";
}

// An ELF file's processor (e_machine), by name.
std::string machineName(unsigned machine) {
    switch (machine) {
        case 3:
            return "x86";
        case 62:
            return "x86-64";
        case 40:
            return "ARM";
        case 183:
            return "ARM64";
        default:
            return "another processor";
    }
}

#if defined(__x86_64__) || defined(_M_X64)
constexpr unsigned kHostMachine = 62;
#elif defined(__i386__) || defined(_M_IX86)
constexpr unsigned kHostMachine = 3;
#elif defined(__aarch64__)
constexpr unsigned kHostMachine = 183;
#else
constexpr unsigned kHostMachine = 0;
#endif

constexpr int kHostBits = sizeof(void*) == 8 ? 64 : 32;
constexpr const Layout& kHostLayout = kHostBits == 64 ? kElf64 : kElf32;

class Checker {
  public:
    explicit Checker(FileBytes& file) : file_(file) {}

    Status check() {
        if (Status why = identity(); !why.ok()) {
            return why;
        }
        if (Status why = programHeaders(); !why.ok()) {
            return why;
        }
        if (Status why = sectionHeaders(); !why.ok()) {
            return why;
        }
        return dynamicSection();
    }

  private:
    Status identity() {
        std::optional<Piece> ident = file_.read(0, 20);
        if (!ident) {
            return Status::failed("is not a plug-in file (too short for a shared library)");
        }
        unsigned elfClass = static_cast<unsigned>(ident->le(4, 1));
        int bits = elfClass == kClass64 ? 64 : elfClass == kClass32 ? 32 : 0;
        if (bits == 0 || ident->le(5, 1) != kLittleEndian || ident->le(6, 1) != kCurrentVersion) {
            return Status::failed("is not a plug-in file (a damaged or foreign ELF file)");
        }
        if (ident->u16(16) != kSharedObject) {
            return Status::failed("is a program or object file, not a plug-in (a shared library)");
        }
        unsigned machine = ident->u16(18);
        if (machine != kHostMachine || bits != kHostBits) {
            return Status::failed("is a " + std::to_string(bits) + "-bit plug-in for " +
                                  machineName(machine) + "; this host runs " +
                                  std::to_string(kHostBits) + "-bit " + machineName(kHostMachine) +
                                  " plug-ins");
        }
        std::optional<Piece> header = file_.read(0, layout_.headerSize);
        if (!header) {
            return endsBefore(file_, "its ELF header", layout_.headerSize, 0);
        }
        if (header->u32(20) != kCurrentVersion) {
            return damaged("its ELF header gives version " + std::to_string(header->u32(20)) +
                           ", not 1");
        }
        header_.emplace(std::move(*header));
        return {};
    }

    Status programHeaders() {
        unsigned entrySize = header_->u16(layout_.phentsizeAt);
        unsigned count = header_->u16(layout_.phnumAt);
        std::uint64_t offset = word(*header_, layout_.phoffAt, layout_);
        if (entrySize != layout_.segmentEntrySize) {
            return damaged("its program header entries are " + std::to_string(entrySize) +
                           " bytes, where a " + std::to_string(layout_.bits) +
                           "-bit ELF file's are " + std::to_string(layout_.segmentEntrySize));
        }
        if (count == 0) {
            return damaged("it has no program headers, so nothing to load");
        }
        std::uint64_t length = std::uint64_t{count} * entrySize;
        std::optional<Piece> table = file_.read(offset, length);
        if (!table) {
            return endsBefore(file_, "its program headers", length, offset);
        }
        const Segment* lastLoad = nullptr;
        for (unsigned i = 0; i < count; ++i) {
            segments_.push_back(segmentAt(*table, i, layout_));
        }
        for (const Segment& segment : segments_) {
            if (segment.type == kNull) {
                continue;
            }
            if (!file_.holds(segment.offset, segment.filesz)) {
                return endsBefore(file_, named(segment), segment.filesz, segment.offset);
            }
            if (segment.type == kDynamic && !dynamic_) {
                dynamic_ = segment;
            }
            if (segment.type != kLoad) {
                continue;
            }
            if (Status why = loadable(segment, lastLoad); !why.ok()) {
                return why;
            }
            lastLoad = &segment;
            loads_.push_back(segment);
        }
        if (loads_.empty()) {
            return damaged("it has no loadable segment");
        }
        return {};
    }

    static Status loadable(const Segment& segment, const Segment* previous) {
        if (segment.filesz > segment.memsz) {
            return damaged(named(segment) + " holds more bytes in the file (" +
                           std::to_string(segment.filesz) + ") than in memory (" +
                           std::to_string(segment.memsz) + ")");
        }
        if (segment.align > 1) {
            if ((segment.align & (segment.align - 1)) != 0) {
                return damaged(named(segment) + " is aligned to " + std::to_string(segment.align) +
                               ", not a power of two");
            }
            if (segment.vaddr % segment.align != segment.offset % segment.align) {
                return damaged(named(segment) + " has its file offset and its address at " +
                               "different places in an alignment of " +
                               std::to_string(segment.align));
            }
        }
        if (previous != nullptr && segment.vaddr < previous->vaddr) {
            return damaged("its loadable segments are out of address order: " + named(segment) +
                           " lies below " + named(*previous) + ", listed before it");
        }
        return {};
    }

    Status sectionHeaders() {
        std::uint64_t offset = word(*header_, layout_.shoffAt, layout_);
        if (offset == 0) {
            return {};  // no section header table
        }
        std::uint64_t count = header_->u16(layout_.shnumAt);
        if (count == 0) {
            // Extended numbering: the count is the first entry's sh_size.
            std::optional<Piece> first = file_.read(offset, layout_.sectionEntrySize);
            if (!first) {
                return endsBefore(file_, "its section headers", layout_.sectionEntrySize, offset);
            }
            count = word(*first, layout_.bits == 64 ? 32 : 20, layout_);
        }
        std::uint64_t entrySize = header_->u16(layout_.shentsizeAt);
        std::uint64_t length =
            entrySize != 0 && count > UINT64_MAX / entrySize ? UINT64_MAX : count * entrySize;
        if (!file_.holds(offset, length)) {
            return endsBefore(file_, "its section headers", length, offset);
        }
        return {};
    }

    // Whether [address, address + length) lies in one loadable segment's memory image.
    bool inMemory(std::uint64_t address, std::uint64_t length) const {
        for (const Segment& load : loads_) {
            if (address >= load.vaddr && address - load.vaddr <= load.memsz &&
                length <= load.memsz - (address - load.vaddr)) {
                return true;
            }
        }
        return false;
    }

    Status dynamicSection() {
        if (!dynamic_) {
            return damaged("it has no dynamic section, which a shared library needs");
        }
        if (!inMemory(dynamic_->vaddr, dynamic_->filesz)) {
            return damaged("its dynamic section, " + named(*dynamic_) +
                           ", lies outside its loadable segments");
        }
        if (Status why = readEntries(); !why.ok()) {
            return why;
        }
        return tables();
    }

    // The entries up to DT_NULL; the last of each tag counts, as for the system's loader.
    Status readEntries() {
        const unsigned entrySize = layout_.dynamicEntrySize;
        const std::uint64_t count = dynamic_->filesz / entrySize;
        constexpr std::uint64_t kChunk = 256;  // entries read at a time
        for (std::uint64_t first = 0; first < count; first += kChunk) {
            std::uint64_t entries = std::min(kChunk, count - first);
            std::optional<Piece> chunk =
                file_.read(dynamic_->offset + first * entrySize, entries * entrySize);
            if (!chunk) {
                return endsBefore(file_, "its dynamic section", dynamic_->filesz, dynamic_->offset);
            }
            for (std::uint64_t i = 0; i < entries; ++i) {
                std::uint64_t tag = word(*chunk, i * entrySize, layout_);
                std::uint64_t value = word(*chunk, i * entrySize + entrySize / 2, layout_);
                if (tag == DT_NULL) {
                    return {};
                }
                if (tag == DT_NEEDED || tag == DT_SONAME || tag == DT_RPATH || tag == DT_RUNPATH) {
                    names_.push_back(value);
                }
                entries_[tag] = value;
            }
        }
        return damaged("its dynamic section has no end (no DT_NULL entry in its " +
                       std::to_string(dynamic_->filesz) + " bytes)");
    }

    std::optional<std::uint64_t> entry(Tag tag) const {
        auto found = entries_.find(tag);
        if (found == entries_.end()) {
            return std::nullopt;
        }
        return found->second;
    }

    Status tables() const {
        struct Required {
            Tag tag;
            const char* name;
        };
        for (Required required : {Required{DT_STRTAB, "a string table (DT_STRTAB)"},
                                  Required{DT_STRSZ, "its string table's size (DT_STRSZ)"},
                                  Required{DT_SYMTAB, "a symbol table (DT_SYMTAB)"}}) {
            if (!entry(required.tag)) {
                return damaged("its dynamic section names no " + std::string(required.name));
            }
        }
        if (!entry(DT_HASH) && !entry(DT_GNU_HASH)) {
            return damaged(
                "its dynamic section names no symbol hash table (DT_HASH or DT_GNU_HASH)");
        }
        if (Status why = entrySizes(); !why.ok()) {
            return why;
        }
        // Each table with the entry that gives its size, or the least it can hold.
        struct Table {
            Tag tag;
            const char* name;
            std::optional<Tag> sizeTag;
            std::uint64_t least;
        };
        const Table tables[] = {
            {DT_STRTAB, "string table (DT_STRTAB)", DT_STRSZ, 1},
            {DT_SYMTAB, "symbol table (DT_SYMTAB)", std::nullopt, layout_.symbolSize},
            {DT_HASH, "hash table (DT_HASH)", std::nullopt, 8},
            {DT_GNU_HASH, "hash table (DT_GNU_HASH)", std::nullopt, 16},
            {DT_RELA, "relocations (DT_RELA)", DT_RELASZ, 0},
            {DT_REL, "relocations (DT_REL)", DT_RELSZ, 0},
            {DT_JMPREL, "PLT relocations (DT_JMPREL)", DT_PLTRELSZ, 0},
            {DT_RELR, "relative relocations (DT_RELR)", DT_RELRSZ, 0},
            {DT_PLTGOT, "PLT's global offset table (DT_PLTGOT)", std::nullopt, 1},
            {DT_INIT, "initialiser (DT_INIT)", std::nullopt, 1},
            {DT_FINI, "finaliser (DT_FINI)", std::nullopt, 1},
            {DT_INIT_ARRAY, "initialisers (DT_INIT_ARRAY)", DT_INIT_ARRAYSZ, 0},
            {DT_FINI_ARRAY, "finalisers (DT_FINI_ARRAY)", DT_FINI_ARRAYSZ, 0},
            {DT_PREINIT_ARRAY, "pre-initialisers (DT_PREINIT_ARRAY)", DT_PREINIT_ARRAYSZ, 0},
            {DT_VERSYM, "symbol versions (DT_VERSYM)", std::nullopt, 2},
            {DT_VERDEF, "version definitions (DT_VERDEF)", std::nullopt, 1},
            {DT_VERNEED, "version needs (DT_VERNEED)", std::nullopt, 1},
        };
        for (const Table& table : tables) {
            std::optional<std::uint64_t> address = entry(table.tag);
            if (!address) {
                continue;
            }
            std::uint64_t length = table.least;
            if (table.sizeTag) {
                std::optional<std::uint64_t> size = entry(*table.sizeTag);
                if (!size && table.least == 0) {
                    return damaged("its dynamic section gives " + std::string(table.name) +
                                   " without their size");
                }
                length = size.value_or(length);
            }
            if (!inMemory(*address, length)) {
                return damaged("its dynamic section's " + std::string(table.name) +
                               " lies outside its loadable segments");
            }
        }
        std::uint64_t stringTableSize = *entry(DT_STRSZ);
        for (std::uint64_t name : names_) {
            if (name >= stringTableSize) {
                return damaged("its dynamic section names a library or path at offset " +
                               std::to_string(name) + ", past its string table of " +
                               std::to_string(stringTableSize) + " bytes");
            }
        }
        return {};
    }

    Status entrySizes() const {
        struct Size {
            Tag table, sizeTag;
            unsigned expected;
            const char* name;
        };
        for (Size size : {Size{DT_SYMTAB, DT_SYMENT, layout_.symbolSize, "DT_SYMENT"},
                          Size{DT_RELA, DT_RELAENT, layout_.relaSize, "DT_RELAENT"},
                          Size{DT_REL, DT_RELENT, layout_.relSize, "DT_RELENT"}}) {
            std::optional<std::uint64_t> given = entry(size.sizeTag);
            bool needed = size.table != DT_SYMTAB && entry(size.table).has_value();
            if ((given || needed) && given != std::uint64_t{size.expected}) {
                return damaged("its dynamic section gives " +
                               (given ? std::string(size.name) + " " + std::to_string(*given)
                                      : "no " + std::string(size.name)) +
                               ", where a " + std::to_string(layout_.bits) + "-bit ELF file's is " +
                               std::to_string(size.expected));
            }
        }
        if (entry(DT_JMPREL) && !entry(DT_PLTREL)) {
            return damaged(
                "its dynamic section gives PLT relocations without their kind "
                "(DT_PLTREL)");
        }
        if (std::optional<std::uint64_t> kind = entry(DT_PLTREL);
            kind && *kind != DT_REL && *kind != DT_RELA) {
            return damaged("its dynamic section gives the PLT relocations' kind (DT_PLTREL) as " +
                           std::to_string(*kind) + ", neither DT_REL nor DT_RELA");
        }
        return {};
    }

    FileBytes& file_;
    const Layout& layout_ = kHostLayout;
    std::optional<Piece> header_;
    std::vector<Segment> segments_;
    std::vector<Segment> loads_;
    std::optional<Segment> dynamic_;
    std::map<std::uint64_t, std::uint64_t> entries_;
    std::vector<std::uint64_t> names_;
};

}  // namespace

Status checkLoadableElf(FileBytes& file) {
    return Checker(file).check();
}

}  // namespace kestova::host
