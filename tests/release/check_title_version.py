#!/usr/bin/python3
"""The version the panel's title shows is the build description's product version, the
one the release is named by: flies the demo with kestova-host and reads the title.

usage: check_title_version.py KESTOVA_HOST PLUGIN PRODUCT_VERSION
"""

import re
import subprocess
import sys
import unittest

HOST, PLUGIN, PRODUCT_VERSION = sys.argv[1:4]
del sys.argv[1:4]

# The main window as the transcript shows it: `window w1 shown "TITLE"`.
WINDOW_LINE = re.compile(r'^\s*window \S+ (?:shown|hidden) "(?P<title>[^"]*)"$', re.MULTILINE)


class TitleVersionTest(unittest.TestCase):
    def test_title_shows_the_product_version(self):
        transcript = subprocess.run([HOST, PLUGIN], check=True, capture_output=True,
                                    text=True, stdin=subprocess.DEVNULL, timeout=120).stdout
        titles = set(WINDOW_LINE.findall(transcript))
        self.assertEqual(len(titles), 1, f"expected one window title, found {sorted(titles)}")
        title = titles.pop()
        # "Kestova v1.10 by ...": the product name, a blank, "v" and the version, a blank.
        self.assertEqual(title.split(" ")[:2], ["Kestova", "v" + PRODUCT_VERSION], title)


if __name__ == "__main__":
    unittest.main(verbosity=2)
