// Writes the bundle's addresses into the object's fixed-up places: branches to imports
// go to their stubs, the others to where their targets now lie.
#pragma once

#include <map>
#include <vector>

#include "Fixups.h"
#include "Imports.h"
#include "Layout.h"
#include "LinkStatus.h"
#include "ObjectFile.h"

namespace kestova::linker {

Status applyFixups(const ObjectFile& object, const std::map<int, std::vector<Fixup>>& fixups,
                   const ImportTable& imports, Layout& layout);

}  // namespace kestova::linker
