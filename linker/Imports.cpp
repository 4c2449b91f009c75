#include "Imports.h"

#include <algorithm>
#include <set>

#include "Invariant.h"

namespace kestova::linker {

namespace {

size_t position(const std::vector<size_t>& list, size_t import, const char* what) {
    auto found = std::find(list.begin(), list.end(), import);
    if (found == list.end()) {
        invariantBroken(std::string("import without ") + what);
    }
    return static_cast<size_t>(found - list.begin());
}

}  // namespace

size_t ImportTable::importFor(uint32_t objectSymbol) const {
    auto found = byObjectSymbol.find(objectSymbol);
    if (found == byObjectSymbol.end()) {
        invariantBroken("symbol " + std::to_string(objectSymbol) + " is no import");
    }
    return found->second;
}

size_t ImportTable::stubSlot(size_t import) const {
    return position(stubs, import, "a stub");
}

size_t ImportTable::pointerSlot(size_t import) const {
    return position(pointers, import, "a non-lazy pointer");
}

Expected<ImportTable> collectImports(const ObjectFile& object,
                                     const std::map<int, std::vector<Fixup>>& fixups,
                                     const DylibInterface& libSystem, BundleFormat format) {
    std::set<std::string> names;
    std::map<std::string, uint32_t> objectSymbolOf;
    for (const InputSymbol& symbol : object.symbols) {
        if (!symbol.isUndefined()) {
            continue;
        }
        if (!symbol.isExternal()) {
            return Status::failed("symbol " + symbol.name + " is undefined and not external");
        }
        if (symbol.value != 0) {
            return Status::failed("symbol " + symbol.name +
                                  " is a common (tentative) definition; build with -fno-common");
        }
        if (symbol.desc & macho::kSymbolWeakReference) {
            return Status::failed("symbol " + symbol.name +
                                  " is a weak reference, which this linker does not bind");
        }
        if (symbol.name.empty() || !objectSymbolOf.emplace(symbol.name, symbol.index).second) {
            return Status::failed("the object's undefined symbol " + std::to_string(symbol.index) +
                                  " '" + symbol.name + "' is unnamed or named twice");
        }
        names.insert(symbol.name);
    }

    std::set<std::string> called;
    for (const auto& [section, list] : fixups) {
        for (const Fixup& fixup : list) {
            if (fixup.kind == FixupKind::BranchToSymbol &&
                object.symbols[fixup.symbol].isUndefined()) {
                called.insert(object.symbols[fixup.symbol].name);
            }
        }
    }
    std::vector<std::string> pointed;
    for (const InputSection& section : object.sections) {
        if (section.type() != macho::kSectionNonLazySymbolPointers) {
            continue;
        }
        for (uint32_t slot = 0; slot < section.size / 4; ++slot) {
            uint32_t entry = object.indirectSymbols[section.reserved1 + slot];
            std::string what = "pointer " + std::to_string(slot) + " of " + section.label();
            if (entry & (macho::kIndirectSymbolLocal | macho::kIndirectSymbolAbsolute)) {
                return Status::failed(what +
                                      " points into the object itself, which would have to "
                                      "be rebased; this linker handles pointers to imports only");
            }
            Expected<const InputSymbol*> found = object.symbol(entry, what);
            if (!found.ok()) {
                return found.status();
            }
            const InputSymbol& symbol = *found.value();
            if (!symbol.isUndefined()) {
                return Status::failed(what + " points to " + symbol.name +
                                      ", defined in the object; this linker handles pointers to "
                                      "imports only");
            }
            if (std::find(pointed.begin(), pointed.end(), symbol.name) == pointed.end()) {
                pointed.push_back(symbol.name);
            }
        }
    }
    bool lazy = format == BundleFormat::DyldInfo;
    if (lazy && !called.empty()) {
        if (libSystem.symbols.count(kStubBinder) == 0) {
            return Status::failed(std::string("libSystem does not list ") + kStubBinder +
                                  ", which binds the calls to imports lazily");
        }
        if (!names.insert(kStubBinder).second) {
            return Status::failed(std::string("the object itself names ") + kStubBinder);
        }
        pointed.push_back(kStubBinder);
    }

    if (!lazy) {
        for (const std::string& name : called) {
            if (std::find(pointed.begin(), pointed.end(), name) == pointed.end()) {
                pointed.push_back(name);
            }
        }
    }

    // std::set orders by bytes, as Apple's linker sorts names (strcmp).
    ImportTable table;
    table.bindsLazily = lazy;
    std::map<std::string, size_t> indexOf;
    for (const std::string& name : names) {
        indexOf[name] = table.imports.size();
        table.imports.push_back({name, libSystem.symbols.count(name) != 0});
        auto objectSymbol = objectSymbolOf.find(name);
        if (objectSymbol != objectSymbolOf.end()) {
            table.byObjectSymbol[objectSymbol->second] = indexOf[name];
        } else if (name != kStubBinder) {
            invariantBroken("import " + name + " is no undefined symbol of the object");
        }
    }
    // Every called or pointed-to name is one of names, collected above.
    auto importNamed = [&indexOf](const std::string& name) {
        auto found = indexOf.find(name);
        if (found == indexOf.end()) {
            invariantBroken("no import named " + name);
        }
        return found->second;
    };
    for (const std::string& name : called) {
        table.stubs.push_back(importNamed(name));
    }
    for (const std::string& name : pointed) {
        table.pointers.push_back(importNamed(name));
    }
    return table;
}

}  // namespace kestova::linker
