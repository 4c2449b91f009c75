#include "ImageMapping.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "macho/MachOFormat.h"

namespace kestova::loader::macho {

using namespace kestova::macho;

namespace {

// A segment's protection as dyld maps it: its initial protection, but a writable
// __LINKEDIT read-only (ImageLoaderMachO::mapSegments, 10.12 to 10.14: "force __LINKEDIT to
// always be mapped read-only") and an i386 __IMPORT writable as well.
int mappedProtection(const Image& image, const Segment& segment) {
    if (segment.name == "__LINKEDIT" && (segment.initialProtection & kProtWrite) != 0) {
        return PROT_READ;
    }
    int flags = isWritableImportSegment(image, segment) ? PROT_WRITE : PROT_NONE;
    if ((segment.initialProtection & kProtRead) != 0) {
        flags |= PROT_READ;
    }
    if ((segment.initialProtection & kProtWrite) != 0) {
        flags |= PROT_WRITE;
    }
    if ((segment.initialProtection & kProtExecute) != 0) {
        flags |= PROT_EXEC;
    }
    return flags;
}

std::uint64_t roundUp(std::uint64_t value, std::uint64_t unit) {
    return (value + unit - 1) / unit * unit;
}

}  // namespace

ImageMapping::~ImageMapping() {
    unmap();
}

Status ImageMapping::map(const Image& image) {
    unmap();
    page_ = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    // Each segment gets its own protection, so each must begin on a page of this host.
    for (const Segment& segment : image.segments) {
        if (segment.vmSize > 0 && (segment.vmAddress - image.lowestAddress) % page_ != 0) {
            return Status::failed("its segments lie on " + std::to_string(macPageSize(image.cpu)) +
                                  "-byte pages, smaller than this host's " + std::to_string(page_) +
                                  "-byte ones");
        }
    }
    std::uint64_t size = roundUp(image.span, page_);
    if (size > SIZE_MAX) {
        return Status::failed("is too large for this host's address space");
    }
    void* base = mmap(nullptr, static_cast<std::size_t>(size), PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        return Status::failed(std::string("no memory to map it: ") + std::strerror(errno));
    }
    image_ = &image;
    base_ = static_cast<std::uint8_t*>(base);
    size_ = size;
    for (const Segment& segment : image.segments) {
        if (segment.vmSize == 0) {
            continue;
        }
        // Copied in through a writable mapping, as the kernel pages a file mapping in; the
        // rest of the segment stays zero, as fresh anonymous memory is.
        Status done = protect(segment, PROT_READ | PROT_WRITE);
        if (done.ok()) {
            std::memcpy(at(segment.vmAddress), image.bytes.data() + segment.fileOffset,
                        static_cast<std::size_t>(segment.fileSize));
            done = protect(segment, mappedProtection(*image_, segment));
        }
        if (!done.ok()) {
            unmap();
            return done;
        }
    }
    return {};
}

Status ImageMapping::beginFixups() {
    for (const Segment& segment : image_->segments) {
        if (segment.vmSize > 0 && hasTextRelocations(*image_, segment)) {
            if (Status done = protect(segment, PROT_READ | PROT_WRITE); !done.ok()) {
                return done;
            }
        }
    }
    return {};
}

Status ImageMapping::endFixups() {
    for (const Segment& segment : image_->segments) {
        if (segment.vmSize > 0 && hasTextRelocations(*image_, segment)) {
            if (Status done = protect(segment, mappedProtection(*image_, segment)); !done.ok()) {
                return done;
            }
        }
        if ((segment.initialProtection & kProtExecute) != 0) {
            char* start = reinterpret_cast<char*>(at(segment.vmAddress));
            __builtin___clear_cache(start, start + segment.vmSize);
        }
    }
    return {};
}

Status ImageMapping::protect(const Segment& segment, int protection) const {
    std::size_t length = static_cast<std::size_t>(roundUp(segment.vmSize, page_));
    if (mprotect(at(segment.vmAddress), length, protection) != 0) {
        return Status::failed("cannot give segment " + segment.name +
                              " its protection: " + std::strerror(errno));
    }
    return {};
}

bool ImageMapping::unmap() {
    if (base_ == nullptr) {
        return true;
    }
    bool gone = munmap(base_, static_cast<std::size_t>(size_)) == 0;
    base_ = nullptr;
    size_ = 0;
    image_ = nullptr;
    return gone;
}

std::uint64_t ImageMapping::slide() const {
    return reinterpret_cast<std::uintptr_t>(base_) - image_->lowestAddress;
}

std::uint8_t* ImageMapping::at(const Place& place) const {
    const Segment& segment = image_->segments[place.segment];
    return base_ + (segment.vmAddress - image_->lowestAddress) + place.offset;
}

std::uint8_t* ImageMapping::at(std::uint64_t address) const {
    return base_ + (address - image_->lowestAddress);
}

}  // namespace kestova::loader::macho
