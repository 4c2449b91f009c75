#include "ElfImage.h"

#include <algorithm>

namespace kestova::loader::elf {

namespace {

std::string typeName(std::uint32_t type) {
    switch (type) {
        case PT_LOAD:
            return "LOAD";
        case PT_DYNAMIC:
            return "DYNAMIC";
        case 3:
            return "INTERP";
        case PT_NOTE:
            return "NOTE";
        case PT_PHDR:
            return "PHDR";
        case PT_TLS:
            return "TLS";
        case 0x6474e550:
            return "GNU_EH_FRAME";
        case 0x6474e551:
            return "GNU_STACK";
        case PT_GNU_RELRO:
            return "GNU_RELRO";
        case PT_GNU_PROPERTY:
            return "GNU_PROPERTY";
        default:
            return "type " + std::to_string(type);
    }
}

}  // namespace

std::uint64_t word(const Piece& piece, std::uint64_t at, const Layout& layout) {
    return layout.bits == 64 ? piece.u64(at) : piece.u32(at);
}

std::string named(const Segment& segment) {
    return "segment " + std::to_string(segment.index) + " (" + typeName(segment.type) + ")";
}

std::optional<std::uint64_t> Image::entry(Tag tag) const {
    auto found = entries.find(tag);
    if (found == entries.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool Image::textRelocations() const {
    return entry(DT_TEXTREL).has_value() || (entry(DT_FLAGS).value_or(0) & DF_TEXTREL) != 0;
}

bool Image::threadLocalStorage() const {
    for (const Segment& segment : segments) {
        if (segment.type == PT_TLS && segment.memsz != 0) {
            return true;
        }
    }
    return false;
}

const Segment* Image::loadHolding(std::uint64_t address, std::uint64_t length) const {
    for (const Segment& load : loads) {
        if (address >= load.vaddr && address - load.vaddr <= load.memsz &&
            length <= load.memsz - (address - load.vaddr)) {
            return &load;
        }
    }
    return nullptr;
}

bool Image::inSpan(std::uint64_t address, std::uint64_t length) const {
    std::uint64_t low = UINT64_MAX, high = 0;
    for (const Segment& load : loads) {
        low = std::min(low, load.vaddr);
        high = std::max(high, load.vaddr + load.memsz);
    }
    return address >= low && address <= high && length <= high - address;
}

bool Image::inWritable(std::uint64_t address, std::uint64_t length) const {
    const Segment* load = loadHolding(address, length);
    return load != nullptr && (load->flags & PF_W) != 0;
}

bool Image::inExecutable(std::uint64_t address, std::uint64_t length) const {
    const Segment* load = loadHolding(address, length);
    return load != nullptr && (load->flags & PF_X) != 0;
}

std::optional<Piece> Image::fileBytes(std::uint64_t address, std::uint64_t length) const {
    const Segment* load = loadHolding(address, length);
    if (load == nullptr || address - load->vaddr > load->filesz ||
        length > load->filesz - (address - load->vaddr)) {
        return std::nullopt;
    }
    return file_->read(load->offset + (address - load->vaddr), length);
}

Expected<Piece> Image::table(std::uint64_t address, std::uint64_t length,
                             const std::string& what) const {
    const Segment* load = loadHolding(address, length);
    if (load == nullptr) {
        return damaged("its " + what + " lies outside its loadable segments");
    }
    if ((load->flags & PF_R) == 0) {
        return damaged("its " + what + " lies in " + named(*load) + ", which is not readable");
    }
    std::optional<Piece> bytes = fileBytes(address, length);
    if (!bytes) {
        return damaged("its " + what + " runs past the bytes " + named(*load) +
                       " loads from the file");
    }
    return std::move(*bytes);
}

}  // namespace kestova::loader::elf
