// Bounds-checked reading of an untrusted file: nothing is read outside the bytes given.
// Fixed-size fields are read at offsets, streams (the dyld-info opcodes, the exports trie)
// through a cursor that fails, and stays failed, on the first read past the end; and a
// FieldReader reads a structure's fields, each named, keeping the first that lay outside.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Status.h"

namespace kestova::macho {

// a + b and a * b, or nothing when the result does not fit in 64 bits.
std::optional<std::uint64_t> checkedAdd(std::uint64_t a, std::uint64_t b);
std::optional<std::uint64_t> checkedMultiply(std::uint64_t a, std::uint64_t b);

class ByteReader {
  public:
    ByteReader() = default;
    ByteReader(const std::uint8_t* data, std::uint64_t size) : data_(data), size_(size) {}

    const std::uint8_t* data() const { return data_; }
    std::uint64_t size() const { return size_; }

    // True when [offset, offset + length) lies inside, computed without overflow.
    bool contains(std::uint64_t offset, std::uint64_t length) const;
    // Those bytes; empty when they do not all lie inside.
    ByteReader slice(std::uint64_t offset, std::uint64_t length) const;

    // Little- and big-endian fields. A field that does not lie wholly inside reads as 0:
    // callers check contains() for the structure first, and never read outside in any case.
    std::uint8_t u8(std::uint64_t offset) const;
    std::uint16_t le16(std::uint64_t offset) const;
    std::uint32_t le32(std::uint64_t offset) const;
    std::uint64_t le64(std::uint64_t offset) const;
    std::uint32_t be32(std::uint64_t offset) const;
    std::uint64_t be64(std::uint64_t offset) const;

    // The NUL-terminated text starting at offset, or nothing when no NUL ends it inside.
    std::optional<std::string_view> cString(std::uint64_t offset) const;
    // A fixed-size name field (segment and section names): up to the first NUL.
    std::string_view fixedName(std::uint64_t offset, std::uint64_t length) const;

  private:
    std::uint64_t littleEndian(std::uint64_t offset, unsigned width) const;
    std::uint64_t bigEndian(std::uint64_t offset, unsigned width) const;

    const std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
};

// Reads a stream front to back. After a read past the end, or a number too large for 64
// bits, failed() is true and every later read gives 0.
class StreamCursor {
  public:
    explicit StreamCursor(ByteReader bytes) : bytes_(bytes) {}

    bool atEnd() const { return position_ >= bytes_.size(); }
    bool failed() const { return failed_; }
    std::uint64_t position() const { return position_; }
    // Moves to a position inside the stream; fails otherwise.
    void seek(std::uint64_t position);

    std::uint8_t byte();
    std::uint64_t uleb();
    std::int64_t sleb();
    std::string_view cString();

  private:
    ByteReader bytes_;
    std::uint64_t position_ = 0;
    bool failed_ = false;
};

// Reads a structure's little-endian fields, each named for the failure. The reader keeps
// its first failure and reads zeros after it; the caller checks ok() once a structure's
// fields are read, before it acts on them. A section header is a dozen fields, and a
// check after each would bury the reading under the checking; since nothing acts on a
// field before the check, the failure reported is the first, as if reading had stopped
// there.
class FieldReader {
  public:
    explicit FieldReader(ByteReader bytes) : bytes_(bytes) {}

    std::uint64_t size() const { return bytes_.size(); }

    // A failure unless [offset, offset + length) lies inside.
    void require(std::uint64_t offset, std::uint64_t length, const std::string& what);

    std::uint8_t u8(std::uint64_t offset, const std::string& what);
    std::uint16_t u16(std::uint64_t offset, const std::string& what);
    std::uint32_t u32(std::uint64_t offset, const std::string& what);
    std::string fixedName(std::uint64_t offset, std::uint64_t length, const std::string& what);
    std::vector<std::uint8_t> slice(std::uint64_t offset, std::uint64_t length,
                                    const std::string& what);

    // Whether every read so far lay inside; if not, status() says where the first did not.
    bool ok() const { return status_.ok(); }
    const Status& status() const { return status_; }

  private:
    // Whether the bytes can be read: no failure yet, and inside.
    bool readable(std::uint64_t offset, std::uint64_t length, const std::string& what);

    ByteReader bytes_;
    Status status_;
};

}  // namespace kestova::macho
