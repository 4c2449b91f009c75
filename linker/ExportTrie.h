// The exports trie of LC_DYLD_INFO_ONLY, where dyld looks up the names a bundle exports,
// built node for node as Apple's linker builds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestova::linker {

struct ExportedSymbol {
    std::string name;
    uint32_t address = 0;  // from the start of the image (its Mach-O header)
};

// exports in the order Apple's linker takes them: by address.
std::vector<uint8_t> buildExportTrie(const std::vector<ExportedSymbol>& exports);

}  // namespace kestova::linker
