#include "Linker.h"

#include <map>

#include "BundleWriter.h"
#include "DyldInfo.h"
#include "ExportTrie.h"
#include "Fixups.h"
#include "FunctionStarts.h"
#include "Imports.h"
#include "Layout.h"
#include "LinkError.h"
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

MacVersion checkMinimum(const ObjectFile& object) {
    if (!object.minimumMacOS) {
        throw LinkError(
            "does not say which macOS it is for (no LC_VERSION_MIN_MACOSX); "
            "compile with -target i386-apple-macosx10.6");
    }
    MacVersion version = *object.minimumMacOS;
    if (version.packed < kOldestMacOS || version.packed > kNewestI386MacOS) {
        throw LinkError("is built for macOS " + version.text() +
                        "; this linker makes i386 bundles for macOS 10.6 to 10.14");
    }
    return version;
}

}  // namespace

std::vector<uint8_t> linkBundle(const LinkInputs& inputs) {
    ObjectFile object = readObjectFile(inputs.object);
    if ((object.flags & macho::kSubsectionsViaSymbols) == 0) {
        throw LinkError(
            "lacks MH_SUBSECTIONS_VIA_SYMBOLS, which the compiler always sets; "
            "this linker reads functions and data by their symbols");
    }
    MacVersion minimum = checkMinimum(object);

    std::vector<SectionKind> kinds = classifySections(object);
    std::map<int, std::vector<Fixup>> fixups;
    for (const InputSection& section : object.sections) {
        if (kinds[static_cast<size_t>(section.index) - 1] == SectionKind::Whole &&
            !section.relocations.empty()) {
            fixups[section.index] = readFixups(object, section);
        }
    }
    ImportTable imports = collectImports(object, fixups, inputs.libSystem);
    Layout layout = layOut(object, kinds, imports, otherCommandsSize(inputs.libSystem));
    applyFixups(object, fixups, imports, layout);

    DyldFixups dyld = planDyldFixups(imports, layout);
    LazyBinds lazy = encodeLazyBinds(dyld.lazyBinds, layout.segments);
    writeStubCode(imports, lazy.offsets, layout);

    LinkEdit linkEdit;
    linkEdit.rebases = encodeRebases(dyld.rebases, layout.segments);
    linkEdit.binds = encodeBinds(dyld.binds, layout.segments);
    linkEdit.lazyBinds = std::move(lazy.bytes);
    linkEdit.symbols = buildSymbolTable(object, inputs.exports, imports, layout);
    linkEdit.exports = buildExportTrie(linkEdit.symbols.exports);
    linkEdit.functionStarts = encodeFunctionStarts(object, layout);
    return writeBundle(layout, linkEdit, inputs.libSystem, minimum);
}

}  // namespace kestova::linker
