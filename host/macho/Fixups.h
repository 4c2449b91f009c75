// The changes the loader makes to a mapped image before its code runs, whichever table
// they come from (dyld-info opcodes or classic relocations): rebases, which move a pointer
// by the distance the image moved, and binds, which store an imported symbol's address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Image.h"
#include "Status.h"

namespace kestova::host::macho {

enum class FixupKind {
    pointer,      // a pointer of the image's width
    absolute32,   // a 32-bit absolute address (i386 code)
    pcRelative32  // a 32-bit displacement from the end of the field (i386 code)
};

// Where a fixup writes: inside a segment that may be written (its maximum protection
// allows it), the whole field inside the segment.
struct Place {
    std::size_t segment = 0;
    std::uint64_t offset = 0;  // from the segment's start
};

struct Rebase {
    Place at;
    FixupKind kind = FixupKind::pointer;
};

enum class BindSource {
    bindTable,
    lazyBindTable,
    weakBindTable,
    indirectSymbol,
    externalRelocation
};

struct Bind {
    Place at;
    FixupKind kind = FixupKind::pointer;
    std::int64_t addend = 0;
    bool addsToContents = false;  // classic relocations: the place holds the addend
    std::int64_t library = 0;     // 1 and up: Image::libraries[library - 1]; or kBind*
    std::string_view name;
    bool weakImport = false;  // a missing symbol binds to 0 instead of failing the load
    BindSource source = BindSource::bindTable;
};

// Receives each fixup as it is decoded; a failure, with its reason, stops decoding.
class FixupSink {
  public:
    virtual ~FixupSink() = default;
    virtual Status rebase(const Rebase& rebase) = 0;
    virtual Status bind(const Bind& bind) = 0;
};

unsigned fixupWidth(const Image& image, FixupKind kind);

// The place of a fixup of that kind at `offset` of segment `segment`, once it is known to
// lie wholly inside the segment and the segment may be written; `what` names the fixup in
// the reason when it does not.
Expected<Place> placeFixup(const Image& image, std::uint64_t segment, std::uint64_t offset,
                           FixupKind kind, const std::string& what);

// No sane table fixes one place twice, so a table may not hold more fixups than the image
// has 32-bit words: this bounds the work of any file, however its counts and skips loop.
std::uint64_t maximumFixupsPerTable(const Image& image);

}  // namespace kestova::host::macho
