#!/usr/bin/python3
"""Checks the built Windows plug-in as Windows, the simulator and its crash handler see
it: its format, what it exports and imports, that it brings no C runtime, that it can be
placed anywhere and walked through, and its version resource.

Usage: check_windows_plugin.py --file-version VERSION [--symbols FILE] PLUGIN [SAME_BYTES_AS]
VERSION is the build description's file version (1.0.0.1); FILE holds the plug-in's COFF
symbol table, its debug file (dist/debug/...); without it (or empty) the plug-in itself,
not stripped, holds it; PLUGIN defaults to dist/Kestova/win_x64/Kestova.xpl; SAME_BYTES_AS (dist/win.xpl
when given) must be the very same file. Reads the files with Debian's python3-pefile.
"""

import argparse
import struct
import sys
import unittest
import zlib

import pefile

from plugin_symbols import ENTRY_POINTS, SDK_OPERATIONS

# Each SDK DLL provides its own nine of the eighteen operations.
XPLM_OPERATIONS = {name for name in SDK_OPERATIONS if name.startswith("XPLM")}
XPWIDGETS_OPERATIONS = SDK_OPERATIONS - XPLM_OPERATIONS
# The simulator's two and nothing else: no runtime DLL that could be missing ("Error Code =
# 126"), and no C runtime, whose start-up code would run when the simulator loads the file.
# Compared without case, as Windows does.
SDK_DLLS = {"XPLM_64.dll": XPLM_OPERATIONS, "XPWidgets_64.dll": XPWIDGETS_OPERATIONS}

# What Windows' loader needs to place the DLL anywhere in the 64-bit address space and
# keep its data from being executed.
DLL_CHARACTERISTICS = ("IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA",
                       "IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE",
                       "IMAGE_DLLCHARACTERISTICS_NX_COMPAT")
SUBSYSTEM_WINDOWS_GUI = 2
IMAGE_REL_BASED_ABSOLUTE = 0  # padding
IMAGE_REL_BASED_DIR64 = 10
# Where GNU ld puts the constructor and destructor lists it runs nothing from: each an
# all-ones word, the functions, a zero word.
CONSTRUCTOR_LISTS = {"__CTOR_LIST__", "___CTOR_LIST__", "__DTOR_LIST__", "___DTOR_LIST__"}
COFF_SYMBOL_SIZE = 18
COFF_FUNCTION = 0x20  # the symbol's type: a function returning nothing in particular

parser = argparse.ArgumentParser()
parser.add_argument("--file-version", required=True)
parser.add_argument("--symbols")
ARGS, rest = parser.parse_known_args()
sys.argv[1:] = rest
# "1.0.0.1": the (MS, LS) words (1 << 16 | 0, 0 << 16 | 1) and the resource's "1, 0, 0, 1".
VERSION_PARTS = [int(part) for part in ARGS.file_version.split(".")]
FILE_VERSION_WORDS = (VERSION_PARTS[0] << 16 | VERSION_PARTS[1],
                      VERSION_PARTS[2] << 16 | VERSION_PARTS[3])
FILE_VERSION_TEXT = ", ".join(str(part) for part in VERSION_PARTS)
VFT_DLL = 2
LANG_EN_GB = 0x0809
CODE_PAGE_UNICODE = 1200
STRING_TABLE = "%04x%04x" % (LANG_EN_GB, CODE_PAGE_UNICODE)  # "080904b0"
STRINGS = {
    "Comments": "",
    "FileDescription": "Kestova.xpl",
    "FileVersion": FILE_VERSION_TEXT,
    "InternalName": "Kestova.xpl",
    "LegalTrademarks": "",
    "OriginalFilename": "Kestova.xpl",
    "PrivateBuild": "",
    "ProductName": "Kestova",
    "ProductVersion": FILE_VERSION_TEXT,
    "SpecialBuild": "",
}

PLUGIN = sys.argv.pop(1) if len(sys.argv) > 1 else "dist/Kestova/win_x64/Kestova.xpl"
SAME_BYTES_AS = sys.argv.pop(1) if len(sys.argv) > 1 else None
SYMBOLS = ARGS.symbols or PLUGIN


def text(value):
    return value.decode("utf-8") if isinstance(value, bytes) else value


def coff_string(pe, offset):
    """The NUL-terminated text at offset in the COFF string table, which follows the symbol
    table (GNU tools keep it in images too, for long section names)."""
    start = (pe.FILE_HEADER.PointerToSymbolTable +
             pe.FILE_HEADER.NumberOfSymbols * COFF_SYMBOL_SIZE + offset)
    return pe.__data__[start:pe.__data__.find(b"\0", start)].decode()


def section_name(pe, section):
    name = text(section.Name.rstrip(b"\0"))
    return coff_string(pe, int(name[1:])) if name.startswith("/") else name


def coff_symbols(path):
    """[(name, section name, RVA, COFF type)] of the file's COFF symbol table, for the
    symbols defined in a section."""
    pe = pefile.PE(path, fast_load=True)
    start = pe.FILE_HEADER.PointerToSymbolTable
    symbols = []
    index = 0
    while index < pe.FILE_HEADER.NumberOfSymbols:
        at = start + index * COFF_SYMBOL_SIZE
        raw_name, value, section_number, kind, _, aux_count = struct.unpack(
            "<8sIhHBB", pe.__data__[at:at + COFF_SYMBOL_SIZE])
        if raw_name[:4] == b"\0\0\0\0":
            name = coff_string(pe, struct.unpack("<I", raw_name[4:])[0])
        else:
            name = raw_name.rstrip(b"\0").decode()
        if 0 < section_number <= len(pe.sections):
            section = pe.sections[section_number - 1]
            symbols.append((name, section_name(pe, section), section.VirtualAddress + value,
                            kind))
        index += 1 + aux_count
    return symbols


class WindowsPluginTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(PLUGIN)

    def imports(self):
        """{DLL name: [import entries]} of the import table."""
        imports = {}
        for entry in getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", []):
            imports.setdefault(text(entry.dll), []).extend(entry.imports)
        return imports

    @unittest.skipUnless(SAME_BYTES_AS, "no second file given")
    def test_both_deliverables_are_the_same_bytes(self):
        with open(PLUGIN, "rb") as plugin, open(SAME_BYTES_AS, "rb") as other:
            same = plugin.read() == other.read()
        self.assertTrue(same, "%s differs from %s" % (SAME_BYTES_AS, PLUGIN))

    def test_is_a_pe32_plus_x86_64_dll(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine,
                         pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        self.assertEqual(self.pe.OPTIONAL_HEADER.Magic, pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS)
        self.assertTrue(self.pe.is_dll())

    def test_exports_exactly_the_five_entry_points_by_name(self):
        export = getattr(self.pe, "DIRECTORY_ENTRY_EXPORT", None)
        symbols = export.symbols if export else []
        self.assertTrue(all(symbol.name for symbol in symbols), "an export has no name")
        self.assertEqual(sorted(text(symbol.name) for symbol in symbols if symbol.name),
                         sorted(ENTRY_POINTS))

    def section(self, name):
        return next((section for section in self.pe.sections
                     if section_name(self.pe, section) == name), None)

    def directory(self, name):
        return self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY[name]]

    def test_imports_from_the_two_sdk_dlls_only(self):
        self.assertEqual(sorted(dll.lower() for dll in self.imports()),
                         sorted(dll.lower() for dll in SDK_DLLS))
        self.assertFalse(hasattr(self.pe, "DIRECTORY_ENTRY_DELAY_IMPORT"),
                         "delay-loaded imports")

    def test_imports_exactly_the_nine_operations_of_each_sdk_dll_by_name(self):
        imports = self.imports()
        for dll, operations in SDK_DLLS.items():
            with self.subTest(dll=dll):
                symbols = imports.get(dll, [])
                self.assertTrue(all(symbol.name for symbol in symbols), "imported by ordinal")
                self.assertEqual(sorted(text(symbol.name) for symbol in symbols),
                                 sorted(operations))

    def test_runs_nothing_when_loaded(self):
        # No entry point (a DLL may have none), no TLS callbacks, no C runtime's sections.
        self.assertEqual(self.pe.OPTIONAL_HEADER.AddressOfEntryPoint, 0)
        tls = self.directory("IMAGE_DIRECTORY_ENTRY_TLS")
        self.assertEqual((tls.VirtualAddress, tls.Size), (0, 0), "a TLS directory")
        self.assertEqual([name for name in (".CRT", ".tls") if self.section(name)], [])

    def test_constructor_lists_are_empty(self):
        # Nothing would call a static initialiser: the lists must hold none.
        text_section = self.section(".text")
        lists = [(name, rva) for name, section, rva, _ in coff_symbols(SYMBOLS)
                 if name in CONSTRUCTOR_LISTS]
        self.assertEqual(sorted(name for name, _ in lists), sorted(CONSTRUCTOR_LISTS))
        for name, rva in lists:
            with self.subTest(symbol=name):
                words = struct.unpack("<qq", self.pe.get_data(rva, 16))
                self.assertEqual(words, (-1, 0), "the list is not empty")
                self.assertTrue(text_section.contains_rva(rva))

    def test_can_be_placed_anywhere(self):
        characteristics = self.pe.OPTIONAL_HEADER.DllCharacteristics
        for flag in DLL_CHARACTERISTICS:
            with self.subTest(flag=flag):
                self.assertTrue(characteristics & pefile.DLL_CHARACTERISTICS[flag])
        self.assertFalse(self.pe.FILE_HEADER.Characteristics &
                         pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_RELOCS_STRIPPED"])

    def test_base_relocation_table_is_whole_and_well_formed(self):
        directory = self.directory("IMAGE_DIRECTORY_ENTRY_BASERELOC")
        self.assertGreater(directory.Size, 0, "no base-relocation table")
        # Blocks that end exactly where the directory does, each a header and whole
        # entries, every entry padding or a 64-bit address inside the image.
        data = self.pe.get_data(directory.VirtualAddress, directory.Size)
        offset = 0
        while offset < len(data):
            self.assertLessEqual(offset + 8, len(data), f"a block header cut off at {offset}")
            page, size = struct.unpack_from("<II", data, offset)
            self.assertGreaterEqual(size, 8, f"the block at {offset}")
            self.assertEqual(size % 4, 0, f"the block at {offset}")
            self.assertLessEqual(offset + size, len(data), f"the block at {offset}")
            for (entry,) in struct.iter_unpack("<H", data[offset + 8:offset + size]):
                kind, where = entry >> 12, page + (entry & 0xfff)
                self.assertIn(kind, (IMAGE_REL_BASED_ABSOLUTE, IMAGE_REL_BASED_DIR64))
                if kind == IMAGE_REL_BASED_DIR64:
                    self.assertLessEqual(where + 8, self.pe.OPTIONAL_HEADER.SizeOfImage)
            offset += size

    def test_is_for_the_windows_gui_subsystem(self):
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, SUBSYSTEM_WINDOWS_GUI)

    @unittest.skipIf(SYMBOLS == PLUGIN, "the plug-in is its own symbol file")
    def test_symbols_are_those_of_this_very_file(self):
        # The debug link names the debug file with its CRC; its sections lie where the
        # plug-in's do.
        link = self.section(".gnu_debuglink")
        self.assertIsNotNone(link, "no .gnu_debuglink")
        # The name, padded with NULs to whole words, then the CRC.
        crc = struct.unpack("<I", link.get_data()[:link.Misc_VirtualSize][-4:])[0]
        with open(SYMBOLS, "rb") as symbols:
            self.assertEqual(zlib.crc32(symbols.read()), crc)
        debug = pefile.PE(SYMBOLS, fast_load=True)
        placed = {section_name(debug, section): section.VirtualAddress
                  for section in debug.sections}
        for section in self.pe.sections:
            name = section_name(self.pe, section)
            if name == ".gnu_debuglink":  # the one the debug file cannot have
                continue
            with self.subTest(section=name):
                self.assertEqual(placed.get(name), section.VirtualAddress)

    def test_every_function_has_its_unwind_entry(self):
        # Windows walks a stack through .pdata: a function without an entry there is taken
        # for one that moves no stack pointer and saves no register, and a crash report
        # or debugger loses the way out of it. Every symbol in .text but the linker's
        # constructor lists must be a function that begins an entry, and every entry must
        # begin a function.
        text_section = self.section(".text")
        entries = [entry.struct for entry in getattr(self.pe, "DIRECTORY_ENTRY_EXCEPTION", [])]
        self.assertGreater(len(entries), 0, "no .pdata")
        begins = {entry.BeginAddress for entry in entries}
        code = {(name, rva, kind) for name, section, rva, kind in coff_symbols(SYMBOLS)
                if section == ".text" and name != ".text" and name not in CONSTRUCTOR_LISTS}
        functions = {rva for _, rva, kind in code if kind == COFF_FUNCTION}
        self.assertEqual(sorted(name for name, _, kind in code if kind != COFF_FUNCTION), [],
                         "code that is no function")
        self.assertEqual(sorted(name for name, rva, _ in code if rva not in begins), [],
                         "functions without an unwind entry")
        self.assertEqual(sorted(hex(rva) for rva in begins - functions), [],
                         "unwind entries that begin no function")
        # In order, apart, inside .text, each with its unwind information.
        previous_end = 0
        for entry in entries:
            with self.subTest(function=hex(entry.BeginAddress)):
                self.assertGreaterEqual(entry.BeginAddress, previous_end)
                self.assertLess(entry.BeginAddress, entry.EndAddress)
                self.assertTrue(text_section.contains_rva(entry.BeginAddress))
                self.assertTrue(text_section.contains_rva(entry.EndAddress - 1))
                self.assertIsNotNone(self.pe.get_section_by_rva(entry.UnwindData))
                previous_end = entry.EndAddress

    def test_fixed_file_and_product_version_are_the_file_version(self):
        self.assertEqual(len(getattr(self.pe, "VS_FIXEDFILEINFO", [])), 1, "no version resource")
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), FILE_VERSION_WORDS)
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), FILE_VERSION_WORDS)
        self.assertEqual(fixed.FileType, VFT_DLL)

    def test_string_table_is_en_gb_unicode_with_exactly_the_product_strings(self):
        tables = [table for file_info in getattr(self.pe, "FileInfo", []) for entry in file_info
                  if entry.Key == b"StringFileInfo" for table in entry.StringTable]
        self.assertEqual([text(table.LangID) for table in tables], [STRING_TABLE])
        strings = {text(key): text(value) for key, value in tables[0].entries.items()}
        # One by one, so that a failure names the field.
        for key, value in STRINGS.items():
            with self.subTest(key=key):
                self.assertIn(key, strings)
                self.assertEqual(strings[key], value)
        self.assertEqual(sorted(set(strings) - set(STRINGS)), [], "strings nobody asked for")

    def test_translation_is_en_gb_unicode(self):
        translations = [text(var.entry.get(b"Translation"))
                        for file_info in getattr(self.pe, "FileInfo", []) for entry in file_info
                        if entry.Key == b"VarFileInfo" for var in entry.Var]
        self.assertEqual(translations, ["0x%04x 0x%04x" % (LANG_EN_GB, CODE_PAGE_UNICODE)])

    def test_version_resource_is_in_language_en_gb(self):
        resources = getattr(self.pe, "DIRECTORY_ENTRY_RESOURCE", None)
        languages = [language.id
                     for resource_type in (resources.entries if resources else [])
                     if resource_type.id == pefile.RESOURCE_TYPE["RT_VERSION"]
                     for name in resource_type.directory.entries
                     for language in name.directory.entries]
        self.assertEqual(languages, [LANG_EN_GB])


if __name__ == "__main__":
    unittest.main(verbosity=2)
