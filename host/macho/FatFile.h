// Universal ("fat") files: several architectures' images in one file, each in a slice.
#pragma once

#include <string>

#include "ByteReader.h"
#include "Cpu.h"

namespace kestova::host::macho {

bool isFatFile(const ByteReader& file);

// The slice of a universal file for the CPU; a thin file is its own one slice (its CPU is
// checked with its header). False, with the reason, when there is none or the table is
// damaged.
bool selectSlice(const ByteReader& file, Cpu cpu, ByteReader& slice, std::string& why);

}  // namespace kestova::host::macho
