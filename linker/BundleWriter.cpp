#include "BundleWriter.h"

#include "ByteWriter.h"
#include "Invariant.h"
#include "Md5.h"

namespace kestova::linker {

namespace {

using namespace macho;

// Apple's linker stamps every LC_LOAD_DYLIB with this time.
constexpr uint32_t kDylibTimestamp = 2;

uint32_t dylibCommandSize(const DylibInterface& dylib) {
    uint32_t size = kDylibCommandSize + static_cast<uint32_t>(dylib.installName.size()) + 1;
    return (size + 3) & ~3u;
}

uint32_t log2(uint32_t alignment) {
    uint32_t power = 0;
    while ((1u << power) < alignment) {
        ++power;
    }
    return power;
}

uint32_t alignUp(uint32_t value, uint32_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

// Where each part of __LINKEDIT lies in the file, in Apple's linker's order.
struct LinkEditPlacement {
    uint32_t start = 0;
    uint32_t localRelocations = 0, rebases = 0, binds = 0, lazyBinds = 0, exports = 0,
             functionStarts = 0, dataInCode = 0, symbols = 0, indirect = 0, strings = 0, end = 0;
};

LinkEditPlacement place(const LinkEdit& linkEdit, uint32_t start) {
    LinkEditPlacement at;
    uint32_t offset = at.start = start;
    auto next = [&offset](const std::vector<uint8_t>& part) {
        uint32_t here = offset;
        offset += static_cast<uint32_t>(part.size());
        return here;
    };
    at.localRelocations = next(linkEdit.localRelocations);
    at.rebases = next(linkEdit.rebases);
    at.binds = next(linkEdit.binds);
    at.lazyBinds = next(linkEdit.lazyBinds);
    at.exports = next(linkEdit.exports);
    at.functionStarts = next(linkEdit.functionStarts);
    at.dataInCode = offset;  // the object has none
    at.symbols = next(linkEdit.symbols.symbols);
    at.indirect = next(linkEdit.symbols.indirect);
    at.strings = next(linkEdit.symbols.strings);
    at.end = offset;
    return at;
}

void segmentCommand(ByteWriter& out, const Segment& segment, const Layout& layout) {
    out.u32(kLcSegment);
    out.u32(kSegmentCommandSize + static_cast<uint32_t>(segment.sectionCount) * kSectionSize);
    out.fixedName(segment.name, 16);
    out.u32(segment.address);
    out.u32(segment.vmSize);
    out.u32(segment.fileOffset);
    out.u32(segment.fileSize);
    out.u32(segment.maxProtection);
    out.u32(segment.initialProtection);
    out.u32(static_cast<uint32_t>(segment.sectionCount));
    out.u32(0);
    for (size_t i = 0; i < segment.sectionCount; ++i) {
        const OutputSection& section = layout.sections[segment.firstSection + i];
        out.fixedName(section.name, 16);
        out.fixedName(section.segment, 16);
        out.u32(section.address);
        out.u32(section.size);
        // __TEXT and __DATA lie in the file at their addresses; zero-fill has no bytes.
        out.u32(section.isZeroFill() ? 0 : section.address - segment.address + segment.fileOffset);
        out.u32(log2(section.alignment));
        out.u32(0);  // no section relocations: a linked image has none
        out.u32(0);
        out.u32(section.flags);
        out.u32(section.reserved1);
        out.u32(section.reserved2);
    }
}

// offset 0 for an empty part, as Apple's linker writes it.
uint32_t offsetIf(const std::vector<uint8_t>& part, uint32_t offset) {
    return part.empty() ? 0 : offset;
}

}  // namespace

uint32_t otherCommandsSize(const DylibInterface& libSystem, BundleFormat format) {
    uint32_t common = kSymtabCommandSize + kDysymtabCommandSize + kUuidCommandSize +
                      kVersionMinCommandSize + dylibCommandSize(libSystem);
    if (format == BundleFormat::Classic) {
        return common;
    }
    return kDyldInfoCommandSize + common + 2 * kLinkeditDataCommandSize;
}

std::vector<uint8_t> writeBundle(const Layout& layout, const LinkEdit& linkEdit,
                                 const DylibInterface& libSystem, MacVersion minimumMacOS) {
    std::vector<Segment> segments = layout.segments;
    const Segment& last = segments.back();
    LinkEditPlacement at = place(linkEdit, last.fileOffset + last.fileSize);
    Segment linkEditSegment{"__LINKEDIT",
                            last.address + last.vmSize,
                            alignUp(at.end - at.start, kPageSizeX86),
                            at.start,
                            at.end - at.start,
                            kProtRead | kProtWrite | kProtExecute,
                            kProtRead,
                            0,
                            0};
    segments.push_back(linkEditSegment);

    bool classic = linkEdit.format == BundleFormat::Classic;
    ByteWriter out;
    out.u32(kMachMagic);
    out.u32(kCpuTypeX86);
    out.u32(kCpuSubtypeI386All);
    out.u32(kFileTypeBundle);
    out.u32(static_cast<uint32_t>(segments.size()) + (classic ? 5 : 8));
    out.u32(layout.commandsSize);
    // Two-level namespace is set even though the SDK names are looked up flat: the flat
    // lookups are marked in the binds, as Apple's linker marks them.
    out.u32(kFlagNoUndefs | kFlagDyldLink | kFlagTwoLevel);

    for (const Segment& segment : segments) {
        segmentCommand(out, segment, layout);
    }

    const SymbolTable& symbols = linkEdit.symbols;
    if (!classic) {
        out.u32(kLcDyldInfoOnly);
        out.u32(kDyldInfoCommandSize);
        out.u32(offsetIf(linkEdit.rebases, at.rebases));
        out.u32(static_cast<uint32_t>(linkEdit.rebases.size()));
        out.u32(offsetIf(linkEdit.binds, at.binds));
        out.u32(static_cast<uint32_t>(linkEdit.binds.size()));
        out.u32(0);  // no weak binds
        out.u32(0);
        out.u32(offsetIf(linkEdit.lazyBinds, at.lazyBinds));
        out.u32(static_cast<uint32_t>(linkEdit.lazyBinds.size()));
        out.u32(offsetIf(linkEdit.exports, at.exports));
        out.u32(static_cast<uint32_t>(linkEdit.exports.size()));
    }

    uint32_t symbolCount = symbols.localCount + symbols.exportCount + symbols.importCount;
    out.u32(kLcSymtab);
    out.u32(kSymtabCommandSize);
    out.u32(at.symbols);
    out.u32(symbolCount);
    out.u32(at.strings);
    out.u32(static_cast<uint32_t>(symbols.strings.size()));

    out.u32(kLcDysymtab);
    out.u32(kDysymtabCommandSize);
    out.u32(0);
    out.u32(symbols.localCount);
    out.u32(symbols.localCount);
    out.u32(symbols.exportCount);
    out.u32(symbols.localCount + symbols.exportCount);
    out.u32(symbols.importCount);
    for (int unused = 0; unused < 6; ++unused) {
        out.u32(0);  // no table of contents, module table or external references
    }
    out.u32(symbols.indirectCount != 0 ? at.indirect : 0);
    out.u32(symbols.indirectCount);
    out.u32(0);  // no external relocations: imports are bound through the indirect symbols
    out.u32(0);
    // The classic form's rebases; none beside dyld information.
    uint32_t localRelocationCount =
        static_cast<uint32_t>(linkEdit.localRelocations.size() / kRelocationSize);
    out.u32(offsetIf(linkEdit.localRelocations, at.localRelocations));
    out.u32(localRelocationCount);

    out.u32(kLcUuid);
    out.u32(kUuidCommandSize);
    size_t uuidOffset = out.size();
    for (int i = 0; i < 16; ++i) {
        out.u8(0);  // filled in from the finished file
    }

    // The SDK version is the minimum, as Apple's linker writes it without an SDK version.
    out.u32(kLcVersionMinMacosx);
    out.u32(kVersionMinCommandSize);
    out.u32(minimumMacOS.packed);
    out.u32(minimumMacOS.packed);

    uint32_t dylibSize = dylibCommandSize(libSystem);
    out.u32(kLcLoadDylib);
    out.u32(dylibSize);
    out.u32(kDylibCommandSize);
    out.u32(kDylibTimestamp);
    out.u32(libSystem.currentVersion);
    out.u32(libSystem.compatibilityVersion);
    out.cString(libSystem.installName);
    out.padTo(4);

    // Apple's linker writes these for 10.6 and later only.
    if (!classic) {
        out.u32(kLcFunctionStarts);
        out.u32(kLinkeditDataCommandSize);
        out.u32(at.functionStarts);
        out.u32(static_cast<uint32_t>(linkEdit.functionStarts.size()));
        out.u32(kLcDataInCode);
        out.u32(kLinkeditDataCommandSize);
        out.u32(at.dataInCode);
        out.u32(0);
    }

    if (out.size() != kMachHeaderSize + layout.commandsSize) {
        invariantBroken("load commands of " + std::to_string(out.size() - kMachHeaderSize) +
                        " bytes, laid out for " + std::to_string(layout.commandsSize));
    }

    std::vector<uint8_t> file = out.take();
    file.resize(at.start, 0);
    for (const OutputSection& section : layout.sections) {
        if (section.isZeroFill()) {
            continue;
        }
        const Segment& segment = section.segment == "__TEXT" ? segments[0] : segments[1];
        size_t offset = section.address - segment.address + segment.fileOffset;
        std::copy(section.content.begin(), section.content.end(),
                  file.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    for (const auto* part : {&linkEdit.localRelocations, &linkEdit.rebases, &linkEdit.binds,
                             &linkEdit.lazyBinds, &linkEdit.exports, &linkEdit.functionStarts,
                             &symbols.symbols, &symbols.indirect, &symbols.strings}) {
        file.insert(file.end(), part->begin(), part->end());
    }

    // The UUID is the MD5 of the file with the UUID zero, made an RFC 4122 name-based
    // (version 3) UUID, exactly as Apple's linker makes it: same bytes, same UUID.
    Md5Digest uuid = md5(file.data(), file.size());
    uuid[6] = static_cast<uint8_t>((uuid[6] & 0x0F) | 0x30);
    uuid[8] = static_cast<uint8_t>((uuid[8] & 0x3F) | 0x80);
    std::copy(uuid.begin(), uuid.end(), file.begin() + static_cast<std::ptrdiff_t>(uuidOffset));
    return file;
}

}  // namespace kestova::linker
