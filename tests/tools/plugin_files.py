"""Reads and edits the headers of ELF and PE plug-in files, for tests that hand the host a
file cut short or damaged in one field. Only what those tests touch: the ELF header, its
program headers, dynamic section, sections, symbols, relocations and GNU hash table (32-
and 64-bit, little-endian), and a PE file's headers, section table, imports and exports.
Field layouts as elf.h and winnt.h give them.
"""

import struct

PT_NULL, PT_LOAD, PT_DYNAMIC, PT_NOTE, PT_PHDR, PT_GNU_RELRO = 0, 1, 2, 4, 6, 0x6474E552
PF_W = 2
DT_NULL, DT_NEEDED, DT_PLTRELSZ, DT_HASH, DT_STRTAB, DT_RELA, DT_RELASZ, DT_RELAENT = (
    0, 1, 2, 4, 5, 7, 8, 9)
DT_STRSZ, DT_INIT, DT_SONAME, DT_REL, DT_RELSZ, DT_RELENT, DT_PLTREL, DT_DEBUG = (
    10, 12, 14, 17, 18, 19, 20, 21)
DT_JMPREL, DT_INIT_ARRAY, DT_INIT_ARRAYSZ = 23, 25, 27
DT_RELACOUNT, DT_RELCOUNT = 0x6FFFFFF9, 0x6FFFFFFA


def is_elf(data):
    return data[:4] == b"\x7fELF"


def is_pe(data):
    return data[:2] == b"MZ"


class Elf:
    """An ELF file's bytes with its program headers and dynamic entries found."""

    def __init__(self, data):
        self.data = bytearray(data)
        self.wide = self.data[4] == 2
        self.word = "<Q" if self.wide else "<I"
        self.word_size = 8 if self.wide else 4
        self.phoff = self.read(32 if self.wide else 28, self.word)
        self.shoff = self.read(40 if self.wide else 32, self.word)
        self.phentsize_at = 54 if self.wide else 42
        self.phentsize = self.read(self.phentsize_at, "<H")
        self.phnum = self.read(self.phentsize_at + 2, "<H")

    def read(self, at, form):
        return struct.unpack_from(form, self.data, at)[0]

    def write(self, at, form, value):
        struct.pack_into(form, self.data, at, value)

    # Where each program header field is, by class.
    FIELDS64 = {"type": (0, "<I"), "flags": (4, "<I"), "offset": (8, "<Q"), "vaddr": (16, "<Q"),
                "filesz": (32, "<Q"), "memsz": (40, "<Q"), "align": (48, "<Q")}
    FIELDS32 = {"type": (0, "<I"), "offset": (4, "<I"), "vaddr": (8, "<I"),
                "filesz": (16, "<I"), "memsz": (20, "<I"), "flags": (24, "<I"), "align": (28, "<I")}

    def segments(self):
        """Each program header as a dict of its fields, with its index and place."""
        fields = self.FIELDS64 if self.wide else self.FIELDS32
        found = []
        for index in range(self.phnum):
            at = self.phoff + index * self.phentsize
            segment = {name: self.read(at + offset, form)
                       for name, (offset, form) in fields.items()}
            segment.update(index=index, at=at)
            found.append(segment)
        return found

    def set_segment(self, segment, field, value):
        offset, form = (self.FIELDS64 if self.wide else self.FIELDS32)[field]
        self.write(segment["at"] + offset, form, value)

    def segment(self, segment_type, last=False):
        matching = [s for s in self.segments() if s["type"] == segment_type]
        return matching[-1] if last else matching[0]

    def dynamic_entries(self):
        """(file offset, tag, value) of every entry in the dynamic segment, to its end."""
        dynamic = self.segment(PT_DYNAMIC)
        size = 2 * self.word_size
        return [(at, self.read(at, self.word), self.read(at + self.word_size, self.word))
                for at in range(dynamic["offset"], dynamic["offset"] + dynamic["filesz"], size)]

    def set_entry(self, at, tag=None, value=None):
        if tag is not None:
            self.write(at, self.word, tag)
        if value is not None:
            self.write(at + self.word_size, self.word, value)

    def entry(self, tag):
        return next((at, value) for at, found, value in self.dynamic_entries() if found == tag)

    def spare_entries(self):
        """Where the dynamic section's unused slots are: every DT_NULL after the first one
        ends it, each free to take an entry so long as one DT_NULL stays last."""
        nulls = [at for at, tag, _ in self.dynamic_entries() if tag == DT_NULL]
        return nulls[:-1]

    def add_entries(self, *entries):
        """Puts (tag, value) entries into spare slots, before the DT_NULL that ends them."""
        spare = self.spare_entries()
        assert len(spare) >= len(entries), "not enough spare slots in the dynamic section"
        for at, (tag, value) in zip(spare, entries):
            self.set_entry(at, tag=tag, value=value)

    def file_offset(self, address):
        """Where a loadable segment loads the byte at `address` from."""
        for segment in self.segments():
            if (segment["type"] == PT_LOAD
                    and segment["vaddr"] <= address < segment["vaddr"] + segment["filesz"]):
                return segment["offset"] + address - segment["vaddr"]
        raise ValueError(f"no segment loads address {address:#x} from the file")

    def sections(self):
        """Each section header by name: its address, file offset, size and entry size."""
        wide = self.wide
        entsize = self.read(58 if wide else 46, "<H")
        count = self.read(60 if wide else 48, "<H")
        names_index = self.read(62 if wide else 50, "<H")
        form = "<IIQQQQIIQQ" if wide else "<IIIIIIIIII"
        headers = [struct.unpack_from(form, self.data, self.shoff + i * entsize)
                   for i in range(count)]
        names_at = headers[names_index][4]
        found = {}
        for name, _, _, addr, offset, size, _, _, _, entry_size in headers:
            end = self.data.index(b"\0", names_at + name)
            found[self.data[names_at + name:end].decode()] = dict(
                addr=addr, offset=offset, size=size, entsize=entry_size)
        return found

    def relocations(self):
        """The PLT relocations: (file offset, r_offset, symbol, type) of each."""
        plt = self.sections().get(".rela.plt") or self.sections()[".rel.plt"]
        found = []
        for at in range(plt["offset"], plt["offset"] + plt["size"], plt["entsize"]):
            place, info = self.read(at, self.word), self.read(at + self.word_size, self.word)
            shift = 32 if self.wide else 8
            found.append((at, place, info >> shift, info & ((1 << shift) - 1)))
        return found

    def set_relocation(self, at, place=None, symbol=None, kind=None, addend=None):
        _, old_place, old_symbol, old_kind = next(r for r in self.relocations() if r[0] == at)
        shift = 32 if self.wide else 8
        self.write(at, self.word, old_place if place is None else place)
        info = ((old_symbol if symbol is None else symbol) << shift
                | (old_kind if kind is None else kind))
        self.write(at + self.word_size, self.word, info)
        if addend is not None:
            self.write(at + 2 * self.word_size, "<q" if self.wide else "<i", addend)

    def symbol_at(self, index):
        """Where a dynamic symbol's entry begins."""
        dynsym = self.sections()[".dynsym"]
        return dynsym["offset"] + index * dynsym["entsize"]

    def boundaries(self):
        """Offsets where one of the file's structures begins or ends."""
        points = {self.phoff, self.phoff + self.phnum * self.phentsize, self.shoff}
        for segment in self.segments():
            points |= {segment["offset"], segment["offset"] + segment["filesz"]}
        return points


class Pe:
    """A PE file's bytes with its headers and section table found."""

    def __init__(self, data):
        self.data = bytearray(data)
        self.signature_at = self.read(0x3C, "<I")
        self.file_header = self.signature_at + 4
        self.optional_header = self.file_header + 20
        self.optional_size = self.read(self.file_header + 16, "<H")
        self.section_count = self.read(self.file_header + 2, "<H")
        self.section_table = self.optional_header + self.optional_size

    def read(self, at, form):
        return struct.unpack_from(form, self.data, at)[0]

    def write(self, at, form, value):
        struct.pack_into(form, self.data, at, value)

    def sections(self):
        """Each section header: its place, name, address, raw data offset and size."""
        found = []
        for index in range(self.section_count):
            at = self.section_table + 40 * index
            found.append({"index": index + 1, "at": at,
                          "name": self.data[at:at + 8].rstrip(b"\0").decode(errors="replace"),
                          "address": self.read(at + 12, "<I"), "raw_size": self.read(at + 16, "<I"),
                          "raw_at": self.read(at + 20, "<I")})
        return found

    def section(self, name):
        return next(section for section in self.sections() if section["name"] == name)

    def directory_at(self, index):
        """Where a data directory's address lies in the PE32+ optional header."""
        return self.optional_header + 112 + 8 * index

    def file_offset(self, rva):
        """Where a section's raw data holds the byte at `rva`."""
        for section in self.sections():
            if section["address"] <= rva < section["address"] + section["raw_size"]:
                return section["raw_at"] + rva - section["address"]
        raise ValueError(f"no section holds RVA {rva:#x}")

    def imports(self):
        """Each imported DLL: its name, the file offset of its import directory entry, and
        its imports by name as (name, file offset of the hint/name entry)."""
        found = []
        at = self.file_offset(self.read(self.directory_at(1), "<I"))
        while any(self.data[at:at + 20]):
            lookup, name_rva = self.read(at, "<I"), self.read(at + 12, "<I")
            name_at = self.file_offset(name_rva)
            dll = self.data[name_at:self.data.index(b"\0", name_at)].decode()
            names = []
            thunk = self.file_offset(lookup or self.read(at + 16, "<I"))
            while self.read(thunk, "<Q"):
                hint_at = self.file_offset(self.read(thunk, "<Q") & 0x7FFFFFFF)
                names.append((self.data[hint_at + 2:self.data.index(b"\0", hint_at + 2)].decode(),
                              hint_at))
                thunk += 8
            found.append({"dll": dll, "at": at, "names": names})
            at += 20
        return found

    def exports(self):
        """Each export by name: the file offsets of its name pointer, its ordinal and its
        address in the export address table, and the address."""
        table = self.file_offset(self.read(self.directory_at(0), "<I"))
        names = self.read(table + 24, "<I")
        addresses, pointers, ordinals = (self.file_offset(self.read(table + at, "<I"))
                                         for at in (28, 32, 36))
        found = {}
        for i in range(names):
            name_at = self.file_offset(self.read(pointers + 4 * i, "<I"))
            name = self.data[name_at:self.data.index(b"\0", name_at)].decode()
            ordinal = self.read(ordinals + 2 * i, "<H")
            found[name] = {"pointer_at": pointers + 4 * i, "ordinal_at": ordinals + 2 * i,
                           "address_at": addresses + 4 * ordinal,
                           "address": self.read(addresses + 4 * ordinal, "<I")}
        return found

    def boundaries(self):
        points = {self.signature_at, self.optional_header, self.section_table,
                  self.section_table + 40 * self.section_count}
        for section in self.sections():
            points |= {section["raw_at"], section["raw_at"] + section["raw_size"]}
        return points


def pe_regions(data):
    """Where a PE file keeps what the loader reads: its headers up to the end of the section
    table, and the raw data of its import, export, base relocation, exception and resource
    sections, by name."""
    pe = Pe(data)
    regions = {"headers": (0, pe.section_table + 40 * pe.section_count)}
    for section in pe.sections():
        if section["name"] in (".idata", ".edata", ".reloc", ".pdata", ".rsrc"):
            regions[section["name"]] = (section["raw_at"], section["raw_at"] + section["raw_size"])
    return regions


def cut_points(data, evenly=32):
    """Where to cut a plug-in: evenly through it, and at and beside each boundary of its
    structures, as far as the format is known here."""
    size = len(data)
    points = {size * k // evenly for k in range(1, evenly)} | {20, 31, 63, 64, size - 1}
    layout = Elf(data) if is_elf(data) else Pe(data) if is_pe(data) else None
    for point in layout.boundaries() if layout else ():
        points |= {point - 1, point, point + 1}
    return sorted(p for p in points if 0 < p < size)
