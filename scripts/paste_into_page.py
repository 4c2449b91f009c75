#!/usr/bin/python3
"""Puts what a script printed into a Markdown page, in place of what that script's marks
enclose, so that a figure on a page is what a command printed and never typed.

    paste_into_page.py PAGE SCRIPT < TEXT
    paste_into_page.py --check PAGE SCRIPT

The marks are two lines of the page, for SCRIPT scripts/bench.sh:

    <!-- written by scripts/bench.sh --paste: run it again rather than edit -->
    <!-- end of what scripts/bench.sh --paste writes -->

and everything between them is replaced; a page may hold the marks of several scripts. A
page without both marks of SCRIPT, in that order, is left alone and the paste fails (exit
status 1), so that no script writes where nobody asked for it.

--check, for a script to run before it measures anything: fails (exit status 2, saying
why) unless the page has SCRIPT's marks and the checkout is its commit, with nothing but
the page changed or added (the text names the commit measured); otherwise prints that
commit, abbreviated.
"""

import os
import subprocess
import sys


class PasteError(Exception):
    """The page has no place marked for the text."""


def marks(script):
    """The lines that begin and end what script writes into a page."""
    return (f"<!-- written by {script} --paste: run it again rather than edit -->",
            f"<!-- end of what {script} --paste writes -->")


def place(lines, script):
    """The indices of script's two marks among the page's lines."""
    begin_mark, end_mark = marks(script)
    stripped = [line.rstrip("\n") for line in lines]
    if stripped.count(begin_mark) != 1 or stripped.count(end_mark) != 1:
        raise PasteError("the page needs each mark once: " + begin_mark + " and " + end_mark)
    begin, end = stripped.index(begin_mark), stripped.index(end_mark)
    if begin > end:
        raise PasteError("the end mark comes before the beginning mark")
    return begin, end


def pasted(page, script, text):
    """The page's text with text between script's marks."""
    lines = page.splitlines(keepends=True)
    begin, end = place(lines, script)
    if text and not text.endswith("\n"):
        text += "\n"
    return "".join(lines[:begin + 1]) + text + "".join(lines[end:])


def enclosed(page, script):
    """What script's marks enclose in the page."""
    lines = page.splitlines(keepends=True)
    begin, end = place(lines, script)
    return "".join(lines[begin + 1:end])


def git(folder, *arguments):
    return subprocess.run(["git", "-C", folder, *arguments], capture_output=True, text=True,
                          check=True).stdout


def check(path, script):
    """The commit measured, or why the script must not measure for the page."""
    with open(path, encoding="utf-8") as page:
        place(page.read().splitlines(keepends=True), script)
    folder = os.path.dirname(os.path.abspath(path))
    top = git(folder, "rev-parse", "--show-toplevel").strip()
    name = os.path.relpath(os.path.abspath(path), top)
    changed = git(top, "status", "--porcelain", "--", ".", f":(exclude){name}")
    if changed:
        raise PasteError("--paste names the commit measured, but the checkout differs from "
                         "it:\n" + changed.rstrip("\n"))
    return git(top, "rev-parse", "--short=7", "HEAD").strip()


def main():
    arguments = sys.argv[1:]
    checking = arguments[:1] == ["--check"]
    if checking:
        arguments = arguments[1:]
    if len(arguments) != 2:
        sys.exit("usage: paste_into_page.py [--check] PAGE SCRIPT < TEXT")
    path, script = arguments
    try:
        if checking:
            print(check(path, script))
            return
        with open(path, encoding="utf-8") as page:
            before = page.read()
        after = pasted(before, script, sys.stdin.read())
    except (PasteError, OSError, subprocess.CalledProcessError) as error:
        print(f"paste_into_page.py: {path}: {error}", file=sys.stderr)
        sys.exit(2 if checking else 1)
    with open(path, "w", encoding="utf-8") as page:
        page.write(after)


if __name__ == "__main__":
    main()
