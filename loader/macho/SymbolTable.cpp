#include "SymbolTable.h"

#include "macho/MachOFormat.h"

namespace kestova::loader::macho {

using namespace kestova::macho;

bool Symbol::debugging() const {
    return (type & kSymbolStab) != 0;
}
bool Symbol::external() const {
    return !debugging() && (type & kSymbolExternal) != 0;
}
bool Symbol::undefined() const {
    return !debugging() && (type & kSymbolTypeMask) == kSymbolUndefined;
}
bool Symbol::definedInSection() const {
    return !debugging() && (type & kSymbolTypeMask) == kSymbolSection;
}
bool Symbol::absolute() const {
    return !debugging() && (type & kSymbolTypeMask) == kSymbolAbsolute;
}

Expected<Symbol> readSymbol(const Image& image, std::uint32_t index) {
    if (index >= image.symbolCount) {
        return Status::failed("refers to symbol " + std::to_string(index) +
                              ", beyond its symbol table");
    }
    bool wide = image.pointerSize() == 8;
    std::uint64_t at =
        image.symbolTable.offset + std::uint64_t{index} * (wide ? kNlist64Size : kNlistSize);
    const ByteReader& bytes = image.bytes;
    Symbol symbol;
    std::uint32_t nameOffset = bytes.le32(at);
    symbol.type = bytes.u8(at + 4);
    symbol.section = bytes.u8(at + 5);
    symbol.description = bytes.le16(at + 6);
    symbol.value = wide ? bytes.le64(at + 8) : bytes.le32(at + 8);
    std::optional<std::string_view> name;
    if (nameOffset < image.stringTable.size) {
        name = bytes.slice(image.stringTable.offset, image.stringTable.size).cString(nameOffset);
    }
    if (!name) {
        return Status::failed("the name of symbol " + std::to_string(index) +
                              " runs off the string table");
    }
    symbol.name = *name;
    return symbol;
}

}  // namespace kestova::loader::macho
