#!/usr/bin/python3
"""Runs the built kestova-host as a user does: exit statuses, transcripts, the panel picture.

The paths come from CTest's environment: KESTOVA_HOST_TOOL, KESTOVA_PLUGIN,
KESTOVA_MISBEHAVING_PLUGIN, KESTOVA_INCOMPLETE_PLUGIN, KESTOVA_PAINTING_PLUGIN, KESTOVA_SCENARIOS,
KESTOVA_PANEL_PICTURE, KESTOVA_EMULATOR for a tool that needs one (wine, or qemu for the
arm64 host), and KESTOVA_WINDOWS_HOST=1 for the Windows build.
"""

import concurrent.futures
import os
import pwd
import random
import re
import shlex
import shutil
import stat
import subprocess
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ET

import plugin_files
from plugin_files import (DT_DEBUG, DT_HASH, DT_INIT, DT_INIT_ARRAY, DT_INIT_ARRAYSZ,
                          DT_JMPREL, DT_NEEDED, DT_NULL, DT_PLTREL, DT_PLTRELSZ, DT_REL, DT_RELA,
                          DT_RELACOUNT, DT_RELAENT, DT_RELASZ, DT_RELCOUNT, DT_RELENT, DT_RELSZ,
                          DT_SONAME, DT_STRSZ, DT_STRTAB, PF_W, PT_DYNAMIC, PT_GNU_RELRO, PT_LOAD,
                          PT_NOTE, PT_PHDR)

TOOL = os.environ["KESTOVA_HOST_TOOL"]
PLUGIN = os.environ["KESTOVA_PLUGIN"]
MISBEHAVING = os.environ["KESTOVA_MISBEHAVING_PLUGIN"]
INCOMPLETE = os.environ["KESTOVA_INCOMPLETE_PLUGIN"]
# Windows whose callbacks paint or draw them, rather than their class.
PAINTING = os.environ["KESTOVA_PAINTING_PLUGIN"]
# A plug-in calling an SDK operation the host does not have (not built for Windows, where
# the link itself would refuse it).
UNRESOLVED = os.environ.get("KESTOVA_UNRESOLVED_PLUGIN", "")
SCENARIOS = os.environ["KESTOVA_SCENARIOS"]
PANEL_PICTURE = os.environ["KESTOVA_PANEL_PICTURE"]
EMULATOR = shlex.split(os.environ.get("KESTOVA_EMULATOR", ""))
WINDOWS_HOST = os.environ.get("KESTOVA_WINDOWS_HOST") == "1"

OK, USAGE, PLUGIN_LOAD, SCENARIO, ACTION_IMPOSSIBLE, HOST_ERROR, OUTPUT = range(7)

OPEN = "menu Kestova/Control Panel\n"

# As the host records the call: XPCreateWidget(left, top, right, bottom, visible,
# "descriptor", root, container, class) -> wN
CREATE = re.compile(r'XPCreateWidget\((-?\d+), (-?\d+), (-?\d+), (-?\d+), \d+, "((?:[^"\\]|\\.)*)", '
                    r'\d+, \w+, (\d+)\) -> (w\d+)')
SVG = "{http://www.w3.org/2000/svg}"
CLASS_NAMES = {1: "main window", 2: "sub-window", 3: "button", 4: "text field", 5: "scroll bar",
               6: "caption"}


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def run(*arguments, cwd=None, user=()):
    return subprocess.run([*user, *EMULATOR, TOOL, *arguments], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, cwd=cwd, timeout=120)


def someone_bound_by_permissions():
    """What runs the tool as a user whom a file's permissions bind: nobody when the tests run
    as root, who may read and write anything, else the user running them."""
    if os.geteuid() != 0:
        return ()
    nobody = pwd.getpwnam("nobody")
    return ("setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups",
            "--")


def shown(text):
    """A name as kestova-host's messages show it: control bytes as escapes, on one line."""
    return re.sub(r"[\x00-\x1f\x7f]", lambda c: f"\\x{ord(c.group()):02x}", text)


def read_whole(path, into):
    with open(path, "rb") as stream:
        into.append(stream.read())


def let_go(pipe, reader):
    """Ends a thread that reads the pipe, once nothing else will write it: one still waiting
    in open() for a writer that never came (a host that failed before its picture) is let
    go by a writer that comes and goes at once, so no reader outlives its test."""
    deadline = time.monotonic() + 60
    while reader.is_alive() and time.monotonic() < deadline:
        try:
            os.close(os.open(pipe, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:  # no reader in open(): not there yet, or gone
            pass
        reader.join(timeout=0.1)
    if reader.is_alive():
        raise AssertionError(f"the reader of {pipe} is still waiting")


# How each loader says that a file is cut short (the Mach-O loader has words of its own).
CUT = r"cut short|too short|truncated|outside the file|does not match page|lies outside"


def elf_damage(base):
    """(name, file, reason) for ELF files damaged in one place each."""
    def edited(change):
        elf = plugin_files.Elf(base)
        change(elf)
        return bytes(elf.data)

    def loads(elf):
        return [s for s in elf.segments() if s["type"] == PT_LOAD]

    def swap_first_loads(elf):
        first, second = (segment["at"] for segment in loads(elf)[:2])
        size = elf.phentsize
        elf.data[first:first + size], elf.data[second:second + size] = (
            elf.data[second:second + size], elf.data[first:first + size])

    def no_end(elf):
        for at, tag, _ in elf.dynamic_entries():
            if tag == DT_NULL:
                elf.set_entry(at, tag=DT_DEBUG)

    def name_past_strings(elf):
        # A library the file needs, or one more name in a spare slot, keeping a DT_NULL
        # after it to end the section.
        past = elf.entry(DT_STRSZ)[1] + 100
        entries = elf.dynamic_entries()
        needed = [at for at, tag, _ in entries if tag == DT_NEEDED]
        if needed:
            elf.set_entry(needed[0], value=past)
        else:
            spare = [at for at, tag, _ in entries if tag == DT_NULL]
            assert len(spare) > 1, "no spare slot in the dynamic section"
            elf.set_entry(spare[0], tag=DT_SONAME, value=past)

    size = len(base)
    elf = plugin_files.Elf(base)
    first, second = (segment["index"] for segment in loads(elf)[:2])
    return [
        ("an executable", edited(lambda e: e.write(16, "<H", 2)),
         r"is a program or object file, not a plug-in \(a shared library\)$"),
        ("another processor", edited(lambda e: e.write(18, "<H", 40)),
         r"is a \d\d-bit plug-in for ARM; this host runs "),
        ("program header entries of another size",
         edited(lambda e: e.write(e.phentsize_at, "<H", e.phentsize + 4)),
         rf"is damaged: its program header entries are {elf.phentsize + 4} bytes, where a "),
        ("program headers past the end",
         edited(lambda e: e.write(32 if e.wide else 28, e.word, size - 8)),
         r"is cut short or damaged: it ends at byte \d+, before the end of its program headers"),
        ("a segment past the end",
         edited(lambda e: e.set_segment(loads(e)[-1], "offset",
                                        loads(e)[-1]["offset"] + 0x100000)),
         r"is cut short or damaged: .*before the end of segment \d+ \(LOAD\)"),
        ("more in the file than in memory",
         edited(lambda e: e.set_segment(loads(e)[-1], "memsz", loads(e)[-1]["filesz"] - 1)),
         r"is damaged: segment \d+ \(LOAD\) holds more bytes in the file"),
        ("a segment off its alignment", edited(lambda e: e.set_segment(loads(e)[0], "offset", 1)),
         rf"is damaged: segment {first} \(LOAD\) has its file offset and its address at "
         r"different "),
        ("segments out of order", edited(swap_first_loads),
         rf"is damaged: its loadable segments are out of address order: segment {second} "
         rf"\(LOAD\) lies below segment {first} \(LOAD\)"),
        ("no dynamic section",
         edited(lambda e: e.set_segment(e.segment(PT_DYNAMIC), "type", 0)),
         r"is damaged: it has no dynamic section, which a shared library needs$"),
        ("the dynamic section outside the loaded image",
         edited(lambda e: e.set_segment(e.segment(PT_DYNAMIC), "vaddr", 0x7000000)),
         r"is damaged: its dynamic section, segment \d+ \(DYNAMIC\), lies outside its "),
        ("a dynamic section without end", edited(no_end),
         r"is damaged: its dynamic section has no end \(no DT_NULL entry"),
        ("no string table size",
         edited(lambda e: e.set_entry(e.entry(DT_STRSZ)[0], tag=DT_DEBUG)),
         r"is damaged: its dynamic section names no string table size \(DT_STRSZ\)$"),
        ("the string table outside the loaded image",
         edited(lambda e: e.set_entry(e.entry(DT_STRTAB)[0], value=0x7000000)),
         r"is damaged: its dynamic section's string table \(DT_STRTAB\) lies outside"),
        ("a name past the string table", edited(name_past_strings),
         r"is damaged: its dynamic section names a library or path at offset \d+, past its "
         r"string table of \d+ bytes$"),
    ]


def elf_loader_damage(base):
    """(name, file, reason) for ELF plug-ins damaged where the system's loader reads or
    writes once the file is mapped, one kind of damage each; before the host checked them,
    most of these crashed it inside dlopen or made ld.so abort it."""
    def edited(change):
        elf = plugin_files.Elf(base)
        change(elf)
        return bytes(elf.data)

    elf = plugin_files.Elf(base)
    wide, word = elf.wide, elf.word_size
    machine = "x86-64" if wide else "x86"
    sections = elf.sections()
    dynsym, dynstr, gnu_hash = sections[".dynsym"], sections[".dynstr"], sections[".gnu.hash"]
    count = dynsym["size"] // dynsym["entsize"]
    first, *_ = elf.relocations()
    first_at, slot = first[0], first[1]
    plt_size = elf.entry(DT_PLTRELSZ)[1]
    entry_size = 3 * word if wide else 2 * word
    dynamic = elf.segment(PT_DYNAMIC)
    data = elf.segment(PT_LOAD, last=True)
    relro = elf.segment(PT_GNU_RELRO)
    note = elf.segment(PT_NOTE)
    bloom_words = elf.read(gnu_hash["offset"] + 8, "<I")
    buckets_at = gnu_hash["offset"] + 16 + bloom_words * word
    first_hashed = elf.read(gnu_hash["offset"] + 4, "<I")
    irelative = 37 if wide else 42

    def sysv_hash_in_a_circle(e):
        # A DT_HASH table of its own, where nothing else is read at load (.eh_frame_hdr):
        # one bucket, of three symbols, whose chain runs from symbol 2 to 1 and back.
        table = sections[".eh_frame_hdr"]
        for i, value in enumerate([1, 3, 2, 0, 2, 1]):
            e.write(table["offset"] + 4 * i, "<I", value)
        e.add_entries((DT_HASH, table["addr"]))

    def data_read_only(e):
        e.set_segment(e.segment(PT_LOAD, last=True), "flags",
                      e.segment(PT_LOAD, last=True)["flags"] & ~PF_W)

    def note_read_and_too_long(e):
        e.set_segment(e.segment(PT_NOTE), "align", word)
        e.write(note["offset"], "<I", 0x1000)

    def relative_count(counted):
        # The PLT relocations given again as the ordinary ones, `counted` of them relative.
        kind = (DT_RELA, DT_RELASZ, DT_RELAENT, DT_RELACOUNT) if wide else (
            DT_REL, DT_RELSZ, DT_RELENT, DT_RELCOUNT)
        return edited(lambda e: e.add_entries(
            (kind[0], sections[".rela.plt" if wide else ".rel.plt"]["addr"]), (kind[1], plt_size),
            (kind[2], entry_size), (kind[3], counted)))

    rows = [
        ("a relocation naming a symbol past the symbol table",
         edited(lambda e: e.set_relocation(first_at, symbol=count + 0x8000)),
         rf"relocation 0 of its PLT relocations \(DT_JMPREL\) names symbol {count + 0x8000}, "
         rf"past the {count} of its symbol table$"),
        ("a relocation of a type the loader does not apply",
         edited(lambda e: e.set_relocation(first_at, kind=127)),
         rf"relocation 0 of its PLT relocations \(DT_JMPREL\) is of type 127, which the "
         rf"{machine} loader does not apply$"),
        ("a relocation writing into read-only memory",
         edited(lambda e: e.set_relocation(first_at, place=gnu_hash["addr"])),
         rf"relocation 0 of its PLT relocations \(DT_JMPREL\) writes {word} bytes at "
         rf"{gnu_hash['addr']:#x}, outside its writable segments$"),
        ("a relocation writing outside the library",
         edited(lambda e: e.set_relocation(first_at, place=0x7000000)),
         rf"relocation 0 of its PLT relocations \(DT_JMPREL\) writes {word} bytes at 0x7000000, "
         r"outside its writable segments$"),
        ("relocations ending in part of an entry",
         edited(lambda e: e.set_entry(e.entry(DT_PLTRELSZ)[0], value=plt_size - word)),
         rf"its PLT relocations \(DT_JMPREL\) are {plt_size - word} bytes, not a whole "
         rf"number of {entry_size}-byte entries$"),
        ("a relative-relocation count past its table", relative_count(100),
         rf"its dynamic section counts 100 relative relocations at the start of its "
         rf"relocations \(DT_RELA?\), which hold {plt_size // entry_size}$"),
        ("a counted relative relocation of another type", relative_count(1),
         r"relocation 0 of its relocations \(DT_RELA?\) is counted among the relative ones "
         r"\(DT_RELA?COUNT\) but is of type 7$"),
        ("an indirect-function resolver outside the code",
         edited(lambda e: e.set_relocation(first_at, place=dynamic["vaddr"], kind=irelative,
                                           addend=0 if wide else None)),
         r"relocation 0 of its PLT relocations \(DT_JMPREL\) calls a resolver at 0x[0-9a-f]+, "
         r"outside its executable segments$"),
        # In the code, the resolver is the plug-in's own: its lazy-binding stub, which jumps
        # through a pointer the loader never set. Only the trial load can tell.
        ("an indirect-function resolver that crashes",
         edited(lambda e: e.set_relocation(first_at, kind=irelative,
                                           addend=e.read(e.file_offset(slot), e.word)
                                           if wide else None)),
         r"cannot be loaded: a trial load in a child process crashed while loading it "
         r"\(Segmentation fault\)$"),
        ("a symbol's name past the string table",
         edited(lambda e: e.write(e.symbol_at(14), "<I", 0x800000 + e.read(e.symbol_at(14), "<I"))),
         rf"its symbol 14 has its name at offset \d+, past its string table of "
         rf"{dynstr['size']} bytes$"),
        ("a string table without its last NUL",
         edited(lambda e: e.write(dynstr["offset"] + dynstr["size"] - 1, "<B", ord("x"))),
         r"its string table \(DT_STRTAB\) does not end with a NUL byte$"),
        ("GNU hash bloom words not a power of two",
         edited(lambda e: e.write(gnu_hash["offset"] + 8, "<I", 3)),
         r"its hash table \(DT_GNU_HASH\) gives 3 bloom filter words, not a power of two$"),
        ("a GNU hash bucket below the first hashed symbol",
         edited(lambda e: e.write(buckets_at, "<I", 1)),
         rf"its hash table \(DT_GNU_HASH\) starts a bucket at symbol 1, below its first "
         rf"hashed symbol, {first_hashed}$"),
        ("a GNU hash chain past the file's bytes",
         edited(lambda e: e.write(buckets_at, "<I", first_hashed + len(base))),
         rf"its hash table \(DT_GNU_HASH\) has a chain, from symbol {first_hashed + len(base)}, "
         r"that runs past the bytes its segment loads from the file$"),
        ("a DT_HASH chain in a circle", edited(sysv_hash_in_a_circle),
         r"its hash table \(DT_HASH\) has a chain that runs in a circle, through symbol 2$"),
        ("read-only-after-relocation memory outside the library",
         edited(lambda e: e.set_segment(e.segment(PT_GNU_RELRO), "memsz",
                                        relro["memsz"] + 0x80000000)),
         rf"segment {relro['index']} \(GNU_RELRO\), made read-only after relocation, lies "
         r"outside the memory its loadable segments span$"),
        ("a PLT relocation kind without the relocations",
         edited(lambda e: e.set_entry(e.entry(DT_JMPREL)[0], tag=DT_DEBUG)),
         r"its dynamic section gives the PLT relocations' kind \(DT_PLTREL\) without the "
         r"relocations \(DT_JMPREL\)$"),
        ("an initialiser outside the code",
         edited(lambda e: e.add_entries((DT_INIT, dynamic["vaddr"]))),
         rf"its initialiser \(DT_INIT\) lies at {dynamic['vaddr']:#x}, outside its executable "
         r"segments$"),
        ("initialisers ending in part of an address",
         edited(lambda e: e.add_entries((DT_INIT_ARRAY, dynamic["vaddr"]), (DT_INIT_ARRAYSZ, 3))),
         rf"its initialisers \(DT_INIT_ARRAY\) are 3 bytes, not a whole number of {word}-byte "
         r"addresses$"),
        ("a loadable segment over another",
         edited(lambda e: e.set_segment(e.segment(PT_GNU_RELRO), "type", PT_LOAD)),
         rf"its loadable segments overlap: segment {relro['index']} \(LOAD\) begins inside "
         rf"segment {data['index']} \(LOAD\)$"),
        ("the dynamic section past what its segment loads from the file",
         edited(lambda e: e.set_segment(e.segment(PT_LOAD, last=True), "filesz", 0)),
         rf"its dynamic section, segment {dynamic['index']} \(DYNAMIC\), is not what segment "
         rf"{data['index']} \(LOAD\) loads from the file at its address$"),
        ("the data segment made read-only", edited(data_read_only),
         rf"its dynamic section, segment {dynamic['index']} \(DYNAMIC\), is marked writable, so "
         r"the loader writes to it, but lies in read-only segment \d+ \(LOAD\)$"),
        # One byte: PT_NOTE (4) made PT_PHDR (6), which the loader reads its program
        # headers from again.
        ("a note segment taken for the program headers",
         edited(lambda e: e.set_segment(e.segment(PT_NOTE), "type", PT_PHDR)),
         rf"segment {note['index']} \(PHDR\) does not give where its program headers are "
         rf"loaded \({elf.phnum * elf.phentsize} bytes from file offset {elf.phoff}\)$"),
        # One byte again: PT_NOTE (4) made PT_DYNAMIC (2), the one the loader would read.
        ("a second dynamic segment",
         edited(lambda e: e.set_segment(e.segment(PT_NOTE), "type", PT_DYNAMIC)),
         rf"it has two dynamic segments, segment {dynamic['index']} \(DYNAMIC\) and segment "
         rf"{note['index']} \(DYNAMIC\), where a shared library has one$"),
        ("a note the loader reads running past its segment", edited(note_read_and_too_long),
         rf"segment {note['index']} \(NOTE\) holds a note, at byte 0, that runs past its end$"),
    ]
    if wide:
        rows.append(("PLT relocations of a kind the loader does not apply",
                     edited(lambda e: e.set_entry(e.entry(DT_PLTREL)[0], value=DT_REL)),
                     r"its PLT relocations are of kind DT_REL, which the x86-64 loader does "
                     r"not apply$"))
    return rows


def pe_loader_damage(base):
    """(name, file, reason) for the Windows plug-in damaged in its imports, exports or entry
    point, one kind of damage each: before the host checked them, wine bound an unknown
    import to a stub that aborted the host when called, crashed in its loader or in
    GetProcAddress, or the host called an address outside the code."""
    def edited(change):
        pe = plugin_files.Pe(base)
        change(pe)
        return bytes(pe.data)

    pe = plugin_files.Pe(base)
    xplm, widgets = pe.imports()
    property_name, property_at = next(n for n in widgets["names"] if n[0] == "XPSetWidgetProperty")
    create_name, create_at = next(n for n in widgets["names"] if n[0] == "XPCreateWidget")
    exports = pe.exports()
    stop = exports["XPluginStop"]
    rdata = pe.section(".rdata")["address"]

    def renamed(at, name, new):
        return lambda p: p.data.__setitem__(slice(at + 2, at + 2 + len(new)), new.encode())

    return [
        # One byte, as the issue had it: XPSetWidgetProperty as XPSetWidgetXroperty.
        ("an import its DLL does not export",
         edited(renamed(property_at, property_name, "XPSetWidgetXroperty")),
         r"needs XPSetWidgetXroperty from XPWidgets_64\.dll, which this host does not provide$"),
        ("an import named with a control byte",
         edited(renamed(create_at, create_name, "XPCreateWidg\nt")),
         r"needs XPCreateWidg\\x0at from XPWidgets_64\.dll, which this host does not provide$"),
        ("an import named outside the sections",
         edited(lambda p: p.write(p.file_offset(p.read(widgets["at"], "<I")) + 16, "<Q",
                                  0x42007270)),
         r"its import 2 from XPWidgets_64\.dll is named at 0x42007270, outside its sections$"),
        ("a DLL named outside the sections",
         edited(lambda p: p.write(xplm["at"] + 12, "<I", 0xC27320)),
         r"its import table's entry 0 names its DLL at 0xc27320, outside its sections$"),
        # Moved onto the lookup tables, the addresses the loader writes would land on what
        # it has still to read.
        ("import addresses out of place",
         edited(lambda p: p.write(xplm["at"] + 16, "<I", p.read(xplm["at"] + 16, "<I") - 0x5A)),
         r"its import addresses from XPLM_64\.dll differ from its lookup table at entry 0$"),
        ("import addresses outside the sections",
         edited(lambda p: p.write(xplm["at"] + 16, "<I", 0x806670E0)),
         r"its import addresses from XPLM_64\.dll lie outside its sections$"),
        ("an export named outside the sections",
         edited(lambda p: p.write(stop["pointer_at"], "<I", 0x6975)),
         r"its export 4 is named at 0x6975, outside its sections$"),
        ("an export ordinal past the addresses",
         edited(lambda p: p.write(stop["ordinal_at"], "<H", 5)),
         r"its export 4 gives ordinal index 5, past its 5 addresses$"),
        ("an export address outside the image",
         edited(lambda p: p.write(stop["address_at"], "<I", 0xA31F20)),
         r"its export address 4 is 0xa31f20, outside its sections$"),
        # Inside the image, but in its read-only data: only the loaded plug-in can tell.
        ("an entry point in the data", edited(lambda p: p.write(stop["address_at"], "<I", rdata)),
         r"has its entry point XPluginStop outside its code$"),
        ("a DLL entry point in the data",
         edited(lambda p: p.write(p.optional_header + 16, "<I", rdata)),
         rf"its entry point \(AddressOfEntryPoint\) {rdata:#x} lies outside its code$"),
    ]


def pe_damage(base):
    """(name, file, reason) for PE files damaged in one place each."""
    def edited(change):
        pe = plugin_files.Pe(base)
        change(pe)
        return bytes(pe.data)

    pe = plugin_files.Pe(base)
    first = pe.sections()[0]
    return [
        ("a 32-bit plug-in", edited(lambda p: p.write(p.file_header, "<H", 0x14C)),
         r"is a 32-bit Windows plug-in; this host runs 64-bit Windows plug-ins$"),
        ("a program", edited(lambda p: p.write(p.file_header + 18, "<H",
                                               p.read(p.file_header + 18, "<H") & ~0x2000)),
         r"is a Windows program, not a plug-in \(a DLL\)$"),
        ("no PE signature", edited(lambda p: p.write(p.signature_at, "<I", 0)),
         r"is not a plug-in file \(an MS-DOS program, or a damaged Windows file\)$"),
        ("the PE header past the end", edited(lambda p: p.write(0x3C, "<I", len(base) - 8)),
         r"is cut short or damaged: it ends at byte \d+, before the end of its PE header"),
        ("a PE32 header", edited(lambda p: p.write(p.optional_header, "<H", 0x10B)),
         r"is damaged: its optional header is PE32, where an x86-64 image's is PE32\+$"),
        ("a section's data past the end",
         edited(lambda p: p.write(first["at"] + 20, "<I", len(base))),
         r"is cut short or damaged: .*before the end of section 1's raw data"),
        ("the import table outside the image",
         edited(lambda p: p.write(p.directory_at(1), "<I", 0x7FFF0000)),
         r"is damaged: its import table lies outside its image of \d+ bytes$"),
    ]


class Workspace(unittest.TestCase):
    """A temporary folder for scenario files and pictures."""

    def setUp(self):
        self.folder = self.enterContext(tempfile.TemporaryDirectory())

    def file(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w", encoding="utf-8", newline="") as out:
            out.write(text)
        return path

    def binary(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as out:
            out.write(data)
        return path

    def play(self, text, *options, plugin=PLUGIN):
        return run(plugin, self.file("scenario.ksc", text), *options)


class ExitStatusTest(Workspace):
    def expect_failure(self, result, status, message):
        self.assertEqual(result.returncode, status, result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, f"expected one line on stderr: {result.stderr!r}")
        self.assertTrue(lines[0].startswith("kestova-host: "), lines[0])
        self.assertRegex(lines[0], message)

    def test_command_line_mistakes_are_usage_errors(self):
        cases = [
            ("no arguments", [], r"no plug-in given; usage: kestova-host PLUGIN\.xpl"),
            ("unknown option", ["--bogus", PLUGIN], r"unknown option --bogus"),
            ("--svg without a file", [PLUGIN, "--svg"], r"--svg needs a file name"),
            ("three files", [PLUGIN, "a.ksc", "b.ksc"], r"too many arguments"),
            # Known before anything runs: no picture could be written to either.
            ("--svg with an empty name", [PLUGIN, "--svg", ""], r"--svg needs a file name"),
            ("--svg twice", [PLUGIN, "--svg", "a.svg", "--svg", "b.svg"],
             r"--svg given twice: the picture goes to one file"),
        ]
        for name, arguments, message in cases:
            with self.subTest(name):
                result = run(*arguments, cwd=self.folder)
                self.expect_failure(result, USAGE, message)
                self.assertEqual(result.stdout, "", "nothing runs")
                self.assertEqual(os.listdir(self.folder), [])

    def test_help_is_no_error(self):
        result = run("--help")
        self.assertEqual(result.returncode, OK)
        self.assertIn("usage: kestova-host", result.stdout)

    def test_a_file_that_is_no_loadable_plugin_is_named_once_with_the_reason(self):
        text_file = self.file("notes.xpl", "These are my notes on trim, not a plug-in at all.\n")
        cases = [
            ("missing file", os.path.join(self.folder, "absent.xpl"), "no such file"),
            ("a folder", self.folder, "is a folder, not a plug-in file"),
            ("not a library", text_file, r"is not a plug-in file \(not a shared library\)"),
            ("missing entry point", INCOMPLETE, "has no entry point XPluginReceiveMessage"),
        ]
        if WINDOWS_HOST:
            cases.append(("a Linux plug-in", self.file("linux.xpl", "\x7fELF" + "\0" * 60),
                          "is a Linux plug-in; this host loads 64-bit Windows plug-ins"))
        else:
            cases.append(("a Windows plug-in", self.file("win.xpl", "MZ" + "\0" * 62),
                          "is a Windows plug-in; this host loads Linux plug-ins and Mac bundles"))
        if UNRESOLVED:
            cases.append(("an operation the host lacks", UNRESOLVED,
                          "needs XPLMSpeakString, which this host does not provide"))
        if not WINDOWS_HOST:
            loop = os.path.join(self.folder, "loop.xpl")
            os.symlink("loop.xpl", loop)
            cases += [
                ("a loop of links", loop, "is a loop of symbolic links, not a plug-in file"),
                ("control bytes in its name", os.path.join(self.folder, "my\nplug\tin.xpl"),
                 "no such file"),
            ]
        for name, plugin, reason in cases:
            with self.subTest(name):
                result = run(plugin)
                self.expect_failure(result, PLUGIN_LOAD, "^kestova-host: " +
                                    re.escape(shown(plugin)) + ": " + reason + "$")
                self.assertEqual(result.stderr.count(shown(os.path.basename(plugin))), 1,
                                 result.stderr)

    def test_a_cut_plugin_is_refused_and_nothing_crashes(self):
        # Through its headers and each segment or section, as a download cut short leaves
        # it: the system's loader once died of such a file (SIGBUS inside dlopen).
        data = read_bytes(PLUGIN)
        for cut in plugin_files.cut_points(data):
            with self.subTest(f"cut at {cut} of {len(data)}"):
                path = self.binary("cut.xpl", data[:cut])
                self.expect_failure(run(path), PLUGIN_LOAD,
                                    "^kestova-host: " + re.escape(path) + ": .*(" + CUT + ")")

    def test_a_damaged_plugin_file_is_refused_with_its_cause(self):
        # One field changed in a plug-in that would otherwise load (and then lack an entry
        # point): the file's own format, ELF or PE.
        base = read_bytes(INCOMPLETE)
        cases = pe_damage(base) if plugin_files.is_pe(base) else elf_damage(base)
        for name, data, reason in cases:
            with self.subTest(name):
                path = self.binary("damaged.xpl", data)
                self.expect_failure(run(path), PLUGIN_LOAD,
                                    "^kestova-host: " + re.escape(path) + ": " + reason)

    def test_a_plugin_the_system_loader_would_trip_on_is_refused_with_its_cause(self):
        # The plug-in itself, damaged where the loader reads or writes once it has mapped
        # the file: refused with the cause, never a crash inside dlopen or LoadLibrary.
        base = read_bytes(PLUGIN)
        if not plugin_files.is_elf(base) and not plugin_files.is_pe(base):
            self.skipTest("the Mac bundles have the Mach-O loader's tests")
        cases = pe_loader_damage(base) if plugin_files.is_pe(base) else elf_loader_damage(base)
        for name, data, reason in cases:
            with self.subTest(name):
                path = self.binary("damaged.xpl", data)
                self.expect_failure(run(path), PLUGIN_LOAD,
                                    "^kestova-host: " + re.escape(path) + ": (is damaged: )?" +
                                    reason)

    @unittest.skipUnless(WINDOWS_HOST, "the Windows host's loader, wine's")
    def test_a_plugin_with_one_byte_changed_is_refused_or_flies(self):
        # A seeded sample of one changed byte in each part of the file the loader reads.
        # Each is refused in one line, or flies the demo, or, where the byte moved an entry
        # point within the code, crashes there, as it would crash the simulator. A crash
        # anywhere else (wine's loader, GetProcAddress, the host) fails, as does a stub that
        # aborts or a hang. Wine's debugger, which would wait after a crash, is kept off.
        base = read_bytes(PLUGIN)
        pe = plugin_files.Pe(base)
        image_base = pe.read(pe.optional_header + 24, "<Q")
        image_end = image_base + pe.read(pe.optional_header + 56, "<I")
        sample = random.Random(26)
        damages = []
        for region, (start, end) in sorted(plugin_files.pe_regions(base).items()):
            for _ in range(30):
                at = sample.randrange(start, end)
                damages.append((region, at, base[at] ^ sample.randrange(1, 256)))

        def fly(damage):
            region, at, value = damage
            data = bytearray(base)
            data[at] = value
            path = self.binary(f"{region}-{at:x}.xpl", bytes(data))
            result = subprocess.run([*EMULATOR, TOOL, path], capture_output=True, text=True,
                                    errors="replace", timeout=120,
                                    env=dict(os.environ, WINEDLLOVERRIDES="winedbg.exe=d"))
            return damage, path, result

        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            for (region, at, value), path, result in pool.map(fly, damages):
                with self.subTest(f"{region}: byte {at:#x} made {value:#04x}"):
                    crash = re.match(r"wine: Unhandled .* at address ([0-9A-F]+) ", result.stderr)
                    if result.returncode == OK:
                        self.assertEqual(result.stderr, "")
                    elif crash:
                        self.assertTrue(image_base <= int(crash[1], 16) < image_end,
                                        "a crash outside the plug-in's code: " + result.stderr)
                    else:
                        self.expect_failure(result, PLUGIN_LOAD,
                                            "^kestova-host: " + re.escape(path) + ": ")

    def test_scenario_that_cannot_be_read_or_parsed(self):
        bad = self.file("bad.ksc", "# the road\nmenu Kestova/Control Panel\ndrag aileron forty\n")
        cases = [
            ("parse error", [PLUGIN, bad],
             r"bad\.ksc:3: drag: expected a slider position, a whole number .*got \"forty\""),
            ("missing file", [PLUGIN, os.path.join(self.folder, "absent.ksc")],
             r"absent\.ksc: no such scenario file"),
            ("a folder", [PLUGIN, self.folder], r"is a folder, not a scenario file"),
            # The scenario is read first: nothing runs before it is known to be whole.
            ("parse error before a missing plug-in", [os.path.join(self.folder, "absent.xpl"), bad],
             r"bad\.ksc:3:"),
            ("two positions", [PLUGIN, self.file("two.ksc", "drag aileron 40 50\n")],
             r'two\.ksc:1: drag: expected one slider position after the row, got "40 50"$'),
            ("a position out of range", [PLUGIN, self.file("far.ksc", "drag aileron 2147483648\n")],
             r'far\.ksc:1: drag: the slider position "2147483648" is out of range'),
            # Its frames would last for ever: the clock infinite, the loop called with inf.
            ("a rate too slow for any simulator",
             [PLUGIN, self.file("slow.ksc", "rate 4.9e-324\nframes 1\n")],
             r'slow\.ksc:1: rate: expected frames per second, a number from 1 to 1000, '
             r'e\.g\. "rate 100", got "4\.9e-324"$'),
            # Read as a stream, within limits: neither is ever held whole.
            ("a line past the limit", [PLUGIN, self.file("long.ksc", "x" * 70_000)],
             r"long\.ksc:1: a line longer than 65536 bytes; expected one action a line$"),
            ("a scenario past the limit", [PLUGIN, self.file("big.ksc", "frames 1\n" * 120_000)],
             r"big\.ksc: longer than 1048576 bytes, the most a scenario may hold$"),
        ]
        user = ()
        if not WINDOWS_HOST:
            loop = os.path.join(self.folder, "loop.ksc")
            os.symlink("loop.ksc", loop)
            unreadable = self.file("unreadable.ksc", "frames 1\n")
            os.chmod(unreadable, 0)
            os.chmod(self.folder, 0o755)  # for the user below, when the tests run as root
            user = someone_bound_by_permissions()
            cases += [
                ("a file without end", [PLUGIN, "/dev/zero"],
                 r"/dev/zero:1: a NUL byte; expected a text file$"),
                ("a loop of links", [PLUGIN, loop],
                 r"loop\.ksc: is a loop of symbolic links, not a scenario file$"),
                ("a newline in its name", [PLUGIN, os.path.join(self.folder, "two\nlines.ksc")],
                 r"two\\x0alines\.ksc: no such scenario file$"),
                ("a file it may not read", [PLUGIN, unreadable],
                 r"unreadable\.ksc: cannot read the scenario file: Permission denied$"),
            ]
        for name, arguments, message in cases:
            with self.subTest(name):
                result = run(*arguments, user=user)
                self.expect_failure(result, SCENARIO, message)
                self.assertEqual(result.stdout, "", "no transcript for a broken scenario")

    def test_actions_the_simulator_cannot_make(self):
        cases = [
            ("no such menu item", "menu Kestova/Settings\n",
             r'scenario\.ksc:1: menu Kestova/Settings: no menu item "Settings" in "Kestova"'),
            ("no such top menu", "menu Trim/Control Panel\n",
             r'no menu item "Trim" in the Plugins menu'),
            ("no such row", OPEN + "drag pitch 10\n", r':2: drag pitch 10: no row "pitch"'),
            ("no panel yet", "press aileron\n", r":1: press aileron: the panel has not been opened$"),
            ("close with no panel", "close\n", r":1: close: the panel has not been opened$"),
            ("the panel after reload", OPEN + "reload\ndrag aileron 40\n",
             r":3: drag aileron 40: the panel has not been opened$"),
            ("the panel after stop", OPEN + "stop\ntype aileron 1\n",
             r":3: type aileron 1: the plug-in is stopped, and its panel with it$"),
            ("the menu after stop", "stop\n" + OPEN,
             r':2: menu Kestova/Control Panel: the plug-in is stopped; the submenu of "Kestova" '
             r"in the Plugins menu was destroyed$"),
            ("below an item without a submenu", "menu Kestova/Control Panel/More\n",
             r':1: menu Kestova/Control Panel/More: "Control Panel" in "Kestova" has no submenu$'),
            ("close twice", OPEN + "close\nclose\n", r":3: close: .*w1 is hidden"),
            ("drag while hidden", OPEN + "close\ndrag rudder 5\n", r":3: .*w14 is hidden"),
            ("press while hidden", OPEN + "close\npress rudder\n", r":3: .*w13 is hidden"),
            ("stop twice", "stop\nstop\n", r":2: stop: the plug-in is not running"),
            ("start while running", "start\n", r":1: start: the plug-in is already running"),
            ("menu while disabled", "disable\n" + OPEN,
             r":2: menu Kestova/Control Panel: the plug-in is disabled$"),
            ("drag while disabled", OPEN + "disable\ndrag aileron 5\n",
             r":3: drag aileron 5: the plug-in is disabled$"),
            ("close while disabled", OPEN + "disable\nclose\n", r":3: close: the plug-in is disabled$"),
            ("disable twice", "disable\ndisable\n", r":2: disable: the plug-in is already disabled"),
            ("enable while enabled", "enable\n", r":1: enable: the plug-in is already enabled"),
            ("enable when stopped", "stop\nenable\n", r":2: enable: the plug-in is not running"),
            ("an arrow with no panel", "arrow aileron right\n",
             r":1: arrow aileron right: the panel has not been opened$"),
            ("a page of no row", OPEN + "page pitch left\n", r':2: page pitch left: no row "pitch"'),
            ("an arrow while hidden", OPEN + "close\narrow elevator left 3\n",
             r":3: arrow elevator left 3: cannot click its scroll bar: w10 is hidden$"),
            ("a move with no panel", "move title 10 10\n",
             r":1: move title 10 10: the panel has not been opened$"),
            ("a move while hidden", OPEN + "close\nmove body 5 5\n",
             r":3: move body 5 5: cannot drag the panel: w1 is hidden$"),
            ("keys while disabled", OPEN + "type aileron 1\ndisable\nkeys left\n",
             r":4: keys left: the plug-in is disabled$"),
        ]
        for name, scenario, message in cases:
            with self.subTest(name):
                self.expect_failure(self.play(scenario), ACTION_IMPOSSIBLE, message)

    def test_host_error_raised_by_the_plugin(self):
        result = self.play("frames 1\nmenu Misbehaving/Destroy twice\nframes 1\n",
                           plugin=MISBEHAVING)
        self.expect_failure(
            result, HOST_ERROR,
            r"^kestova-host: .*scenario\.ksc:2: menu Misbehaving/Destroy twice: "
            r"host error: XPDestroyWidget: w1 was destroyed$")
        # The transcript shows the step that went wrong and stops there.
        self.assertIn("host error: XPDestroyWidget: w1 was destroyed", result.stdout)
        self.assertNotIn("== line 3", result.stdout)

    def test_what_the_plugin_leaves_after_stop_is_a_host_error(self):
        result = self.play("menu Misbehaving/Leave a window\nframes 1\n", plugin=MISBEHAVING)
        self.expect_failure(result, HOST_ERROR,
                            r"^kestova-host: at the end, .*: host error: "
                            r"XPluginStop left 2 widgets: w1, w2$")
        self.assertIn("host error: XPluginStop left 2 widgets: w1, w2", result.stdout)

    def test_a_picture_that_cannot_be_written_is_refused_before_the_run(self):
        existing = self.file("kept.svg", "an earlier picture")
        missing = os.path.join(self.folder, "no such folder")
        cases = [
            ("no such folder", os.path.join(missing, "panel.svg"),
             " into the folder " + re.escape(missing) + ": No such file or directory"),
            ("a folder", self.folder, ": (Is a directory|Permission denied)"),
        ]
        user = ()
        if not WINDOWS_HOST:
            loop = os.path.join(self.folder, "loop.svg")
            os.symlink("loop.svg", loop)
            nowhere = os.path.join(self.folder, "nowhere.svg")
            os.symlink(os.path.join(missing, "panel.svg"), nowhere)
            # A file that may be written, in a folder that may not: the folder is named.
            read_only = os.path.join(self.folder, "read-only")
            os.mkdir(read_only)
            writable = os.path.join(read_only, "panel.svg")
            with open(writable, "w", encoding="utf-8") as picture:
                picture.write("an earlier picture")
            os.chmod(writable, 0o666)
            os.chmod(read_only, 0o555)
            self.addCleanup(os.chmod, read_only, 0o755)
            os.chmod(self.folder, 0o755)  # for the user below, when the tests run as root
            user = someone_bound_by_permissions()
            cases += [
                ("a loop of links", loop, ": it is a loop of symbolic links"),
                ("a link into no such folder", nowhere,
                 " into the folder " + re.escape(missing) + ": No such file or directory"),
                ("a writable file in a read-only folder", writable,
                 " into the folder " + re.escape(read_only) + ": Permission denied"),
            ]
        for name, target, reason in cases:
            with self.subTest(name):
                result = run(PLUGIN, "--svg", target, user=user)
                self.expect_failure(result, OUTPUT, re.escape(target) +
                                    ": cannot write the picture" + reason + "$")
                self.assertEqual(result.stdout, "", "nothing runs before the check")
        # The check itself leaves an existing picture as it was, and creates no file.
        self.assertEqual(run(PLUGIN, self.file("bad.ksc", "jump\n"), "--svg", existing).returncode,
                         SCENARIO)
        with open(existing, encoding="utf-8") as kept:
            self.assertEqual(kept.read(), "an earlier picture")
        fresh = os.path.join(self.folder, "fresh.svg")
        self.assertEqual(run(PLUGIN, self.file("bad.ksc", "close\n"), "--svg", fresh).returncode,
                         ACTION_IMPOSSIBLE)
        self.assertFalse(os.path.exists(fresh))

    def test_a_picture_is_never_drawn_over_the_plugin_or_the_scenario(self):
        plugin = os.path.join(self.folder, "mine.xpl")
        shutil.copyfile(PLUGIN, plugin)
        scenario = self.file("mine.ksc", "frames 1\n")
        inputs = {path: read_bytes(path) for path in (plugin, scenario)}
        names = {"link.xpl": plugin, "link.ksc": scenario}
        for name, target in names.items():
            os.symlink(target, os.path.join(self.folder, name))
        os.link(plugin, os.path.join(self.folder, "other-name.xpl"))
        cases = [
            ("the plug-in", "mine.xpl", "plug-in"),
            ("a link to the plug-in", "link.xpl", "plug-in"),
            ("another name of the plug-in", "other-name.xpl", "plug-in"),
            ("the scenario", "mine.ksc", "scenario"),
            ("a link to the scenario", "link.ksc", "scenario"),
        ]
        for name, target, what in cases:
            with self.subTest(name):
                target = os.path.join(self.folder, target)
                result = run(plugin, scenario, "--svg", target)
                self.expect_failure(result, OUTPUT, re.escape(target) +
                                    f": cannot write the picture: it is the {what} itself$")
                self.assertEqual(result.stdout, "", "nothing runs before the check")
                for path, data in inputs.items():
                    self.assertEqual(read_bytes(path), data, path)

    def test_a_picture_replaces_the_old_one_whole(self):
        old = self.file("panel.svg", "an earlier picture")
        os.chmod(old, 0o640)
        # Through a link, which stays one (a Windows program sees no Linux link).
        target = old
        if not WINDOWS_HOST:
            target = os.path.join(self.folder, "latest.svg")
            os.symlink(old, target)
        result = run(PLUGIN, "--svg", target)
        self.assertEqual((result.returncode, result.stderr), (OK, ""))
        self.assertEqual(os.path.islink(target), not WINDOWS_HOST, "the link stays a link")
        self.assertIn(b"<svg", read_bytes(old))
        if not WINDOWS_HOST:
            self.assertEqual(stat.S_IMODE(os.stat(old).st_mode), 0o640)
        # Written beside it and renamed: nothing else is left in the folder.
        self.assertEqual(sorted(os.listdir(self.folder)),
                         sorted({"panel.svg", os.path.basename(target)}))

    @unittest.skipIf(WINDOWS_HOST, "a Windows program sees no Linux link")
    def test_a_link_to_no_picture_yet_gets_one_where_it_leads(self):
        # Made before the first picture, as a link to today's; and one through another link.
        os.mkdir(os.path.join(self.folder, "pictures"))
        os.symlink(os.path.join("pictures", "today.svg"), os.path.join(self.folder, "latest.svg"))
        os.symlink("latest.svg", os.path.join(self.folder, "newest.svg"))
        for link in ("latest.svg", "newest.svg"):
            with self.subTest(link):
                target = os.path.join(self.folder, link)
                result = run(PLUGIN, "--svg", target)
                self.assertEqual((result.returncode, result.stderr), (OK, ""))
                self.assertTrue(os.path.islink(target), "the link stays a link")
                self.assertIn(b"<svg", read_bytes(os.path.join(self.folder, "pictures", "today.svg")))
                self.assertEqual(os.listdir(os.path.join(self.folder, "pictures")), ["today.svg"])
                os.remove(os.path.join(self.folder, "pictures", "today.svg"))

    @unittest.skipIf(WINDOWS_HOST, "pipes and devices are the Linux host's")
    def test_a_pipe_or_device_is_written_in_place(self):
        pipe = os.path.join(self.folder, "picture.pipe")
        os.mkfifo(pipe)
        received = []
        reader = threading.Thread(target=read_whole, args=(pipe, received), daemon=True)
        reader.start()
        try:
            result = run(PLUGIN, "--svg", pipe)
        finally:
            let_go(pipe, reader)
        self.assertEqual((result.returncode, result.stderr), (OK, ""))
        self.assertTrue(stat.S_ISFIFO(os.stat(pipe).st_mode), "still the pipe")
        self.assertIn(b"<svg", b"".join(received))

    @unittest.skipIf(WINDOWS_HOST, "/dev/full is the Linux host's")
    def test_a_picture_that_fails_to_write_still_ends_the_plugin(self):
        result = run(PLUGIN, "--svg", "/dev/full")
        self.expect_failure(result, OUTPUT, r"^kestova-host: /dev/full: cannot write the picture: "
                                            r"No space left on device$")
        self.assertIn("XPluginDisable, XPluginStop", steps(result.stdout)["end"])

    def test_kept_scenarios_play_without_error(self):
        kept = sorted(name for name in os.listdir(SCENARIOS) if name.endswith(".ksc"))
        self.assertIn("demo.ksc", kept)
        self.assertGreater(len(kept), 1)
        for name in kept:
            with self.subTest(name):
                result = run(PLUGIN, os.path.join(SCENARIOS, name))
                self.assertEqual((result.returncode, result.stderr), (OK, ""))


class ScenarioTextTest(Workspace):
    """What a user's scenario file may hold, and how errors show what it holds."""

    def expect_one_line(self, result, status):
        self.assertEqual(result.returncode, status, result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        return lines[0]

    def test_a_long_line_is_quoted_short_in_its_error(self):
        huge = "x" * 60_000  # within a line's limit
        cases = [
            ("a value that is no number", f"set sim/a {huge}\n", SCENARIO),
            ("an unknown action", f"{huge}\n", SCENARIO),
            ("a row the panel lacks", OPEN + f"press {huge}\n", ACTION_IMPOSSIBLE),
            ("a menu item there is not", f"menu Kestova/{huge}\n", ACTION_IMPOSSIBLE),
        ]
        for name, text, status in cases:
            with self.subTest(name):
                line = self.expect_one_line(self.play(text), status)
                self.assertLess(len(line), 400, line[:400])
                self.assertIn("x" * 50 + "…", line)

    def test_a_byte_order_mark_at_the_start_is_skipped(self):
        result = self.play("\ufeff" + OPEN + "frames 1\n")
        self.assertEqual((result.returncode, result.stderr), (OK, ""))
        self.assertIn("== line 1: menu Kestova/Control Panel", result.stdout)

    def test_invisible_characters_show_as_escapes_in_errors(self):
        cases = [
            ("a byte-order mark inside", "frames 1\n\ufeffclose\n",
             r':2: unknown action "\\u\{FEFF\}close"'),
            ("a zero-width space", "clo\u200bse\n", r'unknown action "clo\\u\{200B\}se"'),
            ("a control character", "frames\x0b1\n", r'unknown action "frames\\x0b1"'),
            ("a vertical tab between words", "drag aileron\x0b40\n",
             r'drag: expected a row and a slider position, .*got "aileron\\x0b40"$'),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                self.assertRegex(self.expect_one_line(self.play(text), SCENARIO), message)

    def test_menu_labels_like_row_names_ignore_case_and_outer_blanks(self):
        for path in ("kestova/control panel", "KESTOVA / Control Panel", " Kestova/CONTROL panel"):
            with self.subTest(path):
                result = self.play(f"menu {path}\ndrag AILERON 40\nframes 1\npress  Aileron \n")
                self.assertEqual((result.returncode, result.stderr), (OK, ""))
                self.assertIn('Aileron: field "0.100000", slider 40', result.stdout)
        line = self.expect_one_line(self.play("menu kestova/control panels\n"), ACTION_IMPOSSIBLE)
        self.assertIn('no menu item "control panels" in "Kestova"', line)


def steps(transcript):
    """The transcript's steps by title ("line 8: drag aileron 40")."""
    found = {}
    for block in transcript.split("\n== ")[1:]:
        title, _, body = block.partition("\n")
        found[title] = body
    return found


class TranscriptTest(Workspace):
    def test_demo_shows_the_road_of_one_slider_movement(self):
        result = run(PLUGIN)
        self.assertEqual((result.returncode, result.stderr), (OK, ""))
        titles = list(steps(result.stdout))
        drag = next(i for i, title in enumerate(titles) if title.endswith(": drag aileron 40"))
        after = steps(result.stdout)[titles[drag + 1]]
        self.assertRegex(titles[drag + 1], r": frames \d+$")
        self.assertIn("wrote sim/flightmodel/controls/ail_trim = 0.0799999982 (0x3da3d70a)", after)
        self.assertRegex(after, r'Aileron: field "0\.080000", slider 40\b')
        # The pilot's drag itself calls nothing in the plug-in.
        self.assertIn("calls: none", steps(result.stdout)[titles[drag]])

    def test_same_plugin_and_scenario_give_the_same_bytes(self):
        lifecycle = os.path.join(SCENARIOS, "lifecycle.ksc")
        for arguments in ([PLUGIN, "--calls"], [PLUGIN, lifecycle, "--calls"]):
            with self.subTest(arguments[1:]):
                first = run(*arguments)
                again = run(*arguments, cwd=self.folder)  # the demo is built in: any folder
                self.assertEqual(first.returncode, OK, first.stderr)
                self.assertEqual(first.stdout, again.stdout)

    def test_built_in_demo_is_the_kept_demo(self):
        built_in = run(PLUGIN).stdout.splitlines()
        kept = run(PLUGIN, os.path.join(SCENARIOS, "demo.ksc")).stdout.splitlines()
        self.assertEqual(built_in[1], "scenario: demo.ksc (built in)")
        self.assertEqual(kept[1], "scenario: demo.ksc")
        self.assertEqual(built_in[2:], kept[2:])

    def test_every_call_lists_the_calls_as_the_host_recorded_them(self):
        result = self.play("set sim/aircraft/controls/acf_max_trim_rudd 0.0\n" + OPEN +
                           "drag rudder -37\nframes 1\n", "--calls")
        frame = steps(result.stdout)["line 4: frames 1"]
        self.assertIn("XPLMSetDataf(sim/flightmodel/controls/rud_trim, -0.0925000012)", frame)
        self.assertIn("wrote sim/flightmodel/controls/rud_trim = -0.0925000012 (0xbdbd70a4)", frame)
        self.assertIn('Rudder: field "-0.092500", slider -37', frame)

    def test_frames_count_the_passes_at_the_stated_rate(self):
        result = self.play("rate 200\nframes 4\nrate 50\nframes 1\n")
        frames = re.findall(r"frame (\d+) at (\S+) s: (\d+) pass", result.stdout)
        # At 200 frames a second the writer's 0.01 s come every second frame.
        self.assertEqual(frames, [("1", "0.005", "0"), ("2", "0.01", "1"), ("3", "0.015", "0"),
                                  ("4", "0.02", "1"), ("5", "0.04", "1")])

    def test_dataref_values_are_printed_exactly(self):
        result = self.play("set sim/aircraft/controls/acf_max_trim_elev -0\n"
                           "set sim/aircraft/controls/acf_max_trim_ailn nan\n" + OPEN +
                           "drag aileron 40\nframes 1\n")
        self.assertIn("= -0 (0x80000000)", result.stdout)
        self.assertIn("wrote sim/flightmodel/controls/ail_trim = nan (0x7fc00000)", result.stdout)

    def test_a_disabled_plugin_is_called_for_nothing_until_enabled(self):
        result = self.play(OPEN + "drag aileron 40\nframes 1\ndisable\n"
                           "set sim/flightmodel/controls/ail_trim 0.5\nframes 2\nenable\nframes 1\n"
                           "disable\nstop\n")
        found = steps(result.stdout)
        self.assertEqual(result.returncode, OK, result.stderr)
        self.assertIn("XPluginDisable", found["line 4: disable"])
        disabled = found["line 6: frames 2"]
        self.assertEqual(re.findall(r"(\d+) pass", disabled), ["0", "0"])
        self.assertNotIn("messages:", disabled, "nothing is painted either")
        self.assertIn("XPluginEnable -> 1", found["line 7: enable"])
        # The first pass after it writes the slider's trim over the simulator's.
        self.assertIn("1 pass", found["line 8: frames 1"])
        self.assertIn("wrote sim/flightmodel/controls/ail_trim = 0.100000001 (0x3dcccccd)",
                      found["line 8: frames 1"])
        self.assertRegex(found["line 10: stop"], r"(?m)^\s*XPluginStop$")

    def test_what_stopping_leaves_in_the_menu_is_said_once_with_a_count(self):
        # Each stop leaves the plug-in's item with its submenu destroyed: the transcript
        # grows with the scenario, not with the square of it.
        for name, scenario in (("reload", OPEN + "reload\n" * 200),
                               ("stop and start", "stop\nstart\n" * 200)):
            with self.subTest(name):
                result = self.play(scenario)
                self.assertEqual(result.returncode, OK, result.stderr)
                lines = result.stdout.splitlines()
                menus = [line.strip() for line in lines if line.strip().startswith("menus: ")]
                self.assertEqual(menus[-1], "menus: Other 1/Settings, Other 2/Settings, "
                                 "Other 3/Settings, Kestova (201 items, their submenus destroyed)")
                self.assertLess(max(map(len, lines)), 160)

    def test_a_drag_held_through_frames_runs_them_between_its_drag_messages(self):
        result = self.play("set sim/aircraft/controls/acf_max_trim_ailn 0.2\n" + OPEN +
                           "frames 1\ndrag aileron 40 over 2 frames\nframes 1\n")
        self.assertEqual(result.returncode, OK, result.stderr)
        drag = steps(result.stdout)["line 4: drag aileron 40 over 2 frames"]
        # The pilot's move so far, then the frame that finds it there, and the last drag
        # message with the mouse coming up.
        self.assertEqual(re.findall(r"(?m)^  (pilot: .*|frame .*)$", drag),
                         ["pilot: slider 0 -> 13, held", "frame 2 at 0.02 s: 1 pass",
                          "pilot: slider 0 -> 26, held", "frame 3 at 0.03 s: 1 pass",
                          "pilot: slider 0 -> 40"])
        self.assertEqual(re.findall(r"wrote sim/flightmodel/controls/ail_trim = (\S+)", drag),
                         ["0.0260000005", "0.0520000011"])
        self.assertIn("0.0799999982", steps(result.stdout)["line 5: frames 1"])
        # Held through no frame, it is the drag of old, all between two frames.
        at_once = self.play(OPEN + "drag aileron 40 over 0 frames\n").stdout
        plain = self.play(OPEN + "drag aileron 40\n").stdout
        self.assertEqual(at_once.replace(" over 0 frames", ""), plain)

    def test_each_move_of_the_pilot_says_what_it_did(self):
        cases = [
            ("an arrow", OPEN + "drag rudder 99\narrow rudder right 3\n",
             "line 3: arrow rudder right 3",
             ["pilot: slider 99 -> 100", "messages: cursor adjust -> 0, slider moved -> 0"]),
            ("a page", OPEN + "page elevator left 2\n", "line 2: page elevator left 2",
             ["pilot: slider 0 -> -40", 'Elevator: field "0", slider -40']),
            ("the panel by its title bar", OPEN + "move title 40 -20\n", "line 2: move title 40 -20",
             ["pilot: panel (300, 550) -> (340, 530)",
              "messages: cursor adjust -> 0, mouse down -> 0, mouse drag -> 0, "
              "reshape -> 0 (14 times), mouse up -> 0", "calls: none"]),
            ("the panel held through a frame", OPEN + "move body -10 10 over 1 frames\n",
             "line 2: move body -10 10 over 1 frames",
             ["pilot: panel (300, 550) -> (295, 555), held", "frame 1 at 0.01 s: 1 pass",
              "pilot: panel (300, 550) -> (290, 560)"]),
            ("keys in a field", OPEN + "type aileron 25\nkeys left shift+home\n",
             "line 3: keys left shift+home",
             ["pilot: keys left shift+home", 'Aileron: field "025" ("02" selected)']),
            ("keys with no field", "keys 1 return\n", "line 1: keys 1 return",
             ["pilot: keys 1 return (to the simulator: no widget has the keyboard focus)",
              "calls: none"]),
        ]
        for name, scenario, title, lines in cases:
            with self.subTest(name):
                result = self.play(scenario)
                self.assertEqual(result.returncode, OK, result.stderr)
                step = steps(result.stdout)[title]
                for line in lines:
                    self.assertIn(line, step)

    def test_stop_start_and_reload_begin_afresh(self):
        result = self.play(OPEN + "stop\nframes 1\nstart\n" + OPEN + "reload\n" + OPEN)
        found = steps(result.stdout)
        self.assertEqual(result.returncode, OK, result.stderr)
        self.assertIn("panel: none", found["line 2: stop"])
        self.assertIn("0 passes", found["line 3: frames 1"])
        self.assertIn("window w15 shown", found["line 5: menu Kestova/Control Panel"])
        self.assertIn("XPluginStart -> 1", found["line 6: reload"])
        self.assertIn("window w29 shown", found["line 7: menu Kestova/Control Panel"])


def drawn_widgets(svg_text):
    root = ET.fromstring(svg_text)
    return {group.get("data-widget"): group for group in root.iter(SVG + "g")
            if group.get("data-widget")}


def created_widgets(transcript):
    """Each widget as the host recorded the plug-in's XPCreateWidget call."""
    widgets = {}
    for left, top, right, bottom, descriptor, widget_class, handle in CREATE.findall(transcript):
        widgets[handle] = dict(left=int(left), top=int(top), right=int(right),
                               bottom=int(bottom), descriptor=descriptor,
                               widget_class=int(widget_class))
    return widgets


def child(group, tag, css_class=None):
    for element in group.iter(SVG + tag):
        if css_class is None or element.get("class") == css_class:
            return element
    return None


def number(element, attribute):
    return float(element.get(attribute))


class PanelSvgTest(Workspace):
    def picture(self, scenario_text=None, plugin=PLUGIN):
        svg = os.path.join(self.folder, "panel.svg")
        arguments = [plugin] if scenario_text is None else [
            plugin, self.file("scenario.ksc", scenario_text)]
        result = run(*arguments, "--calls", "--svg", svg)
        self.assertEqual(result.returncode, OK, result.stderr)
        with open(svg, encoding="utf-8") as drawn:
            return result.stdout, drawn.read()

    def test_each_widget_is_drawn_where_the_plugin_created_it(self):
        transcript, svg = self.picture()
        created = created_widgets(transcript)
        drawn = drawn_widgets(svg)
        self.assertEqual(len(created), 14)
        self.assertEqual(set(drawn), set(created))
        for handle, widget in created.items():
            with self.subTest(handle):
                group = drawn[handle]
                self.assertEqual(group.get("data-class"), CLASS_NAMES[widget["widget_class"]])
                for edge in ("left", "top", "right", "bottom"):
                    self.assertEqual(int(group.get("data-" + edge)), widget[edge], edge)
                bounds = child(group, "rect", "bounds")
                # x as created; y is the host's y negated, since the host's y grows upward.
                self.assertEqual(number(bounds, "x"), widget["left"])
                self.assertEqual(number(bounds, "y"), -widget["top"])
                self.assertEqual(number(bounds, "width"), widget["right"] - widget["left"])
                self.assertEqual(number(bounds, "height"), widget["top"] - widget["bottom"])

    def test_texts_are_the_last_ones_the_plugin_set(self):
        transcript, svg = self.picture()
        created = created_widgets(transcript)
        drawn = drawn_widgets(svg)
        for handle, widget in created.items():
            descriptors = re.findall(r'XPSetWidgetDescriptor\(%s, "([^"]*)"\)' % handle, transcript)
            expected = descriptors[-1] if descriptors else widget["descriptor"]
            if widget["widget_class"] in (1, 3, 4, 6):
                with self.subTest(handle):
                    label = child(drawn[handle], "text")
                    self.assertEqual(label.text, expected)
        main = drawn["w1"]
        self.assertEqual(child(main, "text", "title").text, "Kestova v1.10 by Olvenmark Projects")
        self.assertIsNotNone(child(main, "g", "close-box"))

    def test_sliders_sit_at_their_positions(self):
        _, svg = self.picture("set sim/aircraft/controls/acf_max_trim_elev 0.4\n" + OPEN +
                              "drag aileron -100\ndrag elevator 50\ndrag rudder 100\nframes 1\n")
        drawn = drawn_widgets(svg)
        bars = sorted((group for group in drawn.values()
                       if group.get("data-class") == "scroll bar"),
                      key=lambda group: -int(group.get("data-top")))
        positions = []
        for bar, expected in zip(bars, (-100, 50, 100)):
            bounds, slider = child(bar, "rect", "bounds"), child(bar, "rect", "slider")
            self.assertEqual(int(slider.get("data-position")), expected)
            left, width = number(bounds, "x"), number(bounds, "width")
            self.assertGreaterEqual(number(slider, "x"), left)
            self.assertLessEqual(number(slider, "x") + number(slider, "width"), left + width)
            # The slider travels between the arrow boxes at the bar's ends.
            arrows = sorted(number(arrow, "x") for arrow in bar.iter(SVG + "rect")
                            if arrow.get("class") == "arrow")
            first_arrow = next(arrow for arrow in bar.iter(SVG + "rect")
                               if arrow.get("class") == "arrow")
            track_left = arrows[0] + number(first_arrow, "width")
            travel = arrows[1] - track_left - number(slider, "width")
            fraction = (number(slider, "x") - track_left) / travel
            positions.append(fraction)
            self.assertAlmostEqual(fraction, (expected + 100) / 200, delta=0.01)
        self.assertEqual(positions, sorted(positions))

    def test_what_is_drawn_is_what_the_last_frame_painted(self):
        def painted(group):
            return group.get("data-painted", "class")

        cases = [
            # Every widget of the demo's panel is drawn by its class.
            ("the demo", PLUGIN, None, lambda handle: "class"),
            # No frame has painted a panel just opened.
            ("no frame yet", PLUGIN, OPEN, lambda handle: "none"),
            # A window that paints itself is not drawn by its class, nor is what it holds
            # painted at all.
            ("a window that paints itself", PAINTING, "menu Painting/Paints itself\nframes 1\n",
             {"w1": "callback", "w2": "none"}.get),
            # One that draws itself is not drawn by its class; what it holds is painted.
            ("a window that draws itself", PAINTING, "menu Painting/Draws itself\nframes 1\n",
             {"w1": "callback", "w2": "class"}.get),
        ]
        for name, plugin, scenario, expected in cases:
            with self.subTest(name):
                _, svg = self.picture(scenario, plugin=plugin)
                drawn = drawn_widgets(svg)
                self.assertTrue(drawn)
                for handle, group in drawn.items():
                    self.assertEqual(painted(group), expected(handle), handle)
                    texts = [text.text for text in group.iter(SVG + "text")]
                    bounds = child(group, "rect", "bounds")
                    self.assertIsNotNone(bounds, "its edges are there, drawn or not")
                    if painted(group) != "class":
                        # Only its edges: nothing its class would draw, no text.
                        self.assertEqual(texts, [], handle)
                        self.assertEqual(bounds.get("fill"), "none", handle)
                        self.assertEqual(len(list(group.iter(SVG + "rect"))), 1, handle)
                if name == "a window that draws itself":
                    self.assertEqual([t.text for t in drawn["w2"].iter(SVG + "text")], ["Inside"])

    def test_the_picture_follows_the_panel_where_the_pilot_moved_it(self):
        transcript, svg = self.picture(OPEN + "move title 40 -20\nmove body -5 3\nframes 1\n")
        created = created_widgets(transcript)
        drawn = drawn_widgets(svg)
        self.assertEqual(set(drawn), set(created))
        for handle, widget in created.items():
            with self.subTest(handle):
                group = drawn[handle]
                self.assertEqual(int(group.get("data-left")), widget["left"] + 35)
                self.assertEqual(int(group.get("data-top")), widget["top"] - 17)
                bounds = child(group, "rect", "bounds")
                self.assertEqual(number(bounds, "x"), widget["left"] + 35)
                self.assertEqual(number(bounds, "y"), -(widget["top"] - 17))
                self.assertEqual(number(bounds, "width"), widget["right"] - widget["left"])

    def test_a_hidden_panel_is_drawn_faded_and_a_stopped_one_not_at_all(self):
        _, hidden = self.picture(OPEN + "close\n")
        self.assertTrue(all(group.get("data-shown") == "false"
                            for group in drawn_widgets(hidden).values()))
        _, stopped = self.picture(OPEN + "stop\n")
        self.assertEqual(drawn_widgets(stopped), {})
        self.assertIn("no panel", stopped)

    def test_only_live_widgets_are_drawn(self):
        transcript, svg = self.picture(OPEN + "reload\n" + OPEN)
        created = created_widgets(transcript)
        self.assertEqual(len(created), 28)
        self.assertEqual(sorted(drawn_widgets(svg), key=lambda w: int(w[1:])),
                         ["w%d" % n for n in range(15, 29)])

    def test_the_readme_picture_is_current(self):
        _, svg = self.picture()
        with open(PANEL_PICTURE, encoding="utf-8") as kept:
            self.assertEqual(kept.read(), svg,
                             "docs/panel.svg is out of date: run scripts/picture.sh")


if __name__ == "__main__":
    unittest.main()
