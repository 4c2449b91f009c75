// Where everything goes: the bundle's sections in Apple's linker's order, the object's
// bytes placed in them (literals merged), the stubs, helpers and pointers the imports
// need (in the classic form no helpers and no lazy pointers), and the addresses of the
// __TEXT and __DATA segments, laid out as Apple's linker lays out an i386 bundle.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Imports.h"
#include "LinkStatus.h"
#include "ObjectFile.h"
#include "SectionKinds.h"

namespace kestova::linker {

struct OutputSection {
    std::string segment;
    std::string name;
    uint32_t flags = 0;
    uint32_t reserved1 = 0;
    uint32_t reserved2 = 0;
    uint32_t alignment = 1;  // a power of two
    uint32_t address = 0;
    uint32_t size = 0;
    std::vector<uint8_t> content;  // size bytes; empty for zero-fill sections

    bool isZeroFill() const { return (flags & macho::kSectionTypeMask) == macho::kSectionZeroFill; }
    bool isCode() const { return (flags & macho::kSectionAttrPureInstructions) != 0; }
    uint32_t end() const { return address + size; }
};

struct Segment {
    std::string name;
    uint32_t address = 0;
    uint32_t vmSize = 0;
    uint32_t fileOffset = 0;
    uint32_t fileSize = 0;
    uint32_t maxProtection = 0;
    uint32_t initialProtection = 0;
    size_t firstSection = 0;
    size_t sectionCount = 0;
};

class Layout {
  public:
    std::vector<OutputSection> sections;  // in file order; a symbol's n_sect is index + 1
    std::vector<Segment> segments;        // __TEXT, then __DATA when there is data
    // Indexes into sections of the parts the link makes itself.
    std::optional<size_t> stubs, stubHelper, nonLazyPointers, lazyPointers;
    uint32_t dyldPrivate = 0;   // address of the word the stub helper hands dyld, if any
    uint32_t commandsSize = 0;  // of all load commands

    // The bundle address of an object address in that object section. A failure when
    // the section's bytes are not in the bundle, or no byte of it is at that address
    // (atEnd also allows the address just past the section, where a symbol may stand).
    Expected<uint32_t> bundleAddress(uint32_t objectSection, uint64_t objectAddress,
                                     const std::string& what, bool atEnd = false) const;
    // The output section (index into sections) holding an object section's bytes.
    Expected<size_t> outputSectionOf(uint32_t objectSection, const std::string& what) const;
    // The output section holding a bundle address.
    size_t sectionAt(uint32_t bundleAddress) const;

    struct Piece {
        uint32_t objectAddress = 0;
        uint32_t size = 0;
        size_t section = 0;   // output section
        uint32_t offset = 0;  // in it
    };
    std::map<uint32_t, std::vector<Piece>> pieces;  // by object section, by object address
};

// otherCommandsSize: the load commands besides the segments', which the layout needs to
// know where the sections can start.
Expected<Layout> layOut(const ObjectFile& object, const std::vector<SectionKind>& kinds,
                        const ImportTable& imports, uint32_t otherCommandsSize);

// Sizes of the parts the link makes: the i386 stub is `jmp *pointer`, each helper
// `pushl $lazy_bind_offset; jmp helper_helper`, and the helper helper
// `pushl $__dyld_private; jmp *dyld_stub_binder_pointer; nop`.
constexpr uint32_t kStubSize = 6;
constexpr uint32_t kHelperSize = 10;
constexpr uint32_t kHelperHelperSize = 12;

}  // namespace kestova::linker
