#!/usr/bin/python3
"""Checks the release zip and its checksums as a pilot and a publisher use them: what the
zip holds and in which order, that unzip reads it and unpacks it to the very files of
dist/, with their modes, that its entries carry nothing of the machine or the moment it
was made, that the checksums are right and check as README.txt tells a pilot to check
them, that README.txt is plain text that names every file, and that the list of sizes
docs/release.md holds (which scripts/release.sh --paste writes) names every file made.

usage: test_archive.py --dist DIST --name NAME --product-version V --file-version V
                       --source-dir SRC --unzip UNZIP
"""

import argparse
import hashlib
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

# scripts/, on the path CTest gives this test.
import paste_into_page

FOLDER, PLUGIN, TEXT = 0o40755, 0o100755, 0o100644
ENTRIES = [
    ("README.txt", TEXT),
    ("SHA256SUMS", TEXT),
    ("Kestova/", FOLDER),
    ("Kestova/lin_x64/", FOLDER),
    ("Kestova/lin_x64/Kestova.xpl", PLUGIN),
    ("Kestova/mac_x64/", FOLDER),
    ("Kestova/mac_x64/Kestova.xpl", PLUGIN),
    ("Kestova/win_x64/", FOLDER),
    ("Kestova/win_x64/Kestova.xpl", PLUGIN),
    ("KestovaMac.xpl", PLUGIN),
    ("win.xpl", PLUGIN),
]
PLUGINS = [name for name, mode in ENTRIES if mode == PLUGIN]
FILES = [name for name, mode in ENTRIES if mode != FOLDER]
UNIX = 3

parser = argparse.ArgumentParser()
for option in ("--dist", "--name", "--product-version", "--file-version", "--source-dir",
               "--unzip"):
    parser.add_argument(option, required=True)
ARGS, rest = parser.parse_known_args()
sys.argv[1:] = rest
ZIP = os.path.join(ARGS.dist, ARGS.name + ".zip")
ZIP_CHECKSUM = ZIP + ".sha256"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def commit_time():
    """When the commit was made (or SOURCE_DATE_EPOCH), as a zip entry's date_time."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH") or subprocess.run(
        ["git", "-C", ARGS.source_dir, "log", "-1", "--format=%ct"], check=True,
        capture_output=True, text=True).stdout.strip()
    return time.gmtime(int(epoch))[:6]


class ArchiveTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with zipfile.ZipFile(ZIP) as archive:
            cls.infos = archive.infolist()
            cls.comment = archive.comment

    def test_holds_the_release_in_a_fixed_order_with_fixed_modes(self):
        self.assertEqual([(info.filename, info.external_attr >> 16) for info in self.infos],
                         ENTRIES)
        self.assertEqual({info.create_system for info in self.infos}, {UNIX})

    def test_entries_carry_the_commit_time_and_nothing_else_of_the_machine(self):
        # Zip times have a resolution of two seconds.
        expected = commit_time()
        expected = expected[:5] + (expected[5] // 2 * 2,)
        self.assertEqual({info.date_time for info in self.infos}, {expected})
        self.assertEqual([info.filename for info in self.infos if info.extra], [],
                         "entries with extra fields (owners, times)")
        self.assertEqual(self.comment, b"")

    def test_unzip_finds_no_error(self):
        result = subprocess.run([ARGS.unzip, "-t", ZIP], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("No errors detected", result.stdout)

    def test_unpacks_to_the_files_of_dist(self):
        with tempfile.TemporaryDirectory() as unpacked:
            subprocess.run([ARGS.unzip, "-q", ZIP, "-d", unpacked], check=True)
            found = sorted(os.path.relpath(os.path.join(root, name), unpacked)
                           for root, _, names in os.walk(unpacked) for name in names)
            self.assertEqual(found, sorted(FILES))
            for name in FILES:
                with self.subTest(file=name):
                    self.assertTrue(read(os.path.join(unpacked, name)) ==
                                    read(os.path.join(ARGS.dist, name)),
                                    f"{name} in the zip differs from dist/{name}")
                    mode = os.stat(os.path.join(unpacked, name)).st_mode & 0o777
                    self.assertEqual(mode, dict(ENTRIES)[name] & 0o777)

    def test_dist_holds_each_file_with_its_mode_in_the_zip(self):
        for name in FILES:
            with self.subTest(file=name):
                mode = os.stat(os.path.join(ARGS.dist, name)).st_mode & 0o777
                self.assertEqual(mode, dict(ENTRIES)[name] & 0o777)

    def test_checksums_list_the_zip_and_every_file_in_it(self):
        # The zip's beside it; every other file's in the zip, SHA256SUMS itself aside.
        for checksums, names in ((ZIP_CHECKSUM, [ARGS.name + ".zip"]),
                                 (os.path.join(ARGS.dist, "SHA256SUMS"),
                                  [name for name in FILES if name != "SHA256SUMS"])):
            with self.subTest(checksums=os.path.basename(checksums)):
                lines = read(checksums).decode("ascii").split("\n")
                self.assertEqual(lines[-1], "", "no line end at the end")
                sums = [line.split("  ", 1) for line in lines[:-1]]
                self.assertEqual([name for _, name in sums], names)
                for digest, name in sums:
                    self.assertEqual(digest, hashlib.sha256(
                        read(os.path.join(ARGS.dist, name))).hexdigest(), name)

    def test_readme_is_plain_text_naming_every_file_and_the_version(self):
        readme = read(os.path.join(ARGS.dist, "README.txt"))
        text = readme.decode("ascii")  # fails on anything but plain ASCII
        self.assertNotIn("\n", text.replace("\r\n", ""), "a line end other than CRLF")
        self.assertNotIn("@", text, "a placeholder left unfilled")
        for phrase in [f"Kestova {ARGS.product_version}", f'"v{ARGS.product_version}"',
                       ARGS.file_version, "Resources/plugins", "Kestova/win_x64/Kestova.xpl",
                       "win_x64", "mac_x64", "lin_x64", "win.xpl", "KestovaMac.xpl",
                       "xattr -dr com.apple.quarantine", "Delete the folder",
                       "keeps no settings", ARGS.name + ".zip.sha256", "SHA256SUMS",
                       "11.10", "64-bit program on a Mac"]:
            with self.subTest(phrase=phrase):
                self.assertIn(phrase, text)


def readme_commands():
    """The checksum commands README.txt tells a pilot to type, as argument lists."""
    text = read(os.path.join(ARGS.dist, "README.txt")).decode("ascii")
    return [shlex.split(line) for line in text.split("\r\n")
            if line.startswith("    shasum ")]


class SizeListTest(unittest.TestCase):
    def test_the_page_lists_every_file_the_release_makes(self):
        # The names only: the sizes are the commit's the page names, and another compiler
        # gives others.
        with open(os.path.join(ARGS.source_dir, "docs", "release.md"), encoding="utf-8") as page:
            listed = paste_into_page.enclosed(page.read(), "scripts/release.sh")
        names = [line.split()[-1] for line in listed.splitlines()
                 if line.strip() and line.split()[0].isdigit()]
        # Each shipped plug-in's debug file, or .dSYM counted as one (win.xpl shares the
        # folder's Windows plug-in's).
        debug = [name for plugin in PLUGINS
                 for name in (f"debug/{plugin}.debug", f"debug/{plugin}.dSYM")
                 if os.path.exists(os.path.join(ARGS.dist, name))]
        made = [os.path.basename(ZIP), os.path.basename(ZIP_CHECKSUM), *FILES, *debug]
        self.assertEqual(sorted(names), sorted(made),
                         "docs/release.md's list of sizes is out of date: run "
                         "scripts/release.sh --paste")


class PilotCheckTest(unittest.TestCase):
    """The pilot's own commands from README.txt, in a download folder that holds the zip
    and its checksum only, and in the folder the zip unpacks into; with sha256sum too,
    which README.txt names for Linux."""

    def check(self, command, folder):
        return subprocess.run(command, cwd=folder, capture_output=True, text=True)

    def commands(self):
        commands = readme_commands()
        self.assertEqual([command[-1] for command in commands],
                         [os.path.basename(ZIP_CHECKSUM), "SHA256SUMS"])
        return commands

    def test_the_download_checks_on_its_own(self):
        command = self.commands()[0]
        with tempfile.TemporaryDirectory() as download:
            for path in (ZIP, ZIP_CHECKSUM):
                shutil.copy(path, download)
            for tool in (command, ["sha256sum", "-c", command[-1]]):
                with self.subTest(tool=tool[0]):
                    result = self.check(tool, download)
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertEqual(result.stdout, f"{ARGS.name}.zip: OK\n")

    def test_the_unpacked_files_check(self):
        command = self.commands()[1]
        with tempfile.TemporaryDirectory() as unpacked:
            subprocess.run([ARGS.unzip, "-q", ZIP, "-d", unpacked], check=True)
            expected = "".join(f"{name}: OK\n" for name in FILES if name != "SHA256SUMS")
            for tool in (command, ["sha256sum", "-c", command[-1]]):
                with self.subTest(tool=tool[0]):
                    result = self.check(tool, unpacked)
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertEqual(result.stdout, expected)
            # A file that is not the one published fails the check, by name.
            with open(os.path.join(unpacked, "win.xpl"), "r+b") as plugin:
                plugin.seek(100)
                byte = plugin.read(1)
                plugin.seek(100)
                plugin.write(bytes([byte[0] ^ 1]))
            result = self.check(command, unpacked)
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("win.xpl: FAILED\n", result.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
