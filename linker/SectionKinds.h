// What the bundle makes of each object section, decided once for the whole object before
// anything else is read: nothing (debug information), its bytes whole, its literals
// merged, or its non-lazy pointers made anew. A section of any other kind is a failure
// that names what it holds.
#pragma once

#include <vector>

#include "LinkStatus.h"
#include "ObjectFile.h"

namespace kestova::linker {

enum class SectionKind { Dropped, Whole, Literals, NonLazyPointers };

// One kind per section, by index - 1.
Expected<std::vector<SectionKind>> classifySections(const ObjectFile& object);

}  // namespace kestova::linker
