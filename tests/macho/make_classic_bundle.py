#!/usr/bin/python3
"""Writes the x86_64 slice of a universal Mac bundle again as an older linker would have
written it: without dyld information, its rebases as local relocations, its imports bound
through the symbol pointer sections and the indirect symbol table, and one import
(___stack_chk_guard) as an external relocation. The code and data stay the same bytes, so
the bundle must fly exactly as before: the loader's classic-relocation path, on a real
image.

usage: make_classic_bundle.py UNIVERSAL.xpl OUT.xpl
"""

import struct
import sys

import bundle_edit as edit

X86_64_RELOC_UNSIGNED = 0
LENGTH_8_BYTES = 3


def relocation(address, symbol_number, external):
    info = symbol_number | (LENGTH_8_BYTES << 25) | (int(external) << 27) | \
        (X86_64_RELOC_UNSIGNED << 28)
    return struct.pack("<iI", address, info)


def section_ordinal(image, address):
    """The 1-based number of the section an address points into (0: none)."""
    for number, section in enumerate(image.sections, 1):
        if section.addr <= address < section.addr + section.size:
            return number
    return 0


def symbol_index(image, name):
    symoff, nsyms, stroff, _ = struct.unpack_from("<IIII", image.data,
                                                  image.command(edit.LC_SYMTAB) + 8)
    for index in range(nsyms):
        strx = image.field(symoff + 16 * index)
        end = image.data.index(b"\0", stroff + strx)
        if image.data[stroff + strx:end] == name:
            return index
    raise KeyError(name)


def main():
    universal, out = sys.argv[1:]
    with open(universal, "rb") as f:
        image = edit.Image(edit.thin(f.read(), "x86_64"))
    assert not any(cmd == edit.LC_CODE_SIGNATURE for _, cmd, _ in image.commands)

    # Relocation addresses count from the first writable segment, in 64-bit images.
    base = next(s.vmaddr for s in image.segments if s.name == "__DATA")
    local = b""
    for address in image.rebase_addresses():
        (target,) = struct.unpack_from("<Q", image.data, address - image.segments[0].vmaddr)
        local += relocation(address - base, section_ordinal(image, target), external=False)

    # The guard's non-lazy pointer: bound by an external relocation instead of its entry
    # in the indirect symbol table, which then says "absolute, leave it".
    dysymtab = image.command(edit.LC_DYSYMTAB)
    indirect = image.field(dysymtab + 56)
    got = image.section("__got")
    guard = symbol_index(image, b"___stack_chk_guard")
    for slot in range(got.size // 8):
        entry = indirect + 4 * (got.reserved1 + slot)
        if image.field(entry) == guard:
            image.set_field(entry, edit.INDIRECT_SYMBOL_ABS)
            external = relocation(got.addr + 8 * slot - base, guard, external=True)
    # The tables go at the end of __LINKEDIT, which is the end of the file.
    linkedit = image.segment("__LINKEDIT")
    assert linkedit.fileoff + linkedit.filesize == len(image.data)
    local_at = len(image.data)
    image.data += local
    external_at = len(image.data)
    image.data += external
    image.set_field(dysymtab + 64, external_at)
    image.set_field(dysymtab + 68, 1)
    image.set_field(dysymtab + 72, local_at)
    image.set_field(dysymtab + 76, len(local) // 8)
    grown = len(image.data) - linkedit.fileoff
    image.set_field(linkedit.command_at + 32, grown, "<Q")  # vmsize
    image.set_field(linkedit.command_at + 48, grown, "<Q")  # filesize

    image.remove_command(edit.LC_DYLD_INFO_ONLY)
    with open(out, "wb") as f:
        f.write(image.data)


if __name__ == "__main__":
    main()
