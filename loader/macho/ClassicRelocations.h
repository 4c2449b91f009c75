// The fixups of an image without dyld information, as older linkers wrote them: local
// relocations (rebases), external relocations (binds that add to what the place holds),
// and the symbol pointer sections, bound through the indirect symbol table.
#pragma once

#include <string>

#include "Fixups.h"
#include "Image.h"
#include "Status.h"

namespace kestova::loader::macho {

// Rebases first (the local relocations and the local entries of the non-lazy pointers),
// then binds (external relocations, then the symbol pointers), as the Mac's loader does.
Status decodeClassicRelocations(const Image& image, FixupSink& sink);

}  // namespace kestova::loader::macho
