#include "ByteReader.h"

#include "LinkError.h"

namespace kestova::linker {

void ByteReader::require(uint64_t offset, uint64_t length, const std::string& what) const {
    if (offset > bytes_.size() || length > bytes_.size() - offset) {
        throw LinkError("outside the file: " + what + " (bytes " + hex(offset) + " to " +
                        hex(offset + length) + " of " + hex(bytes_.size()) + ")");
    }
}

uint8_t ByteReader::u8(uint64_t offset, const std::string& what) const {
    require(offset, 1, what);
    return bytes_[offset];
}

uint16_t ByteReader::u16(uint64_t offset, const std::string& what) const {
    require(offset, 2, what);
    return static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
}

uint32_t ByteReader::u32(uint64_t offset, const std::string& what) const {
    require(offset, 4, what);
    return static_cast<uint32_t>(bytes_[offset]) | static_cast<uint32_t>(bytes_[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes_[offset + 2]) << 16 |
           static_cast<uint32_t>(bytes_[offset + 3]) << 24;
}

std::string ByteReader::fixedName(uint64_t offset, size_t length, const std::string& what) const {
    require(offset, length, what);
    std::string name;
    for (size_t i = 0; i < length && bytes_[offset + i] != 0; ++i) {
        name += static_cast<char>(bytes_[offset + i]);
    }
    return name;
}

std::vector<uint8_t> ByteReader::slice(uint64_t offset, uint64_t length,
                                       const std::string& what) const {
    require(offset, length, what);
    return {bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
            bytes_.begin() + static_cast<std::ptrdiff_t>(offset + length)};
}

}  // namespace kestova::linker
