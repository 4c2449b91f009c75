"""Small, deliberate edits of real Mach-O bundles, for the loader's tests: reading the
universal file and its slices, the load commands, segments and sections of a 32- or 64-bit
image, the dyld-info opcodes and the exports trie, writing them back changed, and signing
an arm64 slice again after an edit so that only the intended defect remains."""

import hashlib
import struct
from dataclasses import dataclass

from macholib import mach_o

from . import dyld_info, layout

# <mach/vm_prot.h>, which macholib does not name.
VM_PROT_READ, VM_PROT_WRITE, VM_PROT_EXECUTE = 1, 2, 4
# Apple's names of the CPUs, as macholib's in lower case: i386, x86_64, arm64.
CPU_TYPES = {name.lower(): cputype for cputype, name in mach_o.CPU_TYPE_NAMES.items()}


def packed_version(version):
    """(major, minor) as Mach-O packs a version."""
    return version[0] << 16 | version[1] << 8


def build_version(platform, minos, sdk):
    """An LC_BUILD_VERSION load command with no tools; versions as (major, minor)."""
    return struct.pack("<IIIIII", mach_o.LC_BUILD_VERSION, 24, platform, packed_version(minos),
                       packed_version(sdk), 0)


# Universal files.

def slices(universal):
    """{arch: (offset, size)} of a universal file."""
    (magic, count) = struct.unpack_from(">II", universal, 0)
    assert magic == mach_o.FAT_MAGIC, "not a universal file"
    names = {value: name for name, value in CPU_TYPES.items()}
    found = {}
    for i in range(count):
        cputype, _, offset, size, _ = struct.unpack_from(
            ">iiIII", universal, mach_o.fat_header._size_ + mach_o.fat_arch._size_ * i)
        found[names[cputype]] = (offset, size)
    return found


def thin(universal, arch):
    offset, size = slices(universal)[arch]
    return bytearray(universal[offset:offset + size])


def universal_of(images):
    """A universal file of (arch, image) pairs, each slice on a 16 KiB boundary."""
    alignment = 14
    header = struct.pack(">II", mach_o.FAT_MAGIC, len(images))  # fat_header, then fat_arch
    body = b""
    offset = 1 << alignment
    for arch, image in images:
        header += struct.pack(">iiIII", CPU_TYPES[arch], 0, offset, len(image), alignment)
        padded = bytes(image) + b"\0" * (-len(image) % (1 << alignment))
        body += padded
        offset += len(padded)
    return header + b"\0" * ((1 << alignment) - len(header)) + body


# One image, 32- or 64-bit.

@dataclass
class Segment:
    name: str
    command_at: int  # where its load command starts
    vmaddr: int
    vmsize: int
    fileoff: int
    filesize: int
    maxprot: int
    initprot: int


@dataclass
class Section:
    segment: str
    name: str
    header_at: int  # where its section header starts
    addr: int
    size: int
    offset: int  # in the file
    flags: int
    reserved1: int


# Where the fields of a segment command and a section header lie, and their formats, by
# the image's width.
SEGMENT_FIELDS = {True: layout.command_fields(mach_o.segment_command_64),
                  False: layout.command_fields(mach_o.segment_command)}
SECTION_FIELDS = {True: layout.fields(mach_o.section_64), False: layout.fields(mach_o.section)}
HEADER_FIELDS = layout.fields(mach_o.mach_header)  # the 64-bit header only adds a field


class Image:
    def __init__(self, data):
        self.data = bytearray(data)
        magic, _, _, _, self.ncmds, self.sizeofcmds, _ = struct.unpack_from("<IiiIIII", self.data)
        assert magic in (mach_o.MH_MAGIC, mach_o.MH_MAGIC_64), "not a little-endian Mach-O image"
        self.wide = magic == mach_o.MH_MAGIC_64
        self.pointer_size = 8 if self.wide else 4
        self.header_size = (mach_o.mach_header_64 if self.wide else mach_o.mach_header)._size_
        self.commands = []  # (offset, cmd, cmdsize)
        self.segments, self.sections = [], []
        at = self.header_size
        for _ in range(self.ncmds):
            cmd, size = struct.unpack_from("<II", self.data, at)
            self.commands.append((at, cmd, size))
            if cmd == (mach_o.LC_SEGMENT_64 if self.wide else mach_o.LC_SEGMENT):
                self._segment(at)
            at += size

    def _segment(self, at):
        fields = SEGMENT_FIELDS[self.wide]
        value = {name: self.field(at + offset, form) for name, (offset, form) in fields.items()}
        name = value["segname"].rstrip(b"\0").decode()
        self.segments.append(Segment(name, at, value["vmaddr"], value["vmsize"], value["fileoff"],
                                     value["filesize"], value["maxprot"], value["initprot"]))
        section = mach_o.section_64 if self.wide else mach_o.section
        command = mach_o.segment_command_64 if self.wide else mach_o.segment_command
        first = at + mach_o.load_command._size_ + command._size_
        for i in range(value["nsects"]):
            header = first + section._size_ * i
            field = {key: self.field(header + offset, form)
                     for key, (offset, form) in SECTION_FIELDS[self.wide].items()}
            sectname = field["sectname"].rstrip(b"\0").decode()
            self.sections.append(Section(name, sectname, header, field["addr"], field["size"],
                                         field["offset"], field["flags"], field["reserved1"]))

    def set_segment_field(self, name, field, value):
        offset, form = SEGMENT_FIELDS[self.wide][field]
        self.set_field(self.segment(name).command_at + offset, value, form)
        self.__init__(self.data)

    def set_section_field(self, name, field, value):
        offset, form = SECTION_FIELDS[self.wide][field]
        self.set_field(self.section(name).header_at + offset, value, form)
        self.__init__(self.data)

    def file_offset(self, address):
        """Where the byte at an (unslid) address lies in the file."""
        segment = next(s for s in self.segments if s.vmaddr <= address < s.vmaddr + s.vmsize)
        return address - segment.vmaddr + segment.fileoff

    def pointer(self, address):
        return self.field(self.file_offset(address), "<Q" if self.wide else "<I")

    def set_pointer(self, address, value):
        self.set_field(self.file_offset(address), value, "<Q" if self.wide else "<I")

    def command(self, cmd):
        for at, kind, size in self.commands:
            if kind == cmd:
                return at
        raise KeyError(hex(cmd))

    def command_field_at(self, cmd, name):
        """Where a field of the first load command of that kind lies, and its format, as
        macholib describes the command."""
        offset, form = layout.command_fields(mach_o.LC_REGISTRY[cmd])[name]
        return self.command(cmd) + offset, form

    def command_field(self, cmd, name):
        return self.field(*self.command_field_at(cmd, name))

    def set_command_field(self, cmd, name, value):
        at, form = self.command_field_at(cmd, name)
        self.set_field(at, value, form)

    def field(self, at, format_="<I"):
        return struct.unpack_from(format_, self.data, at)[0]

    def set_field(self, at, value, format_="<I"):
        struct.pack_into(format_, self.data, at, value)

    def segment(self, name):
        return next(s for s in self.segments if s.name == name)

    def section(self, name):
        return next(s for s in self.sections if s.name == name)

    def dyld_info(self, table):
        """(offset, size) of "rebase", "bind", "weak_bind", "lazy_bind" or "export"."""
        return (self.command_field(mach_o.LC_DYLD_INFO_ONLY, table + "_off"),
                self.command_field(mach_o.LC_DYLD_INFO_ONLY, table + "_size"))

    # Bind opcode streams.

    def bind_ops(self, table):
        return dyld_info.bind_ops(self.data, *self.dyld_info(table))

    def write_bind_ops(self, table, ops):
        """Writes the stream back in its own place, padded with DONE; it must still fit."""
        while len(ops) > 1 and ops[-1].opcode == ops[-2].opcode == mach_o.BIND_OPCODE_DONE:
            ops = ops[:-1]  # the padding, written again below
        out = dyld_info.encode_bind_ops(ops)
        offset, size = self.dyld_info(table)
        assert len(out) <= size, f"the edited {table} stream no longer fits"
        self.data[offset:offset + size] = out + bytes(size - len(out))

    def set_lazy_bind_ordinal(self, symbol, opcode, immediate):
        """Makes the symbol's lazy bind name its library with another one-byte opcode."""
        ops = self.bind_ops("lazy_bind")
        at = next(i for i, op in enumerate(ops) if op.name == symbol.encode())
        while ops[at].opcode not in (mach_o.BIND_OPCODE_SET_DYLIB_SPECIAL_IMM,
                                     mach_o.BIND_OPCODE_SET_DYLIB_ORDINAL_IMM):
            at -= 1
            assert ops[at].opcode != mach_o.BIND_OPCODE_DONE, f"{symbol}'s entry names no library"
        ops[at] = dyld_info.Op(opcode, immediate)
        self.write_bind_ops("lazy_bind", ops)

    def set_lazy_bind_flags(self, symbol, flags):
        """The symbol flags of the symbol's lazy bind (1: a weak import)."""
        ops = self.bind_ops("lazy_bind")
        next(op for op in ops if op.name == symbol.encode()).immediate = flags
        self.write_bind_ops("lazy_bind", ops)

    def rename_lazy_import(self, old, new):
        """Makes the lazy bind of one import name another (no longer) symbol."""
        ops = self.bind_ops("lazy_bind")
        next(op for op in ops if op.name == old.encode()).name = new.encode()
        self.write_bind_ops("lazy_bind", ops)

    def move_first_bind(self, table, offset):
        """Sets the offset of the stream's first SET_SEGMENT_AND_OFFSET."""
        ops = self.bind_ops(table)
        first = next(op for op in ops
                     if op.opcode == mach_o.BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB)
        first.numbers = (offset,)
        self.write_bind_ops(table, ops)
        return self.segments[first.immediate]

    def rename_export_edge(self, old, new):
        offset, size = self.dyld_info("export")
        trie = self.data[offset:offset + size]
        at = trie.index(old + b"\0")
        assert len(old) == len(new)
        self.data[offset + at:offset + at + len(new)] = new

    def rebase_addresses(self):
        """The addresses the rebase opcodes move, decoded as the loader decodes them."""
        return [address for _, address in
                dyld_info.rebases(self.data, *self.dyld_info("rebase"),
                                  [segment.vmaddr for segment in self.segments], self.pointer_size)]

    def remove_command(self, cmd):
        """Takes a load command out, moving the later ones up."""
        at = self.command(cmd)
        size = self.field(at + 4)
        end = self.header_size + self.sizeofcmds
        self.data[at:end] = self.data[at + size:end] + bytes(size)
        self.ncmds -= 1
        self.sizeofcmds -= size
        self.set_field(HEADER_FIELDS["ncmds"].offset, self.ncmds)
        self.set_field(HEADER_FIELDS["sizeofcmds"].offset, self.sizeofcmds)
        self.__init__(self.data)

    def grow_command(self, cmd, extra):
        """Makes a load command `extra` bytes longer, zeros at its end, the later ones moved
        down into the padding that follows the load commands (which must be zeros)."""
        at = self.command(cmd)
        size = self.field(at + 4)
        end = self.header_size + self.sizeofcmds
        assert not any(self.data[end:end + extra]), "no padding after the load commands"
        self.data[at + size:end + extra] = bytes(extra) + self.data[at + size:end]
        self.set_field(at + 4, size + extra)
        self.sizeofcmds += extra
        self.set_field(HEADER_FIELDS["sizeofcmds"].offset, self.sizeofcmds)
        self.__init__(self.data)

    def set_sdk(self, major, minor=0):
        """The SDK version the image says it was built with: the sdk of its LC_BUILD_VERSION
        or LC_VERSION_MIN_MACOSX."""
        kinds = {cmd for _, cmd, _ in self.commands}
        cmd = mach_o.LC_BUILD_VERSION if mach_o.LC_BUILD_VERSION in kinds else \
            mach_o.LC_VERSION_MIN_MACOSX
        self.set_command_field(cmd, "sdk", major << 16 | minor << 8)

    def swap_commands(self, first, second):
        """Swaps two load commands, given by index, moving the ones between as needed."""
        (a, _, a_size), (b, _, b_size) = self.commands[first], self.commands[second]
        assert a < b
        blob_a, middle, blob_b = (self.data[a:a + a_size], self.data[a + a_size:b],
                                  self.data[b:b + b_size])
        self.data[a:b + b_size] = blob_b + middle + blob_a
        self.__init__(self.data)

    def append_to_linkedit(self, content):
        """Adds bytes at the end of the file, which __LINKEDIT ends, and returns where."""
        linkedit = self.segment("__LINKEDIT")
        assert linkedit.fileoff + linkedit.filesize == len(self.data)
        at = len(self.data)
        self.data += content
        grown = linkedit.filesize + len(content)
        self.set_segment_field("__LINKEDIT", "filesize", grown)
        self.set_segment_field("__LINKEDIT", "vmsize", max(linkedit.vmsize, grown))
        return at

    def set_first_segment_of(self, table, segment):
        """Makes the stream's first SET_SEGMENT_AND_OFFSET name another segment (its
        index), at the same offset."""
        if table == "rebase":
            first = next(op for op in dyld_info.rebase_ops(self.data, *self.dyld_info(table))
                         if op.opcode == mach_o.REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB)
            self.data[first.at] = mach_o.REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB | segment
            return
        ops = self.bind_ops(table)
        next(op for op in ops
             if op.opcode == mach_o.BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB).immediate = segment
        self.write_bind_ops(table, ops)

    def segment_index(self, name):
        return next(i for i, s in enumerate(self.segments) if s.name == name)

    def add_command(self, command):
        """Appends a load command (its whole bytes) after the last one, in the padding that
        follows the load commands (which must be zeros)."""
        end = self.header_size + self.sizeofcmds
        assert not any(self.data[end:end + len(command)]), "no padding after the load commands"
        self.data[end:end + len(command)] = command
        self.ncmds += 1
        self.sizeofcmds += len(command)
        self.set_field(HEADER_FIELDS["ncmds"].offset, self.ncmds)
        self.set_field(HEADER_FIELDS["sizeofcmds"].offset, self.sizeofcmds)
        self.__init__(self.data)

    def set_platform(self, platform, minos, sdk):
        """Makes the image's platform command an LC_BUILD_VERSION for that platform (1 macOS,
        2 iOS, 6 Mac Catalyst), versions as (major, minor): an LC_VERSION_MIN_MACOSX is
        replaced by one without tools, growing into the padding."""
        kinds = {cmd for _, cmd, _ in self.commands}
        if mach_o.LC_BUILD_VERSION not in kinds:
            at = self.command(mach_o.LC_VERSION_MIN_MACOSX)
            self.grow_command(mach_o.LC_VERSION_MIN_MACOSX, 8)
            self.set_field(at, mach_o.LC_BUILD_VERSION)
            self.__init__(self.data)
        for field, value in (("platform", platform), ("minos", packed_version(minos)),
                             ("sdk", packed_version(sdk))):
            self.set_command_field(mach_o.LC_BUILD_VERSION, field, value)

    def set_header_flags(self, flags):
        self.set_field(HEADER_FIELDS["flags"].offset, self.field(HEADER_FIELDS["flags"].offset) |
                       flags)

    # Code signature (the arm64 slice's, ad hoc, SHA-256).

    def resign(self):
        """Hashes every page again, after an edit."""
        dataoff = self.command_field(mach_o.LC_CODE_SIGNATURE, "dataoff")
        count = struct.unpack_from(">I", self.data, dataoff + 8)[0]
        for i in range(count):
            slot, blob = struct.unpack_from(">II", self.data, dataoff + 12 + 8 * i)
            directory = dataoff + blob
            if slot != 0:
                continue
            hash_offset, _, _, slots, limit = struct.unpack_from(">IIIII", self.data,
                                                                 directory + 16)
            page = 1 << self.data[directory + 39]
            for n in range(slots):
                start = n * page
                digest = hashlib.sha256(self.data[start:min(start + page, limit)]).digest()
                place = directory + hash_offset + 32 * n
                self.data[place:place + 32] = digest
