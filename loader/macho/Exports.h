// What an image exports, looked up by name as the Mac's dlsym does: through the exports
// trie of its dyld information, or, in an image without one, its symbol table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Image.h"
#include "Status.h"

namespace kestova::loader::macho {

struct Export {
    std::uint64_t address = 0;  // unslid; for an absolute symbol, its value
    bool absolute = false;
};

// Looks up a symbol by its Mach-O name (with the leading underscore of C names): nothing
// when the image has no such export; failed when it has one of a kind the loader cannot
// give (a re-export, a resolver), or the table is damaged: the reason says which.
Expected<std::optional<Export>> findExport(const Image& image, std::string_view name);

// Without an exports trie, dyld finds an export by a binary search of the defined
// externals by name (ImageLoaderMachO::findExportedSymbol and binarySearch, every release:
// dyld-46.16 src/ImageLoaderMachO.cpp 1482-1515): out of order, some are not found.
Status checkExportOrder(const Image& image);

}  // namespace kestova::loader::macho
