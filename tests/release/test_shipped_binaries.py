#!/usr/bin/python3
"""Checks every plug-in the release ships: no debug information and no folder of the
building machine in it, and a debug file kept in dist/debug that belongs to it (the
debug link's name and CRC, the build id, each Mac slice's UUID) and that a debugger
reads: put beside the shipped file, it turns XPluginStart's address into its line of
src/Kestova.cpp.

usage: test_shipped_binaries.py --dist DIST --source-dir SRC --symbolizer LLVM_SYMBOLIZER
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

import sections
from kestova_macho import reader

# Each shipped plug-in and its debug file. win.xpl is the same file as the folder's
# Windows plug-in and shares its debug file.
SHIPPED = {
    "Kestova/lin_x64/Kestova.xpl": "debug/Kestova/lin_x64/Kestova.xpl.debug",
    "Kestova/mac_x64/Kestova.xpl": "debug/Kestova/mac_x64/Kestova.xpl.dSYM",
    "Kestova/win_x64/Kestova.xpl": "debug/Kestova/win_x64/Kestova.xpl.debug",
    "KestovaMac.xpl": "debug/KestovaMac.xpl.dSYM",
    "win.xpl": "debug/Kestova/win_x64/Kestova.xpl.debug",
}
ENTRY_POINT = "XPluginStart"
# The one absolute path a plug-in may name: the Mac system library it loads.
ALLOWED_PATHS = {"/usr/lib/libSystem.B.dylib"}
ABSOLUTE_PATH = re.compile(r"(?<![\w.+-])(?:/|[A-Za-z]:[\\/])[\w.+-]{2,}(?:[\\/][\w.+-]+)+")

parser = argparse.ArgumentParser()
for option in ("--dist", "--source-dir", "--symbolizer"):
    parser.add_argument(option, required=True)
ARGS, rest = parser.parse_known_args()
sys.argv[1:] = rest


def read(path):
    with open(path, "rb") as f:
        return f.read()


def kind(data):
    if data.startswith(b"\x7fELF"):
        return "ELF"
    if data.startswith(b"MZ"):
        return "PE"
    return "Mach-O"


def printable_strings(data):
    """What `strings` shows: runs of four or more printable characters, in ASCII and,
    as Windows resources hold them, in UTF-16."""
    found = [m.decode("ascii") for m in re.findall(rb"[\x20-\x7e]{4,}", data)]
    found += [m.decode("utf-16-le") for m in re.findall(rb"(?:[\x20-\x7e]\x00){4,}", data)]
    return found


def folders_of_this_machine():
    """The checkout and its parents down to two levels (/work/wt/kestova, /work/wt;
    /home/pilot/src/kestova ... /home/pilot), as given and as real paths, and $HOME."""
    folders = set()
    for path in {os.path.abspath(ARGS.source_dir), os.path.realpath(ARGS.source_dir)}:
        while path.count("/") >= 2:
            folders.add(path)
            path = os.path.dirname(path)
    home = os.path.expanduser("~")
    if home.count("/") >= 2:
        folders.add(home)
    return folders


def dsym_dwarf_file(dsym):
    folder = os.path.join(dsym, "Contents", "Resources", "DWARF")
    names = os.listdir(folder)
    if len(names) != 1:
        raise AssertionError(f"{folder} holds {names}, expected one DWARF file")
    return os.path.join(folder, names[0])


def debug_link(section):
    """(file name, CRC) of a .gnu_debuglink section: the name, NUL-padded to a multiple
    of four bytes, then the CRC-32."""
    name = section.split(b"\0", 1)[0]
    (crc,) = struct.unpack_from("<I", section, (len(name) + 4) // 4 * 4)
    return name.decode(), crc


def shipped_files():
    """(name in dist/, path, debug file's path) of each shipped plug-in."""
    return [(name, os.path.join(ARGS.dist, name), os.path.join(ARGS.dist, debug))
            for name, debug in SHIPPED.items()]


def files_under(path):
    """The file itself, or every file in the folder (a .dSYM)."""
    if os.path.isfile(path):
        return [path]
    return [os.path.join(root, file) for root, _, files in os.walk(path) for file in files]


def entry_point_addresses(path, data):
    """[(arch, for a slice of a universal file, or None, address of the entry point)] for
    each slice: the arch a debugger must be told, as docs/release.md's recipe tells it."""
    if kind(data) == "ELF":
        return [(None, sections.elf_export_address(data, ENTRY_POINT))]
    if kind(data) == "PE":
        return [(None, sections.pe_export_address(path, ENTRY_POINT))]
    addresses = []
    universal, images = reader.read_slices(path)
    for image in images:
        # Exactly one per slice: a slice without it would go unchecked.
        found = [entry.n_value for entry, symbol in reader.symbol_table(image)
                 if symbol == "_" + ENTRY_POINT and not entry.n_type & reader.N_STAB]
        if len(found) != 1:
            raise AssertionError(f"{image.arch}: {len(found)} symbols {ENTRY_POINT}")
        addresses.append((image.arch if universal else None, found[0]))
    return addresses


class ShippedBinariesTest(unittest.TestCase):
    def test_carry_no_debug_information(self):
        for name, path, _ in shipped_files():
            with self.subTest(file=name):
                data = read(path)
                if kind(data) == "Mach-O":
                    for image in reader.read_slices(path)[1]:
                        dwarf = [section for segment, section in reader.section_names(image)
                                 if segment == "__DWARF"]
                        self.assertEqual(dwarf, [], f"{image.arch}: debug sections")
                        # No debug map: the entries (N_OSO, N_SO...) that name the objects
                        # and sources on the building machine.
                        stabs = [symbol for entry, symbol in reader.symbol_table(image)
                                 if entry.n_type & reader.N_STAB]
                        self.assertEqual(stabs, [], f"{image.arch}: a debug map")
                    continue
                if kind(data) == "ELF":
                    names = set(sections.elf_sections(data))
                else:
                    names = set(sections.pe_sections(path))
                    self.assertEqual(sections.pe_symbol_count(path), 0, "a COFF symbol table")
                debug = sorted(n for n in names if n.startswith((".debug", ".zdebug")))
                self.assertEqual(debug, [], "debug sections")
                self.assertNotIn(".symtab", names)

    def test_name_no_folder_of_this_machine(self):
        folders = folders_of_this_machine()
        for name, path, _ in shipped_files():
            with self.subTest(file=name):
                strings = printable_strings(read(path))
                self.assertEqual([s for s in strings if any(f in s for f in folders)], [])
                paths = {p for s in strings for p in ABSOLUTE_PATH.findall(s)}
                self.assertEqual(sorted(paths - ALLOWED_PATHS), [], "absolute paths")

    def test_debug_files_name_no_folder_of_this_machine(self):
        folders = folders_of_this_machine()
        for name, _, debug in shipped_files():
            with self.subTest(file=name):
                files = files_under(debug)
                self.assertNotEqual(files, [], f"no debug file {debug}")
                for file in files:
                    data = read(file)
                    self.assertEqual({f for f in folders if f.encode() in data}, set(), file)

    def test_debug_file_belongs_to_the_shipped_file(self):
        for name, path, debug in shipped_files():
            with self.subTest(file=name):
                data = read(path)
                if kind(data) == "Mach-O":
                    dwarf = {image.arch: image
                             for image in reader.read_slices(dsym_dwarf_file(debug))[1]}
                    for image in reader.read_slices(path)[1]:
                        self.assertIn(image.arch, dwarf, "no debug information for this slice")
                        self.assertIsNotNone(reader.uuid(image), image.arch)
                        self.assertEqual(reader.uuid(dwarf[image.arch]), reader.uuid(image),
                                         image.arch)
                        self.assertIn(("__DWARF", "__debug_info"),
                                      reader.section_names(dwarf[image.arch]))
                    continue
                if kind(data) == "ELF":
                    shipped, kept = sections.elf_sections(data), sections.elf_sections(read(debug))
                    self.assertEqual(kept[".note.gnu.build-id"], shipped[".note.gnu.build-id"])
                else:
                    shipped, kept = sections.pe_sections(path), sections.pe_sections(debug)
                self.assertIn(".debug_info", kept)
                self.assertEqual(debug_link(shipped[".gnu_debuglink"]),
                                 (os.path.basename(debug), zlib.crc32(read(debug))))

    def test_debugger_finds_the_source_line_of_an_entry_point(self):
        for name, path, debug in shipped_files():
            with self.subTest(file=name), tempfile.TemporaryDirectory() as beside:
                shipped = os.path.join(beside, os.path.basename(path))
                shutil.copyfile(path, shipped)
                if os.path.isdir(debug):
                    # A .dSYM is found by the shipped file's name, and must match its UUID.
                    shutil.copytree(debug, shipped + ".dSYM")
                else:
                    # Found by the name in the debug link, and must match its CRC.
                    shutil.copyfile(debug, os.path.join(beside, os.path.basename(debug)))
                for arch, address in entry_point_addresses(path, read(path)):
                    options = [f"--default-arch={arch}"] if arch else []
                    output = subprocess.run(
                        [ARGS.symbolizer, f"--obj={shipped}", *options, hex(address)],
                        check=True, capture_output=True, text=True).stdout.split("\n")
                    self.assertEqual(output[0], ENTRY_POINT, f"{arch}: {output}")
                    # Relative to the checkout, as a debugger started there reads it.
                    self.assertRegex(output[1], r"^\./src/Kestova\.cpp:[1-9]\d*:\d+$",
                                     f"{arch}: {output}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
