#include "Relocate.h"

#include "ByteWriter.h"
#include "LinkError.h"

namespace kestova::linker {

namespace {

uint32_t stubAddress(const Layout& layout, const ImportTable& imports, size_t import) {
    return layout.sections[*layout.stubs].address +
           kStubSize * static_cast<uint32_t>(imports.stubSlot(import));
}

// The bundle address an object address maps to, whichever section holds it.
uint32_t mapped(const ObjectFile& object, const Layout& layout, uint32_t objectAddress,
                const std::string& what) {
    const InputSection* section = object.sectionAt(objectAddress);
    if (section == nullptr) {
        throw LinkError(what + " refers to " + hex(objectAddress) + ", which is in no section");
    }
    return layout.bundleAddress(static_cast<uint32_t>(section->index), objectAddress, what);
}

uint32_t resolve(const ObjectFile& object, const ImportTable& imports, const Layout& layout,
                 const InputSection& input, const Fixup& fixup, uint32_t original, uint32_t site,
                 const std::string& what) {
    uint32_t objectSite = input.address + fixup.offset;
    switch (fixup.kind) {
        case FixupKind::BranchToSymbol: {
            const InputSymbol& symbol = object.symbols[fixup.symbol];
            // An external branch holds its addend less the address after the field.
            uint32_t addend = original + objectSite + 4;
            uint32_t target;
            if (symbol.isUndefined()) {
                if (addend != 0) {
                    throw LinkError(what + " branches " + std::to_string(int32_t(addend)) +
                                    " bytes past the import " + symbol.name);
                }
                target = stubAddress(layout, imports, imports.importFor(symbol.index));
            } else {
                target =
                    layout.bundleAddress(symbol.section, uint64_t{symbol.value} + addend, what);
            }
            return target - (site + 4);
        }
        case FixupKind::BranchToSection: {
            uint32_t objectTarget = original + objectSite + 4;
            return layout.bundleAddress(fixup.section, objectTarget, what) - (site + 4);
        }
        case FixupKind::Difference: {
            uint32_t addend = original - (fixup.target - fixup.base);
            return mapped(object, layout, fixup.target, what) + addend -
                   mapped(object, layout, fixup.base, what);
        }
    }
    throw std::logic_error("unknown fixup kind");
}

}  // namespace

void applyFixups(const ObjectFile& object, const std::map<int, std::vector<Fixup>>& fixups,
                 const ImportTable& imports, Layout& layout) {
    for (const auto& [index, list] : fixups) {
        const InputSection& input = object.sections[static_cast<size_t>(index) - 1];
        for (const Fixup& fixup : list) {
            std::string what = "the relocation at " + input.label() + "+" + hex(fixup.offset);
            uint32_t site = layout.bundleAddress(static_cast<uint32_t>(index),
                                                 uint64_t{input.address} + fixup.offset, what);
            OutputSection& output =
                layout.sections[layout.outputSectionOf(static_cast<uint32_t>(index), what)];
            uint32_t original = get32(input.content, fixup.offset);
            uint32_t value = resolve(object, imports, layout, input, fixup, original, site, what);
            put32(output.content, site - output.address, value);
        }
    }
}

}  // namespace kestova::linker
