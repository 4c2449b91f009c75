// MD5 (RFC 1321), which Apple's linker hashes a bundle's contents with to make its UUID.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestova::linker {

std::array<uint8_t, 16> md5(const std::vector<uint8_t>& bytes);

}  // namespace kestova::linker
