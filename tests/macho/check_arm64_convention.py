#!/usr/bin/python3
"""Checks, on the arm64 slice's disassembly and on our SDK declarations, that the Mac arm64
calling convention's differences from Linux's touch no call the plug-in makes or receives
in the arm64 Linux host:

- x18: Apple reserves it, Linux code may use it freely; the slice never reads or writes it.
- stack arguments packed by size: the only call with arguments on the stack is
  XPCreateWidget's ninth, one int; Apple stores it as 4 bytes at [sp], and a Linux callee
  reads the same 4 bytes (the low half of its 8-byte slot).
- narrow arguments extended by the caller (Apple) or not (Linux): no SDK operation and no
  callback the plug-in registers takes a parameter narrower than 32 bits.
- variable arguments: the loader refuses a variadic C import on arm64 (see
  test_macho_loader.py); the SDK has none.

usage: check_arm64_convention.py --objdump LLVM-OBJDUMP BUNDLE.xpl XPlaneApi.h
"""

import argparse
import re
import subprocess
import sys

NARROW = re.compile(r"\b(char|short|bool|u?int8_t|u?int16_t|unsigned char|signed char)\b(?!\s*\*)")


def disassembly(objdump, bundle):
    return subprocess.run([objdump, "--macho", "-d", "--arch=arm64", "--no-show-raw-insn", bundle],
                          capture_output=True, text=True, check=True).stdout.splitlines()


def calls_with_stack_arguments(lines, callee):
    """For each call to the callee, the stores to the outgoing argument area ([sp, #n])
    since the previous call."""
    found, stores = [], []
    for line in lines:
        if re.search(r"\bbl\s", line):
            if f"symbol stub for: {callee}" in line:
                found.append(stores)
            stores = []
        else:
            store = re.search(r"\b(str[bh]?\s+\w+, \[sp(, #\d+)?\])$", line.strip())
            if store:
                stores.append(" ".join(store.group(1).split()))
    return found


def parameters(header):
    """Every parameter list of a function or function type the header declares."""
    text = re.sub(r"//[^\n]*", "", header)
    return re.findall(r"\w+\s*(?:\(\*\w+\))?\s*\(([^()]*)\)\s*;", text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("bundle")
    parser.add_argument("header")
    args = parser.parse_args()
    failures = []

    lines = disassembly(args.objdump, args.bundle)
    if not any("symbol stub for: _XPluginStart" in line or line.startswith("_XPluginStart:")
               for line in lines):
        failures.append("no disassembly of the plug-in's code")
    for line in lines:
        if re.search(r"\b[wx]18\b", line):
            failures.append(f"uses x18: {line.strip()}")

    calls = calls_with_stack_arguments(lines, "_XPCreateWidget")
    if not calls:
        failures.append("found no call to XPCreateWidget")
    for stores in calls:
        at_sp = [store for store in stores if re.search(r"\[sp\]$", store)]
        if len(at_sp) != 1 or not re.match(r"str w\d+, \[sp\]$", at_sp[0]):
            failures.append(f"XPCreateWidget's ninth argument is not one 32-bit store at [sp]: "
                            f"{stores}")

    with open(args.header, encoding="utf-8") as f:
        lists = parameters(f.read())
    if len(lists) < 18:
        failures.append(f"read only {len(lists)} declarations from {args.header}")
    for parameter_list in lists:
        for parameter in parameter_list.split(","):
            if NARROW.search(parameter):
                failures.append(f"a parameter narrower than 32 bits: {parameter.strip()}")

    for failure in failures:
        print("FAIL", failure)
    if not failures:
        print(f"ok: {len(lines)} lines of arm64 code, {len(calls)} calls to XPCreateWidget, "
              f"{len(lists)} parameter lists")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
