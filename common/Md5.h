// MD5 (RFC 1321), which Apple's linker hashes a bundle's contents with to make its UUID.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestova {

using Md5Digest = std::array<std::uint8_t, 16>;

Md5Digest md5(const std::uint8_t* data, std::size_t size);

}  // namespace kestova
