// The checks dyld makes of an image as a whole once its load commands are read: which
// segment holds the header and the load commands, where __LINKEDIT lies, that segments do
// not overlap, that every link-edit table lies in __LINKEDIT in the order and alignment
// dyld expects, and the symbol table's groups. The rules and where dyld applies them are
// written down in dyld-rules.md.
#pragma once

#include "Image.h"
#include "Status.h"

namespace kestova::loader::macho {

Status checkLayout(const Image& image);

}  // namespace kestova::loader::macho
