#include "StubCode.h"

#include "ByteWriter.h"
#include "Invariant.h"

namespace kestova::linker {

namespace {

int ordinalOf(const Import& import) {
    // libSystem is the bundle's one library, ordinal 1; everything else is the host's.
    return import.fromLibSystem ? 1 : macho::kBindFlatLookup;
}

uint32_t helperAddress(const Layout& layout, size_t slot) {
    return layout.sections[*layout.stubHelper].address + kHelperHelperSize +
           kHelperSize * static_cast<uint32_t>(slot);
}

}  // namespace

DyldFixups planDyldFixups(const ImportTable& imports, const Layout& layout) {
    DyldFixups fixups;
    if (layout.nonLazyPointers) {
        uint32_t base = layout.sections[*layout.nonLazyPointers].address;
        for (size_t slot = 0; slot < imports.pointers.size(); ++slot) {
            const Import& import = imports.imports[imports.pointers[slot]];
            fixups.binds.push_back(
                {base + 4 * static_cast<uint32_t>(slot), import.name, ordinalOf(import)});
        }
    }
    if (imports.stubs.empty()) {
        return fixups;
    }
    uint32_t stubs = layout.sections[*layout.stubs].address;
    // i386 code cannot reach data relative to itself, so these operands are absolute and
    // rebased inside __TEXT, as in every i386 image of Apple's linker.
    for (size_t slot = 0; slot < imports.stubs.size(); ++slot) {
        fixups.rebases.push_back({stubs + kStubSize * static_cast<uint32_t>(slot) + 2,
                                  macho::kRebaseTypeTextAbsolute32});
    }
    if (!imports.bindsLazily) {
        return fixups;  // the stubs jump through the non-lazy pointers, bound above
    }
    uint32_t helper = layout.sections[*layout.stubHelper].address;
    uint32_t lazy = layout.sections[*layout.lazyPointers].address;
    fixups.rebases.push_back({helper + 1, macho::kRebaseTypeTextAbsolute32});
    fixups.rebases.push_back({helper + 7, macho::kRebaseTypeTextAbsolute32});
    for (size_t slot = 0; slot < imports.stubs.size(); ++slot) {
        uint32_t pointer = lazy + 4 * static_cast<uint32_t>(slot);
        const Import& import = imports.imports[imports.stubs[slot]];
        fixups.rebases.push_back({pointer, macho::kRebaseTypePointer});
        fixups.lazyBinds.push_back({pointer, import.name, ordinalOf(import)});
    }
    return fixups;
}

void writeStubCode(const ImportTable& imports, const std::vector<uint32_t>& lazyBindOffsets,
                   Layout& layout) {
    if (imports.stubs.empty()) {
        return;
    }
    OutputSection& stubs = layout.sections[*layout.stubs];
    const OutputSection& pointers = layout.sections[*layout.nonLazyPointers];
    if (!imports.bindsLazily) {
        for (size_t slot = 0; slot < imports.stubs.size(); ++slot) {
            size_t stub = kStubSize * slot;
            uint32_t pointer = static_cast<uint32_t>(imports.pointerSlot(imports.stubs[slot]));
            stubs.content[stub] = 0xFF;  // jmp *non-lazy pointer
            stubs.content[stub + 1] = 0x25;
            put32(stubs.content, stub + 2, pointers.address + 4 * pointer);
        }
        return;
    }
    if (lazyBindOffsets.size() != imports.stubs.size()) {
        invariantBroken(std::to_string(lazyBindOffsets.size()) + " lazy binds for " +
                        std::to_string(imports.stubs.size()) + " stubs");
    }
    OutputSection& helper = layout.sections[*layout.stubHelper];
    OutputSection& lazy = layout.sections[*layout.lazyPointers];
    uint32_t binderPointer = 0;
    for (size_t i = 0; i < imports.imports.size(); ++i) {
        if (imports.imports[i].name == kStubBinder) {
            binderPointer = pointers.address + 4 * static_cast<uint32_t>(imports.pointerSlot(i));
        }
    }

    // The helper helper first, then one helper for each stub in the stubs' order, as in
    // every i386 image of Apple's linker.
    std::vector<uint8_t>& helperCode = helper.content;
    helperCode[0] = 0x68;  // pushl $__dyld_private
    put32(helperCode, 1, layout.dyldPrivate);
    helperCode[5] = 0xFF;  // jmp *dyld_stub_binder pointer
    helperCode[6] = 0x25;
    put32(helperCode, 7, binderPointer);
    helperCode[11] = 0x90;  // nop

    for (size_t slot = 0; slot < imports.stubs.size(); ++slot) {
        uint32_t index = static_cast<uint32_t>(slot);
        size_t stub = kStubSize * index;
        stubs.content[stub] = 0xFF;  // jmp *lazy pointer
        stubs.content[stub + 1] = 0x25;
        put32(stubs.content, stub + 2, lazy.address + 4 * index);

        uint32_t entry = helperAddress(layout, slot);
        size_t at = entry - helper.address;
        helperCode[at] = 0x68;  // pushl $offset of the lazy-bind opcodes
        put32(helperCode, at + 1, lazyBindOffsets[slot]);
        helperCode[at + 5] = 0xE9;  // jmp helper helper
        put32(helperCode, at + 6, helper.address - (entry + kHelperSize));

        put32(lazy.content, 4 * index, entry);
    }
}

}  // namespace kestova::linker
