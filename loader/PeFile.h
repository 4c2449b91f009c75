// Whether a PE file may be handed to LoadLibrary: a 64-bit Windows DLL whose headers,
// sections and data directories lie inside the file and its image, by the rules of
// Microsoft's "PE Format" document (learn.microsoft.com/windows/win32/debug/pe-format;
// the constants are those of winnt.h):
//
//  - "MS-DOS Stub": at offset 0x3c, the file offset of the PE signature "PE\0\0", which the
//    COFF file header follows.
//  - "COFF File Header": Machine is IMAGE_FILE_MACHINE_AMD64, this host's; Characteristics
//    has IMAGE_FILE_EXECUTABLE_IMAGE ("the image file is valid and can be run") and
//    IMAGE_FILE_DLL; at least one section, and no more than the 96 the Windows loader takes.
//  - "Optional Header": PE32+ (magic 0x20b); SizeOfOptionalHeader holds its 112 bytes of
//    fixed fields and the NumberOfRvaAndSizes data directories (at most 16) after them.
//  - "Section Table": NumberOfSections headers of 40 bytes right after the optional header;
//    the headers all lie within SizeOfHeaders, which lies inside the file.
//  - Each section's raw data, SizeOfRawData bytes at PointerToRawData, lies inside the file;
//    the sections' virtual addresses ascend, each section lying inside SizeOfImage ("the
//    VAs for sections must be assigned by the linker so that they are in ascending order").
//  - "Optional Header Data Directories": each table given lies inside the image
//    (SizeOfImage), and the attribute certificate table, whose address is a file offset,
//    inside the file.
//  - An assumption of ours: the loader ignores the COFF symbol table, deprecated in
//    images, but where the header places one (the GNU linker writes the string table of
//    long section names there), the symbols and string table past the file's end mean
//    the file was cut short, and it is refused as such.
//  - The entry point, which the loader calls, is 0 (none) or lies in a section marked
//    IMAGE_SCN_MEM_EXECUTE.
//  - The export table (PeExports.h) and the import table (PeImports.h) are whole, and
//    every import is one the DLL it names exports.
#pragma once

#include "FileBytes.h"
#include "PeImports.h"
#include "Status.h"

namespace kestova::loader {

// Done when LoadLibrary may read the PE file and bind each of its imports through
// `resolve`; else failed with why it cannot be this host's plug-in, in plain words about
// the file ("is a 32-bit Windows plug-in; this host runs 64-bit Windows plug-ins").
Status checkLoadablePe(FileBytes& file, const ImportResolver& resolve);

}  // namespace kestova::loader
