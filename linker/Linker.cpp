#include "Linker.h"

#include <map>

#include "BundleWriter.h"
#include "DyldInfo.h"
#include "ExportTrie.h"
#include "Fixups.h"
#include "FunctionStarts.h"
#include "Imports.h"
#include "Layout.h"
#include "LinkStatus.h"
#include "ObjectFile.h"
#include "Relocate.h"
#include "SectionKinds.h"
#include "StubCode.h"
#include "SymbolTable.h"

namespace kestova::linker {

namespace {

// Dyld information (LC_DYLD_INFO_ONLY) and lazy binding through dyld_stub_binder came
// with 10.6; i386 Macs end with 10.14.
constexpr uint32_t kOldestMacOS = 10 << 16 | 6 << 8;
constexpr uint32_t kNewestI386MacOS = 10 << 16 | 14 << 8 | 0xFF;

Expected<MacVersion> checkMinimum(const ObjectFile& object) {
    if (!object.minimumMacOS) {
        return Status::failed(
            "does not say which macOS it is for (no LC_VERSION_MIN_MACOSX); "
            "compile with -target i386-apple-macosx10.6");
    }
    MacVersion version = *object.minimumMacOS;
    if (version.packed < kOldestMacOS || version.packed > kNewestI386MacOS) {
        return Status::failed("is built for macOS " + version.text() +
                              "; this linker makes i386 bundles for macOS 10.6 to 10.14");
    }
    return version;
}

}  // namespace

Expected<std::vector<uint8_t>> linkBundle(const LinkInputs& inputs) {
    Expected<ObjectFile> read = readObjectFile(inputs.object);
    if (!read.ok()) {
        return read.status();
    }
    const ObjectFile& object = read.value();
    if ((object.flags & macho::kFlagSubsectionsViaSymbols) == 0) {
        return Status::failed(
            "lacks MH_SUBSECTIONS_VIA_SYMBOLS, which the compiler always sets; "
            "this linker reads functions and data by their symbols");
    }
    Expected<MacVersion> minimum = checkMinimum(object);
    if (!minimum.ok()) {
        return minimum.status();
    }

    Expected<std::vector<SectionKind>> kinds = classifySections(object);
    if (!kinds.ok()) {
        return kinds.status();
    }
    std::map<int, std::vector<Fixup>> fixups;
    for (const InputSection& section : object.sections) {
        if (kinds.value()[static_cast<size_t>(section.index) - 1] == SectionKind::Whole &&
            !section.relocations.empty()) {
            Expected<std::vector<Fixup>> list = readFixups(object, section);
            if (!list.ok()) {
                return list.status();
            }
            fixups[section.index] = std::move(list.value());
        }
    }
    Expected<ImportTable> collected = collectImports(object, fixups, inputs.libSystem);
    if (!collected.ok()) {
        return collected.status();
    }
    const ImportTable& imports = collected.value();
    Expected<Layout> laidOut =
        layOut(object, kinds.value(), imports, otherCommandsSize(inputs.libSystem));
    if (!laidOut.ok()) {
        return laidOut.status();
    }
    Layout& layout = laidOut.value();
    if (Status applied = applyFixups(object, fixups, imports, layout); !applied.ok()) {
        return applied;
    }

    DyldFixups dyld = planDyldFixups(imports, layout);
    markTextRebases(dyld.rebases, layout);
    LazyBinds lazy = encodeLazyBinds(dyld.lazyBinds, layout.segments);
    writeStubCode(imports, lazy.offsets, layout);

    LinkEdit linkEdit;
    linkEdit.rebases = encodeRebases(dyld.rebases, layout.segments);
    linkEdit.binds = encodeBinds(dyld.binds, layout.segments);
    linkEdit.lazyBinds = std::move(lazy.bytes);
    Expected<SymbolTable> symbols = buildSymbolTable(object, inputs.exports, imports, layout);
    if (!symbols.ok()) {
        return symbols.status();
    }
    linkEdit.symbols = std::move(symbols.value());
    linkEdit.exports = buildExportTrie(linkEdit.symbols.exports);
    Expected<std::vector<uint8_t>> functionStarts = encodeFunctionStarts(object, layout);
    if (!functionStarts.ok()) {
        return functionStarts.status();
    }
    linkEdit.functionStarts = std::move(functionStarts.value());
    return writeBundle(layout, linkEdit, inputs.libSystem, minimum.value());
}

}  // namespace kestova::linker
