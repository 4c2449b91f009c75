// A PE plug-in's exports as GetProcAddress reads them, by the "PE Format" document's
// ".edata Section": the 40-byte export directory table names the DLL and gives the export
// address table (Address Table Entries of 4 bytes), the name pointer table and the ordinal
// table (Number of Name Pointers entries each, of 4 and 2 bytes). Each lies in a section's
// raw data; each name pointer is the RVA of a name that ends there; each ordinal is an
// index into the export address table; each address in that table is 0 (unused), a
// forwarder ("if the address specified is ... within the export section", the RVA of a
// "DLL.name" text there), or an export RVA inside the image. The loader trusts all of it: a
// name pointer or an address past the image was, under wine, a crash in GetProcAddress or
// in the host calling the entry point it returned.
#pragma once

#include "PeImage.h"
#include "Status.h"

namespace kestova::loader::pe {

// Done when the export table is whole; else why not.
Status checkExports(const Image& image, std::uint64_t directory, std::uint64_t size);

}  // namespace kestova::loader::pe
