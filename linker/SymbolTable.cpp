#include "SymbolTable.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "ByteWriter.h"

namespace kestova::linker {

namespace {

struct Entry {
    std::string name;
    uint8_t type = 0;
    uint8_t section = 0;
    uint16_t desc = 0;
    uint32_t value = 0;
};

bool isTemporaryLabel(const std::string& name) {
    return name.empty() || name[0] == 'l' || name[0] == 'L';
}

}  // namespace

Expected<SymbolTable> buildSymbolTable(const ObjectFile& object,
                                       const std::vector<std::string>& exportNames,
                                       const ImportTable& imports, const Layout& layout) {
    std::set<std::string> exported(exportNames.begin(), exportNames.end());
    for (const std::string& name : exported) {
        auto found = std::find_if(object.symbols.begin(), object.symbols.end(), [&](auto& s) {
            return s.isDefined() && s.isExternal() && s.name == name;
        });
        if (found == object.symbols.end()) {
            return Status::failed("the exports list names " + name +
                                  ", which the object does not define as an external symbol");
        }
        if (found->isPrivateExternal()) {
            return Status::failed("the exports list names " + name +
                                  ", which the object marks private (hidden visibility)");
        }
    }

    struct Local {
        size_t section;
        uint32_t address;
        uint32_t index;
        Entry entry;
    };
    std::vector<Local> locals;
    std::vector<Entry> globals;
    for (const InputSymbol& symbol : object.symbols) {
        if (!symbol.isDefined()) {
            if (!symbol.isDebugEntry() && !symbol.isUndefined()) {
                return Status::failed("symbol " + symbol.name + " is of kind " +
                                      std::to_string(symbol.kind()) +
                                      " (absolute or indirect), which this linker does not handle");
            }
            continue;
        }
        if (symbol.desc & macho::kSymbolWeakDefinition) {
            return Status::failed("symbol " + symbol.name +
                                  " is a weak definition, which this linker does not merge");
        }
        std::string what = "symbol " + symbol.name;
        Expected<size_t> section = layout.outputSectionOf(symbol.section, what);
        if (!section.ok()) {
            return section.status();
        }
        Expected<uint32_t> address = layout.bundleAddress(symbol.section, symbol.value, what, true);
        if (!address.ok()) {
            return address.status();
        }
        Entry entry{symbol.name, macho::kSymbolSection, static_cast<uint8_t>(section.value() + 1),
                    0, address.value()};
        if (symbol.isExternal() && exported.count(symbol.name)) {
            entry.type |= macho::kSymbolExternal;
            globals.push_back(entry);
        } else if (!isTemporaryLabel(symbol.name)) {
            if (symbol.isExternal()) {
                entry.type |= macho::kSymbolPrivateExternal;  // private to the bundle now
            }
            locals.push_back({section.value(), entry.value, symbol.index, entry});
        }
    }
    if (imports.bindsLazily && !imports.stubs.empty()) {
        // The word the stub helper hands dyld, named as Apple's linker names it.
        size_t section = layout.sectionAt(layout.dyldPrivate);
        locals.push_back({section,
                          layout.dyldPrivate,
                          UINT32_MAX,
                          {"__dyld_private", macho::kSymbolSection,
                           static_cast<uint8_t>(section + 1), 0, layout.dyldPrivate}});
    }
    std::stable_sort(locals.begin(), locals.end(), [](const Local& a, const Local& b) {
        return std::tie(a.section, a.address, a.index) < std::tie(b.section, b.address, b.index);
    });
    std::sort(globals.begin(), globals.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });

    SymbolTable table;
    ByteWriter strings;
    // As Apple's linker begins it: offset 0 is never a name, 1 is the empty one.
    strings.u8(' ');
    strings.u8(0);
    ByteWriter symbols;
    auto write = [&](const Entry& entry) {
        symbols.u32(static_cast<uint32_t>(strings.size()));
        strings.cString(entry.name);
        symbols.u8(entry.type);
        symbols.u8(entry.section);
        symbols.u16(entry.desc);
        symbols.u32(entry.value);
    };
    for (const Local& local : locals) {
        write(local.entry);
    }
    for (const Entry& global : globals) {
        write(global);
        table.exports.push_back({global.name, global.value});
    }
    for (const Import& import : imports.imports) {
        // The library ordinal in the high byte of n_desc.
        uint16_t ordinal = import.fromLibSystem ? 1 : macho::kDynamicLookupOrdinal;
        write({import.name, macho::kSymbolExternal, 0, static_cast<uint16_t>(ordinal << 8), 0});
    }
    strings.padTo(4);
    table.localCount = static_cast<uint32_t>(locals.size());
    table.exportCount = static_cast<uint32_t>(globals.size());
    table.importCount = static_cast<uint32_t>(imports.imports.size());
    std::sort(
        table.exports.begin(), table.exports.end(),
        [](const ExportedSymbol& a, const ExportedSymbol& b) { return a.address < b.address; });

    // Indirect symbols in section order: the stubs, the non-lazy pointers, the lazy ones.
    uint32_t firstImport = table.localCount + table.exportCount;
    ByteWriter indirect;
    for (size_t import : imports.stubs) {
        indirect.u32(firstImport + static_cast<uint32_t>(import));
    }
    for (size_t import : imports.pointers) {
        indirect.u32(firstImport + static_cast<uint32_t>(import));
    }
    if (imports.bindsLazily) {
        for (size_t import : imports.stubs) {
            indirect.u32(firstImport + static_cast<uint32_t>(import));
        }
    }
    table.indirectCount = static_cast<uint32_t>(indirect.size() / 4);
    table.symbols = symbols.take();
    table.strings = strings.take();
    table.indirect = indirect.take();
    return table;
}

}  // namespace kestova::linker
