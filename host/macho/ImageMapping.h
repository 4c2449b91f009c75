// The memory an image is loaded into: its whole address span reserved at once, each
// segment copied in from the file, writable while the loader applies the fixups, then set
// to the segment's own initial protection. Destroying it unmaps everything.
#pragma once

#include <cstdint>
#include <string>

#include "Fixups.h"
#include "Image.h"
#include "Status.h"

namespace kestova::host::macho {

class ImageMapping {
  public:
    ImageMapping() = default;
    ~ImageMapping();
    ImageMapping(const ImageMapping&) = delete;
    ImageMapping& operator=(const ImageMapping&) = delete;

    // Reserves the span and copies in the segments, all writable.
    Status map(const Image& image);
    // Each segment to its initial protection; code made visible to instruction fetch.
    Status protect();
    // Gives the memory back; true when it is gone.
    bool unmap();

    bool mapped() const { return base_ != nullptr; }
    // How far the image moved from the addresses it was linked at.
    std::uint64_t slide() const;
    // The address of a place in a segment, and of an (unslid) image address.
    std::uint8_t* at(const Place& place) const;
    std::uint8_t* at(std::uint64_t address) const;

  private:
    const Image* image_ = nullptr;
    std::uint8_t* base_ = nullptr;
    std::uint64_t size_ = 0;
};

}  // namespace kestova::host::macho
