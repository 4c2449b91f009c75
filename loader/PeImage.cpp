#include "PeImage.h"

#include <algorithm>

namespace kestova::loader::pe {

namespace {

// A section's raw data, as far as the section reaches in memory (past that, file
// alignment's padding; past the raw data, zeros): no table the loader reads lies elsewhere.
std::uint64_t dataSize(const Section& section) {
    return section.virtualSize == 0 ? section.rawSize
                                    : std::min(section.rawSize, section.virtualSize);
}

}  // namespace

const Section* Image::holding(std::uint64_t at, std::uint64_t length) const {
    for (const Section& section : sections) {
        std::uint64_t size = dataSize(section);
        if (at >= section.address && at - section.address <= size &&
            length <= size - (at - section.address)) {
            return &section;
        }
    }
    return nullptr;
}

bool Image::inSection(std::uint64_t at, std::uint64_t length) const {
    return holding(at, length) != nullptr;
}

const Section* Image::sectionAt(std::uint64_t at) const {
    for (const Section& section : sections) {
        if (at >= section.address &&
            at - section.address < std::max(section.virtualSize, section.rawSize)) {
            return &section;
        }
    }
    return nullptr;
}

std::optional<Piece> Image::bytes(std::uint64_t at, std::uint64_t length) const {
    const Section* section = holding(at, length);
    if (section == nullptr) {
        return std::nullopt;
    }
    return file_->read(section->rawAt + (at - section->address), length);
}

std::optional<std::string> Image::text(std::uint64_t at, std::uint64_t limit) const {
    const Section* section = holding(at, 1);
    if (section == nullptr) {
        return std::nullopt;
    }
    std::uint64_t available = std::min(limit, dataSize(*section) - (at - section->address));
    std::optional<Piece> piece = bytes(at, available);
    if (!piece) {
        return std::nullopt;
    }
    std::string found;
    for (std::uint64_t i = 0; i < piece->size(); ++i) {
        char c = static_cast<char>(piece->le(i, 1));
        if (c == '\0') {
            return found;
        }
        found += c;
    }
    return std::nullopt;  // no end inside the section
}

}  // namespace kestova::loader::pe
