#include "Linker.h"

#include <map>

#include "BundleFormat.h"
#include "BundleWriter.h"
#include "DyldInfo.h"
#include "ExportTrie.h"
#include "Fixups.h"
#include "FunctionStarts.h"
#include "Imports.h"
#include "Layout.h"
#include "LinkStatus.h"
#include "LocalRelocations.h"
#include "ObjectFile.h"
#include "Relocate.h"
#include "SectionKinds.h"
#include "StubCode.h"
#include "SymbolTable.h"

namespace kestova::linker {

namespace {

// The first Intel Macs came with 10.4.4; the last release to run i386 code is 10.14.
constexpr const char* kReleases = "Mac OS X 10.4 to macOS 10.14";

bool inRange(MacVersion version) {
    return version.packed >= kOldestMacOS && version.packed <= kNewestI386MacOS;
}

// The release the bundle is for: the one asked for, which may not be older than the one
// the object's code is compiled for (an older one might lack what that code relies on),
// or else the object's.
Expected<MacVersion> checkMinimum(const ObjectFile& object, std::optional<MacVersion> asked) {
    if (!object.minimumMacOS) {
        return Status::failed(
            "does not say which macOS it is for (no LC_VERSION_MIN_MACOSX); "
            "compile with -target i386-apple-macosx10.4");
    }
    MacVersion built = *object.minimumMacOS;
    if (!inRange(built)) {
        return Status::failed("is built for macOS " + built.text() +
                              "; this linker makes i386 bundles for " + kReleases);
    }
    if (!asked) {
        return built;
    }
    if (!inRange(*asked)) {
        return Status::failed("cannot be linked for macOS " + asked->text() +
                              ": this linker makes i386 bundles for " + kReleases);
    }
    if (asked->packed < built.packed) {
        return Status::failed("is built for macOS " + built.text() +
                              " and cannot be linked for the older " + asked->text());
    }
    return *asked;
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
    Expected<MacVersion> minimum = checkMinimum(object, inputs.minimumMacOS);
    if (!minimum.ok()) {
        return minimum.status();
    }
    BundleFormat format = formatFor(minimum.value());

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
    Expected<ImportTable> collected = collectImports(object, fixups, inputs.libSystem, format);
    if (!collected.ok()) {
        return collected.status();
    }
    const ImportTable& imports = collected.value();
    Expected<Layout> laidOut =
        layOut(object, kinds.value(), imports, otherCommandsSize(inputs.libSystem, format));
    if (!laidOut.ok()) {
        return laidOut.status();
    }
    Layout& layout = laidOut.value();
    if (Status applied = applyFixups(object, fixups, imports, layout); !applied.ok()) {
        return applied;
    }

    DyldFixups dyld = planDyldFixups(imports, layout);
    markTextRebases(dyld.rebases, layout);
    LinkEdit linkEdit;
    linkEdit.format = format;
    Expected<SymbolTable> symbols = buildSymbolTable(object, inputs.exports, imports, layout);
    if (!symbols.ok()) {
        return symbols.status();
    }
    linkEdit.symbols = std::move(symbols.value());
    if (format == BundleFormat::Classic) {
        // The non-lazy pointers are bound through the indirect symbol table alone.
        writeStubCode(imports, {}, layout);
        linkEdit.localRelocations = encodeLocalRelocations(dyld.rebases, layout);
        return writeBundle(layout, linkEdit, inputs.libSystem, minimum.value());
    }

    LazyBinds lazy = encodeLazyBinds(dyld.lazyBinds, layout.segments);
    writeStubCode(imports, lazy.offsets, layout);
    linkEdit.rebases = encodeRebases(dyld.rebases, layout.segments);
    linkEdit.binds = encodeBinds(dyld.binds, layout.segments);
    linkEdit.lazyBinds = std::move(lazy.bytes);
    linkEdit.exports = buildExportTrie(linkEdit.symbols.exports);
    Expected<std::vector<uint8_t>> functionStarts = encodeFunctionStarts(object, layout);
    if (!functionStarts.ok()) {
        return functionStarts.status();
    }
    linkEdit.functionStarts = std::move(functionStarts.value());
    return writeBundle(layout, linkEdit, inputs.libSystem, minimum.value());
}

}  // namespace kestova::linker
