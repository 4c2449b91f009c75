#include "Invariant.h"

#include <cstdio>
#include <cstdlib>

namespace kestova::linker {

void invariantBroken(const std::string& what) {
    std::fprintf(stderr, "kestova-ld-i386: internal error: %s\n", what.c_str());
    std::abort();
}

}  // namespace kestova::linker
