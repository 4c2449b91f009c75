#include "ByteReader.h"

#include <cstring>
#include <limits>

#include "Hex.h"

namespace kestova::macho {

std::optional<std::uint64_t> checkedAdd(std::uint64_t a, std::uint64_t b) {
    if (a > std::numeric_limits<std::uint64_t>::max() - b) {
        return std::nullopt;
    }
    return a + b;
}

std::optional<std::uint64_t> checkedMultiply(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
        return std::nullopt;
    }
    return a * b;
}

bool ByteReader::contains(std::uint64_t offset, std::uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
}

ByteReader ByteReader::slice(std::uint64_t offset, std::uint64_t length) const {
    if (!contains(offset, length)) {
        return ByteReader();
    }
    return ByteReader(data_ + offset, length);
}

std::uint64_t ByteReader::littleEndian(std::uint64_t offset, unsigned width) const {
    if (!contains(offset, width)) {
        return 0;
    }
    std::uint64_t value = 0;
    for (unsigned i = width; i-- > 0;) {
        value = (value << 8) | data_[offset + i];
    }
    return value;
}

std::uint64_t ByteReader::bigEndian(std::uint64_t offset, unsigned width) const {
    if (!contains(offset, width)) {
        return 0;
    }
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        value = (value << 8) | data_[offset + i];
    }
    return value;
}

std::uint8_t ByteReader::u8(std::uint64_t offset) const {
    return static_cast<std::uint8_t>(littleEndian(offset, 1));
}
std::uint16_t ByteReader::le16(std::uint64_t offset) const {
    return static_cast<std::uint16_t>(littleEndian(offset, 2));
}
std::uint32_t ByteReader::le32(std::uint64_t offset) const {
    return static_cast<std::uint32_t>(littleEndian(offset, 4));
}
std::uint64_t ByteReader::le64(std::uint64_t offset) const {
    return littleEndian(offset, 8);
}
std::uint32_t ByteReader::be32(std::uint64_t offset) const {
    return static_cast<std::uint32_t>(bigEndian(offset, 4));
}
std::uint64_t ByteReader::be64(std::uint64_t offset) const {
    return bigEndian(offset, 8);
}

std::optional<std::string_view> ByteReader::cString(std::uint64_t offset) const {
    if (offset >= size_) {
        return std::nullopt;
    }
    const void* end = std::memchr(data_ + offset, 0, static_cast<std::size_t>(size_ - offset));
    if (end == nullptr) {
        return std::nullopt;
    }
    const char* start = reinterpret_cast<const char*>(data_ + offset);
    return std::string_view(start, static_cast<std::size_t>(static_cast<const char*>(end) - start));
}

std::string_view ByteReader::fixedName(std::uint64_t offset, std::uint64_t length) const {
    if (!contains(offset, length)) {
        return {};
    }
    const char* start = reinterpret_cast<const char*>(data_ + offset);
    std::size_t used = 0;
    while (used < length && start[used] != '\0') {
        ++used;
    }
    return std::string_view(start, used);
}

void StreamCursor::seek(std::uint64_t position) {
    if (position > bytes_.size()) {
        failed_ = true;
        return;
    }
    position_ = position;
}

std::uint8_t StreamCursor::byte() {
    if (failed_ || atEnd()) {
        failed_ = true;
        return 0;
    }
    return bytes_.data()[position_++];
}

std::uint64_t StreamCursor::uleb() {
    std::uint64_t value = 0;
    unsigned shift = 0;
    while (true) {
        std::uint8_t next = byte();
        if (failed_) {
            return 0;
        }
        std::uint64_t bits = next & 0x7f;
        // Bits that would fall beyond 64 make the number too large, not silently cut.
        if ((bits << shift) >> shift != bits) {
            failed_ = true;
            return 0;
        }
        value |= bits << shift;
        if ((next & 0x80) == 0) {
            return value;
        }
        shift += 7;
        if (shift > 63) {  // ten bytes hold any 64-bit number
            failed_ = true;
            return 0;
        }
    }
}

std::int64_t StreamCursor::sleb() {
    std::uint64_t value = 0;
    unsigned shift = 0;
    std::uint8_t next = 0;
    do {
        next = byte();
        if (failed_ || shift > 63) {
            failed_ = true;
            return 0;
        }
        value |= static_cast<std::uint64_t>(next & 0x7f) << shift;
        shift += 7;
    } while ((next & 0x80) != 0);
    if (shift < 64 && (next & 0x40) != 0) {
        value |= ~std::uint64_t{0} << shift;  // sign-extend
    }
    return static_cast<std::int64_t>(value);
}

std::string_view StreamCursor::cString() {
    if (failed_) {
        return {};
    }
    std::optional<std::string_view> text = bytes_.cString(position_);
    if (!text) {
        failed_ = true;
        return {};
    }
    position_ += text->size() + 1;
    return *text;
}

bool FieldReader::readable(std::uint64_t offset, std::uint64_t length, const std::string& what) {
    if (!status_.ok()) {
        return false;
    }
    if (!bytes_.contains(offset, length)) {
        status_ = Status::failed("outside the file: " + what + " (bytes " + hex(offset) + " to " +
                                 hex(offset + length) + " of " + hex(bytes_.size()) + ")");
        return false;
    }
    return true;
}

void FieldReader::require(std::uint64_t offset, std::uint64_t length, const std::string& what) {
    readable(offset, length, what);
}

std::uint8_t FieldReader::u8(std::uint64_t offset, const std::string& what) {
    return readable(offset, 1, what) ? bytes_.u8(offset) : 0;
}

std::uint16_t FieldReader::u16(std::uint64_t offset, const std::string& what) {
    return readable(offset, 2, what) ? bytes_.le16(offset) : 0;
}

std::uint32_t FieldReader::u32(std::uint64_t offset, const std::string& what) {
    return readable(offset, 4, what) ? bytes_.le32(offset) : 0;
}

std::string FieldReader::fixedName(std::uint64_t offset, std::uint64_t length,
                                   const std::string& what) {
    return readable(offset, length, what) ? std::string(bytes_.fixedName(offset, length))
                                          : std::string();
}

std::vector<std::uint8_t> FieldReader::slice(std::uint64_t offset, std::uint64_t length,
                                             const std::string& what) {
    if (!readable(offset, length, what)) {
        return {};
    }
    const std::uint8_t* start = bytes_.data() + offset;
    return {start, start + length};
}

}  // namespace kestova::macho
