// The changes the loader makes to a mapped image before its code runs, whichever table
// they come from (dyld-info opcodes or classic relocations): rebases, which move a pointer
// by the distance the image moved, and binds, which store an imported symbol's address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Image.h"
#include "Status.h"

namespace kestova::loader::macho {

enum class FixupKind {
    pointer,      // a pointer of the image's width
    absolute32,   // a 32-bit absolute address (i386 code)
    pcRelative32  // a 32-bit displacement from the end of the field (i386 code)
};

// Where a fixup writes: the whole field inside a segment that dyld writes into.
struct Place {
    std::size_t segment = 0;
    std::uint64_t offset = 0;  // from the segment's start
};

struct Rebase {
    Place at;
    FixupKind kind = FixupKind::pointer;
    // A prebound lazy pointer (i386 GENERIC_RELOC_PB_LA_PTR) is not moved but set: to this
    // unslid address, moved.
    std::optional<std::uint64_t> setTo;
};

// What a fixup is: a rebase or a bind, which dyld lets into different segments.
enum class FixupUse { rebase, bind };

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
    // A lazy bind: where its entry starts in the lazy bind information, the offset its
    // stub helper entry hands dyld_stub_binder.
    std::uint64_t entryOffset = 0;
};

// Receives each fixup as it is decoded; a failure, with its reason, stops decoding.
class FixupSink {
  public:
    virtual ~FixupSink() = default;
    virtual Status rebase(const Rebase& rebase) = 0;
    virtual Status bind(const Bind& bind) = 0;

    // The fixup at the place its decoder found, or why there is no such place.
    Status rebaseAt(Rebase fixup, const Expected<Place>& place);
    Status bindAt(Bind fixup, const Expected<Place>& place);
};

unsigned fixupWidth(const Image& image, FixupKind kind);

// Whether dyld writes a fixup of that use into the segment: the reason when it does not,
// beginning with `what`. (The rules, with where dyld applies each: dyld-rules.md.)
Status checkWritable(const Image& image, std::size_t segment, FixupUse use,
                     const std::string& what);

// Whether the segment is one dyld makes writable for its text relocations while it applies
// them, and only then: the loader does the same.
bool hasTextRelocations(const Image& image, const Segment& segment);

// Whether the segment is an i386 __IMPORT that its command maps r-x: dyld maps it writable
// as well, for the image's whole life, so that its import pointers can be bound.
bool isWritableImportSegment(const Image& image, const Segment& segment);

// The place of a fixup of that kind at `offset` of segment `segment`, once it is known to
// lie wholly inside the segment and dyld writes into the segment; `what` names the fixup
// in the reason when it does not.
Expected<Place> placeFixup(const Image& image, std::uint64_t segment, std::uint64_t offset,
                           FixupKind kind, FixupUse use, const std::string& what);

// No sane table fixes one place twice, so a table may not hold more fixups than the image
// has 32-bit words: this bounds the work of any file, however its counts and skips loop.
std::uint64_t maximumFixupsPerTable(const Image& image);

}  // namespace kestova::loader::macho
