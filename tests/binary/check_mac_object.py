"""Checks the 32-bit Mac plug-in's object, the part of KestovaMac.xpl this machine can
build: a Mach-O i386 object compiled for the oldest macOS the plug-in is for, that defines
only the five entry points, needs only the SDK operations and the C library, and does its
float maths in SSE registers.

usage: check_mac_object.py --objdump LLVM_OBJDUMP --minimum VERSION OBJECT
"""

import argparse
import re
import subprocess
import sys

import plugin_symbols
from kestova_macho import reader

# x87 instructions that compute, compare or convert. With SSE maths the x87 unit only
# carries float results across calls (the i386 convention returns them in st(0)), which
# takes loads, stores and exchanges, never these. x87 maths would round differently.
X87_ARITHMETIC = re.compile(
    r"^f(i|add|sub|mul|div|u?com|tst|cmov|ldcw|nstcw|sqrt|abs|chs|rndint|scale|prem)")

# "     a40:      \tmovl\t%esp, %ebp" in the listing of llvm-objdump -d --no-show-raw-insn.
INSTRUCTION = re.compile(r"^\s*[0-9a-f]+:\s+(\S+)", re.MULTILINE)


def x87_arithmetic(objdump, path):
    listing = subprocess.run([objdump, "-d", "--no-show-raw-insn", path], check=True,
                             capture_output=True, text=True).stdout
    mnemonics = {m[1] for m in INSTRUCTION.finditer(listing)}
    return {m for m in mnemonics if X87_ARITHMETIC.match(m)}


def main():
    parser = argparse.ArgumentParser()
    # Accepted while the build still passes it: the symbols are read with macholib.
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--minimum", required=True, help="the oldest macOS, e.g. 10.4")
    parser.add_argument("object")
    args = parser.parse_args()

    try:
        universal, images = reader.read_slices(args.object)
    except (OSError, ValueError) as error:
        print(f"FAIL {args.object}: {error}")
        return 1
    image = images[0]
    if universal or image.arch != "i386" or image.file_type != "MH_OBJECT":
        print(f"FAIL {args.object}: expected a Mach-O i386 object, found "
              f"{'a universal file of ' if universal else ''}"
              f"{', '.join(f'{i.arch} {i.file_type}' for i in images)}")
        return 1

    problems = []
    minimum = reader.minimum_macos(image)
    if minimum != args.minimum:
        problems.append(f"{args.object}: is compiled for macOS {minimum}, not for "
                        f"{args.minimum}, the oldest the plug-in is for")
    symbols = reader.symbols(image)
    exported, imported = reader.exported_and_imported(symbols)
    plugin_symbols.check_names(args.object, exported, imported, problems)

    x87 = x87_arithmetic(args.objdump, args.object)
    if x87:
        problems.append(f"{args.object}: does float maths on the x87 unit "
                        f"({', '.join(sorted(x87))}), not in SSE registers")

    for problem in problems:
        print(f"FAIL {problem}")
    if problems:
        return 1
    others = sorted(imported - plugin_symbols.SDK_OPERATIONS)
    print(f"ok {args.object}: Mach-O i386 object for macOS {minimum}; defines "
          f"{len(exported)} entry points; needs {len(imported)} names "
          f"({len(plugin_symbols.SDK_OPERATIONS)} SDK operations"
          f"{''.join(', ' + name for name in others)}); SSE maths")
    return 0


if __name__ == "__main__":
    sys.exit(main())
