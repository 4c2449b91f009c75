"""Reads and edits the headers of ELF and PE plug-in files, for tests that hand the host a
file cut short or damaged in one field. Only what those tests touch: the ELF header, its
program headers and dynamic section (32- and 64-bit, little-endian), and a PE file's
headers and section table. Field layouts as elf.h and winnt.h give them.
"""

import struct

PT_NULL, PT_LOAD, PT_DYNAMIC = 0, 1, 2
DT_NULL, DT_NEEDED, DT_STRTAB, DT_STRSZ, DT_SONAME, DT_DEBUG = 0, 1, 5, 10, 14, 21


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
    FIELDS64 = {"type": (0, "<I"), "offset": (8, "<Q"), "vaddr": (16, "<Q"),
                "filesz": (32, "<Q"), "memsz": (40, "<Q"), "align": (48, "<Q")}
    FIELDS32 = {"type": (0, "<I"), "offset": (4, "<I"), "vaddr": (8, "<I"),
                "filesz": (16, "<I"), "memsz": (20, "<I"), "align": (28, "<I")}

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
        """Each section header: its place, raw data offset and size."""
        found = []
        for index in range(self.section_count):
            at = self.section_table + 40 * index
            found.append({"index": index + 1, "at": at, "raw_size": self.read(at + 16, "<I"),
                          "raw_at": self.read(at + 20, "<I")})
        return found

    def directory_at(self, index):
        """Where a data directory's address lies in the PE32+ optional header."""
        return self.optional_header + 112 + 8 * index

    def boundaries(self):
        points = {self.signature_at, self.optional_header, self.section_table,
                  self.section_table + 40 * self.section_count}
        for section in self.sections():
            points |= {section["raw_at"], section["raw_at"] + section["raw_size"]}
        return points


def cut_points(data, evenly=32):
    """Where to cut a plug-in: evenly through it, and at and beside each boundary of its
    structures, as far as the format is known here."""
    size = len(data)
    points = {size * k // evenly for k in range(1, evenly)} | {20, 31, 63, 64, size - 1}
    layout = Elf(data) if is_elf(data) else Pe(data) if is_pe(data) else None
    for point in layout.boundaries() if layout else ():
        points |= {point - 1, point, point + 1}
    return sorted(p for p in points if 0 < p < size)
