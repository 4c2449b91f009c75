#include "ObjectFile.h"

#include <algorithm>

#include "macho/ByteReader.h"

namespace kestova::linker {

namespace {

constexpr uint32_t kMaxAlignment = 12;  // a page

std::string fileTypeName(uint32_t type) {
    switch (type) {
        case macho::kFileTypeExecute:
            return "an executable (MH_EXECUTE)";
        case macho::kFileTypeDylib:
            return "a dynamic library (MH_DYLIB)";
        case macho::kFileTypeBundle:
            return "a bundle (MH_BUNDLE)";
        default:
            return "a Mach-O file of type " + std::to_string(type);
    }
}

Status checkHeader(macho::FieldReader& file) {
    uint32_t magic = file.u32(0, "the Mach-O header");
    if (!file.ok()) {
        return file.status();
    }
    if (magic == macho::kFatMagic || magic == macho::kFatCigam) {
        return Status::failed("is a universal file; give the i386 object itself");
    }
    if (magic == macho::kMachMagic64) {
        return Status::failed("is a 64-bit Mach-O file; this linker links i386 objects only");
    }
    if (magic != macho::kMachMagic) {
        return Status::failed("is not a Mach-O file (it begins " + hex(magic) + ")");
    }
    file.require(0, macho::kMachHeaderSize, "the Mach-O header");
    uint32_t cpu = file.u32(4, "the CPU type");
    uint32_t fileType = file.u32(12, "the file type");
    if (!file.ok()) {
        return file.status();
    }
    if (cpu != macho::kCpuTypeX86) {
        return Status::failed("is for CPU type " + hex(cpu) + ", not i386");
    }
    if (fileType != macho::kFileTypeObject) {
        return Status::failed("is " + fileTypeName(fileType) + ", not an object file (MH_OBJECT)");
    }
    return {};
}

Expected<InputSection> readSection(macho::FieldReader& file, uint64_t at, int index) {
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
    if (!file.ok()) {
        return file.status();
    }

    if (alignment > kMaxAlignment) {
        return Status::failed(what + " asks for an alignment of 2^" + std::to_string(alignment) +
                              ", more than a page");
    }
    section.alignment = 1u << alignment;
    if (section.end() > UINT32_MAX) {
        return Status::failed(what + " runs past the end of the 32-bit address space");
    }
    if (!section.isZeroFill()) {
        section.content = file.slice(offset, section.size, "the contents of " + what);
    }
    file.require(relocationOffset, uint64_t{relocationCount} * 8, "the relocations of " + what);
    if (!file.ok()) {
        return file.status();
    }
    for (uint32_t i = 0; i < relocationCount; ++i) {
        uint64_t entry = uint64_t{relocationOffset} + 8 * uint64_t{i};
        section.relocations.push_back({file.u32(entry, what), file.u32(entry + 4, what)});
    }
    if (!file.ok()) {
        return file.status();
    }
    return section;
}

Status readSegment(macho::FieldReader& file, uint64_t at, uint32_t size, ObjectFile& object) {
    if (!object.sections.empty()) {
        return Status::failed("has more than one LC_SEGMENT command; an object has one");
    }
    uint32_t count = file.u32(at + 48, "the LC_SEGMENT command");
    if (!file.ok()) {
        return file.status();
    }
    if (size != macho::kSegmentCommandSize + uint64_t{count} * macho::kSectionSize) {
        return Status::failed("its LC_SEGMENT command is " + std::to_string(size) + " bytes for " +
                              std::to_string(count) + " sections");
    }
    for (uint32_t i = 0; i < count; ++i) {
        Expected<InputSection> section =
            readSection(file, at + macho::kSegmentCommandSize + uint64_t{i} * macho::kSectionSize,
                        static_cast<int>(i) + 1);
        if (!section.ok()) {
            return section.status();
        }
        object.sections.push_back(std::move(section.value()));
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
            return Status::failed("sections " + byAddress[i - 1]->label() + " and " +
                                  byAddress[i]->label() + " overlap");
        }
    }
    return {};
}

Expected<std::string> symbolName(macho::FieldReader& file, uint32_t tableOffset, uint32_t tableSize,
                                 uint32_t nameIndex, uint32_t symbolIndex) {
    std::string what = "the name of symbol " + std::to_string(symbolIndex);
    if (nameIndex >= tableSize) {
        return Status::failed(what + " starts at " + hex(nameIndex) + ", past the string table (" +
                              hex(tableSize) + " bytes)");
    }
    std::string name;
    for (uint32_t i = nameIndex;; ++i) {
        if (i == tableSize) {
            return Status::failed(what + " runs past the end of the string table");
        }
        char c = static_cast<char>(file.u8(uint64_t{tableOffset} + i, what));
        if (!file.ok()) {
            return file.status();
        }
        if (c == '\0') {
            return name;
        }
        name += c;
    }
}

Status readSymbols(macho::FieldReader& file, uint64_t at, ObjectFile& object) {
    uint32_t symbolOffset = file.u32(at + 8, "the LC_SYMTAB command");
    uint32_t count = file.u32(at + 12, "the LC_SYMTAB command");
    uint32_t stringOffset = file.u32(at + 16, "the LC_SYMTAB command");
    uint32_t stringSize = file.u32(at + 20, "the LC_SYMTAB command");
    file.require(symbolOffset, uint64_t{count} * macho::kNlistSize, "the symbol table");
    file.require(stringOffset, stringSize, "the string table");
    if (!file.ok()) {
        return file.status();
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t entry = symbolOffset + uint64_t{i} * macho::kNlistSize;
        InputSymbol symbol;
        symbol.index = i;
        symbol.type = file.u8(entry + 4, "the symbol table");
        symbol.section = file.u8(entry + 5, "the symbol table");
        symbol.desc = file.u16(entry + 6, "the symbol table");
        symbol.value = file.u32(entry + 8, "the symbol table");
        uint32_t nameIndex = file.u32(entry, "the symbol table");
        if (!file.ok()) {
            return file.status();
        }
        Expected<std::string> name = symbolName(file, stringOffset, stringSize, nameIndex, i);
        if (!name.ok()) {
            return name.status();
        }
        symbol.name = std::move(name.value());
        object.symbols.push_back(std::move(symbol));
    }
    return {};
}

Status readIndirectSymbols(macho::FieldReader& file, uint64_t at, ObjectFile& object) {
    uint32_t offset = file.u32(at + 56, "the LC_DYSYMTAB command");
    uint32_t count = file.u32(at + 60, "the LC_DYSYMTAB command");
    file.require(offset, uint64_t{count} * 4, "the indirect symbol table");
    if (!file.ok()) {
        return file.status();
    }
    for (uint32_t i = 0; i < count; ++i) {
        object.indirectSymbols.push_back(
            file.u32(uint64_t{offset} + 4 * uint64_t{i}, "the indirect symbol table"));
    }
    return file.status();
}

// One load command of `size` bytes at `at`; `what` names it in messages.
Status readCommand(macho::FieldReader& file, uint32_t command, uint64_t at, uint32_t size,
                   const std::string& what, bool& haveSymtab, ObjectFile& object) {
    auto expectSize = [size](uint32_t expected, const char* name) {
        if (size == expected) {
            return Status();
        }
        return Status::failed(std::string("its ") + name + " command is " + std::to_string(size) +
                              " bytes, not " + std::to_string(expected));
    };
    switch (command) {
        case macho::kLcSegment:
            return readSegment(file, at, size, object);
        case macho::kLcSymtab:
            if (Status sized = expectSize(macho::kSymtabCommandSize, "LC_SYMTAB"); !sized.ok()) {
                return sized;
            }
            if (haveSymtab) {
                return Status::failed("has more than one LC_SYMTAB command");
            }
            haveSymtab = true;
            return readSymbols(file, at, object);
        case macho::kLcDysymtab:
            if (Status sized = expectSize(macho::kDysymtabCommandSize, "LC_DYSYMTAB");
                !sized.ok()) {
                return sized;
            }
            return readIndirectSymbols(file, at, object);
        case macho::kLcVersionMinMacosx:
            if (Status sized = expectSize(16, "LC_VERSION_MIN_MACOSX"); !sized.ok()) {
                return sized;
            }
            object.minimumMacOS = MacVersion{file.u32(at + 8, what)};
            return file.status();
        case macho::kLcDataInCode: {
            if (Status sized = expectSize(macho::kLinkeditDataCommandSize, "LC_DATA_IN_CODE");
                !sized.ok()) {
                return sized;
            }
            uint32_t dataSize = file.u32(at + 12, what);
            if (!file.ok()) {
                return file.status();
            }
            if (dataSize != 0) {
                return Status::failed(
                    "marks data inside its code (LC_DATA_IN_CODE, e.g. a jump table), "
                    "which this linker does not carry over");
            }
            return {};
        }
        case macho::kLcBuildVersion:
            return Status::failed(
                "says its platform with LC_BUILD_VERSION (macOS 10.14 or later); a 32-bit "
                "Mac plug-in is built for an older macOS with LC_VERSION_MIN_MACOSX");
        case macho::kLcLinkerOption:
            return Status::failed(
                "asks for libraries of its own (LC_LINKER_OPTION), which this linker does "
                "not link");
        default:
            return Status::failed(what + " is of kind " + hex(command) +
                                  ", which this linker does not handle");
    }
}

// Symbols and pointer sections name sections and symbols by index: check them all once.
Status checkReferences(const ObjectFile& object) {
    for (const InputSymbol& symbol : object.symbols) {
        if (symbol.isDebugEntry()) {
            continue;
        }
        std::string what = "symbol " + symbol.name;
        if (symbol.isDefined()) {
            Expected<const InputSection*> found = object.section(symbol.section, what);
            if (!found.ok()) {
                return found.status();
            }
            const InputSection& section = *found.value();
            if (symbol.value < section.address || symbol.value > section.end()) {
                return Status::failed(what + " is at " + hex(symbol.value) +
                                      ", outside its section " + section.label());
            }
        } else if (symbol.isUndefined() && symbol.section != 0) {
            return Status::failed(what + " is undefined but names section " +
                                  std::to_string(symbol.section));
        }
    }
    for (uint32_t entry : object.indirectSymbols) {
        if ((entry & (macho::kIndirectSymbolLocal | macho::kIndirectSymbolAbsolute)) == 0 &&
            entry >= object.symbols.size()) {
            return Status::failed("the indirect symbol table names symbol " +
                                  std::to_string(entry) + " of " +
                                  std::to_string(object.symbols.size()));
        }
    }
    for (const InputSection& section : object.sections) {
        if (section.type() == macho::kSectionNonLazySymbolPointers) {
            if (section.size % 4 != 0) {
                return Status::failed("pointer section " + section.label() + " is " +
                                      std::to_string(section.size) + " bytes, not whole pointers");
            }
            if (uint64_t{section.reserved1} + section.size / 4 > object.indirectSymbols.size()) {
                return Status::failed("pointer section " + section.label() +
                                      " runs past the end of the indirect symbol table");
            }
        }
    }
    return {};
}

}  // namespace

std::string MacVersion::text() const {
    std::string text = std::to_string(packed >> 16) + "." + std::to_string((packed >> 8) & 0xFF);
    if ((packed & 0xFF) != 0) {
        text += "." + std::to_string(packed & 0xFF);
    }
    return text;
}

Expected<const InputSection*> ObjectFile::section(uint32_t index, const std::string& what) const {
    if (index < 1 || index > sections.size()) {
        return Status::failed(what + " names section " + std::to_string(index) + " of " +
                              std::to_string(sections.size()));
    }
    return &sections[index - 1];
}

const InputSection* ObjectFile::sectionAt(uint64_t objectAddress) const {
    for (const InputSection& section : sections) {
        if (section.contains(objectAddress)) {
            return &section;
        }
    }
    return nullptr;
}

Expected<const InputSymbol*> ObjectFile::symbol(uint32_t index, const std::string& what) const {
    if (index >= symbols.size()) {
        return Status::failed(what + " names symbol " + std::to_string(index) + " of " +
                              std::to_string(symbols.size()));
    }
    return &symbols[index];
}

Expected<ObjectFile> readObjectFile(const std::vector<uint8_t>& bytes) {
    macho::FieldReader file(macho::ByteReader(bytes.data(), bytes.size()));
    if (Status header = checkHeader(file); !header.ok()) {
        return header;
    }

    ObjectFile object;
    uint32_t commandCount = file.u32(16, "the Mach-O header");
    uint32_t commandsSize = file.u32(20, "the Mach-O header");
    object.flags = file.u32(24, "the Mach-O header");
    file.require(macho::kMachHeaderSize, commandsSize, "the load commands");
    if (!file.ok()) {
        return file.status();
    }

    bool haveSymtab = false;
    uint64_t at = macho::kMachHeaderSize;
    uint64_t commandsEnd = macho::kMachHeaderSize + uint64_t{commandsSize};
    for (uint32_t i = 0; i < commandCount; ++i) {
        std::string what = "load command " + std::to_string(i);
        uint32_t command = file.u32(at, what);
        uint32_t size = file.u32(at + 4, what);
        if (!file.ok()) {
            return file.status();
        }
        if (size < 8 || size % 4 != 0 || at + size > commandsEnd) {
            return Status::failed(what + " (" + hex(command) + ") has a bad size, " +
                                  std::to_string(size) + " bytes");
        }
        if (Status read = readCommand(file, command, at, size, what, haveSymtab, object);
            !read.ok()) {
            return read;
        }
        at += size;
    }
    if (Status references = checkReferences(object); !references.ok()) {
        return references;
    }
    return object;
}

}  // namespace kestova::linker
