// The CPUs whose Mac bundles the loader runs, and the one this host program runs on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestova::loader::macho {

enum class Cpu { i386, x86_64, arm64 };

// The CPU this program was built for, the only one whose code it can run.
Cpu hostCpu();

const char* cpuName(Cpu cpu);
std::uint32_t cpuType(Cpu cpu);
unsigned pointerSize(Cpu cpu);

// The CPU of a Mach-O CPU type, if it is one of ours.
std::optional<Cpu> cpuOfType(std::uint32_t type);
// A CPU type as a reader knows it: "arm64", "ppc", or "CPU type 0x12" for the unknown.
std::string cpuTypeName(std::uint32_t type);

}  // namespace kestova::loader::macho
