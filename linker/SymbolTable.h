// The bundle's symbol table, string table and indirect symbol table, in Apple's linker's
// order: the object's local symbols (its temporary 'l' and 'L' labels dropped) by
// address, then the exported symbols by name, then the imports by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ExportTrie.h"
#include "Imports.h"
#include "Layout.h"
#include "LinkStatus.h"
#include "ObjectFile.h"

namespace kestova::linker {

struct SymbolTable {
    std::vector<uint8_t> symbols;  // nlist entries
    std::vector<uint8_t> strings;
    std::vector<uint8_t> indirect;
    uint32_t localCount = 0;
    uint32_t exportCount = 0;
    uint32_t importCount = 0;
    uint32_t indirectCount = 0;
    std::vector<ExportedSymbol> exports;  // by address, for the exports trie
};

// exportNames: the exports list. Each must be an external the object defines; the
// object's other externals become private to the bundle, as with ld64's list.
Expected<SymbolTable> buildSymbolTable(const ObjectFile& object,
                                       const std::vector<std::string>& exportNames,
                                       const ImportTable& imports, const Layout& layout);

}  // namespace kestova::linker
