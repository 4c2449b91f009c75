#!/usr/bin/python3
"""Every relative link of the project's Markdown pages leads somewhere: the file or folder
exists in the checkout, and a #fragment names a heading of the page it points into (as
GitHub makes a heading's anchor). Pages move with the code they describe; this catches a
link left behind.

usage: test_links.py SOURCE_DIR
"""

import re
import subprocess
import sys
import unittest
from pathlib import Path

ROOT = Path(sys.argv.pop(1)).resolve() if len(sys.argv) > 1 else Path.cwd()
# [text](target) and ![alt](target), the target up to a blank or the closing parenthesis.
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s*```")


def pages():
    """The Markdown files git tracks, or would track, in the checkout."""
    listed = subprocess.run(["git", "-C", str(ROOT), "ls-files", "--cached", "--others",
                             "--exclude-standard", "*.md"],
                            capture_output=True, text=True, check=True).stdout.split()
    return sorted(ROOT / name for name in listed if (ROOT / name).is_file())


def prose(path):
    """(line number, line) of the page outside its code blocks."""
    inside = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if FENCE.match(line):
            inside = not inside
        elif not inside:
            yield number, line


def anchor(heading):
    """GitHub's anchor of a heading: lower case, code marks and punctuation dropped but for
    hyphens and underscores, blanks made hyphens."""
    text = heading.lower().replace("`", "")
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    return {anchor(m.group(1)) for _, line in prose(path) if (m := HEADING.match(line))}


class LinkTest(unittest.TestCase):
    def test_every_relative_link_resolves(self):
        found = pages()
        self.assertIn(ROOT / "README.md", found)
        broken = []
        for page in found:
            for number, line in prose(page):
                for target in LINK.findall(line):
                    if re.match(r"^[a-z][a-z0-9+.-]*:", target):  # http:, mailto: ...
                        continue
                    name, _, fragment = target.partition("#")
                    place = (page.parent / name).resolve() if name else page
                    where = f"{page.relative_to(ROOT)}:{number}: {target}"
                    if not place.exists() or ROOT not in (place, *place.parents):
                        broken.append(f"{where}: no such file in the checkout")
                    elif fragment and place.suffix == ".md" and fragment not in anchors(place):
                        broken.append(f"{where}: no heading #{fragment} in {name or 'the page'}")
        self.assertEqual(broken, [])

    def test_anchor_is_githubs(self):
        cases = [("The loader's tests", "the-loaders-tests"),
                 ("`__LINKEDIT`", "__linkedit"),
                 ("Installing into an X-Plane folder", "installing-into-an-x-plane-folder"),
                 ("Which file for which simulator, and why",
                  "which-file-for-which-simulator-and-why")]
        for heading, expected in cases:
            with self.subTest(heading):
                self.assertEqual(anchor(heading), expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
