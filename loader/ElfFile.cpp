#include "ElfFile.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ElfImage.h"
#include "ElfRelocations.h"
#include "ElfSymbols.h"
#include "Hex.h"

namespace kestova::loader {

namespace {

using namespace elf;

// elf.h's values.
constexpr unsigned kClass32 = 1, kClass64 = 2;  // EI_CLASS
constexpr unsigned kLittleEndian = 1;           // EI_DATA: ELFDATA2LSB
constexpr unsigned kCurrentVersion = 1;         // EV_CURRENT
constexpr unsigned kSharedObject = 3;           // ET_DYN
constexpr std::uint32_t kDynamicSymbols = 11;   // SHT_DYNSYM

class Checker {
  public:
    Checker(FileBytes& file, const MachineRules& rules)
        : file_(file), rules_(rules), layout_(rules.layout), image_(file, rules.layout) {}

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
        if (Status why = dynamicSection(); !why.ok()) {
            return why;
        }
        if (Status why = loaderSegments(); !why.ok()) {
            return why;
        }
        Expected<SymbolTable> symbols = checkSymbols(image_);
        if (!symbols.ok()) {
            return symbols.status();
        }
        return checkRelocations(image_, rules_, symbols.value());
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
        if (machine != rules_.elfMachine || bits != layout_.bits) {
            return Status::failed("is a " + std::to_string(bits) + "-bit plug-in for " +
                                  machineName(machine) + "; this host runs " +
                                  std::to_string(layout_.bits) + "-bit " + rules_.name +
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

    Segment segmentAt(const Piece& table, unsigned index) const {
        std::uint64_t at = std::uint64_t{index} * layout_.segmentEntrySize;
        Segment segment;
        segment.index = index;
        segment.type = table.u32(at);
        if (layout_.bits == 64) {
            segment.flags = table.u32(at + 4);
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
            segment.flags = table.u32(at + 24);
            segment.align = table.u32(at + 28);
        }
        return segment;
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
        image_.programHeadersAt = offset;
        for (unsigned i = 0; i < count; ++i) {
            image_.segments.push_back(segmentAt(*table, i));
        }
        std::optional<Segment> lastLoad;
        for (const Segment& segment : image_.segments) {
            if (segment.type == PT_NULL) {
                continue;
            }
            if (!file_.holds(segment.offset, segment.filesz)) {
                return endsBefore(file_, named(segment), segment.filesz, segment.offset);
            }
            // The loader takes the last one it meets (elf/dl-load.c 1116-1128).
            if (segment.type == PT_DYNAMIC && image_.dynamic) {
                return damaged("it has two dynamic segments, " + named(*image_.dynamic) + " and " +
                               named(segment) + ", where a shared library has one");
            }
            if (segment.type == PT_DYNAMIC) {
                image_.dynamic = segment;
            }
            if (segment.type != PT_LOAD) {
                continue;
            }
            if (Status why = loadable(segment, lastLoad); !why.ok()) {
                return why;
            }
            lastLoad = segment;
            image_.loads.push_back(segment);
        }
        if (image_.loads.empty()) {
            return damaged("it has no loadable segment");
        }
        return {};
    }

    static Status loadable(const Segment& segment, const std::optional<Segment>& previous) {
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
        if (previous && segment.vaddr < previous->vaddr) {
            return damaged("its loadable segments are out of address order: " + named(segment) +
                           " lies below " + named(*previous) + ", listed before it");
        }
        // Mapped one after the other, each over what lies there: an overlap would remap
        // the one before.
        if (previous && segment.vaddr - previous->vaddr < previous->memsz) {
            return damaged("its loadable segments overlap: " + named(segment) + " begins inside " +
                           named(*previous));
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
        // Where they are whole, the dynamic symbol table's section gives its length, which
        // a GNU hash table that hashes no symbol does not.
        std::optional<Piece> table;
        if (entrySize == layout_.sectionEntrySize && (table = file_.read(offset, length))) {
            const bool wide = layout_.bits == 64;
            for (std::uint64_t i = 0; i < count; ++i) {
                std::uint64_t at = i * entrySize;
                if (table->u32(at + 4) == kDynamicSymbols) {
                    image_.symbolSections.push_back({word(*table, at + (wide ? 16 : 12), layout_),
                                                     word(*table, at + (wide ? 32 : 20), layout_),
                                                     word(*table, at + (wide ? 56 : 36), layout_)});
                }
            }
        }
        return {};
    }

    Status dynamicSection() {
        const std::optional<Segment>& dynamic = image_.dynamic;
        if (!dynamic) {
            return damaged("it has no dynamic section, which a shared library needs");
        }
        const Segment* holder = image_.loadHolding(dynamic->vaddr, dynamic->filesz);
        if (holder == nullptr) {
            return damaged("its dynamic section, " + named(*dynamic) +
                           ", lies outside its loadable segments");
        }
        if ((holder->flags & PF_R) == 0) {
            return damaged("its dynamic section, " + named(*dynamic) + ", lies in " +
                           named(*holder) + ", which is not readable");
        }
        // The loader reads it in memory: what the segment that holds it loads there from the
        // file, which must be the bytes the dynamic segment gives.
        if (!image_.fileBytes(dynamic->vaddr, dynamic->filesz) ||
            dynamic->offset - holder->offset != dynamic->vaddr - holder->vaddr) {
            return damaged("its dynamic section, " + named(*dynamic) + ", is not what " +
                           named(*holder) + " loads from the file at its address");
        }
        // Marked writable, the section is written by the loader, which adds the load
        // address to its pointers in place (elf/get-dynamic-info.h 71-109).
        if ((dynamic->flags & PF_W) != 0 && (holder->flags & PF_W) == 0) {
            return damaged("its dynamic section, " + named(*dynamic) +
                           ", is marked writable, so the loader writes to it, but lies in " +
                           "read-only " + named(*holder));
        }
        if (Status why = readEntries(); !why.ok()) {
            return why;
        }
        if (Status why = tables(); !why.ok()) {
            return why;
        }
        return initialisers();
    }

    // The entries up to DT_NULL; the last of each tag counts, as for the system's loader.
    Status readEntries() {
        const Segment& dynamic = *image_.dynamic;
        const unsigned entrySize = layout_.dynamicEntrySize;
        const std::uint64_t count = dynamic.filesz / entrySize;
        constexpr std::uint64_t kChunk = 256;  // entries read at a time
        for (std::uint64_t first = 0; first < count; first += kChunk) {
            std::uint64_t entries = std::min(kChunk, count - first);
            std::optional<Piece> chunk =
                file_.read(dynamic.offset + first * entrySize, entries * entrySize);
            if (!chunk) {
                return endsBefore(file_, "its dynamic section", dynamic.filesz, dynamic.offset);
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
                image_.entries[tag] = value;
            }
        }
        return damaged("its dynamic section has no end (no DT_NULL entry in its " +
                       std::to_string(dynamic.filesz) + " bytes)");
    }

    std::optional<std::uint64_t> entry(Tag tag) const { return image_.entry(tag); }

    Status tables() const {
        struct Required {
            Tag tag;
            const char* name;
        };
        for (Required required : {Required{DT_STRTAB, "string table (DT_STRTAB)"},
                                  Required{DT_STRSZ, "string table size (DT_STRSZ)"},
                                  Required{DT_SYMTAB, "symbol table (DT_SYMTAB)"}}) {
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
            const Segment* holder = image_.loadHolding(*address, length);
            if (holder == nullptr) {
                return damaged("its dynamic section's " + std::string(table.name) +
                               " lies outside its loadable segments");
            }
            // Every one of them the loader reads, but for the functions, which it calls.
            if ((holder->flags & PF_R) == 0 && table.tag != DT_INIT && table.tag != DT_FINI) {
                return damaged("its dynamic section's " + std::string(table.name) + " lies in " +
                               named(*holder) + ", which is not readable");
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
                          Size{DT_REL, DT_RELENT, layout_.relSize, "DT_RELENT"},
                          Size{DT_RELR, DT_RELRENT, layout_.wordSize(), "DT_RELRENT"}}) {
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
        std::optional<std::uint64_t> kind = entry(DT_PLTREL);
        if (kind && *kind != DT_REL && *kind != DT_RELA) {
            return damaged("its dynamic section gives the PLT relocations' kind (DT_PLTREL) as " +
                           std::to_string(*kind) + ", neither DT_REL nor DT_RELA");
        }
        // The loader reads DT_JMPREL and DT_PLTRELSZ wherever DT_PLTREL is (dynamic-link.h
        // 97-101), and asserts the kind its processor takes (get-dynamic-info.h 110-120).
        if (kind && !entry(DT_JMPREL)) {
            return damaged(
                "its dynamic section gives the PLT relocations' kind (DT_PLTREL) without the "
                "relocations (DT_JMPREL)");
        }
        if (kind && !(*kind == DT_REL ? rules_.appliesRel : rules_.appliesRela)) {
            return damaged(std::string("its PLT relocations are of kind ") +
                           (*kind == DT_REL ? "DT_REL" : "DT_RELA") + ", which the " + rules_.name +
                           " loader does not apply");
        }
        return {};
    }

    // The loader calls DT_INIT and DT_FINI, and each address in the three arrays
    // (elf/dl-init.c, elf/dl-fini.c): the functions lie in executable segments, and the
    // arrays hold whole addresses.
    Status initialisers() const {
        for (auto [tag, name] : {std::pair{DT_INIT, "initialiser (DT_INIT)"},
                                 std::pair{DT_FINI, "finaliser (DT_FINI)"}}) {
            std::optional<std::uint64_t> function = entry(tag);
            if (function && !image_.inExecutable(*function, 1)) {
                return damaged("its " + std::string(name) + " lies at " + hex(*function) +
                               ", outside its executable segments");
            }
        }
        for (auto [tag, name] :
             {std::pair{DT_INIT_ARRAYSZ, "initialisers (DT_INIT_ARRAY)"},
              std::pair{DT_FINI_ARRAYSZ, "finalisers (DT_FINI_ARRAY)"},
              std::pair{DT_PREINIT_ARRAYSZ, "pre-initialisers (DT_PREINIT_ARRAY)"}}) {
            std::optional<std::uint64_t> size = entry(tag);
            if (size && *size % layout_.wordSize() != 0) {
                return damaged("its " + std::string(name) + " are " + std::to_string(*size) +
                               " bytes, not a whole number of " +
                               std::to_string(layout_.wordSize()) + "-byte addresses");
            }
        }
        return {};
    }

    // The segments besides PT_LOAD and PT_DYNAMIC that the loader reads or acts on once the
    // file is mapped (elf/dl-load.c 1110-1226 and 1374-1387).
    Status loaderSegments() const {
        for (const Segment& segment : image_.segments) {
            switch (segment.type) {
                case PT_GNU_RELRO:
                    // Made read-only after relocation: an mprotect of whatever lies there.
                    // The linkers pad it to a page's end, which may be a hole between
                    // segments: still the library's own, reserved with the rest.
                    if (!image_.inSpan(segment.vaddr, segment.memsz)) {
                        return damaged(named(segment) + ", made read-only after relocation, " +
                                       "lies outside the memory its loadable segments span");
                    }
                    break;
                case PT_PHDR:
                    if (Status why = programHeaderSegment(segment); !why.ok()) {
                        return why;
                    }
                    break;
                case PT_TLS:
                    // The loader divides by its alignment (elf/dl-reloc.c 73).
                    if (segment.memsz != 0 &&
                        (segment.align == 0 || (segment.align & (segment.align - 1)) != 0)) {
                        return damaged(named(segment) + " is aligned to " +
                                       std::to_string(segment.align) + ", not a power of two");
                    }
                    break;
                case PT_NOTE:
                case PT_GNU_PROPERTY:
                    if (Status why = notes(segment); !why.ok()) {
                        return why;
                    }
                    break;
                default:
                    break;
            }
        }
        return {};
    }

    // gABI "Program Header": PT_PHDR "specifies the location and size of the program header
    // table itself, both in the file and in the memory image of the program"; the loader
    // reads the program headers again from there (dl-load.c 1298-1317, 1378).
    Status programHeaderSegment(const Segment& segment) const {
        std::uint64_t length = std::uint64_t{layout_.segmentEntrySize} * image_.segments.size();
        // Loaded from the file, by the segment that holds the file offset at that address.
        const Segment* load = image_.loadHolding(segment.vaddr, length);
        bool mapped = load != nullptr && segment.offset >= load->offset &&
                      segment.offset - load->offset == segment.vaddr - load->vaddr &&
                      image_.fileBytes(segment.vaddr, length).has_value();
        if (segment.offset != image_.programHeadersAt || segment.filesz < length || !mapped) {
            return damaged(named(segment) + " does not give where its program headers are " +
                           "loaded (" + std::to_string(length) + " bytes from file offset " +
                           std::to_string(image_.programHeadersAt) + ")");
        }
        return {};
    }

    // The loader walks the notes of a PT_NOTE or PT_GNU_PROPERTY segment aligned to the
    // class's word, in memory, for the GNU property note (dl-load.c 867-930; sysdeps/x86/
    // dl-prop.h 84-214): such a segment lies in loaded memory, and each note's name and
    // descriptor inside it (gABI "Note Section": namesz and descsz bytes, each padded).
    Status notes(const Segment& segment) const {
        const std::uint64_t align = layout_.wordSize();
        if (segment.align != align) {
            return {};  // not read by the loader
        }
        Expected<Piece> read = image_.table(segment.vaddr, segment.memsz, named(segment));
        if (!read.ok()) {
            return read.status();
        }
        const Piece& bytes = read.value();
        auto padded = [align](std::uint64_t size) { return (size + align - 1) / align * align; };
        for (std::uint64_t at = 0; at + 12 < segment.memsz;) {
            std::uint64_t nameSize = bytes.u32(at), descriptorSize = bytes.u32(at + 4);
            std::uint64_t next = padded(padded(at + 12 + nameSize) + descriptorSize);
            if (next > segment.memsz) {
                return damaged(named(segment) + " holds a note, at byte " + std::to_string(at) +
                               ", that runs past its end");
            }
            at = next;
        }
        return {};
    }

    FileBytes& file_;
    const MachineRules& rules_;
    Layout layout_;
    Image image_;
    std::optional<Piece> header_;
    std::vector<std::uint64_t> names_;
};

}  // namespace

Status checkLoadableElf(FileBytes& file) {
    const MachineRules* rules = hostRules();
    if (rules == nullptr) {
        return Status::failed("is a Linux plug-in; this host loads none on its processor");
    }
    return Checker(file, *rules).check();
}

Status checkElfFor(FileBytes& file, elf::Machine machine) {
    return Checker(file, rulesFor(machine)).check();
}

}  // namespace kestova::loader
