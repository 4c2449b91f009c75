"""Checks a Mac plug-in bundle: one slice per expected architecture (a universal file
when there are several), each an MH_BUNDLE for its oldest macOS that exports only the
five entry points, loads only libSystem, takes the C functions from it and leaves the
SDK operations to be looked up in the simulator. An arm64 slice must carry a sound
ad-hoc signature: Apple silicon loads no unsigned code.

usage: check_mac_bundle.py --slice ARCH=MIN_MACOS [--slice ...] BUNDLE
"""

import argparse
import sys

import plugin_symbols
from kestova_macho import reader

LIBSYSTEM = "/usr/lib/libSystem.B.dylib"


def check_slice(path, image, minimum, problems):
    what = f"{path} [{image.arch}]"
    if image.file_type != "MH_BUNDLE":
        problems.append(f"{what}: is {image.file_type}, expected MH_BUNDLE")
    found_minimum = reader.minimum_macos(image)
    if found_minimum != minimum:
        problems.append(f"{what}: minimum macOS {found_minimum}, expected {minimum}")
    dylibs = reader.linked_dylibs(image)
    if dylibs != [LIBSYSTEM]:
        problems.append(f"{what}: loads {dylibs}, expected only {LIBSYSTEM}")

    symbols = reader.symbols(image)
    exported, imported = reader.exported_and_imported(symbols)
    # The dynamic linker's lazy-binding helper comes with every libSystem-linked image.
    plugin_symbols.check_names(what, exported, imported, problems,
                               extra_imports={"dyld_stub_binder"})
    for symbol in symbols:
        if symbol.defined:
            continue
        if symbol.name in plugin_symbols.SDK_OPERATIONS:
            expected = "dynamically looked up"
        else:
            expected = f"from {LIBSYSTEM}"
        if symbol.source != expected:
            problems.append(f"{what}: {symbol.name} is '{symbol.source}', expected "
                            f"'{expected}'")

    if image.arch == "arm64":
        problems.extend(f"{what}: {p}" for p in reader.adhoc_signature_problems(image))


def main():
    parser = argparse.ArgumentParser()
    # Accepted while the build still passes it: the symbols are read with macholib.
    parser.add_argument("--slice", action="append", required=True, metavar="ARCH=MIN_MACOS")
    parser.add_argument("bundle")
    args = parser.parse_args()
    expected = dict(s.split("=", 1) for s in args.slice)

    try:
        universal, images = reader.read_slices(args.bundle)
    except (OSError, ValueError) as error:
        print(f"FAIL {args.bundle}: {error}")
        return 1
    archs = [image.arch for image in images]
    problems = []
    if sorted(archs) != sorted(expected) or universal != (len(expected) > 1):
        problems.append(f"{args.bundle}: has {'universal ' if universal else ''}slices "
                        f"{archs}, expected {'a universal file of ' if len(expected) > 1 else ''}"
                        f"{sorted(expected)}")
    for image in images:
        if image.arch in expected:
            check_slice(args.bundle, image, expected[image.arch], problems)

    for problem in problems:
        print(f"FAIL {problem}")
    if problems:
        return 1
    print(f"ok {args.bundle}: {'universal ' if universal else ''}MH_BUNDLE "
          f"{', '.join(f'{a} (macOS {m}+)' for a, m in expected.items())}; exports the five "
          f"entry points; SDK operations looked up at load, C functions from libSystem"
          f"{'; arm64 slice signed ad hoc' if 'arm64' in expected else ''}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
