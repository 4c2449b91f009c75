// Builds little-endian byte streams: load commands, dyld information, tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestova::linker {

class ByteWriter {
  public:
    void u8(uint8_t value) { bytes_.push_back(value); }
    void u16(uint16_t value);
    void u32(uint32_t value);
    void uleb128(uint64_t value);
    // The text and its terminating NUL.
    void cString(const std::string& text);
    // A fixed-size name field, NUL-padded (segment and section names).
    void fixedName(const std::string& name, size_t length);
    void bytes(const std::vector<uint8_t>& more);
    // Zeros up to the next multiple of alignment.
    void padTo(size_t alignment);

    size_t size() const { return bytes_.size(); }
    const std::vector<uint8_t>& data() const { return bytes_; }
    std::vector<uint8_t> take() { return std::move(bytes_); }

  private:
    std::vector<uint8_t> bytes_;
};

// The number of bytes uleb128(value) writes.
size_t uleb128Size(uint64_t value);

// Overwrites four bytes at offset, little-endian; all four lie inside, as the link's own
// layout guarantees.
void put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);
uint32_t get32(const std::vector<uint8_t>& bytes, size_t offset);

}  // namespace kestova::linker
