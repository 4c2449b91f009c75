// What the PE checks of the tables inside the image share: the sections, and the bytes at
// an RVA as a section's raw data holds them, which is where the loader reads the import and
// export tables once the file is mapped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FileBytes.h"
#include "Status.h"

namespace kestova::loader::pe {

struct Section {
    std::uint64_t address = 0, virtualSize = 0, rawSize = 0, rawAt = 0;
    std::uint32_t characteristics = 0;
};

constexpr std::uint32_t kExecutableSection = 0x20000000;  // IMAGE_SCN_MEM_EXECUTE

class Image {
  public:
    explicit Image(FileBytes& file) : file_(&file) {}

    std::vector<Section> sections;
    std::uint64_t imageSize = 0;

    // The bytes at [rva, rva + length), when one section's raw data holds them all.
    std::optional<Piece> bytes(std::uint64_t rva, std::uint64_t length) const;
    // The NUL-terminated text at rva, of at most `limit` bytes, when one section's raw data
    // holds it and its end.
    std::optional<std::string> text(std::uint64_t rva, std::uint64_t limit = 4096) const;
    bool inSection(std::uint64_t rva, std::uint64_t length) const;
    // The section that holds the RVA in memory, in its raw data or in the zeros after it.
    const Section* sectionAt(std::uint64_t rva) const;
    bool inMemory(std::uint64_t rva) const { return sectionAt(rva) != nullptr; }

  private:
    const Section* holding(std::uint64_t rva, std::uint64_t length) const;

    FileBytes* file_;
};

}  // namespace kestova::loader::pe
