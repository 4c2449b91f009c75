#!/usr/bin/python3
"""Checks the release zip and its checksums as a pilot and a publisher use them: what the
zip holds and in which order, that unzip reads it and unpacks it to the very files of
dist/, that its entries carry nothing of the machine or the moment it was made, that
SHA256SUMS is right, and that README.txt is plain text that names every file.

usage: test_archive.py --dist DIST --name NAME --product-version V --file-version V
                       --source-dir SRC --unzip UNZIP
"""

import argparse
import hashlib
import os
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

FOLDER, PLUGIN, TEXT = 0o40755, 0o100755, 0o100644
ENTRIES = [
    ("README.txt", TEXT),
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

    def test_sha256sums_lists_the_zip_and_each_plugin(self):
        with open(os.path.join(ARGS.dist, "SHA256SUMS"), "rb") as f:
            lines = f.read().decode("ascii").split("\n")
        self.assertEqual(lines[-1], "", "SHA256SUMS does not end with a line end")
        sums = [line.split("  ", 1) for line in lines[:-1]]
        self.assertEqual([name for _, name in sums], [ARGS.name + ".zip"] + PLUGINS)
        for digest, name in sums:
            with self.subTest(file=name):
                self.assertEqual(digest,
                                 hashlib.sha256(read(os.path.join(ARGS.dist, name))).hexdigest())

    def test_readme_is_plain_text_naming_every_file_and_the_version(self):
        readme = read(os.path.join(ARGS.dist, "README.txt"))
        text = readme.decode("ascii")  # fails on anything but plain ASCII
        self.assertNotIn("\n", text.replace("\r\n", ""), "a line end other than CRLF")
        self.assertNotIn("@", text, "a placeholder left unfilled")
        for phrase in [f"Kestova {ARGS.product_version}", f'"v{ARGS.product_version}"',
                       ARGS.file_version, "Resources/plugins", "Kestova/win_x64/Kestova.xpl",
                       "win_x64", "mac_x64", "lin_x64", "win.xpl", "KestovaMac.xpl",
                       "xattr -dr com.apple.quarantine", "Delete the folder",
                       "keeps no settings"]:
            with self.subTest(phrase=phrase):
                self.assertIn(phrase, text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
