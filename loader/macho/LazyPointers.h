// Lazy binding as dyld does it from 10.6 on: a lazy pointer starts at its entry in the stub
// helper; the first call through it pushes the offset of one lazy-bind entry and jumps to
// dyld_stub_binder, which binds by that entry and calls what it bound
// (ImageLoaderMachOCompressed::doBindFastLazySymbol). The loader binds every lazy pointer
// when the bundle loads instead, as dyld does when told to bind at launch, so it follows
// that walk here, without running the code: each lazy pointer must start at a stub helper
// entry whose offset lies in the lazy-bind information and names the entry that binds that
// very pointer. Otherwise the first call on the Mac would bind, and call, something else
// than here.
#pragma once

#include "Image.h"
#include "Status.h"

namespace kestova::loader::macho {

Status checkLazyPointers(const Image& image);

}  // namespace kestova::loader::macho
