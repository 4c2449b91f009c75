// What a Mac bundle's imports bind to in this host, handed to the Mach-O loader: the
// simulator's SDK operations for the names a bundle finds by flat or dynamic lookup, and
// this process's C library for the names it takes from libSystem. Names are C names.
#pragma once

#include <string_view>

#include "Resolver.h"

namespace kestova::host {

const loader::Resolver& bundleImports();

// What a bundle's import of an SDK operation is bound to: the host's operation (in the
// 32-bit host, behind a check that the caller kept its stack 16-byte aligned, which notes a
// host error when it did not), or null when the name is none of the eighteen.
void* sdkOperation(std::string_view name);

}  // namespace kestova::host
