#include "FileBytes.h"

#include <cstring>

namespace kestova::loader {

std::uint64_t Piece::le(std::uint64_t offset, unsigned width) const {
    if (offset > bytes_.size() || bytes_.size() - offset < width || width > 8) {
        return 0;
    }
    // The hosts are all little-endian: the field's bytes are the value's low bytes.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a little-endian host");
    std::uint64_t value = 0;
    std::memcpy(&value, bytes_.data() + offset, width);
    return value;
}

bool FileBytes::holds(std::uint64_t offset, std::uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
}

std::optional<Piece> FileBytes::read(std::uint64_t offset, std::uint64_t length) {
    if (!holds(offset, length)) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(length);
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    if (!in_ || static_cast<std::uint64_t>(in_.gcount()) != length) {
        return std::nullopt;
    }
    return Piece(std::move(bytes));
}

Status endsBefore(const FileBytes& file, const std::string& what, std::uint64_t length,
                  std::uint64_t offset) {
    return Status::failed("is cut short or damaged: it ends at byte " +
                          std::to_string(file.size()) + ", before the end of " + what + ", " +
                          std::to_string(length) + (length == 1 ? " byte at " : " bytes at ") +
                          std::to_string(offset));
}

Status damaged(const std::string& what) {
    return Status::failed("is damaged: " + what);
}

}  // namespace kestova::loader
