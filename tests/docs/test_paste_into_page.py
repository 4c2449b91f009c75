#!/usr/bin/python3
"""paste_into_page.py: the text goes between the page's marks, the rest of the page stays as
it was, and a page without its marks is left alone."""

import os
import subprocess
import sys
import tempfile
import unittest

# bench/, on the path CTest gives this test.
import paste_into_page
from paste_into_page import BEGIN, END

SCRIPT = paste_into_page.__file__


def paste(page, text):
    """The page after the script pasted text into it, and the script's result."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "page.md")
        with open(path, "w", encoding="utf-8") as file:
            file.write(page)
        result = subprocess.run([sys.executable, SCRIPT, path], input=text,
                                capture_output=True, text=True, encoding="utf-8")
        with open(path, encoding="utf-8") as file:
            return file.read(), result


class PasteTest(unittest.TestCase):
    def test_replaces_what_the_marks_enclose(self):
        page = f"# Page\n\nBefore.\n{BEGIN}\n| old | table |\n{END}\nAfter ÷ 2.\n"
        after, result = paste(page, "| new | table |\n|---|---|\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(after, f"# Page\n\nBefore.\n{BEGIN}\n| new | table |\n|---|---|\n"
                                f"{END}\nAfter ÷ 2.\n")

    def test_pasting_again_gives_the_same_page(self):
        page = f"{BEGIN}\n{END}\n"
        once, _ = paste(page, "text")
        twice, _ = paste(once, "text")
        self.assertEqual(once, f"{BEGIN}\ntext\n{END}\n")
        self.assertEqual(twice, once)

    def test_a_page_without_its_marks_is_left_alone(self):
        for page in ("# No marks\n", f"{BEGIN}\nonly the first\n", f"{END}\n{BEGIN}\n",
                     f"{BEGIN}\n{BEGIN}\n{END}\n"):
            with self.subTest(page=page):
                after, result = paste(page, "text")
                self.assertEqual(result.returncode, 1)
                self.assertIn("paste_into_page.py: ", result.stderr)
                self.assertEqual(after, page)


if __name__ == "__main__":
    unittest.main(verbosity=2)
