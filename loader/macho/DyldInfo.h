// The compressed dyld information's fixups: the rebase opcodes and the three bind opcode
// streams (binds, lazy binds and weak binds), decoded as the Mac's dynamic loader runs
// them and handed on one by one.
#pragma once

#include <string>

#include "Fixups.h"
#include "Image.h"
#include "Status.h"

namespace kestova::loader::macho {

Status decodeRebaseOpcodes(const Image& image, FixupSink& sink);

// The three streams in the order the Mac's loader applies them: binds, lazy binds (all
// of them now: nothing is left for later), weak binds.
Status decodeBindOpcodes(const Image& image, FixupSink& sink);

}  // namespace kestova::loader::macho
