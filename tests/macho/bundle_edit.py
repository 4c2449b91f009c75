"""Small, deliberate edits of real Mach-O bundles, for the loader's tests: reading the
universal file and its slices, the load commands, segments and sections of a 32- or 64-bit
image, the dyld-info opcodes and the exports trie, writing them back changed, and signing
an arm64 slice again after an edit so that only the intended defect remains."""

import hashlib
import struct
from dataclasses import dataclass

FAT_MAGIC = 0xCAFEBABE
MH_MAGIC = 0xFEEDFACE
MH_MAGIC_64 = 0xFEEDFACF
CPU_TYPES = {"i386": 7, "x86_64": 0x01000007, "arm64": 0x0100000C}

LC_SEGMENT = 0x1
LC_SEGMENT_64 = 0x19
LC_SYMTAB = 0x2
LC_DYSYMTAB = 0xB
LC_DYLD_INFO_ONLY = 0x80000022
LC_CODE_SIGNATURE = 0x1D
LC_UUID = 0x1B
LC_BUILD_VERSION = 0x32
LC_VERSION_MIN_MACOSX = 0x24

VM_PROT_READ, VM_PROT_WRITE, VM_PROT_EXECUTE = 1, 2, 4
S_ATTR_LOC_RELOC = 0x100

S_NON_LAZY_SYMBOL_POINTERS = 0x6
S_LAZY_SYMBOL_POINTERS = 0x7
S_MOD_INIT_FUNC_POINTERS = 0x9
INDIRECT_SYMBOL_ABS = 0x40000000

BIND_OPCODE_DONE = 0x00
BIND_OPCODE_SET_DYLIB_ORDINAL_IMM = 0x10
BIND_OPCODE_SET_DYLIB_SPECIAL_IMM = 0x30
BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM = 0x40
BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB = 0x70
BIND_OPCODES_WITH_ULEB = {0x20, 0x70, 0x80, 0xA0}
BIND_OPCODE_SET_ADDEND_SLEB = 0x60
BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB = 0xC0
REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB = 0x20
# The rebase opcodes with ULEB operands, and how many.
REBASE_OPCODE_ULEBS = {0x20: 1, 0x30: 1, 0x60: 1, 0x70: 1, 0x80: 2}


# Universal files.

def slices(universal):
    """{arch: (offset, size)} of a universal file."""
    (magic, count) = struct.unpack_from(">II", universal, 0)
    assert magic == FAT_MAGIC, "not a universal file"
    names = {value: name for name, value in CPU_TYPES.items()}
    found = {}
    for i in range(count):
        cputype, _, offset, size, _ = struct.unpack_from(">iiIII", universal, 8 + 20 * i)
        found[names[cputype]] = (offset, size)
    return found


def thin(universal, arch):
    offset, size = slices(universal)[arch]
    return bytearray(universal[offset:offset + size])


def universal_of(images):
    """A universal file of (arch, image) pairs, each slice on a 16 KiB boundary."""
    alignment = 14
    header = struct.pack(">II", FAT_MAGIC, len(images))
    body = b""
    offset = 1 << alignment
    for arch, image in images:
        header += struct.pack(">iiIII", CPU_TYPES[arch], 0, offset, len(image), alignment)
        padded = bytes(image) + b"\0" * (-len(image) % (1 << alignment))
        body += padded
        offset += len(padded)
    return header + b"\0" * ((1 << alignment) - len(header)) + body


# Unsigned LEB128.

def _read_leb(data, at):
    """The bits of the number at `at`, how many they are, its last byte, and where it ends."""
    value, shift = 0, 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, shift, byte, at


def read_uleb(data, at):
    value, _, _, at = _read_leb(data, at)
    return value, at


def uleb(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def read_sleb(data, at):
    value, shift, last, at = _read_leb(data, at)
    if last & 0x40:
        value -= 1 << shift
    return value, at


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
SEGMENT_FIELDS = {
    True: {"vmaddr": (24, "<Q"), "vmsize": (32, "<Q"), "fileoff": (40, "<Q"),
           "filesize": (48, "<Q"), "maxprot": (56, "<I"), "initprot": (60, "<I"),
           "nsects": (64, "<I"), "flags": (68, "<I")},
    False: {"vmaddr": (24, "<I"), "vmsize": (28, "<I"), "fileoff": (32, "<I"),
            "filesize": (36, "<I"), "maxprot": (40, "<I"), "initprot": (44, "<I"),
            "nsects": (48, "<I"), "flags": (52, "<I")},
}
SECTION_FIELDS = {
    True: {"addr": (32, "<Q"), "size": (40, "<Q"), "offset": (48, "<I"), "flags": (64, "<I"),
           "reserved1": (68, "<I")},
    False: {"addr": (32, "<I"), "size": (36, "<I"), "offset": (40, "<I"), "flags": (56, "<I"),
            "reserved1": (60, "<I")},
}


@dataclass
class BindOp:
    """One opcode of a bind stream, with its operands."""
    opcode: int
    immediate: int
    numbers: tuple = ()  # ULEB / SLEB operands
    name: bytes = b""


class Image:
    def __init__(self, data):
        self.data = bytearray(data)
        magic, _, _, _, self.ncmds, self.sizeofcmds, _ = struct.unpack_from("<IiiIIII", self.data)
        assert magic in (MH_MAGIC, MH_MAGIC_64), "not a little-endian Mach-O image"
        self.wide = magic == MH_MAGIC_64
        self.pointer_size = 8 if self.wide else 4
        self.header_size = 32 if self.wide else 28
        self.commands = []  # (offset, cmd, cmdsize)
        self.segments, self.sections = [], []
        at = self.header_size
        for _ in range(self.ncmds):
            cmd, size = struct.unpack_from("<II", self.data, at)
            self.commands.append((at, cmd, size))
            if cmd == (LC_SEGMENT_64 if self.wide else LC_SEGMENT):
                self._segment(at)
            at += size

    def _segment(self, at):
        fields = SEGMENT_FIELDS[self.wide]
        value = {name: self.field(at + offset, form) for name, (offset, form) in fields.items()}
        name = self.data[at + 8:at + 24].rstrip(b"\0").decode()
        self.segments.append(Segment(name, at, value["vmaddr"], value["vmsize"], value["fileoff"],
                                     value["filesize"], value["maxprot"], value["initprot"]))
        header_size = 80 if self.wide else 68
        first = at + (72 if self.wide else 56)
        for i in range(value["nsects"]):
            header = first + header_size * i
            sectname = self.data[header:header + 16].rstrip(b"\0").decode()
            field = {key: self.field(header + offset, form)
                     for key, (offset, form) in SECTION_FIELDS[self.wide].items()}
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
        index = ["rebase", "bind", "weak_bind", "lazy_bind", "export"].index(table)
        at = self.command(LC_DYLD_INFO_ONLY) + 8 + 8 * index
        return struct.unpack_from("<II", self.data, at)

    # Bind opcode streams.

    def bind_ops(self, table):
        offset, size = self.dyld_info(table)
        data, at, end, ops = self.data, offset, offset + size, []
        while at < end:
            byte = data[at]
            at += 1
            op = BindOp(byte & 0xF0, byte & 0x0F)
            if op.opcode == BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM:
                terminator = data.index(b"\0", at)
                op.name, at = bytes(data[at:terminator]), terminator + 1
            elif op.opcode in BIND_OPCODES_WITH_ULEB:
                value, at = read_uleb(data, at)
                op.numbers = (value,)
            elif op.opcode == BIND_OPCODE_SET_ADDEND_SLEB:
                value, at = read_sleb(data, at)
                op.numbers = (value,)
            elif op.opcode == BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB:
                count, at = read_uleb(data, at)
                skip, at = read_uleb(data, at)
                op.numbers = (count, skip)
            ops.append(op)
        return ops

    def write_bind_ops(self, table, ops):
        """Writes the stream back in its own place, padded with DONE; it must still fit."""
        while len(ops) > 1 and ops[-1].opcode == ops[-2].opcode == BIND_OPCODE_DONE:
            ops = ops[:-1]  # the padding, written again below
        out = bytearray()
        for op in ops:
            out.append(op.opcode | op.immediate)
            if op.name:
                out += op.name + b"\0"
            for number in op.numbers:
                assert number >= 0, "the tests write no negative addends"
                out += uleb(number)
        offset, size = self.dyld_info(table)
        assert len(out) <= size, f"the edited {table} stream no longer fits"
        self.data[offset:offset + size] = out + bytes(size - len(out))

    def set_lazy_bind_ordinal(self, symbol, opcode, immediate):
        """Makes the symbol's lazy bind name its library with another one-byte opcode."""
        ops = self.bind_ops("lazy_bind")
        at = next(i for i, op in enumerate(ops) if op.name == symbol.encode())
        while ops[at].opcode not in (BIND_OPCODE_SET_DYLIB_SPECIAL_IMM,
                                     BIND_OPCODE_SET_DYLIB_ORDINAL_IMM):
            at -= 1
            assert ops[at].opcode != BIND_OPCODE_DONE, f"{symbol}'s entry names no library"
        ops[at] = BindOp(opcode, immediate)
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
        first = next(op for op in ops if op.opcode == BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB)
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
        offset, size = self.dyld_info("rebase")
        data, at, end = self.data, offset, offset + size
        addresses, segment, place = [], None, 0

        def rebase(count, step):
            nonlocal place
            for _ in range(count):
                addresses.append(self.segments[segment].vmaddr + place)
                place += self.pointer_size + step

        while at < end:
            byte = data[at]
            at += 1
            opcode, immediate = byte & 0xF0, byte & 0x0F
            if opcode == 0x00:
                break
            if opcode == 0x20:
                segment = immediate
                place, at = read_uleb(data, at)
            elif opcode == 0x30:
                step, at = read_uleb(data, at)
                place += step
            elif opcode == 0x40:
                place += immediate * self.pointer_size
            elif opcode == 0x50:
                rebase(immediate, 0)
            elif opcode == 0x60:
                count, at = read_uleb(data, at)
                rebase(count, 0)
            elif opcode == 0x70:
                step, at = read_uleb(data, at)
                rebase(1, step)
            elif opcode == 0x80:
                count, at = read_uleb(data, at)
                step, at = read_uleb(data, at)
                rebase(count, step)
            else:
                assert opcode == 0x10, f"rebase opcode {byte:#x}"
        return addresses

    def remove_command(self, cmd):
        """Takes a load command out, moving the later ones up."""
        at = self.command(cmd)
        size = self.field(at + 4)
        end = self.header_size + self.sizeofcmds
        self.data[at:end] = self.data[at + size:end] + bytes(size)
        self.ncmds -= 1
        self.sizeofcmds -= size
        self.set_field(16, self.ncmds)
        self.set_field(20, self.sizeofcmds)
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
        self.set_field(20, self.sizeofcmds)
        self.__init__(self.data)

    def set_sdk(self, major, minor=0):
        """The SDK version the image says it was built with: the sdk of its LC_BUILD_VERSION
        or LC_VERSION_MIN_MACOSX."""
        kinds = {cmd for _, cmd, _ in self.commands}
        at = self.command(LC_BUILD_VERSION) + 16 if LC_BUILD_VERSION in kinds else \
            self.command(LC_VERSION_MIN_MACOSX) + 12
        self.set_field(at, major << 16 | minor << 8)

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

    def rebase_op_offsets(self):
        """The offsets in the file of the rebase opcodes, each with its opcode byte."""
        offset, size = self.dyld_info("rebase")
        at, end, found = offset, offset + size, []
        while at < end:
            byte = self.data[at]
            found.append((at, byte))
            at += 1
            for _ in range(REBASE_OPCODE_ULEBS.get(byte & 0xF0, 0)):
                _, at = read_uleb(self.data, at)
        return found

    def set_first_segment_of(self, table, segment):
        """Makes the stream's first SET_SEGMENT_AND_OFFSET name another segment (its
        index), at the same offset."""
        if table == "rebase":
            at = next(at for at, byte in self.rebase_op_offsets()
                      if byte & 0xF0 == REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB)
            self.data[at] = REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB | segment
            return
        ops = self.bind_ops(table)
        next(op for op in ops if op.opcode == BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB).immediate = \
            segment
        self.write_bind_ops(table, ops)

    def segment_index(self, name):
        return next(i for i, s in enumerate(self.segments) if s.name == name)

    # Code signature (the arm64 slice's, ad hoc, SHA-256).

    def resign(self):
        """Hashes every page again, after an edit."""
        at = self.command(LC_CODE_SIGNATURE)
        dataoff, _ = struct.unpack_from("<II", self.data, at + 8)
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
