#include "Layout.h"

#include <algorithm>
#include <climits>
#include <deque>

#include "Invariant.h"

namespace kestova::linker {

namespace {

// The smallest header padding Apple's linker leaves after the load commands, so that
// tools can add a command later (its -headerpad default).
constexpr uint32_t kMinimumHeaderPadding = 32;

uint32_t alignUp(uint32_t value, uint32_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

// A bundle section being assembled, with Apple's linker's rank for its place.
struct Draft {
    OutputSection section;
    int segmentRank = 0;  // __TEXT 0, __DATA 1
    int rank = 0;
    int seen = 0;  // order of first appearance, for equal ranks
    uint32_t cursor = 0;
    std::map<std::vector<uint8_t>, uint32_t> literals;       // content -> offset, for merging
    std::vector<std::pair<uint32_t, Layout::Piece>> pieces;  // object section, piece
};

// Apple's linker's order of sections inside a segment (its FinalSection ranks): in
// __TEXT __text first, other code, the stubs, the stub helper, then the rest in the
// order the object has them; in __DATA the non-lazy pointers, the lazy pointers, __const,
// the rest, and zero-fill sections last.
int rankFor(const std::string& segment, const std::string& name, uint32_t flags) {
    uint32_t type = flags & macho::kSectionTypeMask;
    if (segment == "__TEXT") {
        if (type == macho::kSectionSymbolStubs) {
            return 12;
        }
        if (name == "__stub_helper") {
            return 13;
        }
        if (flags & macho::kSectionAttrPureInstructions) {
            return name == "__text" ? 10 : 11;
        }
        return 20;
    }
    switch (type) {
        case macho::kSectionNonLazySymbolPointers:
            return 10;
        case macho::kSectionLazySymbolPointers:
            return 11;
        case macho::kSectionZeroFill:
            return INT_MAX - 2;
        default:
            return name == "__const" ? 14 : 40;
    }
}

class Drafts {
  public:
    Expected<Draft*> get(const std::string& segment, const std::string& name, uint32_t flags) {
        for (Draft& draft : drafts_) {
            if (draft.section.segment == segment && draft.section.name == name) {
                if ((draft.section.flags & macho::kSectionTypeMask) !=
                    (flags & macho::kSectionTypeMask)) {
                    return Status::failed("two sections named " + segment + "," + name +
                                          " are of different types");
                }
                return &draft;
            }
        }
        Draft draft;
        draft.section.segment = segment;
        draft.section.name = name;
        draft.section.flags = flags;
        draft.segmentRank = segment == "__TEXT" ? 0 : 1;
        draft.rank = rankFor(segment, name, flags);
        draft.seen = static_cast<int>(drafts_.size());
        drafts_.push_back(std::move(draft));
        return &drafts_.back();
    }

    std::deque<Draft>& all() { return drafts_; }

  private:
    std::deque<Draft> drafts_;  // a deque: a draft stays where it is as others are added
};

// Places a piece at the first offset from the cursor that keeps its address's remainder
// modulo its alignment, as Apple's linker places atoms.
Expected<uint32_t> place(Draft& draft, uint32_t size, uint32_t alignment, uint32_t modulus) {
    uint64_t offset =
        (uint64_t{draft.cursor} + alignment - 1 - modulus) / alignment * alignment + modulus;
    if (offset + size > UINT32_MAX / 2) {
        return Status::failed("section " + draft.section.segment + "," + draft.section.name +
                              " would be larger than a 32-bit image can hold");
    }
    draft.cursor = static_cast<uint32_t>(offset + size);
    draft.section.alignment = std::max(draft.section.alignment, alignment);
    return static_cast<uint32_t>(offset);
}

void copyInto(Draft& draft, uint32_t offset, const std::vector<uint8_t>& bytes, uint32_t from,
              uint32_t size) {
    auto& content = draft.section.content;
    if (content.size() < offset + size) {
        content.resize(offset + size, 0);
    }
    std::copy_n(bytes.begin() + from, size, content.begin() + offset);
}

void addPiece(Draft& draft, uint32_t objectSection, uint32_t objectAddress, uint32_t size,
              uint32_t offset) {
    draft.pieces.push_back({objectSection, {objectAddress, size, 0, offset}});
}

// Literal sections are merged by content, as Apple's linker merges them: each distinct
// literal once, where it first appears.
Status addLiterals(Draft& draft, const InputSection& input) {
    std::vector<std::pair<uint32_t, uint32_t>> literals;  // offset, size in the section
    uint32_t type = input.type();
    if (type == macho::kSectionCStringLiterals) {
        uint32_t start = 0;
        for (uint32_t i = 0; i < input.size; ++i) {
            if (input.content[i] == 0) {
                literals.emplace_back(start, i + 1 - start);
                start = i + 1;
            }
        }
        if (start != input.size) {
            return Status::failed("section " + input.label() + " ends inside a string");
        }
    } else {
        uint32_t width = type == macho::kSection4ByteLiterals   ? 4
                         : type == macho::kSection8ByteLiterals ? 8
                                                                : 16;
        if (input.size % width != 0) {
            return Status::failed("section " + input.label() + " is " + std::to_string(input.size) +
                                  " bytes, not a whole number of " + std::to_string(width) +
                                  "-byte literals");
        }
        for (uint32_t offset = 0; offset < input.size; offset += width) {
            literals.emplace_back(offset, width);
        }
    }
    for (auto [from, size] : literals) {
        std::vector<uint8_t> bytes(input.content.begin() + from,
                                   input.content.begin() + from + size);
        auto known = draft.literals.find(bytes);
        uint32_t offset;
        if (known != draft.literals.end()) {
            offset = known->second;
        } else {
            uint32_t address = input.address + from;
            Expected<uint32_t> placed =
                place(draft, size, input.alignment, address % input.alignment);
            if (!placed.ok()) {
                return placed.status();
            }
            offset = placed.value();
            copyInto(draft, offset, input.content, from, size);
            draft.literals.emplace(std::move(bytes), offset);
        }
        addPiece(draft, static_cast<uint32_t>(input.index), input.address + from, size, offset);
    }
    return {};
}

Status addWhole(Draft& draft, const InputSection& input) {
    Expected<uint32_t> offset =
        place(draft, input.size, input.alignment, input.address % input.alignment);
    if (!offset.ok()) {
        return offset.status();
    }
    if (!input.isZeroFill()) {
        copyInto(draft, offset.value(), input.content, 0, input.size);
    }
    addPiece(draft, static_cast<uint32_t>(input.index), input.address, input.size, offset.value());
    return {};
}

// Adds an object section's bytes to the bundle section of its name, as its kind says.
Status addInput(Drafts& drafts, const InputSection& input, SectionKind kind,
                const ImportTable& imports, const ObjectFile& object) {
    if (kind == SectionKind::Dropped || input.size == 0) {
        return {};
    }
    if (kind == SectionKind::NonLazyPointers) {
        // Made again from the imports, one for each imported symbol.
        Expected<Draft*> draft =
            drafts.get("__DATA", "__nl_symbol_ptr", macho::kSectionNonLazySymbolPointers);
        if (!draft.ok()) {
            return draft.status();
        }
        for (uint32_t slot = 0; slot < input.size / 4; ++slot) {
            uint32_t symbol = object.indirectSymbols[input.reserved1 + slot];
            size_t pointer = imports.pointerSlot(imports.importFor(symbol));
            addPiece(*draft.value(), static_cast<uint32_t>(input.index), input.address + 4 * slot,
                     4, static_cast<uint32_t>(4 * pointer));
        }
        return {};
    }
    Expected<Draft*> draft = drafts.get(input.segment, input.name, input.flags);
    if (!draft.ok()) {
        return draft.status();
    }
    if (kind == SectionKind::Literals) {
        return addLiterals(*draft.value(), input);
    }
    return addWhole(*draft.value(), input);
}

Status reserve(Draft& draft, uint32_t size, uint32_t alignment) {
    if (Expected<uint32_t> placed = place(draft, size, alignment, 0); !placed.ok()) {
        return placed.status();
    }
    draft.section.content.resize(draft.cursor, 0);
    return {};
}

Status addSynthesized(Drafts& drafts, const ImportTable& imports) {
    auto count = [](const std::vector<size_t>& list) { return static_cast<uint32_t>(list.size()); };
    uint32_t stubs = count(imports.stubs);
    uint32_t pointers = count(imports.pointers);
    if (pointers != 0) {
        Expected<Draft*> draft =
            drafts.get("__DATA", "__nl_symbol_ptr", macho::kSectionNonLazySymbolPointers);
        if (!draft.ok()) {
            return draft.status();
        }
        draft.value()->cursor = 0;
        if (Status reserved = reserve(*draft.value(), 4 * pointers, 4); !reserved.ok()) {
            return reserved;
        }
        draft.value()->section.reserved1 = stubs;  // after the stubs' entries in the indirect table
    }
    if (stubs == 0) {
        return {};
    }
    // Alignments as Apple's linker gives these atoms: stubs 2, helpers 4, pointers 4.
    Expected<Draft*> stubDraft =
        drafts.get("__TEXT", "__symbol_stub",
                   macho::kSectionSymbolStubs | macho::kSectionAttrPureInstructions |
                       macho::kSectionAttrSomeInstructions);
    if (!stubDraft.ok()) {
        return stubDraft.status();
    }
    if (Status reserved = reserve(*stubDraft.value(), kStubSize * stubs, 2); !reserved.ok()) {
        return reserved;
    }
    stubDraft.value()->section.reserved1 = 0;
    stubDraft.value()->section.reserved2 = kStubSize;
    if (!imports.bindsLazily) {
        return {};  // each stub jumps through its import's non-lazy pointer
    }
    Expected<Draft*> helpers =
        drafts.get("__TEXT", "__stub_helper",
                   macho::kSectionAttrPureInstructions | macho::kSectionAttrSomeInstructions);
    if (!helpers.ok()) {
        return helpers.status();
    }
    if (Status reserved = reserve(*helpers.value(), kHelperHelperSize + kHelperSize * stubs, 4);
        !reserved.ok()) {
        return reserved;
    }
    Expected<Draft*> lazy =
        drafts.get("__DATA", "__la_symbol_ptr", macho::kSectionLazySymbolPointers);
    if (!lazy.ok()) {
        return lazy.status();
    }
    if (Status reserved = reserve(*lazy.value(), 4 * stubs, 4); !reserved.ok()) {
        return reserved;
    }
    lazy.value()->section.reserved1 = stubs + pointers;
    return {};
}

// Places a segment's sections one after the other from first, each at its alignment,
// and adds the segment: all the pages its sections span, in the file up to the end of
// the last one with bytes. i386 images keep write and execute in every maximum
// protection, as Apple's linker writes them.
Status placeSegment(Layout& layout, const std::string& name, uint32_t start, uint32_t first,
                    size_t firstSection, size_t count, uint32_t protection) {
    uint64_t address = first;
    uint64_t fileEnd = start;
    for (size_t i = firstSection; i < firstSection + count; ++i) {
        OutputSection& section = layout.sections[i];
        address = (address + section.alignment - 1) & ~uint64_t{section.alignment - 1};
        section.address = static_cast<uint32_t>(address);
        address += section.size;
        if (!section.isZeroFill()) {
            fileEnd = address;
        }
    }
    uint64_t end = (address + macho::kPageSizeX86 - 1) & ~uint64_t{macho::kPageSizeX86 - 1};
    if (end > UINT32_MAX - macho::kPageSizeX86) {
        return Status::failed("the bundle's " + name +
                              " would reach past the 32-bit address space");
    }
    Segment segment;
    segment.name = name;
    segment.address = start;
    segment.vmSize = static_cast<uint32_t>(end - start);
    segment.fileOffset = start;
    segment.fileSize = alignUp(static_cast<uint32_t>(fileEnd - start), macho::kPageSizeX86);
    segment.maxProtection = macho::kProtRead | macho::kProtWrite | macho::kProtExecute;
    segment.initialProtection = protection;
    segment.firstSection = firstSection;
    segment.sectionCount = count;
    layout.segments.push_back(segment);
    return {};
}

}  // namespace

Expected<uint32_t> Layout::bundleAddress(uint32_t objectSection, uint64_t objectAddress,
                                         const std::string& what, bool atEnd) const {
    auto found = pieces.find(objectSection);
    if (found == pieces.end() || found->second.empty()) {
        return Status::failed(what + " refers to section " + std::to_string(objectSection) +
                              ", whose bytes are not in the bundle");
    }
    const auto& list = found->second;
    auto after = std::upper_bound(list.begin(), list.end(), objectAddress,
                                  [](uint64_t a, const Piece& p) { return a < p.objectAddress; });
    if (after != list.begin()) {
        const Piece& piece = *(after - 1);
        uint64_t inside = objectAddress - piece.objectAddress;
        if (inside < piece.size || (atEnd && after == list.end() && inside == piece.size)) {
            return sections[piece.section].address + piece.offset + static_cast<uint32_t>(inside);
        }
    }
    return Status::failed(what + " refers to " + hex(objectAddress) + ", outside section " +
                          std::to_string(objectSection));
}

Expected<size_t> Layout::outputSectionOf(uint32_t objectSection, const std::string& what) const {
    auto found = pieces.find(objectSection);
    if (found == pieces.end() || found->second.empty()) {
        return Status::failed(what + " is in section " + std::to_string(objectSection) +
                              ", whose bytes are not in the bundle");
    }
    return found->second.front().section;
}

size_t Layout::sectionAt(uint32_t bundleAddress) const {
    for (size_t i = 0; i < sections.size(); ++i) {
        if (bundleAddress >= sections[i].address && bundleAddress < sections[i].end()) {
            return i;
        }
    }
    invariantBroken("bundle address " + hex(bundleAddress) + " in no section");
}

Expected<Layout> layOut(const ObjectFile& object, const std::vector<SectionKind>& kinds,
                        const ImportTable& imports, uint32_t otherCommandsSize) {
    Drafts drafts;
    // The word dyld keeps for the image goes first in __data, before the object's own.
    if (imports.bindsLazily && !imports.stubs.empty()) {
        Expected<Draft*> data = drafts.get("__DATA", "__data", macho::kSectionRegular);
        if (!data.ok()) {
            return data.status();
        }
        if (Status reserved = reserve(*data.value(), 4, 4); !reserved.ok()) {
            return reserved;
        }
    }
    for (const InputSection& input : object.sections) {
        if (Status added = addInput(drafts, input, kinds[static_cast<size_t>(input.index) - 1],
                                    imports, object);
            !added.ok()) {
            return added;
        }
    }
    if (Status added = addSynthesized(drafts, imports); !added.ok()) {
        return added;
    }

    std::deque<Draft>& all = drafts.all();
    std::stable_sort(all.begin(), all.end(), [](const Draft& a, const Draft& b) {
        if (a.segmentRank != b.segmentRank) {
            return a.segmentRank < b.segmentRank;
        }
        if (a.rank != b.rank) {
            return a.rank < b.rank;
        }
        return a.seen < b.seen;
    });

    Layout layout;
    for (Draft& draft : all) {
        draft.section.size = draft.cursor;
        size_t index = layout.sections.size();
        std::string key = draft.section.segment + "," + draft.section.name;
        if (key == "__TEXT,__symbol_stub")
            layout.stubs = index;
        if (key == "__TEXT,__stub_helper")
            layout.stubHelper = index;
        if (key == "__DATA,__nl_symbol_ptr")
            layout.nonLazyPointers = index;
        if (key == "__DATA,__la_symbol_ptr")
            layout.lazyPointers = index;
        for (auto& [objectSection, piece] : draft.pieces) {
            piece.section = index;
            layout.pieces[objectSection].push_back(piece);
        }
        layout.sections.push_back(std::move(draft.section));
    }
    for (auto& [objectSection, list] : layout.pieces) {
        std::stable_sort(list.begin(), list.end(),
                         [](const Layout::Piece& a, const Layout::Piece& b) {
                             return a.objectAddress < b.objectAddress;
                         });
    }

    size_t textCount = 0;
    while (textCount < layout.sections.size() && layout.sections[textCount].segment == "__TEXT") {
        ++textCount;
    }
    size_t dataCount = layout.sections.size() - textCount;
    size_t segmentCount = dataCount != 0 ? 3 : 2;  // and __LINKEDIT
    layout.commandsSize = otherCommandsSize +
                          static_cast<uint32_t>(segmentCount) * macho::kSegmentCommandSize +
                          static_cast<uint32_t>(layout.sections.size()) * macho::kSectionSize;
    uint32_t headerSize = macho::kMachHeaderSize + layout.commandsSize;

    // __TEXT: Apple's linker lays the sections out backwards from the end of the
    // segment's last page, so that spare room falls between the load commands and the
    // first section, then forwards from there.
    uint32_t backwards = 0;
    for (size_t i = textCount; i-- > 0;) {
        backwards -= layout.sections[i].size;
        backwards &= ~(layout.sections[i].alignment - 1);
    }
    backwards -= headerSize;
    uint32_t padding = backwards % macho::kPageSizeX86;
    if (padding < kMinimumHeaderPadding) {
        padding += macho::kPageSizeX86;
    }
    if (Status placed = placeSegment(layout, "__TEXT", 0, headerSize + padding, 0, textCount,
                                     macho::kProtRead | macho::kProtExecute);
        !placed.ok()) {
        return placed;
    }
    if (dataCount != 0) {
        const Segment& text = layout.segments.front();
        if (Status placed = placeSegment(layout, "__DATA", text.vmSize, text.vmSize, textCount,
                                         dataCount, macho::kProtRead | macho::kProtWrite);
            !placed.ok()) {
            return placed;
        }
    }
    if (imports.bindsLazily && !imports.stubs.empty()) {
        for (const OutputSection& section : layout.sections) {
            if (section.segment == "__DATA" && section.name == "__data") {
                layout.dyldPrivate = section.address;
            }
        }
    }
    return layout;
}

}  // namespace kestova::linker
