// What a Mac bundle's imports of libSystem, and its names found by flat lookup, bind to
// outside the bundle: the few names the loader gives itself (those of the Mac's loader and
// of the stack protector, which no program here defines), and for the rest what the program
// hands the loader (Resolver.h), held to what a bundle of the CPU can call. Names are
// Mach-O names, with the leading underscore of C names.
#pragma once

#include <cstdint>
#include <string_view>

#include "Cpu.h"
#include "Resolver.h"
#include "Status.h"

namespace kestova::loader::macho {

// The loader's own: the stack protector's guard and failure routine, and a lazy-binding
// helper that is never reached (every lazy pointer is bound at load).
void* loaderSymbol(std::string_view name);

// The first Mac OS X release whose libSystem defines one of the loader's own names (packed
// as Mach-O packs versions); 0 for any other name.
std::uint32_t libSystemSince(std::string_view name);

// The program's definition of a name found by flat or dynamic lookup, as the resolver
// gives it: null when it has none, or for a name that is no C name.
Expected<void*> programSymbol(const Resolver& resolver, std::string_view name);

// What the resolver gives for libSystem's definition of a C name, for a bundle of the CPU:
// null when it has none; failed, with the reason (one that follows "binds NAME "), when
// it has one that cannot be called from the bundle.
Expected<void*> libSystemSymbol(const Resolver& resolver, std::string_view name, Cpu cpu);

}  // namespace kestova::loader::macho
