#include "ByteReader.h"

namespace kestova::linker {

bool ByteReader::readable(uint64_t offset, uint64_t length, const std::string& what) {
    if (!status_.ok()) {
        return false;
    }
    if (offset > bytes_.size() || length > bytes_.size() - offset) {
        status_ = Status::failed("outside the file: " + what + " (bytes " + hex(offset) + " to " +
                                 hex(offset + length) + " of " + hex(bytes_.size()) + ")");
        return false;
    }
    return true;
}

void ByteReader::require(uint64_t offset, uint64_t length, const std::string& what) {
    readable(offset, length, what);
}

uint8_t ByteReader::u8(uint64_t offset, const std::string& what) {
    if (!readable(offset, 1, what)) {
        return 0;
    }
    return bytes_[offset];
}

uint16_t ByteReader::u16(uint64_t offset, const std::string& what) {
    if (!readable(offset, 2, what)) {
        return 0;
    }
    return static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
}

uint32_t ByteReader::u32(uint64_t offset, const std::string& what) {
    if (!readable(offset, 4, what)) {
        return 0;
    }
    return static_cast<uint32_t>(bytes_[offset]) | static_cast<uint32_t>(bytes_[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes_[offset + 2]) << 16 |
           static_cast<uint32_t>(bytes_[offset + 3]) << 24;
}

std::string ByteReader::fixedName(uint64_t offset, size_t length, const std::string& what) {
    std::string name;
    if (!readable(offset, length, what)) {
        return name;
    }
    for (size_t i = 0; i < length && bytes_[offset + i] != 0; ++i) {
        name += static_cast<char>(bytes_[offset + i]);
    }
    return name;
}

std::vector<uint8_t> ByteReader::slice(uint64_t offset, uint64_t length, const std::string& what) {
    if (!readable(offset, length, what)) {
        return {};
    }
    return {bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
            bytes_.begin() + static_cast<std::ptrdiff_t>(offset + length)};
}

}  // namespace kestova::linker
