// A float's bits and back, so that values compare exactly (0.0 against -0.0, every NaN).
#pragma once

#include <cstdint>
#include <cstring>

namespace kestova {

inline std::uint32_t bitsOf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float floatOf(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace kestova
