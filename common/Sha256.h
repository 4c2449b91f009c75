// SHA-256 (FIPS 180-4), which the Mach-O loader checks a code signature's page hashes with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestova {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(const std::uint8_t* data, std::size_t size);

}  // namespace kestova
