#!/usr/bin/python3
"""The folders stand on floors with no include running back up. common/ is the ground and
includes nothing else; loader/ and linker/ stand on it (the loader also on our SDK
declarations in src/, for the entry points' types); host/ stands on those and includes of
loader/ only the interface through which the harness joins the two. Above them tools/,
tests/, fuzz/ and bench/ may include anything. The loader's target cannot see host/ at all;
this also catches a path that climbs out of a folder and what the host takes of the loader.

Each quoted include is found as the compiler finds it: beside the including file, then in
the folders its target may include from.

usage: test_layering.py SOURCE_DIR
"""

import re
import sys
import unittest
from pathlib import Path

ROOT = Path(sys.argv.pop(1)).resolve() if len(sys.argv) > 1 else Path.cwd()
# What each floor's sources may include from, besides their own folder.
MAY_INCLUDE = {
    "common": [],
    "linker": ["common"],
    "loader": ["common", "src"],
    "host": ["common", "src", "loader"],
}
# All that host/ may include of loader/: the plug-in as loaded, and what its imports bind to.
LOADER_INTERFACE = {"PluginLoader.h", "Library.h", "Resolver.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
EVERY_FOLDER = ["common", "loader", "host", "linker", "src", "tools", "tests", "fuzz", "bench"]


def floor_of(path):
    return path.relative_to(ROOT).parts[0]


def found(source, name):
    """The file a quoted include of `source` names, where its target looks, or None."""
    beside = (source.parent / name).resolve()
    if beside.is_file():
        return beside
    for folder in [floor_of(source)] + MAY_INCLUDE[floor_of(source)]:
        candidate = (ROOT / folder / name).resolve()
        if candidate.is_file():
            return candidate
    return None


def wrong_includes(floor):
    """Each include of the floor's sources that reaches where it may not, in words."""
    wrong = []
    for source in sorted((ROOT / floor).rglob("*")):
        if source.suffix not in (".h", ".cpp"):
            continue
        for name in INCLUDE.findall(source.read_text(encoding="utf-8", errors="replace")):
            where = f"{source.relative_to(ROOT)} includes \"{name}\""
            target = found(source, name)
            if target is None:
                elsewhere = [f"{f}/" for f in EVERY_FOLDER if (ROOT / f / name).is_file()]
                allowed = " or ".join(f"{f}/" for f in [floor] + MAY_INCLUDE[floor])
                wrong.append(f"{where}, found in {', '.join(elsewhere) or 'no folder'}, "
                             f"not in {allowed}")
                continue
            if ROOT not in target.parents:
                wrong.append(f"{where}, which is outside the checkout")
                continue
            reached = floor_of(target)
            if reached != floor and reached not in MAY_INCLUDE[floor]:
                wrong.append(f"{where}, which is in {reached}/")
            elif floor == "host" and reached == "loader" and target.name not in LOADER_INTERFACE:
                wrong.append(f"{where}, which is the loader's own, not its interface "
                             f"({', '.join(sorted(LOADER_INTERFACE))})")
    return wrong


class LayeringTest(unittest.TestCase):
    def test_no_include_runs_back_up(self):
        for floor in MAY_INCLUDE:
            with self.subTest(floor):
                self.assertTrue((ROOT / floor).is_dir(), f"no folder {floor}/")
                self.assertEqual(wrong_includes(floor), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
