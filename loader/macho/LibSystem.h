// What the host gives a Mac bundle's imports: its own SDK operations, its C library for
// the names a bundle takes from libSystem, and the few of the Mac's loader and C library
// that the loader supplies itself. Names are Mach-O names, with the leading underscore of
// C names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Cpu.h"
#include "Status.h"

namespace kestova::host::macho {

// What a bundle's import of an SDK name is bound to: the host's operation (in the 32-bit
// host, behind a check that the caller kept its stack 16-byte aligned, which notes a host
// error when it did not), or null when the name is none of the eighteen.
void* sdkOperation(std::string_view name);

// The loader's own: the stack protector's guard and failure routine, and a lazy-binding
// helper that is never reached (every lazy pointer is bound at load).
void* loaderSymbol(std::string_view name);

// The first Mac OS X release whose libSystem defines one of the loader's own names (packed
// as Mach-O packs versions); 0 for any other name.
std::uint32_t libSystemSince(std::string_view name);

// The host C library's definition of a C name, for a bundle of the CPU: null when it has
// none; failed, with the reason (one that follows "binds NAME "), when it has one that
// cannot be called from the bundle.
Expected<void*> cLibrarySymbol(std::string_view name, Cpu cpu);

}  // namespace kestova::host::macho
