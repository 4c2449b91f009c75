#include "ObjectFile.h"

#include <algorithm>

#include "ByteReader.h"
#include "LinkError.h"

namespace kestova::linker {

namespace {

constexpr uint32_t kFatMagic = 0xCAFEBABE;
constexpr uint32_t kMagic64 = 0xFEEDFACF;
constexpr uint32_t kBuildVersion = 0x32;
constexpr uint32_t kLinkerOption = 0x2D;
constexpr uint32_t kSymtabCommandSize = 24;
constexpr uint32_t kDysymtabCommandSize = 80;
constexpr uint32_t kLinkeditDataCommandSize = 16;
constexpr uint32_t kMaxAlignment = 12;  // a page

std::string fileTypeName(uint32_t type) {
    switch (type) {
        case 0x2:
            return "an executable (MH_EXECUTE)";
        case 0x6:
            return "a dynamic library (MH_DYLIB)";
        case macho::kBundle:
            return "a bundle (MH_BUNDLE)";
        default:
            return "a Mach-O file of type " + std::to_string(type);
    }
}

void checkHeader(const ByteReader& file) {
    uint32_t magic = file.u32(0, "the Mach-O header");
    if (magic == kFatMagic || magic == 0xBEBAFECA) {
        throw LinkError("is a universal file; give the i386 object itself");
    }
    if (magic == kMagic64) {
        throw LinkError("is a 64-bit Mach-O file; this linker links i386 objects only");
    }
    if (magic != macho::kMagic) {
        throw LinkError("is not a Mach-O file (it begins " + hex(magic) + ")");
    }
    file.require(0, macho::kHeaderSize, "the Mach-O header");
    uint32_t cpu = file.u32(4, "the CPU type");
    if (cpu != macho::kCpuTypeI386) {
        throw LinkError("is for CPU type " + hex(cpu) + ", not i386");
    }
    uint32_t fileType = file.u32(12, "the file type");
    if (fileType != macho::kObject) {
        throw LinkError("is " + fileTypeName(fileType) + ", not an object file (MH_OBJECT)");
    }
}

InputSection readSection(const ByteReader& file, uint64_t at, int index) {
    InputSection section;
    section.index = index;
    std::string what = "section " + std::to_string(index);
    section.name = file.fixedName(at, 16, what + "'s name");
    section.segment = file.fixedName(at + 16, 16, what + "'s segment name");
    what = "section " + section.label();
    section.address = file.u32(at + 32, what);
    section.size = file.u32(at + 36, what);
    uint32_t offset = file.u32(at + 40, what);
    uint32_t alignment = file.u32(at + 44, what);
    uint32_t relocationOffset = file.u32(at + 48, what);
    uint32_t relocationCount = file.u32(at + 52, what);
    section.flags = file.u32(at + 56, what);
    section.reserved1 = file.u32(at + 60, what);

    if (alignment > kMaxAlignment) {
        throw LinkError(what + " asks for an alignment of 2^" + std::to_string(alignment) +
                        ", more than a page");
    }
    section.alignment = 1u << alignment;
    if (section.end() > UINT32_MAX) {
        throw LinkError(what + " runs past the end of the 32-bit address space");
    }
    if (!section.isZeroFill()) {
        section.content = file.slice(offset, section.size, "the contents of " + what);
    }
    file.require(relocationOffset, uint64_t{relocationCount} * 8, "the relocations of " + what);
    for (uint32_t i = 0; i < relocationCount; ++i) {
        uint64_t entry = uint64_t{relocationOffset} + 8 * uint64_t{i};
        section.relocations.push_back({file.u32(entry, what), file.u32(entry + 4, what)});
    }
    return section;
}

void readSegment(const ByteReader& file, uint64_t at, uint32_t size, ObjectFile& object) {
    if (!object.sections.empty()) {
        throw LinkError("has more than one LC_SEGMENT command; an object has one");
    }
    uint32_t count = file.u32(at + 48, "the LC_SEGMENT command");
    if (size != macho::kSegmentCommandSize + uint64_t{count} * macho::kSectionHeaderSize) {
        throw LinkError("its LC_SEGMENT command is " + std::to_string(size) + " bytes for " +
                        std::to_string(count) + " sections");
    }
    for (uint32_t i = 0; i < count; ++i) {
        object.sections.push_back(readSection(
            file, at + macho::kSegmentCommandSize + uint64_t{i} * macho::kSectionHeaderSize,
            static_cast<int>(i) + 1));
    }
    // Sections are found by address: two may not claim the same bytes.
    std::vector<const InputSection*> byAddress;
    for (const InputSection& section : object.sections) {
        if (section.size != 0) {
            byAddress.push_back(&section);
        }
    }
    std::sort(byAddress.begin(), byAddress.end(),
              [](auto* a, auto* b) { return a->address < b->address; });
    for (size_t i = 1; i < byAddress.size(); ++i) {
        if (byAddress[i]->address < byAddress[i - 1]->end()) {
            throw LinkError("sections " + byAddress[i - 1]->label() + " and " +
                            byAddress[i]->label() + " overlap");
        }
    }
}

std::string symbolName(const ByteReader& file, uint32_t tableOffset, uint32_t tableSize,
                       uint32_t nameIndex, uint32_t symbolIndex) {
    std::string what = "the name of symbol " + std::to_string(symbolIndex);
    if (nameIndex >= tableSize) {
        throw LinkError(what + " starts at " + hex(nameIndex) + ", past the string table (" +
                        hex(tableSize) + " bytes)");
    }
    std::string name;
    for (uint32_t i = nameIndex;; ++i) {
        if (i == tableSize) {
            throw LinkError(what + " runs past the end of the string table");
        }
        char c = static_cast<char>(file.u8(uint64_t{tableOffset} + i, what));
        if (c == '\0') {
            return name;
        }
        name += c;
    }
}

void readSymbols(const ByteReader& file, uint64_t at, ObjectFile& object) {
    uint32_t symbolOffset = file.u32(at + 8, "the LC_SYMTAB command");
    uint32_t count = file.u32(at + 12, "the LC_SYMTAB command");
    uint32_t stringOffset = file.u32(at + 16, "the LC_SYMTAB command");
    uint32_t stringSize = file.u32(at + 20, "the LC_SYMTAB command");
    file.require(symbolOffset, uint64_t{count} * macho::kNlistSize, "the symbol table");
    file.require(stringOffset, stringSize, "the string table");
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t entry = symbolOffset + uint64_t{i} * macho::kNlistSize;
        InputSymbol symbol;
        symbol.index = i;
        symbol.type = file.u8(entry + 4, "the symbol table");
        symbol.section = file.u8(entry + 5, "the symbol table");
        symbol.desc = file.u16(entry + 6, "the symbol table");
        symbol.value = file.u32(entry + 8, "the symbol table");
        symbol.name =
            symbolName(file, stringOffset, stringSize, file.u32(entry, "the symbol table"), i);
        object.symbols.push_back(std::move(symbol));
    }
}

void readIndirectSymbols(const ByteReader& file, uint64_t at, ObjectFile& object) {
    uint32_t offset = file.u32(at + 56, "the LC_DYSYMTAB command");
    uint32_t count = file.u32(at + 60, "the LC_DYSYMTAB command");
    file.require(offset, uint64_t{count} * 4, "the indirect symbol table");
    for (uint32_t i = 0; i < count; ++i) {
        object.indirectSymbols.push_back(
            file.u32(uint64_t{offset} + 4 * uint64_t{i}, "the indirect symbol table"));
    }
}

// Symbols and pointer sections name sections and symbols by index: check them all once.
void checkReferences(const ObjectFile& object) {
    for (const InputSymbol& symbol : object.symbols) {
        if (symbol.isDebugEntry()) {
            continue;
        }
        std::string what = "symbol " + symbol.name;
        if (symbol.isDefined()) {
            const InputSection& section = object.section(symbol.section, what);
            if (symbol.value < section.address || symbol.value > section.end()) {
                throw LinkError(what + " is at " + hex(symbol.value) + ", outside its section " +
                                section.label());
            }
        } else if (symbol.isUndefined() && symbol.section != 0) {
            throw LinkError(what + " is undefined but names section " +
                            std::to_string(symbol.section));
        }
    }
    for (uint32_t entry : object.indirectSymbols) {
        if ((entry & (macho::kIndirectSymbolLocal | macho::kIndirectSymbolAbsolute)) == 0 &&
            entry >= object.symbols.size()) {
            throw LinkError("the indirect symbol table names symbol " + std::to_string(entry) +
                            " of " + std::to_string(object.symbols.size()));
        }
    }
    for (const InputSection& section : object.sections) {
        if (section.type() == macho::kNonLazySymbolPointers) {
            if (section.size % 4 != 0) {
                throw LinkError("pointer section " + section.label() + " is " +
                                std::to_string(section.size) + " bytes, not whole pointers");
            }
            if (uint64_t{section.reserved1} + section.size / 4 > object.indirectSymbols.size()) {
                throw LinkError("pointer section " + section.label() +
                                " runs past the end of the indirect symbol table");
            }
        }
    }
}

}  // namespace

std::string MacVersion::text() const {
    std::string text = std::to_string(packed >> 16) + "." + std::to_string((packed >> 8) & 0xFF);
    if ((packed & 0xFF) != 0) {
        text += "." + std::to_string(packed & 0xFF);
    }
    return text;
}

const InputSection& ObjectFile::section(uint32_t index, const std::string& what) const {
    if (index < 1 || index > sections.size()) {
        throw LinkError(what + " names section " + std::to_string(index) + " of " +
                        std::to_string(sections.size()));
    }
    return sections[index - 1];
}

const InputSection* ObjectFile::sectionAt(uint64_t objectAddress) const {
    for (const InputSection& section : sections) {
        if (section.contains(objectAddress)) {
            return &section;
        }
    }
    return nullptr;
}

const InputSymbol& ObjectFile::symbol(uint32_t index, const std::string& what) const {
    if (index >= symbols.size()) {
        throw LinkError(what + " names symbol " + std::to_string(index) + " of " +
                        std::to_string(symbols.size()));
    }
    return symbols[index];
}

ObjectFile readObjectFile(const std::vector<uint8_t>& bytes) {
    ByteReader file(bytes);
    checkHeader(file);

    ObjectFile object;
    uint32_t commandCount = file.u32(16, "the Mach-O header");
    uint32_t commandsSize = file.u32(20, "the Mach-O header");
    object.flags = file.u32(24, "the Mach-O header");
    file.require(macho::kHeaderSize, commandsSize, "the load commands");

    bool haveSymtab = false;
    uint64_t at = macho::kHeaderSize;
    uint64_t commandsEnd = macho::kHeaderSize + uint64_t{commandsSize};
    for (uint32_t i = 0; i < commandCount; ++i) {
        std::string what = "load command " + std::to_string(i);
        uint32_t command = file.u32(at, what);
        uint32_t size = file.u32(at + 4, what);
        if (size < 8 || size % 4 != 0 || at + size > commandsEnd) {
            throw LinkError(what + " (" + hex(command) + ") has a bad size, " +
                            std::to_string(size) + " bytes");
        }
        auto expectSize = [&](uint32_t expected, const char* name) {
            if (size != expected) {
                throw LinkError(std::string("its ") + name + " command is " + std::to_string(size) +
                                " bytes, not " + std::to_string(expected));
            }
        };
        switch (command) {
            case macho::kSegment:
                readSegment(file, at, size, object);
                break;
            case macho::kSymtab:
                expectSize(kSymtabCommandSize, "LC_SYMTAB");
                if (haveSymtab) {
                    throw LinkError("has more than one LC_SYMTAB command");
                }
                haveSymtab = true;
                readSymbols(file, at, object);
                break;
            case macho::kDysymtab:
                expectSize(kDysymtabCommandSize, "LC_DYSYMTAB");
                readIndirectSymbols(file, at, object);
                break;
            case macho::kVersionMinMacOS:
                expectSize(16, "LC_VERSION_MIN_MACOSX");
                object.minimumMacOS = MacVersion{file.u32(at + 8, what)};
                break;
            case macho::kDataInCode:
                expectSize(kLinkeditDataCommandSize, "LC_DATA_IN_CODE");
                if (file.u32(at + 12, what) != 0) {
                    throw LinkError(
                        "marks data inside its code (LC_DATA_IN_CODE, e.g. a jump table), "
                        "which this linker does not carry over");
                }
                break;
            case kBuildVersion:
                throw LinkError(
                    "says its platform with LC_BUILD_VERSION (macOS 10.14 or later); a 32-bit "
                    "Mac plug-in is built for an older macOS with LC_VERSION_MIN_MACOSX");
            case kLinkerOption:
                throw LinkError(
                    "asks for libraries of its own (LC_LINKER_OPTION), which this linker does "
                    "not link");
            default:
                throw LinkError(what + " is of kind " + hex(command) +
                                ", which this linker does not handle");
        }
        at += size;
    }
    checkReferences(object);
    return object;
}

}  // namespace kestova::linker
