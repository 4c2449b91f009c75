#!/usr/bin/python3
"""The README's picture: docs/panel.png is drawn from docs/panel.svg as it stands (which
tests/tools holds to the demo), as the record scripts/picture.sh writes into it says.

usage: test_readme_picture.py SOURCE_DIR
"""

import sys
import unittest
from pathlib import Path

# scripts/, on the path CTest gives this test.
import png_source

ROOT = Path(sys.argv.pop(1)).resolve()
PNG = ROOT / "docs" / "panel.png"
SVG = ROOT / "docs" / "panel.svg"


class PictureTest(unittest.TestCase):
    def test_the_png_is_drawn_from_the_svg(self):
        self.assertEqual(png_source.recorded(PNG.read_bytes()),
                         png_source.digest(SVG.read_bytes()),
                         "docs/panel.png is out of date: run scripts/picture.sh")

    def test_drawing_again_replaces_the_record(self):
        picture = png_source.stamped(PNG.read_bytes(), b"<svg>older</svg>")
        again = png_source.stamped(picture, b"<svg>newer</svg>")
        self.assertEqual(png_source.recorded(again), png_source.digest(b"<svg>newer</svg>"))
        chunks = png_source.chunks(again)
        self.assertEqual([kind for kind, _ in chunks[:2]], [b"IHDR", b"tEXt"])
        records = [body for kind, body in chunks
                   if kind == b"tEXt" and body.startswith(png_source.KEYWORD + b"\0")]
        self.assertEqual(len(records), 1)

if __name__ == "__main__":
    unittest.main(verbosity=2)
