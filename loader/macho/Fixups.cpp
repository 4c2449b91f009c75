#include "Fixups.h"

#include "DyldPolicy.h"
#include "Hex.h"
#include "OldReleases.h"
#include "macho/MachOFormat.h"

namespace kestova::loader::macho {

using namespace kestova::macho;

Status FixupSink::rebaseAt(Rebase fixup, const Expected<Place>& place) {
    if (!place.ok()) {
        return place.status();
    }
    fixup.at = place.value();
    return rebase(fixup);
}

Status FixupSink::bindAt(Bind fixup, const Expected<Place>& place) {
    if (!place.ok()) {
        return place.status();
    }
    fixup.at = place.value();
    return bind(fixup);
}

unsigned fixupWidth(const Image& image, FixupKind kind) {
    return kind == FixupKind::pointer ? image.pointerSize() : 4;
}

namespace {

std::uint32_t textRelocationAttribute(FixupUse use) {
    return use == FixupUse::rebase ? kSectionAttrLocalRelocations : kSectionAttrExternalRelocations;
}

// dyld's text relocations, in i386 code only (TEXT_RELOC_SUPPORT, src/ImageLoader.h): it
// makes the executable segment writable while it applies them when one of its sections
// says it has them (ImageLoaderMachO::parseLoadCmds, doRebase, doBind, segMakeWritable).
// dyld-132 (10.6) does so for the segment named __TEXT only, and vm_protect refuses a
// protection beyond the segment's maximum.
bool textRelocationsAllowed(const Image& image, const Segment& segment, FixupUse use) {
    return image.cpu == Cpu::i386 && segment.name == "__TEXT" &&
           (segment.initialProtection & kProtExecute) != 0 &&
           (segment.maxProtection & kProtWrite) != 0 &&
           (segment.sectionAttributes & textRelocationAttribute(use)) != 0;
}

}  // namespace

// ImageLoaderMachO::segIsReadOnlyImport and mapSegments ("initially map __IMPORT segments
// R/W so dyld can update them"), i386 only; nothing takes the write access back.
bool isWritableImportSegment(const Image& image, const Segment& segment) {
    return image.cpu == Cpu::i386 && segment.name == "__IMPORT" &&
           (segment.initialProtection & kProtExecute) != 0 &&
           (segment.initialProtection & kProtWrite) == 0;
}

bool hasTextRelocations(const Image& image, const Segment& segment) {
    return (segment.initialProtection & kProtWrite) == 0 &&
           (textRelocationsAllowed(image, segment, FixupUse::rebase) ||
            textRelocationsAllowed(image, segment, FixupUse::bind));
}

Status checkWritable(const Image& image, std::size_t segment, FixupUse use,
                     const std::string& what) {
    const Segment& target = image.segments[segment];
    std::string mapped = protectionText(target.initialProtection);
    if ((target.initialProtection & kProtWrite) == 0) {
        if (textRelocationsAllowed(image, target, use)) {
            return {};
        }
        std::string refused = what + " writes into segment " + target.name +
                              ", which is not writable (" + mapped + "): ";
        if (isWritableImportSegment(image, target)) {
            // Classic relocations are written into the mapping, which is writable; from
            // dyld-421 (10.12) the dyld-info opcodes are held to the protection the command
            // gives, unless a section of the segment has text relocations
            // (ImageLoaderMachOCompressed::rebase, eachBind).
            constexpr std::uint32_t kTextRelocations =
                kSectionAttrLocalRelocations | kSectionAttrExternalRelocations;
            if (!image.hasDyldInfo || (target.sectionAttributes & kTextRelocations) != 0) {
                return {};
            }
            return Status::failed(refused +
                                  "dyld maps an __IMPORT segment writable all the same, but from "
                                  "macOS 10.12 refuses its dyld information writing there");
        }
        if (image.cpu != Cpu::i386) {
            // ImageLoaderMachOCompressed::rebase and eachBind from dyld-421 (10.12): "not a
            // writable segment"; today's RebaseOpcodes and BindOpcodes::valid: "pointer
            // rebase is in non-writable segment". Before 10.12 the write faults.
            return Status::failed(refused + "dyld writes no fixup there in 64-bit code");
        }
        const char* attribute = use == FixupUse::rebase ? "S_ATTR_LOC_RELOC" : "S_ATTR_EXT_RELOC";
        // Mac OS X 10.4 and 10.5 fault writing it too, where the bundle is for them; an
        // image without dyld information meets no check of the opcodes from 10.12 on,
        // and the write faults there as well (ImageLoaderMachOClassic::rebase).
        PackedVersion oldest = oldestReleaseBefore10_6(image);
        std::string crashing = versionText(oldest != 0 ? oldest : kMacOS10_6);
        std::string outcome = image.hasDyldInfo
                                  ? "refuses the bundle (macOS 10.12 to 10.14) or crashes loading "
                                    "it (" +
                                        crashing + " to 10.11)"
                                  : "crashes loading it (" + crashing + " to 10.14)";
        return Status::failed(refused +
                              "dyld makes a segment writable for its fixups only when it is "
                              "an executable __TEXT with a section marked " +
                              attribute + ", and otherwise " + outcome);
    }
    // Today's dyld, SDK 10.15 and later: RebaseOpcodes and BindOpcodes::valid, "pointer
    // rebase is in executable segment".
    if ((target.initialProtection & kProtExecute) != 0 &&
        dyldPolicy(image).fixupsInWritableSegments) {
        return Status::failed(what + " writes into segment " + target.name +
                              ", which is executable (" + mapped +
                              "): dyld fixes up no pointer there");
    }
    return {};
}

Expected<Place> placeFixup(const Image& image, std::uint64_t segment, std::uint64_t offset,
                           FixupKind kind, FixupUse use, const std::string& what) {
    if (segment >= image.segments.size()) {
        return Status::failed(what + " names segment " + std::to_string(segment) +
                              ", but the image has " + std::to_string(image.segments.size()));
    }
    const Segment& target = image.segments[segment];
    unsigned width = fixupWidth(image, kind);
    if (target.vmSize < width || offset > target.vmSize - width) {
        return Status::failed(what + " at offset " + hex(offset) + " of " + target.name +
                              " lies outside the segment (" + hex(target.vmSize) + " bytes)");
    }
    if (Status done = checkWritable(image, static_cast<std::size_t>(segment), use,
                                    what + " at offset " + hex(offset));
        !done.ok()) {
        return done;
    }
    Place place;
    place.segment = static_cast<std::size_t>(segment);
    place.offset = offset;
    return place;
}

std::uint64_t maximumFixupsPerTable(const Image& image) {
    return image.span / 4 + 1;
}

}  // namespace kestova::loader::macho
