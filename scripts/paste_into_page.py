#!/usr/bin/python3
"""Puts what stdin holds into a Markdown page, in place of what its marks enclose.

    paste_into_page.py PAGE < TEXT

The page keeps the two mark lines; everything between them is replaced. A page without
both marks, in that order, is left alone and the script fails (exit status 1), so that
scripts/bench.sh --paste never writes a table where nobody asked for it.
"""

import sys

BEGIN = "<!-- written by scripts/bench.sh --paste: run it again rather than edit -->"
END = "<!-- end of what scripts/bench.sh --paste writes -->"


class PasteError(Exception):
    """The page has no place marked for the text."""


def pasted(page, text):
    """The page's text with text between its marks."""
    lines = page.splitlines(keepends=True)
    stripped = [line.rstrip("\n") for line in lines]
    if stripped.count(BEGIN) != 1 or stripped.count(END) != 1:
        raise PasteError("the page needs each mark once: " + BEGIN + " and " + END)
    begin, end = stripped.index(BEGIN), stripped.index(END)
    if begin > end:
        raise PasteError("the end mark comes before the beginning mark")
    if text and not text.endswith("\n"):
        text += "\n"
    return "".join(lines[:begin + 1]) + text + "".join(lines[end:])


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: paste_into_page.py PAGE < TEXT")
    path = sys.argv[1]
    with open(path, encoding="utf-8") as page:
        before = page.read()
    try:
        after = pasted(before, sys.stdin.read())
    except PasteError as error:
        sys.exit(f"paste_into_page.py: {path}: {error}")
    with open(path, "w", encoding="utf-8") as page:
        page.write(after)


if __name__ == "__main__":
    main()
