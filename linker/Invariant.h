// A fact the linker's own code guarantees (every import has its stub, every address its
// segment), checked where a mistake would write a wrong bundle. A broken one is a bug in
// the linker, not a fault of its inputs: it stops the link loudly rather than passing for
// a refusal, so that the corrupt-object tests, which accept only a bundle or a one-line
// refusal, catch it.
#pragma once

#include <string>

namespace kestova::linker {

[[noreturn]] void invariantBroken(const std::string& what);

}  // namespace kestova::linker
