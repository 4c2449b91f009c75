"""Reading Mach-O files: the headers and load commands the checks need, and the symbol
table as llvm-nm shows it."""

import hashlib
import re
import struct
import subprocess
from dataclasses import dataclass, field

FAT_MAGIC = 0xCAFEBABE
MH_MAGIC = 0xFEEDFACE
MH_MAGIC_64 = 0xFEEDFACF

CPU_TYPES = {7: "i386", 0x01000007: "x86_64", 0x0100000C: "arm64"}
FILE_TYPES = {1: "MH_OBJECT", 2: "MH_EXECUTE", 6: "MH_DYLIB", 8: "MH_BUNDLE"}

LC_SEGMENT = 0x1
LC_SYMTAB = 0x2
LC_LOAD_DYLIB = 0xC
LC_SEGMENT_64 = 0x19
LC_UUID = 0x1B
LC_CODE_SIGNATURE = 0x1D
LC_VERSION_MIN_MACOSX = 0x24
LC_BUILD_VERSION = 0x32
DYLIB_COMMANDS = {LC_LOAD_DYLIB, 0x80000018, 0x8000001F, 0x80000023}  # + weak, reexport, upward
PLATFORM_MACOS = 1


@dataclass
class Slice:
    """One architecture's Mach-O image: the whole file, or one slice of a universal one."""
    arch: str
    file_type: str
    data: bytes
    load_commands: list = field(default_factory=list)  # (cmd, bytes of the command)


def read_slices(path):
    """The file's images: one for a thin file, one per slice for a universal one.
    Returns (is_universal, [Slice])."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 32:
        raise ValueError(f"{len(data)} bytes, too short for a Mach-O file")
    (magic,) = struct.unpack_from(">I", data, 0)
    if magic == FAT_MAGIC:
        (count,) = struct.unpack_from(">I", data, 4)
        slices = []
        for i in range(count):
            _, _, offset, size, _ = struct.unpack_from(">iiIII", data, 8 + 20 * i)
            slices.append(_read_image(data[offset:offset + size]))
        return True, slices
    return False, [_read_image(data)]


def _read_image(data):
    (magic,) = struct.unpack_from("<I", data, 0)
    if magic == MH_MAGIC:
        header_size = 28
    elif magic == MH_MAGIC_64:
        header_size = 32
    else:
        raise ValueError(f"not a Mach-O file (magic {magic:#x})")
    cputype, _, filetype, ncmds, _, _ = struct.unpack_from("<iiIIII", data, 4)
    image = Slice(CPU_TYPES.get(cputype & 0xFFFFFFFF, f"cputype {cputype:#x}"),
                  FILE_TYPES.get(filetype, f"filetype {filetype}"), data)
    offset = header_size
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", data, offset)
        image.load_commands.append((cmd, data[offset:offset + size]))
        offset += size
    return image


def _version(packed):
    return f"{packed >> 16}.{(packed >> 8) & 0xFF}"


def minimum_macos(image):
    """The oldest macOS the image says it runs on, as "major.minor", or None."""
    for cmd, body in image.load_commands:
        if cmd == LC_BUILD_VERSION:
            platform, minos = struct.unpack_from("<II", body, 8)
            if platform == PLATFORM_MACOS:
                return _version(minos)
        elif cmd == LC_VERSION_MIN_MACOSX:
            (version,) = struct.unpack_from("<I", body, 8)
            return _version(version)
    return None


def linked_dylibs(image):
    """The install names of the libraries the image loads."""
    names = []
    for cmd, body in image.load_commands:
        if cmd in DYLIB_COMMANDS:
            (offset,) = struct.unpack_from("<I", body, 8)
            names.append(body[offset:].split(b"\0", 1)[0].decode())
    return names


def uuid(image):
    """The image's UUID as 32 hex digits, or None when it has none."""
    for cmd, body in image.load_commands:
        if cmd == LC_UUID:
            return body[8:24].hex()
    return None


def section_names(image):
    """(segment, section) of each of the image's sections, in load-command order. The
    segment is the section's own (an object's one segment holds them all)."""
    names = []
    for cmd, body in image.load_commands:
        if cmd in (LC_SEGMENT, LC_SEGMENT_64):
            header, entry = (72, 80) if cmd == LC_SEGMENT_64 else (56, 68)
            (nsects,) = struct.unpack_from("<I", body, header - 8)
            for i in range(nsects):
                at = header + i * entry
                names.append((body[at + 16:at + 32].rstrip(b"\0").decode(),
                              body[at:at + 16].rstrip(b"\0").decode()))
    return names


N_STAB = 0xE0
N_EXT = 0x01


def symbol_table(image):
    """(name, n_type, n_value) of every entry of the image's symbol table, debugger
    (stab) entries included."""
    for cmd, body in image.load_commands:
        if cmd == LC_SYMTAB:
            symoff, nsyms, stroff, _ = struct.unpack_from("<IIII", body, 8)
            break
    else:
        return []
    (magic,) = struct.unpack_from("<I", image.data, 0)
    layout, entry_size = ("<IBBHQ", 16) if magic == MH_MAGIC_64 else ("<IBBHI", 12)
    entries = []
    for i in range(nsyms):
        strx, n_type, _, _, value = struct.unpack_from(layout, image.data, symoff + i * entry_size)
        name = image.data[stroff + strx:].split(b"\0", 1)[0].decode(errors="replace")
        entries.append((name, n_type, value))
    return entries


def code_signature(image):
    """The image's code signature blob, or None when it has none."""
    for cmd, body in image.load_commands:
        if cmd == LC_CODE_SIGNATURE:
            offset, size = struct.unpack_from("<II", body, 8)
            return image.data[offset:offset + size]
    return None


@dataclass(frozen=True)
class Symbol:
    name: str  # without the leading underscore of C names
    defined: bool
    external: bool
    source: str  # for an undefined one: "from libSystem", "dynamically looked up", ...


_NM_LINE = re.compile(
    r"^(?:[0-9a-f]+)?\s*\((?P<section>[^)]*)\)\s+(?P<binding>.*?)\s*"
    r"(?:\(was a private external\)\s+)?(?P<name>[^\s(]\S*)(?:\s+\((?P<source>[^)]*)\))?$")


def symbols(nm, path, arch):
    """The image's symbols as `llvm-nm -m` lists them, debugger entries left out."""
    output = subprocess.run([nm, "-m", f"--arch={arch}", path], check=True,
                            capture_output=True, text=True).stdout
    result = []
    for line in output.splitlines():
        match = _NM_LINE.match(line)
        if not match:
            raise ValueError(f"unexpected llvm-nm line: {line!r}")
        binding = match["binding"].split()
        name = match["name"]
        result.append(Symbol(name[1:] if name.startswith("_") else name,
                             match["section"] != "undefined",
                             "external" in binding and "private" not in binding,
                             match["source"] or ""))
    return result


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
