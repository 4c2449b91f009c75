#include "Relocate.h"

#include "ByteWriter.h"
#include "Invariant.h"

namespace kestova::linker {

namespace {

uint32_t stubAddress(const Layout& layout, const ImportTable& imports, size_t import) {
    return layout.sections[*layout.stubs].address +
           kStubSize * static_cast<uint32_t>(imports.stubSlot(import));
}

// The bundle address an object address maps to, whichever section holds it.
Expected<uint32_t> mapped(const ObjectFile& object, const Layout& layout, uint32_t objectAddress,
                          const std::string& what) {
    const InputSection* section = object.sectionAt(objectAddress);
    if (section == nullptr) {
        return Status::failed(what + " refers to " + hex(objectAddress) +
                              ", which is in no section");
    }
    return layout.bundleAddress(static_cast<uint32_t>(section->index), objectAddress, what);
}

Expected<uint32_t> resolve(const ObjectFile& object, const ImportTable& imports,
                           const Layout& layout, const InputSection& input, const Fixup& fixup,
                           uint32_t original, uint32_t site, const std::string& what) {
    uint32_t objectSite = input.address + fixup.offset;
    switch (fixup.kind) {
        case FixupKind::BranchToSymbol: {
            const InputSymbol& symbol = object.symbols[fixup.symbol];
            // An external branch holds its addend less the address after the field.
            uint32_t addend = original + objectSite + 4;
            uint32_t target;
            if (symbol.isUndefined()) {
                if (addend != 0) {
                    return Status::failed(what + " branches " + std::to_string(int32_t(addend)) +
                                          " bytes past the import " + symbol.name);
                }
                target = stubAddress(layout, imports, imports.importFor(symbol.index));
            } else {
                Expected<uint32_t> defined =
                    layout.bundleAddress(symbol.section, uint64_t{symbol.value} + addend, what);
                if (!defined.ok()) {
                    return defined;
                }
                target = defined.value();
            }
            return target - (site + 4);
        }
        case FixupKind::BranchToSection: {
            uint32_t objectTarget = original + objectSite + 4;
            Expected<uint32_t> target = layout.bundleAddress(fixup.section, objectTarget, what);
            if (!target.ok()) {
                return target;
            }
            return target.value() - (site + 4);
        }
        case FixupKind::Difference: {
            uint32_t addend = original - (fixup.target - fixup.base);
            Expected<uint32_t> target = mapped(object, layout, fixup.target, what);
            if (!target.ok()) {
                return target;
            }
            Expected<uint32_t> base = mapped(object, layout, fixup.base, what);
            if (!base.ok()) {
                return base;
            }
            return target.value() + addend - base.value();
        }
    }
    invariantBroken("unknown fixup kind");
}

}  // namespace

Status applyFixups(const ObjectFile& object, const std::map<int, std::vector<Fixup>>& fixups,
                   const ImportTable& imports, Layout& layout) {
    for (const auto& [index, list] : fixups) {
        const InputSection& input = object.sections[static_cast<size_t>(index) - 1];
        for (const Fixup& fixup : list) {
            std::string what = "the relocation at " + input.label() + "+" + hex(fixup.offset);
            Expected<uint32_t> site = layout.bundleAddress(
                static_cast<uint32_t>(index), uint64_t{input.address} + fixup.offset, what);
            if (!site.ok()) {
                return site.status();
            }
            Expected<size_t> outputIndex =
                layout.outputSectionOf(static_cast<uint32_t>(index), what);
            if (!outputIndex.ok()) {
                return outputIndex.status();
            }
            OutputSection& output = layout.sections[outputIndex.value()];
            uint32_t original = get32(input.content, fixup.offset);
            Expected<uint32_t> value =
                resolve(object, imports, layout, input, fixup, original, site.value(), what);
            if (!value.ok()) {
                return value.status();
            }
            put32(output.content, site.value() - output.address, value.value());
        }
    }
    return {};
}

}  // namespace kestova::linker
