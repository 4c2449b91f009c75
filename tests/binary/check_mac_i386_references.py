#!/usr/bin/python3
"""Checks that a link kept every reference of an i386 object: each place the object
fixes up reaches, in the bundle, what it reached in the object. A call to an import
reaches that import's stub, which jumps through a pointer (lazy, or in the classic form
non-lazy) to that same import; a reference to a non-lazy pointer, the pointer to the same
symbol; any other reference, the same bytes at the same place of the same section (or the
same literal, for merged literal sections).

usage: check_mac_i386_references.py OBJECT BUNDLE
"""

import struct
import sys

from macholib.mach_o import (N_TYPE, N_UNDF, S_4BYTE_LITERALS, S_8BYTE_LITERALS,
                             S_16BYTE_LITERALS, S_ATTR_DEBUG, S_CSTRING_LITERALS,
                             S_LAZY_SYMBOL_POINTERS, S_NON_LAZY_SYMBOL_POINTERS, S_ZEROFILL,
                             SECTION_TYPE)

from kestova_macho import reader

# The i386 relocation types (GENERIC_RELOC_*), which macholib does not name.
VANILLA, PAIR, SECTDIFF, LOCAL_SECTDIFF = 0, 1, 2, 4
LITERAL_WIDTHS = {S_4BYTE_LITERALS: 4, S_8BYTE_LITERALS: 8, S_16BYTE_LITERALS: 16}
STUB_SIZE = 6
JMP_INDIRECT = b"\xff\x25"  # jmp *address
POINTER_KINDS = (S_LAZY_SYMBOL_POINTERS, S_NON_LAZY_SYMBOL_POINTERS)


class Image:
    """A Mach-O file's sections, their bytes, symbols and indirect symbols. macholib reads
    no relocations: that reading is ours (below)."""

    def __init__(self, path, file_type):
        try:
            universal, images = reader.read_slices(path)
        except ValueError as error:
            raise ValueError(f"{path}: {error}") from error
        image = images[0]
        # Any other file would leave references unchecked or the reading off its rails.
        if universal or image.arch != "i386" or image.file_type != file_type:
            raise ValueError(f"{path}: expected an i386 {file_type}, found "
                             f"{'a universal file of ' if universal else ''}"
                             f"{', '.join(f'{i.arch} {i.file_type}' for i in images)}")
        self.data = image.data
        self.sections = reader.sections(image)
        self.symbols = reader.symbol_table(image)
        self.indirect = reader.indirect_symbols(image)

    @staticmethod
    def name(section):
        return reader.text(section.segname) + "," + reader.text(section.sectname)

    def section_at(self, address):
        for section in self.sections:
            if section.addr <= address < section.addr + section.size:
                return section
        return None

    def section_named(self, name):
        return next((s for s in self.sections if self.name(s) == name), None)

    def read(self, section, address, size):
        if section.flags & SECTION_TYPE == S_ZEROFILL:
            return bytes(size)
        start = section.offset + address - section.addr
        return self.data[start:start + size]

    def u32(self, section, address):
        return struct.unpack("<I", self.read(section, address, 4))[0]


def bundle_section_name(name):
    return "__DATA,__nl_symbol_ptr" if name == "__IMPORT,__pointers" else name


def relocations(image, section):
    entries = [struct.unpack_from("<II", image.data, section.reloff + 8 * i)
               for i in range(section.nreloc)]
    i = 0
    while i < len(entries):
        word0, word1 = entries[i]
        if word0 & 0x80000000:
            kind = (word0 >> 24) & 0xF
            if kind not in (SECTDIFF, LOCAL_SECTDIFF):
                raise ValueError(f"unexpected scattered relocation of type {kind}")
            yield "difference", word0 & 0xFFFFFF, word1, entries[i + 1][1]
            i += 2
        else:
            kind, external, pcrel = word1 >> 28, (word1 >> 27) & 1, (word1 >> 24) & 1
            if kind != VANILLA or not pcrel:
                raise ValueError(f"unexpected relocation of type {kind}")
            yield ("symbol" if external else "section"), word0, word1 & 0xFFFFFF, None
            i += 1


class Checker:
    def __init__(self, object_path, bundle_path):
        self.object = Image(object_path, "MH_OBJECT")
        self.bundle = Image(bundle_path, "MH_BUNDLE")
        self.problems = []
        self.checked = 0

    def to_bundle(self, address):
        """The bundle address of an object address in a section that kept its layout."""
        section = self.object.section_at(address)
        target = self.bundle.section_named(bundle_section_name(self.object.name(section)))
        return target.addr + address - section.addr

    def element(self, image, section, address):
        """What a reference to this address reads: the literal, or the bytes to come."""
        kind = section.flags & SECTION_TYPE
        if kind == S_CSTRING_LITERALS:
            end = image.data.index(b"\0", section.offset + address - section.addr)
            return image.data[section.offset + address - section.addr:end + 1]
        width = LITERAL_WIDTHS.get(kind, 16)
        return image.read(section, address, min(width, section.addr + section.size - address))

    def expect_same(self, what, object_target, bundle_target):
        source = self.object.section_at(object_target)
        landing = self.bundle.section_at(bundle_target)
        if landing is None:
            self.problems.append(f"{what}: lands at {bundle_target:#x}, in no section")
            return
        source_name = bundle_section_name(self.object.name(source))
        if self.bundle.name(landing) != source_name:
            self.problems.append(f"{what}: reached {source_name}, now {self.bundle.name(landing)}")
            return
        kind = source.flags & SECTION_TYPE
        if kind == S_NON_LAZY_SYMBOL_POINTERS:
            expected = self.object.indirect[source.reserved1 + (object_target - source.addr) // 4]
            found = self.bundle.indirect[landing.reserved1 + (bundle_target - landing.addr) // 4]
            if self.object.symbols[expected][1] != self.bundle.symbols[found][1]:
                self.problems.append(f"{what}: reached the pointer to "
                                     f"{self.object.symbols[expected][1]}, now to "
                                     f"{self.bundle.symbols[found][1]}")
            return
        literal = kind == S_CSTRING_LITERALS or kind in LITERAL_WIDTHS
        if not literal and object_target - source.addr != bundle_target - landing.addr:
            self.problems.append(f"{what}: reached offset {object_target - source.addr:#x} "
                                 f"of {source_name}, now {bundle_target - landing.addr:#x}")
            return
        # Bytes that were fixed up themselves differ, rightly: compare the others.
        if (literal or source.nreloc == 0) and \
                self.element(self.object, source, object_target) != \
                self.element(self.bundle, landing, bundle_target):
            self.problems.append(f"{what}: reads other bytes than in the object")

    def check_section(self, section):
        for kind, offset, value, pair in relocations(self.object, section):
            site = section.addr + offset
            what = f"{self.object.name(section)}+{offset:#x}"
            original = self.object.u32(section, site)
            bundle_site = self.to_bundle(site)
            bundle_section = self.bundle.section_at(bundle_site)
            now = self.bundle.u32(bundle_section, bundle_site)
            self.checked += 1
            if kind == "difference":
                addend = (original - (value - pair)) & 0xFFFFFFFF
                object_target = (value + addend) & 0xFFFFFFFF
                bundle_target = (self.to_bundle(pair) + now) & 0xFFFFFFFF
                self.expect_same(what, object_target, bundle_target)
                continue
            bundle_target = (bundle_site + 4 + now) & 0xFFFFFFFF
            symbol = self.object.symbols[value] if kind == "symbol" else None
            if symbol is not None and symbol[0].n_type & N_TYPE == N_UNDF:  # an import
                stubs = self.bundle.section_named("__TEXT,__symbol_stub")
                slot, rest = divmod(bundle_target - stubs.addr, STUB_SIZE)
                if stubs is None or rest or not 0 <= slot < stubs.size // STUB_SIZE:
                    self.problems.append(f"{what}: calls {symbol[1]}, not through a stub")
                    continue
                found = self.bundle.symbols[self.bundle.indirect[stubs.reserved1 + slot]][1]
                if found != symbol[1]:
                    self.problems.append(f"{what}: calls {symbol[1]} through the stub of {found}")
                    continue
                self.check_stub(what, stubs, bundle_target, symbol[1])
                continue
            object_target = (site + 4 + original) & 0xFFFFFFFF
            if symbol is not None:
                object_target = (object_target + symbol[0].n_value) & 0xFFFFFFFF
            self.expect_same(what, object_target, bundle_target)

    def check_stub(self, what, stubs, stub, name):
        """The stub jumps through a symbol pointer to the import it is the stub of."""
        code = self.bundle.read(stubs, stub, STUB_SIZE)
        pointer = struct.unpack_from("<I", code, 2)[0]
        section = self.bundle.section_at(pointer)
        if code[:2] != JMP_INDIRECT or section is None or \
                section.flags & SECTION_TYPE not in POINTER_KINDS or (pointer - section.addr) % 4:
            self.problems.append(f"{what}: the stub of {name} jumps through {pointer:#x}, "
                                 "no symbol pointer")
            return
        through = self.bundle.symbols[
            self.bundle.indirect[section.reserved1 + (pointer - section.addr) // 4]][1]
        if through != name:
            self.problems.append(f"{what}: the stub of {name} jumps through the pointer to "
                                 f"{through}")

    def run(self):
        for section in self.object.sections:
            if not section.flags & S_ATTR_DEBUG:
                self.check_section(section)
        return self.problems


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1])
        return 2
    try:
        checker = Checker(sys.argv[1], sys.argv[2])
        problems = checker.run()
    except (OSError, ValueError) as error:
        print(f"FAIL {error}")
        return 1
    for problem in problems:
        print(f"FAIL {problem}")
    if problems:
        return 1
    print(f"ok {sys.argv[2]}: all {checker.checked} references of {sys.argv[1]} reach what "
          f"they reached")
    return 0


if __name__ == "__main__":
    sys.exit(main())
