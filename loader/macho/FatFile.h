// Universal ("fat") files: several architectures' images in one file, each in a slice.
#pragma once

#include <string>

#include "Cpu.h"
#include "Status.h"
#include "macho/ByteReader.h"

namespace kestova::loader::macho {

using kestova::macho::ByteReader;

bool isFatFile(const ByteReader& file);

// The slice of a universal file for the CPU; a thin file is its own one slice (its CPU is
// checked with its header). Failed, with the reason, when there is none or the table is
// damaged.
Expected<ByteReader> selectSlice(const ByteReader& file, Cpu cpu);

}  // namespace kestova::loader::macho
