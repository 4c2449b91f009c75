#include "LocalRelocations.h"

#include <algorithm>

#include "ByteWriter.h"
#include "Invariant.h"

namespace kestova::linker {

namespace {

// r_length 2: a field of four bytes; r_pcrel and r_extern 0.
constexpr uint32_t kFourByteField = 2u << 25;

}  // namespace

std::vector<uint8_t> encodeLocalRelocations(std::vector<Rebase> rebases, const Layout& layout) {
    std::sort(rebases.begin(), rebases.end(),
              [](const Rebase& a, const Rebase& b) { return a.address < b.address; });
    uint32_t base = layout.segments.front().address;
    ByteWriter out;
    for (const Rebase& rebase : rebases) {
        const OutputSection& place = layout.sections[layout.sectionAt(rebase.address)];
        if (place.isZeroFill()) {
            invariantBroken("a rebase in a zero-filled section");
        }
        uint32_t target = get32(place.content, rebase.address - place.address);
        uint32_t section = static_cast<uint32_t>(layout.sectionAt(target)) + 1;
        if (section > 0x00FFFFFF) {
            invariantBroken("more sections than a relocation can name");
        }
        out.u32(rebase.address - base);
        out.u32(section | kFourByteField | macho::kGenericRelocVanilla << 28);
    }
    return out.take();
}

}  // namespace kestova::linker
