// A PE plug-in's imports as the Windows loader binds them, by the "PE Format" document's
// ".idata Section" (learn.microsoft.com/windows/win32/debug/pe-format): the import
// directory table, one 20-byte entry a DLL up to an entry of zeros; each names its DLL
// (Name RVA) and gives its import lookup table (or, where that RVA is 0, the import address
// table it is copied to), 8-byte entries up to a zero one, each an ordinal (bit 63) or the
// RVA of a hint/name entry: a 2-byte hint, then the name. Every one of these lies in a
// section's raw data, every name ends there, and the import address table the loader
// writes lies in a section too and, until the image is bound (TimeDateStamp 0), is "identical
// to the import lookup table": one elsewhere would have the loader write over what it has
// still to read (under wine, a crash in its loader).
//
// Windows refuses to load a DLL whose import its DLL does not export ("The specified
// procedure could not be found", ERROR_PROC_NOT_FOUND); wine binds it to a stub that aborts
// the process when called. So each import is put to what answers for the DLLs of this
// process before the file is loaded.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "PeImage.h"
#include "Status.h"

namespace kestova::loader {

// One function a PE file imports: by name, or by ordinal.
struct PeImport {
    std::string dll;
    std::string name;
    std::optional<unsigned> ordinal;
};

// Done when the import can be bound; else why not, as a reason about the plug-in ("needs
// XPSetWidgetXroperty from XPWidgets_64.dll, which this host does not provide").
using ImportResolver = std::function<Status(const PeImport&)>;

namespace pe {

// Done when the import table is whole and every import is bound by `resolve`; else why not.
Status checkImports(const Image& image, std::uint64_t directory, const ImportResolver& resolve);

}  // namespace pe

}  // namespace kestova::loader
