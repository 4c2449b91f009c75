// Writes the MH_BUNDLE: the header, the load commands in Apple's linker's order, the
// __TEXT and __DATA segments, the __LINKEDIT segment, and a UUID made from the contents,
// as Apple's linker makes it, so that the same inputs give the same file. In the classic
// form the load commands are those every release from 10.4 knows, and __LINKEDIT holds
// local relocations in place of dyld information.
#pragma once

#include <cstdint>
#include <vector>

#include "BundleFormat.h"
#include "Layout.h"
#include "ObjectFile.h"
#include "SymbolTable.h"
#include "TextStub.h"

namespace kestova::linker {

struct LinkEdit {
    BundleFormat format = BundleFormat::DyldInfo;
    std::vector<uint8_t> localRelocations;  // the classic form's rebases
    std::vector<uint8_t> rebases;
    std::vector<uint8_t> binds;
    std::vector<uint8_t> lazyBinds;
    std::vector<uint8_t> exports;
    std::vector<uint8_t> functionStarts;
    SymbolTable symbols;
};

// The size of the load commands other than the segments'.
uint32_t otherCommandsSize(const DylibInterface& libSystem, BundleFormat format);

std::vector<uint8_t> writeBundle(const Layout& layout, const LinkEdit& linkEdit,
                                 const DylibInterface& libSystem, MacVersion minimumMacOS);

}  // namespace kestova::linker
