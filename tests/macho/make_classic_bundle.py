#!/usr/bin/python3
"""Writes a Mac bundle again as an older linker would have written it: without dyld
information, its exports found in the symbol table (whose defined externals are put in
the order of their names, as Apple's linker writes them and dyld's binary search of them
needs), its rebases as local relocations, its imports bound through the symbol pointer
sections and the indirect symbol table, and one import (___stack_chk_guard, or
where the code has no stack protector the first non-lazy pointer's) as an external
relocation. The code and data stay the same bytes, so the bundle must fly exactly as
before: the loader's classic-relocation path, on a real image. The x86_64 slice of the
universal bundle, or KestovaMac.xpl linked for 10.6 (with dyld information).

usage: make_classic_bundle.py BUNDLE.xpl OUT.xpl
"""

import struct
import sys

from macholib import mach_o

from kestova_macho import edit

RELOC_VANILLA = 0  # GENERIC_RELOC_VANILLA, X86_64_RELOC_UNSIGNED


def relocation(image, address, symbol_number, external):
    length = 3 if image.wide else 2  # a pointer's
    info = symbol_number | (length << 25) | (int(external) << 27) | (RELOC_VANILLA << 28)
    return struct.pack("<iI", address, info)


def section_ordinal(image, address):
    """The 1-based number of the section an address points into (0: none)."""
    for number, section in enumerate(image.sections, 1):
        if section.addr <= address < section.addr + section.size:
            return number
    return 0


def symbol_index(image, name):
    for index in range(image.command_field(mach_o.LC_SYMTAB, "nsyms")):
        if symbol_name(image, index) == name:
            return index
    raise KeyError(name)


def symbol_name(image, index):
    symoff, stroff = (image.command_field(mach_o.LC_SYMTAB, field) for field in ("symoff", "stroff"))
    entry = (mach_o.nlist_64 if image.wide else mach_o.nlist)._size_
    strx = image.field(symoff + entry * index)
    return bytes(image.data[stroff + strx:image.data.index(b"\0", stroff + strx)])


def sort_exports(image):
    """The defined externals in the order of their names, and the indirect symbol table's
    references to them moved with them."""
    symoff = image.command_field(mach_o.LC_SYMTAB, "symoff")
    size = (mach_o.nlist_64 if image.wide else mach_o.nlist)._size_
    first = image.command_field(mach_o.LC_DYSYMTAB, "iextdefsym")
    count = image.command_field(mach_o.LC_DYSYMTAB, "nextdefsym")
    order = sorted(range(first, first + count), key=lambda index: symbol_name(image, index))
    entries = [bytes(image.data[symoff + size * index:symoff + size * (index + 1)])
               for index in order]
    image.data[symoff + size * first:symoff + size * (first + count)] = b"".join(entries)
    moved = {old: first + new for new, old in enumerate(order)}
    indirect = image.command_field(mach_o.LC_DYSYMTAB, "indirectsymoff")
    for i in range(image.command_field(mach_o.LC_DYSYMTAB, "nindirectsyms")):
        entry = image.field(indirect + 4 * i)
        if entry in moved:
            image.set_field(indirect + 4 * i, moved[entry])


def read_image(path):
    with open(path, "rb") as f:
        data = f.read()
    if struct.unpack_from(">I", data)[0] == mach_o.FAT_MAGIC:
        return edit.Image(edit.thin(data, "x86_64"))
    return edit.Image(data)


def main():
    bundle, out = sys.argv[1:]
    image = read_image(bundle)
    assert not any(cmd == mach_o.LC_CODE_SIGNATURE for _, cmd, _ in image.commands)

    # Relocation addresses count from the first writable segment in 64-bit images, from
    # the first segment in 32-bit ones.
    base = next(s.vmaddr for s in image.segments if s.name == "__DATA") if image.wide else \
        image.segments[0].vmaddr
    local = b""
    for address in image.rebase_addresses():
        # A 32-bit image's rebases in code are absolute addresses, four bytes as a pointer.
        local += relocation(image, address - base, section_ordinal(image, image.pointer(address)),
                            external=False)

    # The guard's non-lazy pointer: bound by an external relocation instead of its entry
    # in the indirect symbol table, which then says "absolute, leave it".
    indirect = image.command_field(mach_o.LC_DYSYMTAB, "indirectsymoff")
    pointers = next(s for s in image.sections if s.name in ("__got", "__nl_symbol_ptr"))
    try:
        chosen = symbol_index(image, b"___stack_chk_guard")
    except KeyError:
        chosen = image.field(indirect + 4 * pointers.reserved1)
    for slot in range(pointers.size // image.pointer_size):
        entry = indirect + 4 * (pointers.reserved1 + slot)
        if image.field(entry) == chosen:
            image.set_field(entry, mach_o.INDIRECT_SYMBOL_ABS)
            external = relocation(image, pointers.addr + image.pointer_size * slot - base, chosen,
                                  external=True)
    # The tables go at the end of __LINKEDIT, which is the end of the file.
    linkedit = image.segment("__LINKEDIT")
    assert linkedit.fileoff + linkedit.filesize == len(image.data)
    local_at = len(image.data)
    image.data += local
    external_at = len(image.data)
    image.data += external
    for field, value in (("extreloff", external_at), ("nextrel", 1), ("locreloff", local_at),
                         ("nlocrel", len(local) // 8)):
        image.set_command_field(mach_o.LC_DYSYMTAB, field, value)
    grown = len(image.data) - linkedit.fileoff
    image.set_segment_field("__LINKEDIT", "vmsize", grown)
    image.set_segment_field("__LINKEDIT", "filesize", grown)

    sort_exports(image)
    image.remove_command(mach_o.LC_DYLD_INFO_ONLY)
    with open(out, "wb") as f:
        f.write(image.data)


if __name__ == "__main__":
    main()
