#include "ByteWriter.h"

#include "Invariant.h"

namespace kestova::linker {

void ByteWriter::u16(uint16_t value) {
    u8(static_cast<uint8_t>(value));
    u8(static_cast<uint8_t>(value >> 8));
}

void ByteWriter::u32(uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        u8(static_cast<uint8_t>(value >> shift));
    }
}

void ByteWriter::uleb128(uint64_t value) {
    do {
        uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value != 0) {
            byte |= 0x80;
        }
        u8(byte);
    } while (value != 0);
}

void ByteWriter::cString(const std::string& text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    u8(0);
}

void ByteWriter::fixedName(const std::string& name, size_t length) {
    if (name.size() > length) {
        invariantBroken("name longer than its field: " + name);
    }
    bytes_.insert(bytes_.end(), name.begin(), name.end());
    bytes_.resize(bytes_.size() + length - name.size(), 0);
}

void ByteWriter::bytes(const std::vector<uint8_t>& more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
}

void ByteWriter::padTo(size_t alignment) {
    while (bytes_.size() % alignment != 0) {
        u8(0);
    }
}

size_t uleb128Size(uint64_t value) {
    size_t size = 1;
    while (value >>= 7) {
        ++size;
    }
    return size;
}

namespace {

void requireWord(const std::vector<uint8_t>& bytes, size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 4) {
        invariantBroken("a word at " + std::to_string(offset) + " of " +
                        std::to_string(bytes.size()) + " bytes");
    }
}

}  // namespace

void put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    requireWord(bytes, offset);
    for (int i = 0; i < 4; ++i) {
        bytes[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint32_t get32(const std::vector<uint8_t>& bytes, size_t offset) {
    requireWord(bytes, offset);
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | bytes[offset + static_cast<size_t>(i)];
    }
    return value;
}

}  // namespace kestova::linker
