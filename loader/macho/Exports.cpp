#include "Exports.h"

#include "SymbolTable.h"
#include "macho/MachOFormat.h"

namespace kestova::loader::macho {

using namespace kestova::macho;

namespace {

// No real trie is deeper than its longest name; a walk that goes on longer is a cycle.
constexpr int kMaximumTrieSteps = 4096;

// An export found, none, or why it cannot be given.
using Lookup = Expected<std::optional<Export>>;

Status damagedTrie() {
    return Status::failed("its exports trie is damaged");
}

Lookup findInTrie(const Image& image, std::string_view name) {
    StreamCursor trie(image.bytes.slice(image.exportsTrie.offset, image.exportsTrie.size));
    if (image.exportsTrie.size == 0) {
        return Lookup(std::nullopt);
    }
    std::uint64_t node = 0;
    std::string_view rest = name;
    for (int step = 0; step < kMaximumTrieSteps; ++step) {
        trie.seek(node);
        std::uint64_t terminalSize = trie.uleb();
        std::uint64_t terminalStart = trie.position();
        if (trie.failed()) {
            return damagedTrie();
        }
        if (rest.empty()) {
            if (terminalSize == 0) {
                return Lookup(std::nullopt);
            }
            std::uint64_t flags = trie.uleb();
            if ((flags & kExportReexport) != 0) {
                return Status::failed(std::string(name) +
                                      " is a re-export of another library's symbol");
            }
            if ((flags & kExportStubAndResolver) != 0) {
                return Status::failed(std::string(name) +
                                      " is found by running a resolver function, which the "
                                      "loader does not run");
            }
            std::uint64_t kind = flags & kExportKindMask;
            if (kind == kExportKindThreadLocal) {
                return Status::failed(std::string(name) + " is a thread-local variable");
            }
            if (kind != kExportKindRegular && kind != kExportKindAbsolute) {
                return damagedTrie();
            }
            std::uint64_t value = trie.uleb();
            if (trie.failed() || trie.position() - terminalStart > terminalSize) {
                return damagedTrie();
            }
            Export found;
            found.absolute = kind == kExportKindAbsolute;
            if (found.absolute) {
                found.address = value;
            } else {
                std::optional<std::uint64_t> address = checkedAdd(image.headerAddress, value);
                if (!address) {
                    return damagedTrie();
                }
                found.address = *address;
            }
            return Lookup(found);
        }
        std::optional<std::uint64_t> children = checkedAdd(terminalStart, terminalSize);
        if (!children) {
            return damagedTrie();
        }
        trie.seek(*children);
        std::uint8_t childCount = trie.byte();
        bool descended = false;
        for (unsigned child = 0; child < childCount && !descended; ++child) {
            std::string_view label = trie.cString();
            std::uint64_t childNode = trie.uleb();
            if (trie.failed() || label.empty()) {
                return damagedTrie();
            }
            if (rest.substr(0, label.size()) == label) {
                rest.remove_prefix(label.size());
                node = childNode;
                descended = true;
            }
        }
        if (trie.failed()) {
            return damagedTrie();
        }
        if (!descended) {
            return Lookup(std::nullopt);
        }
    }
    return damagedTrie();
}

Lookup findInSymbolTable(const Image& image, std::string_view name) {
    // The defined externals, when the dynamic symbol table says where they are.
    std::uint32_t first = 0;
    std::uint32_t count = image.symbolCount;
    if (image.externalDefinedCount > 0 || image.firstExternalDefined > 0) {
        first = image.firstExternalDefined;
        count = image.externalDefinedCount;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        Expected<Symbol> read = readSymbol(image, first + i);
        if (!read.ok()) {
            return read.status();
        }
        const Symbol& symbol = read.value();
        if (symbol.name != name || !symbol.external()) {
            continue;
        }
        if (symbol.definedInSection() || symbol.absolute()) {
            Export found;
            found.address = symbol.value;
            found.absolute = symbol.absolute();
            return Lookup(found);
        }
    }
    return Lookup(std::nullopt);
}

}  // namespace

Status checkExportOrder(const Image& image) {
    if (image.hasDyldInfo || !image.hasDynamicSymbolTable) {
        return {};
    }
    std::string previous;
    for (std::uint32_t i = 0; i < image.externalDefinedCount; ++i) {
        Expected<Symbol> read = readSymbol(image, image.firstExternalDefined + i);
        if (!read.ok()) {
            return read.status();
        }
        std::string_view name = read.value().name;
        if (i > 0 && name < previous) {
            return Status::failed("its exported symbols are out of the order of their names (" +
                                  std::string(name) + " after " + previous +
                                  "), and dyld finds them by a binary search of that order");
        }
        previous = std::string(name);
    }
    return {};
}

Expected<std::optional<Export>> findExport(const Image& image, std::string_view name) {
    if (image.hasDyldInfo) {
        return findInTrie(image, name);
    }
    return findInSymbolTable(image, name);
}

}  // namespace kestova::loader::macho
