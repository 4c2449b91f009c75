"""Checks the 32-bit Mac plug-in, KestovaMac.xpl, field by field, in the form its oldest
macOS (its LC_VERSION_MIN_MACOSX) loads. For 10.6 and later: as Apple's linker writes it
(-bundle -undefined dynamic_lookup -macosx_version_min 10.6 on i386), with dyld
information and lazy binding. For Mac OS X 10.4 and 10.5: the classic form kestova-ld-i386
writes for them, which every dyld from 10.4 to 10.14 loads: no load command they do not
know, the rebases as local relocations and every import bound at load through a non-lazy
pointer the indirect symbol table names. Either way: header and flags, load commands,
segments and their protections, sections, libSystem, a UUID made from the contents,
exactly the five entry points, the SDK operations looked up in the host and the C
functions bound from libSystem, every one defined by the libSystem of the bundle's oldest
release (mac_libsystem.py, from Apple's sources), the rebases dyld applies (each one in a
segment mapped without write permission inside a section marked S_ATTR_LOC_RELOC, the
only kind dyld makes writable for them), and no debug information.

Read with Debian's python3-macholib (through kestova_macho.reader), and llvm-objdump for
the binds and the exports trie; macholib runs no rebase opcodes, kestova_macho.dyld_info
does, nor reads relocations, which are read here.

usage: check_mac_i386_bundle.py --objdump LLVM_OBJDUMP --libsystem LIBSYSTEM.tbd
                                --minimum VERSION BUNDLE
"""

import argparse
import hashlib
import re
import struct
import subprocess
import sys

from macholib import mach_o

import mac_libsystem
import plugin_symbols
from kestova_macho import dyld_info, reader
from kestova_macho.reader import c_name, text

CPU_TYPE_I386 = 7
CPU_SUBTYPE_I386_ALL = 3
LIBSYSTEM = "/usr/lib/libSystem.B.dylib"
FIRST_DYLD_INFO_MACOS = (10 << 16) | (6 << 8)
PROT_R, PROT_W, PROT_X = 1, 2, 4
STUB_SIZE, HELPER_HELPER_SIZE = 6, 12
LC_REQ_DYLD = 0x80000000

SEGMENTS = [("LC_SEGMENT", "__TEXT"), ("LC_SEGMENT", "__DATA"), ("LC_SEGMENT", "__LINKEDIT")]
LOAD_COMMANDS = SEGMENTS + [
    ("LC_DYLD_INFO_ONLY", None), ("LC_SYMTAB", None), ("LC_DYSYMTAB", None), ("LC_UUID", None),
    ("LC_VERSION_MIN_MACOSX", None), ("LC_LOAD_DYLIB", None), ("LC_FUNCTION_STARTS", None),
    ("LC_DATA_IN_CODE", None),
]
# Those of every release from 10.4, as Apple's linker orders them for one before 10.6.
CLASSIC_LOAD_COMMANDS = SEGMENTS + [
    ("LC_SYMTAB", None), ("LC_DYSYMTAB", None), ("LC_UUID", None),
    ("LC_VERSION_MIN_MACOSX", None), ("LC_LOAD_DYLIB", None),
]
# (maximum, initial) protection, as Apple's linker gives an i386 image's segments.
PROTECTIONS = {"__TEXT": (PROT_R | PROT_W | PROT_X, PROT_R | PROT_X),
               "__DATA": (PROT_R | PROT_W | PROT_X, PROT_R | PROT_W),
               "__LINKEDIT": (PROT_R | PROT_W | PROT_X, PROT_R)}


class Bundle:
    def __init__(self, path):
        self.path = path
        universal, images = reader.read_slices(path)
        if universal:
            raise ValueError("a universal file, expected one i386 image")
        self.image = images[0]
        self.data = self.image.data
        self.header = self.image.header
        self.commands = self.image.commands
        self.segments = [c.command for c in self.commands if c.name == "LC_SEGMENT"]
        self.sections = {(text(s.segname), text(s.sectname)): s
                         for s in reader.sections(self.image)}
        self.symbols = self.image.symbol_table
        version = self.command("LC_VERSION_MIN_MACOSX")
        if version is None:
            raise ValueError("has no LC_VERSION_MIN_MACOSX: it does not say which macOS it is for")
        self.minimum = version.version
        self.classic = self.minimum < FIRST_DYLD_INFO_MACOS

    def release(self):
        return (self.minimum >> 16, (self.minimum >> 8) & 0xFF)

    def release_text(self):
        major, minor = self.release()
        return f"{major}.{minor}"

    def command(self, wanted):
        return self.image.command(wanted)

    def objdump(self, tool, *options):
        return subprocess.run([tool, "--macho", *options, self.path], capture_output=True,
                              text=True, check=True).stdout


def check_header(bundle, problems):
    header = bundle.header.header
    flags = mach_o.MH_NOUNDEFS | mach_o.MH_DYLDLINK | mach_o.MH_TWOLEVEL
    for field, found, expected in [("magic", header.magic, mach_o.MH_MAGIC),
                                   ("CPU type", header.cputype, CPU_TYPE_I386),
                                   ("CPU subtype", header.cpusubtype, CPU_SUBTYPE_I386_ALL),
                                   ("file type", header.filetype, mach_o.MH_BUNDLE),
                                   ("flags", header.flags, flags)]:
        if found != expected:
            problems.append(f"header {field} is {found:#x}, expected {expected:#x}")


def check_load_commands(bundle, problems):
    found = [(name, text(command.segname) if name == "LC_SEGMENT" else None)
             for name, command, _, _ in bundle.commands]
    expected_commands = CLASSIC_LOAD_COMMANDS if bundle.classic else LOAD_COMMANDS
    if found != expected_commands:
        problems.append(f"load commands are {found}, expected {expected_commands}")
        return
    # dyld-46.16 (10.4) knows no command marked LC_REQ_DYLD but LC_LOAD_WEAK_DYLIB.
    required = [hex(at.cmd) for at, _, _ in bundle.header.commands if at.cmd & LC_REQ_DYLD]
    if bundle.classic and required:
        problems.append(f"has load commands {required} marked LC_REQ_DYLD, which the dyld of "
                        f"Mac OS X {bundle.release_text()} refuses")
    file_end = 0
    for segment in bundle.segments:
        name = text(segment.segname)
        if (segment.maxprot, segment.initprot) != PROTECTIONS[name]:
            problems.append(f"{name} has protections {segment.maxprot}/{segment.initprot}, "
                            f"expected {PROTECTIONS[name][0]}/{PROTECTIONS[name][1]}")
        if segment.vmaddr % 0x1000 or segment.fileoff != file_end or \
                segment.vmsize < segment.filesize:
            problems.append(f"{name} is not laid out page by page after the one before")
        file_end = segment.fileoff + segment.filesize
    if file_end != len(bundle.data):
        problems.append(f"the segments end at {file_end}, the file at {len(bundle.data)}")

    stubs = bundle.sections.get(("__TEXT", "__symbol_stub"))
    expected_kinds = {("__TEXT", "__symbol_stub"): mach_o.S_SYMBOL_STUBS,
                      ("__DATA", "__nl_symbol_ptr"): mach_o.S_NON_LAZY_SYMBOL_POINTERS,
                      ("__DATA", "__la_symbol_ptr"): mach_o.S_LAZY_SYMBOL_POINTERS}
    if bundle.classic:
        # No lazy binding: no lazy pointers and no stub helper to reach dyld through.
        del expected_kinds[("__DATA", "__la_symbol_ptr")]
        for absent in (("__DATA", "__la_symbol_ptr"), ("__TEXT", "__stub_helper")):
            if absent in bundle.sections:
                problems.append(f"has {','.join(absent)}, which binds lazily")
    for key, kind in expected_kinds.items():
        section = bundle.sections.get(key)
        if section is None or section.flags & mach_o.SECTION_TYPE != kind:
            problems.append(f"{','.join(key)} is missing or not of type {kind}")
    if list(bundle.sections)[0] != ("__TEXT", "__text"):
        problems.append(f"the first section is {list(bundle.sections)[0]}, expected __text")
    if stubs is not None and stubs.reserved2 != STUB_SIZE:
        problems.append(f"stubs of {stubs.reserved2} bytes, expected {STUB_SIZE} "
                        "(jmp *pointer)")

    # The SDK version is the minimum, as Apple's linker writes it without an SDK.
    version = bundle.command("LC_VERSION_MIN_MACOSX")
    if version.sdk != version.version:
        problems.append(f"LC_VERSION_MIN_MACOSX {version.version:#x} sdk {version.sdk:#x}, "
                        "expected the same")
    dylibs = reader.linked_dylibs(bundle.image)
    if dylibs != [LIBSYSTEM]:
        problems.append(f"loads {dylibs}, expected only {LIBSYSTEM}")
    dysymtab = bundle.command("LC_DYSYMTAB")
    if dysymtab.nextrel:
        problems.append("has external relocations; its imports go through symbol pointers")
    if dysymtab.nlocrel and not bundle.classic:
        problems.append("has classic relocations; dyld information should say it all")


def check_uuid(bundle, problems):
    """Apple's linker's UUID: the MD5 of the file with the UUID zero, as RFC 4122 version 3."""
    offset = next(at for name, _, _, at in bundle.commands if name == "LC_UUID") + 8
    uuid = bundle.data[offset:offset + 16]
    digest = bytearray(hashlib.md5(bundle.data[:offset] + bytes(16) +
                                   bundle.data[offset + 16:]).digest())
    digest[6] = (digest[6] & 0x0F) | 0x30
    digest[8] = (digest[8] & 0x3F) | 0x80
    if uuid != bytes(digest):
        problems.append(f"UUID {uuid.hex()} is not the one made from the contents, "
                        f"{digest.hex()}")


def check_symbols(bundle, objdump, problems):
    table = bundle.symbols
    if any(nlist.n_type & mach_o.N_STAB for nlist, _ in table.nlists):
        problems.append("the symbol table holds debug entries")
    if any(segment == "__DWARF" for segment, _ in bundle.sections):
        problems.append("the bundle holds DWARF sections")

    exported = {c_name(name) for _, name in table.extdefsyms}
    imported = {c_name(name): mach_o.GET_LIBRARY_ORDINAL(nlist.n_desc)
                for nlist, name in table.undefsyms}
    plugin_symbols.check_names(bundle.path, exported, set(imported), problems,
                               extra_imports={"dyld_stub_binder"})
    for name, ordinal in imported.items():
        sdk = name in plugin_symbols.SDK_OPERATIONS
        expected_ordinal = mach_o.DYNAMIC_LOOKUP_ORDINAL if sdk else 1
        if ordinal != expected_ordinal:
            problems.append(f"{name} has library ordinal {ordinal:#x} in the symbol table, "
                            f"expected {expected_ordinal:#x}")
    if bundle.classic:
        check_indirect_binds(bundle, problems)
    else:
        check_binds(bundle, objdump, imported, problems)


def check_binds(bundle, objdump, imported, problems):
    """The dyld information's exports trie and binds: the SDK operations lazily by flat
    lookup, the C functions from libSystem, the guard and dyld_stub_binder at load."""
    trie = {c_name(name) for name in
            re.findall(r"0x[0-9A-F]+\s+(\w+)", bundle.objdump(objdump, "--exports-trie"))}
    if trie != plugin_symbols.ENTRY_POINTS:
        problems.append(f"the exports trie holds {sorted(trie)}, expected exactly "
                        f"{sorted(plugin_symbols.ENTRY_POINTS)}")

    binds = {}
    for line in bundle.objdump(objdump, "--bind", "--lazy-bind").splitlines():
        match = re.match(r"__DATA\s+(\S+)\s+0x[0-9A-F]+\s+(?:pointer\s+0\s+)?(\S+)\s+(\S+)$",
                         line.strip())
        if match:
            binds[c_name(match.group(3))] = (match.group(1), match.group(2))
    for name in imported:
        expected_bind = "flat-namespace" if name in plugin_symbols.SDK_OPERATIONS else "libSystem"
        if name not in binds or binds[name][1] != expected_bind:
            problems.append(f"{name} is bound {binds.get(name)}, expected from {expected_bind}")
    # And the stack protector's guard, where the object was compiled with one.
    at_load = ["dyld_stub_binder"] + [name for name in ("__stack_chk_guard",) if name in imported]
    for name in at_load:
        if binds.get(name, ("",))[0] != "__nl_symbol_ptr":
            problems.append(f"{name} is not bound when the bundle loads (__nl_symbol_ptr)")


def check_indirect_binds(bundle, problems):
    """The classic form's binds: each import in one non-lazy pointer, which the indirect
    symbol table names and every dyld binds at load; the exports, the symbol table's
    defined externals, which old releases search by name (sorted, as dyld's binary search
    needs them)."""
    table = bundle.symbols
    names = [name for _, name in table.extdefsyms]
    if names != sorted(names):
        problems.append(f"the exported symbols are not sorted by name: {names}")
    pointers = bundle.sections[("__DATA", "__nl_symbol_ptr")]
    indirect = reader.indirect_symbols(bundle.image)
    entries = indirect[pointers.reserved1:pointers.reserved1 + pointers.size // 4]
    names = [table.nlists[index][1] for index in entries if index < len(table.nlists)]
    imported = [name for _, name in table.undefsyms]
    if sorted(names) != sorted(imported):
        problems.append(f"the non-lazy pointers name {sorted(names)}, expected each import "
                        f"once: {sorted(imported)}")


def local_relocations(bundle):
    """(address, r_symbolnum) of each local relocation, once each is known to be a plain
    4-byte GENERIC_RELOC_VANILLA, neither external nor pc-relative."""
    dysymtab = bundle.command("LC_DYSYMTAB")
    found = []
    for i in range(dysymtab.nlocrel):
        address, info = struct.unpack_from("<II", bundle.data, dysymtab.locreloff + 8 * i)
        if address & 0x80000000 or info >> 24 != 2 << 1:
            raise ValueError(f"local relocation {i} is not a plain absolute 4-byte one "
                             f"({address:#x} {info:#x})")
        found.append((address, info & 0xFFFFFF))
    return found


def check_local_relocations(bundle, problems):
    """The classic form rebases exactly the absolute operands of the stubs (i386 code
    reaches data by absolute addresses), each naming the non-lazy pointers' section."""
    stubs = bundle.sections[("__TEXT", "__symbol_stub")]
    pointers = list(bundle.sections).index(("__DATA", "__nl_symbol_ptr")) + 1
    count = stubs.size // STUB_SIZE
    try:
        found = local_relocations(bundle)
    except ValueError as error:
        problems.append(str(error))
        return
    expected = [(stubs.addr + STUB_SIZE * i + 2, pointers) for i in range(count)]
    if found != expected:
        problems.append(f"{len(found)} local relocations, not one at each of the {count} stubs' "
                        "operands, naming the non-lazy pointers' section, in order")
    check_text_rebases(bundle, [(None, address) for address, _ in found], problems)


def check_libsystem(bundle, stub, problems):
    """Every name the bundle binds to libSystem is one the libSystem of its oldest release
    defines; and the table of mac_libsystem.py covers every name the libSystem stub lists,
    the names the linker may bind there."""
    unknown = sorted(mac_libsystem.stub_names(stub) - set(mac_libsystem.SINCE))
    if unknown:
        problems.append(f"{stub} lists {unknown}, which mac_libsystem.py does not say the "
                        "first release of")
    taken = sorted(name.decode() for nlist, name in bundle.symbols.undefsyms
                   if mach_o.GET_LIBRARY_ORDINAL(nlist.n_desc) == 1)
    for name in taken:
        if not mac_libsystem.defined_on(name, bundle.release()):
            since = mac_libsystem.SINCE.get(name, ((0, 0), "no source"))
            problems.append(f"imports {name} from libSystem, which Mac OS X "
                            f"{bundle.release_text()} lacks (from {since[0][0]}.{since[0][1]}: "
                            f"{since[1]})")
    return taken


def check_rebases(bundle, problems):
    """dyld rebases exactly the lazy pointers and the absolute operands of the stubs and of
    the stub helper's common part: i386 code reaches data by absolute addresses."""
    info = bundle.command("LC_DYLD_INFO_ONLY")
    found = dyld_info.rebases(bundle.data, info.rebase_off, info.rebase_size,
                              [segment.vmaddr for segment in bundle.segments], 4)
    stubs = bundle.sections[("__TEXT", "__symbol_stub")]
    helper = bundle.sections[("__TEXT", "__stub_helper")]
    lazy = bundle.sections[("__DATA", "__la_symbol_ptr")]
    count = stubs.size // STUB_SIZE
    absolute = mach_o.REBASE_TYPE_TEXT_ABSOLUTE32
    expected = sorted([(mach_o.REBASE_TYPE_POINTER, lazy.addr + 4 * i) for i in range(count)] +
                      [(absolute, stubs.addr + STUB_SIZE * i + 2) for i in range(count)] +
                      [(absolute, helper.addr + 1), (absolute, helper.addr + 7)])
    if sorted(found) != expected:
        problems.append(f"{len(found)} rebases, not the {len(expected)} of {count} stubs, "
                        "their lazy pointers and the stub helper")
    if lazy.size != 4 * count or helper.size != HELPER_HELPER_SIZE + 10 * count:
        problems.append(f"{count} stubs, but {lazy.size // 4} lazy pointers and a stub "
                        f"helper of {helper.size} bytes")
    check_text_rebases(bundle, found, problems)


def check_text_rebases(bundle, found, problems):
    """dyld makes a segment without write permission writable for its rebases only when one
    of its sections carries S_ATTR_LOC_RELOC: every rebase in such a segment must lie in a
    section that does. Reported once a section, with its count."""
    unmarked = {}
    for _, address in found:
        segment = next((s for s in bundle.segments
                        if s.vmaddr <= address < s.vmaddr + s.vmsize), None)
        if segment is None:
            problems.append(f"the rebase at {address:#x} lies in no segment")
            continue
        if segment.initprot & PROT_W:
            continue
        section = next((key for key, s in bundle.sections.items()
                        if s.addr <= address < s.addr + s.size), None)
        if section is None or not bundle.sections[section].flags & mach_o.S_ATTR_LOC_RELOC:
            where = ",".join(section) if section else f"no section of {text(segment.segname)}"
            unmarked[where] = unmarked.get(where, 0) + 1
    for where, count in unmarked.items():
        problems.append(f"{count} rebases in {where}, in a segment mapped without write "
                        "permission, but no S_ATTR_LOC_RELOC there: dyld would not make the "
                        "segment writable for them")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--libsystem", required=True, help="src/mac/libSystem.tbd")
    parser.add_argument("--minimum", required=True, help="the macOS it must say it is for")
    parser.add_argument("bundle")
    args = parser.parse_args()
    try:
        bundle = Bundle(args.bundle)
    except (OSError, ValueError) as error:
        print(f"FAIL {args.bundle}: {error}")
        return 1
    problems = []
    taken = []
    if bundle.release_text() != args.minimum:
        problems.append(f"says it is for macOS {bundle.release_text()} (LC_VERSION_MIN_MACOSX), "
                        f"expected {args.minimum}")
    check_header(bundle, problems)
    check_load_commands(bundle, problems)
    if not problems:
        check_uuid(bundle, problems)
        check_symbols(bundle, args.objdump, problems)
        if bundle.classic:
            check_local_relocations(bundle, problems)
        else:
            check_rebases(bundle, problems)
        taken = check_libsystem(bundle, args.libsystem, problems)
    for problem in problems:
        print(f"FAIL {args.bundle}: {problem}")
    if problems:
        return 1
    form = ("in the classic form, every import bound at load" if bundle.classic else
            "as Apple's linker writes it")
    from_libsystem = (f"takes {', '.join(taken)} from libSystem, each defined there in "
                      f"{bundle.release_text()}" if taken else "takes nothing from libSystem")
    print(f"ok {args.bundle}: i386 MH_BUNDLE for Mac OS X {bundle.release_text()} {form}; "
          f"exports the five entry points; SDK operations looked up in the host; "
          f"{from_libsystem}; UUID from the contents; no debug information")
    return 0


if __name__ == "__main__":
    sys.exit(main())
