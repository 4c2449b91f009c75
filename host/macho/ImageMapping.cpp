#include "ImageMapping.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "macho/MachOFormat.h"

namespace kestova::host::macho {

using namespace kestova::macho;

namespace {

int protectionFlags(std::uint32_t protection) {
    int flags = PROT_NONE;
    if ((protection & kProtRead) != 0) {
        flags |= PROT_READ;
    }
    if ((protection & kProtWrite) != 0) {
        flags |= PROT_WRITE;
    }
    if ((protection & kProtExecute) != 0) {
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
    std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    // Each segment gets its own protection, so each must begin on a page of this host.
    for (const Segment& segment : image.segments) {
        if (segment.vmSize > 0 && (segment.vmAddress - image.lowestAddress) % page != 0) {
            return Status::failed("its segments lie on " + std::to_string(macPageSize(image.cpu)) +
                                  "-byte pages, smaller than this host's " + std::to_string(page) +
                                  "-byte ones");
        }
    }
    std::uint64_t size = roundUp(image.span, page);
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
        std::uint8_t* start = base_ + (segment.vmAddress - image.lowestAddress);
        if (mprotect(start, static_cast<std::size_t>(roundUp(segment.vmSize, page)),
                     PROT_READ | PROT_WRITE) != 0) {
            // The reason first: unmapping may change errno.
            Status failure = Status::failed(std::string("cannot make its memory writable: ") +
                                            std::strerror(errno));
            unmap();
            return failure;
        }
        // The rest of the segment stays zero, as fresh anonymous memory is.
        std::memcpy(start, image.bytes.data() + segment.fileOffset,
                    static_cast<std::size_t>(segment.fileSize));
    }
    return {};
}

Status ImageMapping::protect() {
    std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    for (const Segment& segment : image_->segments) {
        if (segment.vmSize == 0) {
            continue;
        }
        std::uint8_t* start = base_ + (segment.vmAddress - image_->lowestAddress);
        std::size_t length = static_cast<std::size_t>(roundUp(segment.vmSize, page));
        if ((segment.initialProtection & kProtExecute) != 0) {
            __builtin___clear_cache(reinterpret_cast<char*>(start),
                                    reinterpret_cast<char*>(start + length));
        }
        if (mprotect(start, length, protectionFlags(segment.initialProtection)) != 0) {
            return Status::failed("cannot give segment " + segment.name +
                                  " its protection: " + std::strerror(errno));
        }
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

}  // namespace kestova::host::macho
