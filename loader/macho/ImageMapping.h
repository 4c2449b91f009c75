// The memory an image is loaded into, mapped as dyld maps it (ImageLoaderMachO::
// mapSegments): its whole address span reserved at once, then each segment copied in from
// the file and given its own initial protection before any fixup is applied, so that a
// fixup dyld would not let write faults here too (a writable __LINKEDIT is mapped
// read-only). While the fixups are applied, only the segments dyld makes writable for its
// text relocations are made so. Destroying it unmaps everything.
#pragma once

#include <cstdint>
#include <string>

#include "Fixups.h"
#include "Image.h"
#include "Status.h"

namespace kestova::loader::macho {

class ImageMapping {
  public:
    ImageMapping() = default;
    ~ImageMapping();
    ImageMapping(const ImageMapping&) = delete;
    ImageMapping& operator=(const ImageMapping&) = delete;

    // Reserves the span and maps the segments, each with its initial protection.
    Status map(const Image& image);
    // The segments with text relocations made writable, for the fixups; then given their
    // own protection again, their code made visible to instruction fetch.
    Status beginFixups();
    Status endFixups();
    // Gives the memory back; true when it is gone.
    bool unmap();

    bool mapped() const { return base_ != nullptr; }
    // How far the image moved from the addresses it was linked at.
    std::uint64_t slide() const;
    // The address of a place in a segment, and of an (unslid) image address.
    std::uint8_t* at(const Place& place) const;
    std::uint8_t* at(std::uint64_t address) const;

  private:
    Status protect(const Segment& segment, int protection) const;

    const Image* image_ = nullptr;
    std::uint8_t* base_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t page_ = 0;
};

}  // namespace kestova::loader::macho
