// Reads the pieces of a file that a check asks for, and only those that lie wholly inside
// it: a header that points past the file's end is an answer ("cut short"), never a read.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "Status.h"

namespace kestova::loader {

// Bytes read from a file, as little-endian fields. A field that does not lie wholly inside
// reads as 0: callers read pieces large enough for the fields they take.
class Piece {
  public:
    explicit Piece(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::uint64_t size() const { return bytes_.size(); }
    std::uint64_t le(std::uint64_t offset, unsigned width) const;
    std::uint16_t u16(std::uint64_t offset) const {
        return static_cast<std::uint16_t>(le(offset, 2));
    }
    std::uint32_t u32(std::uint64_t offset) const {
        return static_cast<std::uint32_t>(le(offset, 4));
    }
    std::uint64_t u64(std::uint64_t offset) const { return le(offset, 8); }

  private:
    std::vector<std::uint8_t> bytes_;
};

class FileBytes {
  public:
    FileBytes(std::istream& in, std::uint64_t size) : in_(in), size_(size) {}

    std::uint64_t size() const { return size_; }
    // Whether [offset, offset + length) lies inside the file, computed without overflow.
    bool holds(std::uint64_t offset, std::uint64_t length) const;
    // Those bytes, or nothing when they do not lie inside the file or cannot be read.
    std::optional<Piece> read(std::uint64_t offset, std::uint64_t length);

  private:
    std::istream& in_;
    std::uint64_t size_;
};

// What a check says of a piece that does not lie inside the file: "is cut short or
// damaged: it ends at byte 12300, before the end of segment 4 (LOAD), 408 bytes at 12024".
Status endsBefore(const FileBytes& file, const std::string& what, std::uint64_t length,
                  std::uint64_t offset);

// "is damaged: " and what is wrong.
Status damaged(const std::string& what);

}  // namespace kestova::loader
