#!/usr/bin/python3
"""Checks the built Linux plug-in as a loader sees it: what it exports, needs and imports."""

import re
import subprocess
import sys
import unittest

from plugin_symbols import C_LIBRARY, ENTRY_POINTS, SDK_OPERATIONS

ALLOWED_LIBRARIES = {"libc.so.6", "libm.so.6"}
HIGHEST_GLIBC = (2, 17)

PLUGIN = sys.argv.pop(1) if len(sys.argv) > 1 else "dist/Kestova/lin_x64/Kestova.xpl"


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def dynamic_symbols(*flags):
    """Names (without version) of the dynamic symbols nm lists with these flags."""
    names = set()
    for line in run("nm", "-D", *flags, PLUGIN).splitlines():
        name = line.split()[-1]
        names.add(name.split("@")[0])
    return names


class LinuxPluginTest(unittest.TestCase):
    def test_is_a_64_bit_elf_shared_object(self):
        header = run("readelf", "-h", PLUGIN)
        self.assertRegex(header, r"Class:\s+ELF64")
        self.assertRegex(header, r"Type:\s+DYN")
        self.assertRegex(header, r"Machine:\s+Advanced Micro Devices X86-64")

    def test_exports_exactly_the_five_entry_points(self):
        self.assertEqual(dynamic_symbols("--defined-only"), ENTRY_POINTS)

    def test_imports_only_the_sdk_and_a_few_c_functions(self):
        undefined = dynamic_symbols("--undefined-only")
        self.assertTrue(SDK_OPERATIONS <= undefined, SDK_OPERATIONS - undefined)
        self.assertEqual(undefined - SDK_OPERATIONS - C_LIBRARY, set())

    def test_needs_no_library_but_the_c_library(self):
        # Taking nothing from the C library, the plug-in may need no library at all.
        dynamic = run("readelf", "-d", PLUGIN)
        self.assertIn("Dynamic section at offset", dynamic)
        needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", dynamic))
        self.assertEqual(needed - ALLOWED_LIBRARIES, set())

    def test_loads_on_glibc_2_17(self):
        versions = re.findall(r"GLIBC_(\d+)\.(\d+)(?:\.(\d+))?", run("objdump", "-T", PLUGIN))
        highest = max((tuple(int(part) for part in version[:2]) for version in versions),
                      default=(0, 0))
        self.assertLessEqual(highest, HIGHEST_GLIBC)


if __name__ == "__main__":
    unittest.main(verbosity=2)
