// One architecture's Mach-O image, read and checked: the header, the load commands, the
// segments with their sections, the libraries it binds to and where its link-edit tables
// lie. Everything here has been checked against the file: every range lies inside it, and
// a later stage may read any table through `bytes` without checking its place again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Cpu.h"
#include "Status.h"
#include "macho/ByteReader.h"

namespace kestova::loader::macho {

using kestova::macho::ByteReader;

struct Segment {
    std::string name;
    std::uint64_t vmAddress = 0;
    std::uint64_t vmSize = 0;
    std::uint64_t fileOffset = 0;
    std::uint64_t fileSize = 0;
    std::uint32_t maxProtection = 0;
    std::uint32_t initialProtection = 0;
    std::uint32_t flags = 0;
    // The attributes of all its sections together: whether one holds text relocations.
    std::uint32_t sectionAttributes = 0;
};

struct Section {
    std::string segmentName;
    std::string name;
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    std::uint32_t fileOffset = 0;
    std::uint32_t flags = 0;
    std::uint32_t reserved1 = 0;  // pointer and stub sections: their first indirect symbol
    std::uint32_t reserved2 = 0;  // stub sections: the size of one stub
    std::size_t segment = 0;      // index into Image::segments

    std::uint32_t type() const;
};

// A library the image loads (LC_LOAD_DYLIB and its kin); library ordinal n is entry n - 1.
struct Library {
    std::string installName;
    bool weak = false;  // LC_LOAD_WEAK_DYLIB: the image loads without it
};

// Bytes of the slice: offset and size, known to lie inside it.
struct FileRange {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// A version as Mach-O packs it: xxxx.yy.zz in 16, 8 and 8 bits.
using PackedVersion = std::uint32_t;

struct Image {
    Cpu cpu = Cpu::x86_64;
    ByteReader bytes;  // the whole slice
    std::uint32_t fileType = 0;
    std::uint32_t flags = 0;
    std::uint32_t headerSize = 0;    // the Mach-O header's
    std::uint32_t commandsSize = 0;  // sizeofcmds

    // LC_BUILD_VERSION or LC_VERSION_MIN_MACOSX: the platform, and the SDK the image was
    // built with, which decides the rules today's dyld holds it to (DyldPolicy.h).
    std::uint32_t platform = 0;
    PackedVersion sdk = 0;
    // Their other field: the oldest release the image is for (0 when it names none), which
    // decides whether the rules of Mac OS X 10.4 and 10.5 hold for it (OldReleases.h).
    PackedVersion minimumOs = 0;
    bool hasUuid = false;
    // The id of each load command, in order.
    std::vector<std::uint32_t> commands;

    std::vector<Segment> segments;
    std::vector<Section> sections;  // section ordinal n (1-based) is entry n - 1
    std::vector<Library> libraries;

    // Compressed dyld information (LC_DYLD_INFO or LC_DYLD_INFO_ONLY).
    bool hasDyldInfo = false;
    FileRange rebaseOpcodes, bindOpcodes, weakBindOpcodes, lazyBindOpcodes, exportsTrie;

    // LC_SYMTAB.
    FileRange symbolTable;  // nlist entries
    std::uint32_t symbolCount = 0;
    FileRange stringTable;

    // LC_DYSYMTAB: the symbol table's groups, and the classic fixups.
    bool hasDynamicSymbolTable = false;
    std::uint32_t firstLocal = 0, localCount = 0;
    std::uint32_t firstExternalDefined = 0, externalDefinedCount = 0;
    std::uint32_t firstUndefined = 0, undefinedCount = 0;
    FileRange indirectSymbols;  // 32-bit symbol indices
    std::uint32_t indirectSymbolCount = 0;
    FileRange externalRelocations, localRelocations;
    std::uint32_t externalRelocationCount = 0, localRelocationCount = 0;

    std::optional<FileRange> codeSignature;
    bool hasSymbolTable = false;

    // Every table the load commands place in __LINKEDIT, by name, for the layout checks.
    struct LinkeditTable {
        const char* name;
        FileRange range;
        std::uint32_t alignment;  // what today's dyld expects of its offset
    };
    std::vector<LinkeditTable> linkeditTables;

    // Where the Mach-O header lies in memory: exports are offsets from it.
    std::uint64_t headerAddress = 0;

    // The address range the segments take: [lowestAddress, lowestAddress + span).
    std::uint64_t lowestAddress = 0;
    std::uint64_t span = 0;

    unsigned pointerSize() const { return macho::pointerSize(cpu); }
    bool twoLevelNamespace() const;
    // The segment named so, if there is one.
    const Segment* segmentNamed(const std::string& name) const;
};

// "r-x": a protection as the messages show it.
std::string protectionText(std::uint32_t protection);

// The page size of the Mac that runs code for the CPU: segments are laid out in its pages.
std::uint64_t macPageSize(Cpu cpu);

// The most address space an image may take, a bound on the loader's work for any file.
constexpr std::uint64_t kMaximumImageSpan = 256ull << 20;

// Reads the slice as an image for the CPU, or says why it is none: it is not a bundle for
// that CPU, is damaged, or needs something the loader does not do.
Expected<Image> parseImage(const ByteReader& slice, Cpu cpu);

}  // namespace kestova::loader::macho
