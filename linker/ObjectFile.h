// What an i386 MH_OBJECT holds, as read and checked by readObjectFile: its sections and
// their contents, symbols, indirect symbols, raw relocation entries and the macOS it is
// built for. Every offset, size and index has been checked against the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LinkStatus.h"
#include "macho/MachOFormat.h"

namespace kestova::linker {

// A macOS version as Mach-O packs it: xxxx.yy.zz in nibbles 16/8/8.
struct MacVersion {
    uint32_t packed = 0;
    std::string text() const;
};

struct RawRelocation {
    uint32_t word0 = 0;  // r_address, or the scattered entry's bits and address
    uint32_t word1 = 0;  // r_symbolnum and bits, or the scattered entry's r_value
};

struct InputSection {
    int index = 0;  // 1-based, as symbols and relocations name sections
    std::string segment;
    std::string name;
    uint32_t address = 0;
    uint32_t size = 0;
    uint32_t alignment = 0;  // a power of two
    uint32_t flags = 0;
    uint32_t reserved1 = 0;        // pointer sections: first index into the indirect table
    std::vector<uint8_t> content;  // empty for zero-fill sections
    std::vector<RawRelocation> relocations;

    uint32_t type() const { return flags & macho::kSectionTypeMask; }
    bool isZeroFill() const { return type() == macho::kSectionZeroFill; }
    bool isDebug() const { return (flags & macho::kSectionAttrDebug) != 0; }
    bool isCode() const { return (flags & macho::kSectionAttrPureInstructions) != 0; }
    // "__TEXT,__text", as messages name it.
    std::string label() const { return segment + "," + name; }
    uint64_t end() const { return uint64_t{address} + size; }
    bool contains(uint64_t objectAddress) const {
        return objectAddress >= address && objectAddress < end();
    }
};

struct InputSymbol {
    uint32_t index = 0;  // in the symbol table
    std::string name;
    uint8_t type = 0;
    uint8_t section = 0;  // 1-based for symbols defined in a section
    uint16_t desc = 0;
    uint32_t value = 0;

    bool isDebugEntry() const { return (type & macho::kSymbolStab) != 0; }
    bool isExternal() const { return (type & macho::kSymbolExternal) != 0; }
    bool isPrivateExternal() const { return (type & macho::kSymbolPrivateExternal) != 0; }
    uint8_t kind() const { return type & macho::kSymbolTypeMask; }
    bool isUndefined() const { return !isDebugEntry() && kind() == macho::kSymbolUndefined; }
    bool isDefined() const { return !isDebugEntry() && kind() == macho::kSymbolSection; }
};

struct ObjectFile {
    uint32_t flags = 0;
    std::vector<InputSection> sections;
    std::vector<InputSymbol> symbols;
    std::vector<uint32_t> indirectSymbols;
    std::optional<MacVersion> minimumMacOS;

    // The section with this 1-based index; for an index out of range, a failure that
    // says `what` names it.
    Expected<const InputSection*> section(uint32_t index, const std::string& what) const;
    // The section holding this object address, or null.
    const InputSection* sectionAt(uint64_t objectAddress) const;
    Expected<const InputSymbol*> symbol(uint32_t index, const std::string& what) const;
};

// Reads and checks an object: a failure for anything malformed, or not an i386 object.
Expected<ObjectFile> readObjectFile(const std::vector<uint8_t>& bytes);

}  // namespace kestova::linker
