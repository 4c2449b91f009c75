// Little-endian reads from a file's bytes, every one checked against the end: a read
// outside the file is a LinkError naming what was read, never undefined behaviour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestova::linker {

class ByteReader {
  public:
    explicit ByteReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    size_t size() const { return bytes_.size(); }

    // Throws unless [offset, offset + length) lies inside the file.
    void require(uint64_t offset, uint64_t length, const std::string& what) const;

    uint8_t u8(uint64_t offset, const std::string& what) const;
    uint16_t u16(uint64_t offset, const std::string& what) const;
    uint32_t u32(uint64_t offset, const std::string& what) const;
    // A fixed-size name field (segment and section names): up to its first NUL.
    std::string fixedName(uint64_t offset, size_t length, const std::string& what) const;
    std::vector<uint8_t> slice(uint64_t offset, uint64_t length, const std::string& what) const;

  private:
    const std::vector<uint8_t>& bytes_;
};

}  // namespace kestova::linker
