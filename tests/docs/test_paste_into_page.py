#!/usr/bin/python3
"""paste_into_page.py: the text goes between the marks of the script named, the rest of the
page stays as it was, and a page without those marks is left alone; --check refuses a
checkout that is not the commit it would name."""

import os
import subprocess
import sys
import tempfile
import unittest

# scripts/, on the path CTest gives this test.
import paste_into_page

SCRIPT = paste_into_page.__file__
BEGIN, END = paste_into_page.marks("scripts/bench.sh")
OTHER_BEGIN, OTHER_END = paste_into_page.marks("scripts/release.sh")


def run(*arguments, text="", cwd=None):
    return subprocess.run([sys.executable, SCRIPT, *arguments], input=text, cwd=cwd,
                          capture_output=True, text=True, encoding="utf-8")


def paste(page, text, script="scripts/bench.sh"):
    """The page after the script pasted text into it, and the script's result."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "page.md")
        with open(path, "w", encoding="utf-8") as file:
            file.write(page)
        result = run(path, script, text=text)
        with open(path, encoding="utf-8") as file:
            return file.read(), result


class PasteTest(unittest.TestCase):
    def test_replaces_what_the_marks_enclose(self):
        page = f"# Page\n\nBefore.\n{BEGIN}\n| old | table |\n{END}\nAfter ÷ 2.\n"
        after, result = paste(page, "| new | table |\n|---|---|\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(after, f"# Page\n\nBefore.\n{BEGIN}\n| new | table |\n|---|---|\n"
                                f"{END}\nAfter ÷ 2.\n")
        self.assertEqual(paste_into_page.enclosed(after, "scripts/bench.sh"),
                         "| new | table |\n|---|---|\n")

    def test_pasting_again_gives_the_same_page(self):
        page = f"{BEGIN}\n{END}\n"
        once, _ = paste(page, "text")
        twice, _ = paste(once, "text")
        self.assertEqual(once, f"{BEGIN}\ntext\n{END}\n")
        self.assertEqual(twice, once)

    def test_each_script_writes_between_its_own_marks(self):
        page = f"{BEGIN}\nbench\n{END}\nbetween\n{OTHER_BEGIN}\nrelease\n{OTHER_END}\n"
        after, result = paste(page, "sizes", script="scripts/release.sh")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(after, f"{BEGIN}\nbench\n{END}\nbetween\n{OTHER_BEGIN}\nsizes\n"
                                f"{OTHER_END}\n")

    def test_a_page_without_its_marks_is_left_alone(self):
        for page in ("# No marks\n", f"{BEGIN}\nonly the first\n", f"{END}\n{BEGIN}\n",
                     f"{BEGIN}\n{BEGIN}\n{END}\n", f"{OTHER_BEGIN}\n{OTHER_END}\n"):
            with self.subTest(page=page):
                after, result = paste(page, "text")
                self.assertEqual(result.returncode, 1)
                self.assertIn("paste_into_page.py: ", result.stderr)
                self.assertEqual(after, page)


class CheckTest(unittest.TestCase):
    """--check, in a repository of its own: a page with marks and another file."""

    def setUp(self):
        self.folder = self.enterContext(tempfile.TemporaryDirectory())
        self.git("init", "-q")
        self.write("docs/page.md", f"{BEGIN}\n{END}\n")
        self.write("code.cpp", "int x;\n")
        self.git("add", ".")
        self.git("-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "first")

    def git(self, *arguments):
        return subprocess.run(["git", "-C", self.folder, *arguments], check=True,
                              capture_output=True, text=True).stdout

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)

    def check(self):
        return run("--check", os.path.join(self.folder, "docs/page.md"), "scripts/bench.sh",
                   cwd=self.folder)

    def test_a_clean_checkout_gives_its_commit(self):
        self.write("docs/page.md", f"{BEGIN}\nan earlier paste\n{END}\n")
        result = self.check()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, self.git("rev-parse", "--short=7", "HEAD"))

    def test_a_change_elsewhere_or_a_page_without_marks_is_refused(self):
        for name, text, reason in (("code.cpp", "int y;\n", "code.cpp"),
                                   ("new.h", "", "new.h"),
                                   ("docs/page.md", "no marks\n", "the page needs each mark")):
            with self.subTest(name):
                self.git("reset", "-q", "--hard")
                self.git("clean", "-qfd")
                self.write(name, text)
                result = self.check()
                self.assertEqual(result.returncode, 2)
                self.assertIn(reason, result.stderr)
                self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
