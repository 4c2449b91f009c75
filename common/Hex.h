// "0x1a2b": how every message of the linker and the loaders shows an address, an offset
// or a number read from a file.
#pragma once

#include <cstdint>
#include <string>

namespace kestova {

std::string hex(std::uint64_t value);

}  // namespace kestova
