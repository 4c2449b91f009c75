// The plug-in's base-relocation table: one block of padding entries, which the loader skips.
//
// The plug-in reaches its data and the SDK's import pointers relative to the instruction
// pointer, so the linker finds no absolute address to list and would write no table at
// all. A DLL without one looks to Windows like one whose relocations were stripped, which a
// process may refuse to load (the DisallowStrippedImages mitigation of its ASLR policy).
// The linker adds any block of its own to this section.
#include <stdint.h>

namespace {

struct BaseRelocationBlock {
    uint32_t pageRva;
    uint32_t sizeOfBlock;  // with this header
    uint16_t entries[4];   // type 0, IMAGE_REL_BASED_ABSOLUTE: padding
};

// 16 bytes, a multiple of any alignment the compiler gives the section, so that the
// table's size is exactly the block's.
static_assert(sizeof(BaseRelocationBlock) == 16, "one block of four entries");

__attribute__((section(".reloc"), used))
const BaseRelocationBlock kPaddingBlock = {0, sizeof(BaseRelocationBlock), {0, 0, 0, 0}};

}  // namespace
