// The image's symbol table (nlist entries) and its string table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Image.h"
#include "Status.h"

namespace kestova::loader::macho {

struct Symbol {
    std::string_view name;
    std::uint8_t type = 0;  // n_type
    std::uint8_t section = 0;
    std::uint16_t description = 0;
    std::uint64_t value = 0;

    bool debugging() const;  // a stab entry, no real symbol
    bool external() const;
    bool undefined() const;  // an import, bound at load
    bool definedInSection() const;
    bool absolute() const;
};

// Symbol `index` of the table, or why not: it lies outside the table or its name runs off
// the string table.
Expected<Symbol> readSymbol(const Image& image, std::uint32_t index);

}  // namespace kestova::loader::macho
