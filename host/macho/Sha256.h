// SHA-256 (FIPS 180-4), for the page hashes of code signatures.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestova::host::macho {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(const std::uint8_t* data, std::size_t size);

}  // namespace kestova::host::macho
