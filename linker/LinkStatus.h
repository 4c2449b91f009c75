// Why a link cannot be made: a fault in the object, an inputs mistake, or a kind of
// content this linker does not handle, said in the project's one convention for errors
// (host/Status.h). The message names the place and the cause.
#pragma once

#include <cstdint>
#include <string>

#include "Status.h"

namespace kestova::linker {

using host::Expected;
using host::Status;

// "0x1a2b", the way messages show addresses and offsets.
std::string hex(uint64_t value);

}  // namespace kestova::linker
