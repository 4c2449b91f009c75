#!/usr/bin/python3
"""Checks the built Windows plug-in as Windows and the simulator see it: its format, what
it exports and imports, and its version resource.

Usage: check_windows_plugin.py --file-version VERSION PLUGIN [SAME_BYTES_AS]
VERSION is the build description's file version (1.0.0.1); PLUGIN defaults to
dist/Kestova/win_x64/Kestova.xpl; SAME_BYTES_AS (dist/win.xpl when given) must be the
very same file. Reads the file with Debian's python3-pefile.
"""

import argparse
import re
import sys
import unittest

import pefile

from plugin_symbols import ENTRY_POINTS, SDK_OPERATIONS

# Each SDK DLL provides its own nine of the eighteen operations.
XPLM_OPERATIONS = {name for name in SDK_OPERATIONS if name.startswith("XPLM")}
XPWIDGETS_OPERATIONS = SDK_OPERATIONS - XPLM_OPERATIONS
# Besides the simulator's two, only DLLs every Windows has: a runtime DLL such as
# libstdc++-6.dll, libgcc_s_seh-1.dll or libwinpthread-1.dll would make the plug-in fail
# to load ("Error Code = 126") on a machine without it. Compared without case, as Windows
# does.
SDK_DLLS = {"XPLM_64.dll": XPLM_OPERATIONS, "XPWidgets_64.dll": XPWIDGETS_OPERATIONS}
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}
# msvcrt's string formatters print other texts than the C99 one linked into the plug-in
# (exact ties round up, NaN prints as 1.#QNAN0): the plug-in must not reach them.
MSVCRT_STRING_FORMATTER = re.compile(r"^_?v?s[cn]?w?printf")

parser = argparse.ArgumentParser()
parser.add_argument("--file-version", required=True)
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


def text(value):
    return value.decode("utf-8") if isinstance(value, bytes) else value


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

    def test_imports_only_from_the_sdk_and_system_dlls(self):
        self.assertEqual(sorted(dll.lower() for dll in self.imports()),
                         sorted(dll.lower() for dll in list(SDK_DLLS) + list(SYSTEM_DLLS)))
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

    def test_reaches_no_msvcrt_string_formatter(self):
        names = [text(symbol.name) for dll, symbols in self.imports().items()
                 if dll.lower() in SYSTEM_DLLS for symbol in symbols if symbol.name]
        self.assertEqual([name for name in names if MSVCRT_STRING_FORMATTER.match(name)], [])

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
