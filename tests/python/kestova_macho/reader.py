"""Reading Mach-O files for the checks, with Debian's python3-macholib: the universal
file's slices, each slice's header, load commands, sections and symbol table.

Ours, because macholib does not read them:
- the library an undefined symbol is bound from: macholib gives the symbol's library
  ordinal, and `symbols` names the library it counts, as `llvm-nm -m` does;
- the code signature: macholib finds LC_CODE_SIGNATURE but does not read the signature,
  so `adhoc_signature_problems` reads its code directory and checks the page hashes;
- the indirect symbol table: `indirect_symbols`, the symbol each stub and symbol pointer
  stands for;
- that the file holds together: macholib reads what the headers say without asking whether
  it is there, so `read_slices` refuses, as llvm's reader and dyld do, a universal header
  that names another CPU than its slice, and any table, section or segment that a load
  command places outside its image.
The checks of the 32-bit bundle read a few more things macholib leaves alone: the rebase
opcodes (dyld_info.py, beside this file), and the relocations (where they are used,
check_mac_i386_references.py and check_mac_i386_bundle.py). The binds and the exports trie
are llvm-objdump's.
"""

import hashlib
import struct
from collections import namedtuple
from dataclasses import dataclass

from macholib import mach_o
from macholib.MachO import MachO, lc_str_value
from macholib.SymbolTable import SymbolTable

N_STAB = mach_o.N_STAB

# The commands that name a library the image loads; the library ordinal of a symbol
# counts them, from 1, in load-command order.
_DYLIB_COMMANDS = {mach_o.LC_LOAD_DYLIB, mach_o.LC_LOAD_WEAK_DYLIB, mach_o.LC_REEXPORT_DYLIB,
                   mach_o.LC_LAZY_LOAD_DYLIB, mach_o.LC_LOAD_UPWARD_DYLIB}

# One load command: its name ("LC_SEGMENT", or the number in hex when macholib does not
# know it), macholib's structure, what follows it (a segment's sections, or bytes) and
# its offset in the image.
LoadCommand = namedtuple("LoadCommand", "name command contents offset")


def text(field):
    """A fixed-size name field (a segment's or section's) as a string."""
    return field.rstrip(b"\0").decode()


def c_name(symbol):
    """The C name of a Mach-O symbol: without the one underscore C names get."""
    name = symbol.decode() if isinstance(symbol, bytes) else symbol
    return name[1:] if name.startswith("_") else name


class Slice:
    """One architecture's image, the whole file or one slice of a universal one: macholib's
    header and symbol table, and the image's bytes."""

    def __init__(self, macho, header, data):
        self.header = header
        self.data = data
        # Apple's tools name an architecture as macholib's CPU type names do, in lower case.
        cputype = header.header.cputype
        self.arch = mach_o.CPU_TYPE_NAMES.get(cputype, f"cputype {cputype:#x}").lower()
        self.file_type = "MH_" + header.filetype.upper()
        self.commands = []
        offset = header.header._size_
        for load, command, contents in header.commands:
            self.commands.append(LoadCommand(mach_o.LC_NAMES.get(load.cmd, hex(load.cmd)),
                                             command, contents, offset))
            offset += load.cmdsize
        # macholib's symbol table needs the command it reads.
        self.symbol_table = (SymbolTable(macho, header)
                             if header.getSymbolTableCommand() is not None else None)

    def command(self, name):
        """The first load command of that name's structure, or None."""
        return next((c.command for c in self.commands if c.name == name), None)


def _ranges(image):
    """(what, offset, size) of every part of the image its load commands place in it."""
    wide = image.header.header.magic == mach_o.MH_MAGIC_64
    for name, command, contents, _ in image.commands:
        if name in ("LC_SEGMENT", "LC_SEGMENT_64"):
            yield f"segment {text(command.segname)}", command.fileoff, command.filesize
            for section in contents:
                what = f"section {text(section.segname)},{text(section.sectname)}"
                if section.flags & mach_o.SECTION_TYPE not in _ZEROFILL:
                    yield what, section.offset, section.size
                yield f"relocations of {what}", section.reloff, 8 * section.nreloc
        elif name == "LC_SYMTAB":
            yield "symbol table", command.symoff, command.nsyms * (16 if wide else 12)
            yield "string table", command.stroff, command.strsize
        elif name == "LC_DYSYMTAB":
            for table, offset, count, size in [
                    ("table of contents", "tocoff", "ntoc", 8),
                    ("module table", "modtaboff", "nmodtab", 56 if wide else 52),
                    ("referenced symbols", "extrefsymoff", "nextrefsyms", 4),
                    ("indirect symbols", "indirectsymoff", "nindirectsyms", 4),
                    ("external relocations", "extreloff", "nextrel", 8),
                    ("local relocations", "locreloff", "nlocrel", 8)]:
                yield table, getattr(command, offset), getattr(command, count) * size
        elif name in ("LC_DYLD_INFO", "LC_DYLD_INFO_ONLY"):
            for part in ("rebase", "bind", "weak_bind", "lazy_bind", "export"):
                yield (f"{part.replace('_', ' ')} information", getattr(command, part + "_off"),
                       getattr(command, part + "_size"))
        elif isinstance(command, mach_o.linkedit_data_command):
            yield name, command.dataoff, command.datasize


_ZEROFILL = {mach_o.S_ZEROFILL, mach_o.S_GB_ZEROFILL, mach_o.S_THREAD_LOCAL_ZEROFILL}


def _check_layout(data, macho, slices):
    """Raises ValueError at the first part of the file that is not where its header says."""
    if macho.fat is not None:
        for i, image in enumerate(slices):
            at = mach_o.fat_header._size_ + mach_o.fat_arch._size_ * i
            arch = mach_o.fat_arch.from_str(data[at:at + mach_o.fat_arch._size_])
            header = image.header.header
            if (arch.cputype, arch.cpusubtype) != (header.cputype, header.cpusubtype):
                raise ValueError(f"the universal header names CPU {arch.cputype:#x} "
                                 f"({arch.cpusubtype:#x}) for slice {i}, which is "
                                 f"{header.cputype:#x} ({header.cpusubtype:#x})")
            if arch.align > 15 or arch.offset % (1 << arch.align):
                raise ValueError(f"slice {i} is not aligned as the universal header says")
    for image in slices:
        for what, offset, size in _ranges(image):
            if offset + size > len(image.data):
                raise ValueError(f"{image.arch}: {what}: past the end of the image")
        symtab, dysymtab = image.command("LC_SYMTAB"), image.command("LC_DYSYMTAB")
        if dysymtab is not None:
            for group, first, count in [("local", "ilocalsym", "nlocalsym"),
                                        ("defined external", "iextdefsym", "nextdefsym"),
                                        ("undefined", "iundefsym", "nundefsym")]:
                if getattr(dysymtab, first) + getattr(dysymtab, count) > \
                        (symtab.nsyms if symtab is not None else 0):
                    raise ValueError(f"{image.arch}: {group} symbols: past the end of the "
                                     "symbol table")
        if symtab is not None:
            if any(entry.n_un >= max(symtab.strsize, 1)
                   for entry, _ in image.symbol_table.nlists):
                raise ValueError(f"{image.arch}: a symbol's name lies outside the string table")
            symbol_table(image)  # each name is text


def read_slices(path):
    """The file's images: one for a thin file, one per slice for a universal one.
    Returns (is_universal, [Slice]); raises OSError or ValueError."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        macho = MachO(path, allow_unknown_load_commands=True)
        slices = []
        for header in macho.headers:
            image = data[header.offset:header.offset + header.size]
            if len(image) != header.size:
                raise ValueError(f"a slice of {header.size} bytes at {header.offset} runs "
                                 f"past the end of the file")
            slices.append(Slice(macho, header, image))
        _check_layout(data, macho, slices)
    except struct.error as error:
        # macholib reads with struct, and says no more when a table runs out of the file.
        raise ValueError(f"not a whole Mach-O file ({error})") from error
    except UnicodeDecodeError as error:
        raise ValueError(f"a name in the file is not text ({error})") from error
    return macho.fat is not None, slices


def _version(packed):
    return f"{packed >> 16}.{(packed >> 8) & 0xFF}"


def minimum_macos(image):
    """The oldest macOS the image says it runs on, as "major.minor", or None."""
    for name, command, _, _ in image.commands:
        if name == "LC_BUILD_VERSION" and command.platform == mach_o.PLATFORM_MACOS:
            return _version(command.minos)
        if name == "LC_VERSION_MIN_MACOSX":
            return _version(command.version)
    return None


def linked_dylibs(image):
    """The install names of the libraries the image loads, in library-ordinal order."""
    return [lc_str_value(command.name, (load, command, contents)).decode()
            for load, command, contents in image.header.commands
            if load.cmd in _DYLIB_COMMANDS]


def uuid(image):
    """The image's UUID as 32 hex digits, or None when it has none."""
    command = image.command("LC_UUID")
    return command.uuid.hex() if command is not None else None


def sections(image):
    """macholib's section structures of all the image's segments, in load-command order."""
    return [section for name, _, contents, _ in image.commands
            if name in ("LC_SEGMENT", "LC_SEGMENT_64") for section in contents]


def section_names(image):
    """(segment, section) of each of the image's sections, in load-command order. The
    segment is the section's own (an object's one segment holds them all)."""
    return [(text(s.segname), text(s.sectname)) for s in sections(image)]


def symbol_table(image):
    """(macholib's nlist, name) of every entry of the image's symbol table, debugger
    (stab) entries included."""
    if image.symbol_table is None:
        return []
    return [(entry, name.decode() if isinstance(name, bytes) else name)
            for entry, name in image.symbol_table.nlists]


def indirect_symbols(image):
    """The indirect symbol table: for each stub and symbol pointer, in the order of their
    sections' reserved1, the index of its symbol (or INDIRECT_SYMBOL_LOCAL, _ABS)."""
    dysymtab = image.command("LC_DYSYMTAB")
    return list(struct.unpack_from(f"<{dysymtab.nindirectsyms}I", image.data,
                                   dysymtab.indirectsymoff))


@dataclass(frozen=True)
class Symbol:
    name: str  # without the leading underscore of C names
    defined: bool
    external: bool
    # For an undefined one: "from /usr/lib/libSystem.B.dylib", "dynamically looked up"...
    source: str


def _source(entry, dylibs, two_level):
    """Where an undefined symbol is looked up, worded as llvm-nm -m words it (but with the
    library's install name): only two-level images say so, and ordinal 0 says nothing."""
    undefined = entry.n_type & mach_o.N_TYPE == mach_o.N_UNDF and entry.n_value == 0
    if not two_level or not (undefined or entry.n_type & mach_o.N_TYPE == mach_o.N_PBUD):
        return ""
    ordinal = mach_o.GET_LIBRARY_ORDINAL(entry.n_desc)
    if ordinal == mach_o.SELF_LIBRARY_ORDINAL:
        return ""
    if ordinal == mach_o.EXECUTABLE_ORDINAL:
        return "from executable"
    if ordinal == mach_o.DYNAMIC_LOOKUP_ORDINAL:
        return "dynamically looked up"
    if ordinal > len(dylibs):
        return f"from bad library ordinal {ordinal}"
    return f"from {dylibs[ordinal - 1]}"


def symbols(image):
    """The image's symbols, debugger entries left out, as `llvm-nm -m` sees them: a common
    symbol counts as defined, a private external as not external."""
    dylibs = linked_dylibs(image)
    two_level = bool(image.header.header.flags & mach_o.MH_TWOLEVEL)
    result = []
    for entry, name in symbol_table(image):
        if entry.n_type & N_STAB:
            continue
        kind = entry.n_type & mach_o.N_TYPE
        result.append(Symbol(c_name(name), not (kind == mach_o.N_UNDF and entry.n_value == 0),
                             bool(entry.n_type & mach_o.N_EXT)
                             and not entry.n_type & mach_o.N_PEXT,
                             _source(entry, dylibs, two_level)))
    return result


def exported_and_imported(symbols):
    """The C names a list of `symbols` defines for others to use, and those it needs."""
    return ({s.name for s in symbols if s.defined and s.external},
            {s.name for s in symbols if not s.defined})


def code_signature(image):
    """The image's code signature blob, or None when it has none."""
    command = image.command("LC_CODE_SIGNATURE")
    if command is None:
        return None
    return image.data[command.dataoff:command.dataoff + command.datasize]


CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CS_ADHOC = 0x2
CS_HASHTYPE_SHA256 = 2


def adhoc_signature_problems(image):
    """What is wrong with the image's ad-hoc code signature: missing, not ad hoc, or
    page hashes that no longer match the code (the image was changed after signing, and
    macOS would refuse to load it). An empty list when it is sound."""
    blob = code_signature(image)
    if blob is None:
        return ["has no code signature"]
    magic, _, count = struct.unpack_from(">III", blob, 0)
    if magic != CSMAGIC_EMBEDDED_SIGNATURE:
        return [f"code signature has magic {magic:#x}, not an embedded signature"]
    directory = None
    for i in range(count):
        _, offset = struct.unpack_from(">II", blob, 12 + 8 * i)
        if struct.unpack_from(">I", blob, offset)[0] == CSMAGIC_CODEDIRECTORY:
            directory = blob[offset:]
            break
    if directory is None:
        return ["code signature has no code directory"]
    (_, _, _, flags, hash_offset, _, _, code_slots, code_limit, hash_size, hash_type, _,
     page_shift) = struct.unpack_from(">IIIIIIIIIBBBB", directory, 0)
    problems = []
    if not flags & CS_ADHOC:
        problems.append(f"code signature is not ad hoc (flags {flags:#x})")
    if hash_type != CS_HASHTYPE_SHA256 or hash_size != 32:
        return problems + [f"code directory uses hash type {hash_type}, expected SHA-256"]
    page = 1 << page_shift
    if code_slots != (code_limit + page - 1) // page:
        problems.append(f"code directory has {code_slots} page hashes for {code_limit} bytes")
    for slot in range(code_slots):
        start = slot * page
        actual = hashlib.sha256(image.data[start:min(start + page, code_limit)]).digest()
        expected = directory[hash_offset + 32 * slot:hash_offset + 32 * (slot + 1)]
        if actual != expected:
            problems.append(f"page {slot} (bytes {start}..) does not match its signed hash")
    return problems
