// Little-endian reads from a file's bytes, every one checked against the end: a read
// outside the file is a failure naming what was read, never undefined behaviour.
//
// The reader keeps its first failure and reads zeros after it; the caller checks ok()
// once a structure's fields are read, before it acts on them. A section header is a
// dozen fields, and a check after each would bury the reading under the checking; since
// nothing acts on a field before the check, the failure reported is the first, as if
// reading had stopped there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "LinkStatus.h"

namespace kestova::linker {

class ByteReader {
  public:
    explicit ByteReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    size_t size() const { return bytes_.size(); }

    // A failure unless [offset, offset + length) lies inside the file.
    void require(uint64_t offset, uint64_t length, const std::string& what);

    uint8_t u8(uint64_t offset, const std::string& what);
    uint16_t u16(uint64_t offset, const std::string& what);
    uint32_t u32(uint64_t offset, const std::string& what);
    // A fixed-size name field (segment and section names): up to its first NUL.
    std::string fixedName(uint64_t offset, size_t length, const std::string& what);
    std::vector<uint8_t> slice(uint64_t offset, uint64_t length, const std::string& what);

    // Whether every read so far lay inside the file; if not, status() says where the
    // first did not.
    bool ok() const { return status_.ok(); }
    const Status& status() const { return status_; }

  private:
    // Whether the bytes can be read: no failure yet, and inside the file.
    bool readable(uint64_t offset, uint64_t length, const std::string& what);

    const std::vector<uint8_t>& bytes_;
    Status status_;
};

}  // namespace kestova::linker
