#!/usr/bin/python3
"""Every C and C++ file git tracks, or would track, is formatted as the repository's
.clang-format says: clang-format --dry-run --Werror finds nothing to change. The templates
CMake configures (*.cpp.in, *.h.in) are left out: their @NAME@ placeholders are not C++.

usage: test_formatted.py SOURCE_DIR CLANG_FORMAT
"""

import subprocess
import sys
import unittest
from pathlib import Path

ROOT = Path(sys.argv.pop(1)).resolve()
CLANG_FORMAT = sys.argv.pop(1)
PATTERNS = ["*.c", "*.cc", "*.cpp", "*.h", "*.hpp"]


def sources():
    listed = subprocess.run(["git", "-C", str(ROOT), "ls-files", "--cached", "--others",
                             "--exclude-standard", *PATTERNS],
                            capture_output=True, text=True, check=True).stdout.split()
    return sorted(name for name in listed if (ROOT / name).is_file())


class FormatTest(unittest.TestCase):
    def test_every_source_is_formatted(self):
        found = sources()
        self.assertIn("src/Kestova.cpp", found)
        # One run for them all; each violation is reported with its file and line.
        result = subprocess.run([CLANG_FORMAT, "--dry-run", "--Werror", "--style=file",
                                 *found], cwd=ROOT, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0,
                         result.stderr + "\nnot formatted: run " + CLANG_FORMAT +
                         " -i on the files named above")


if __name__ == "__main__":
    unittest.main(verbosity=2)
