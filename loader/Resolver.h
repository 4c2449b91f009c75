// What a Mac bundle's imports bind to outside the bundle, handed to the Mach-O loader by the
// program that loads the plug-in, as dyld's link context hands its image loaders the
// lookups they need: the loader reads, checks and maps the file and asks this for each
// name, by its C name (the Mach-O name without its leading underscore). It gives the few
// names of libSystem that no program provides itself (LibSystem.h). A Linux or Windows
// plug-in's imports are the system's loader's to resolve, from the process itself.
#pragma once

#include <string_view>

#include "Status.h"

namespace kestova::loader {

class Resolver {
  public:
    virtual ~Resolver() = default;

    // The program's definition of a name a bundle finds by flat or dynamic lookup (in the
    // simulator, its SDK operations): its address; null when the program has none; failed,
    // with the reason, when it has one that a bundle cannot call.
    virtual Expected<void*> programSymbol(std::string_view name) const = 0;

    // What stands in for libSystem's definition of a C name (the process's C library),
    // told the same way.
    virtual Expected<void*> libSystemSymbol(std::string_view name) const = 0;
};

}  // namespace kestova::loader
