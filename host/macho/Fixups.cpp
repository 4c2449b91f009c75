#include "Fixups.h"

#include "Hex.h"
#include "macho/MachOFormat.h"

namespace kestova::host::macho {

using namespace kestova::macho;

namespace {

std::string protectionText(std::uint32_t protection) {
    std::string text;
    text += (protection & kProtRead) != 0 ? 'r' : '-';
    text += (protection & kProtWrite) != 0 ? 'w' : '-';
    text += (protection & kProtExecute) != 0 ? 'x' : '-';
    return text;
}

}  // namespace

unsigned fixupWidth(const Image& image, FixupKind kind) {
    return kind == FixupKind::pointer ? image.pointerSize() : 4;
}

Expected<Place> placeFixup(const Image& image, std::uint64_t segment, std::uint64_t offset,
                           FixupKind kind, const std::string& what) {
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
    if ((target.maxProtection & kProtWrite) == 0) {
        return Status::failed(what + " writes to " + target.name +
                              ", which may never be written (" +
                              protectionText(target.maxProtection) + ")");
    }
    Place place;
    place.segment = static_cast<std::size_t>(segment);
    place.offset = offset;
    return place;
}

std::uint64_t maximumFixupsPerTable(const Image& image) {
    return image.span / 4 + 1;
}

}  // namespace kestova::host::macho
