#include "HandleSpace.h"

#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace kestova::host {

namespace {

// Handles lie as far apart as heap blocks do, so that a handle off by a few bytes is none.
constexpr std::size_t kStride = 16;
// Address space only, never memory: a quarter of a 32-bit process's would be too much to
// take from it, 64 MiB is not, and gives 4 million handles a flight; a 64-bit one gives 64
// million.
constexpr std::size_t kHandles = sizeof(void*) >= 8 ? std::size_t{1} << 26 : std::size_t{1} << 22;

}  // namespace

HandleSpace::HandleSpace() : capacity_(kHandles) {
    const std::size_t bytes = kHandles * kStride;
#if defined(_WIN32)
    void* range = VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
    if (range == nullptr) {
        throw std::bad_alloc();
    }
#else
    void* range =
        mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED) {
        throw std::bad_alloc();
    }
#endif
    base_ = reinterpret_cast<std::uintptr_t>(range);
}

HandleSpace::~HandleSpace() {
    void* range = reinterpret_cast<void*>(base_);
#if defined(_WIN32)
    VirtualFree(range, 0, MEM_RELEASE);
#else
    munmap(range, capacity_ * kStride);
#endif
}

void* HandleSpace::next() {
    if (given_ == capacity_) {
        return nullptr;
    }
    return reinterpret_cast<void*>(base_ + kStride * given_++);
}

std::size_t HandleSpace::number(const void* value) const {
    const auto address = reinterpret_cast<std::uintptr_t>(value);
    if (address < base_ || (address - base_) % kStride != 0) {
        return 0;
    }
    const std::size_t index = (address - base_) / kStride;
    return index < given_ ? index + 1 : 0;
}

}  // namespace kestova::host
