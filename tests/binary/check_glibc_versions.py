"""Checks that a Linux binary loads with an old C library: the newest GLIBC symbol
version it needs is at most the given one (2.17: CentOS 7, Debian 8, Ubuntu 14.04).
A binary built on a new distribution can silently pick up a newer version of a
function (memcpy@GLIBC_2.14, __isoc23_strtol@GLIBC_2.38) and then fail to load there.

usage: check_glibc_versions.py --readelf READELF --max 2.17 BINARY
"""

import argparse
import re
import subprocess
import sys

GLIBC_VERSION = re.compile(r"\bName: GLIBC_([0-9]+(?:\.[0-9]+)*)\b")


def parse(version):
    return tuple(int(part) for part in version.split("."))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--readelf", required=True)
    parser.add_argument("--max", required=True, type=parse)
    parser.add_argument("binary")
    args = parser.parse_args()

    listing = subprocess.run([args.readelf, "--version-info", "--wide", args.binary],
                             check=True, capture_output=True, text=True).stdout
    needs = listing.partition("Version needs section")[2]
    versions = sorted({parse(v) for v in GLIBC_VERSION.findall(needs)})
    if not versions:
        print(f"FAIL {args.binary}: needs no GLIBC symbol version; is it a Linux binary "
              f"linked against the C library?")
        return 1
    shown = ", ".join("GLIBC_" + ".".join(map(str, v)) for v in versions)
    newest = versions[-1]
    limit = ".".join(map(str, args.max))
    if newest > args.max:
        print(f"FAIL {args.binary}: needs {shown}; the newest must be at most GLIBC_{limit}")
        return 1
    print(f"ok {args.binary}: needs {shown} (at most GLIBC_{limit})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
