#include "LinkStatus.h"

#include <cstdio>

namespace kestova::linker {

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace kestova::linker
