#!/usr/bin/python3
"""Writes the debug map dsymutil needs (its YAML form) for a Mac bundle linked from one
object by a linker that records none: where each of the object's symbols landed in the
bundle, matched by name. dsymutil -y MAP then gathers the object's debug information
into a .dSYM that carries the bundle's own UUID.

usage: mac_debug_map.py --object OBJECT.o --bundle BUNDLE --arch ARCH -o MAP

Every defined symbol of the object is mapped, and must be in the bundle, but for the
assembler's and linker's private labels (l..., L...), which no linker keeps. A symbol's
size runs to the next symbol of its section or the section's end, as dsymutil measures
it from a linker's map.
"""

import argparse
import struct
import sys

MH_MAGIC, MH_MAGIC_64 = 0xFEEDFACE, 0xFEEDFACF
LC_SEGMENT, LC_SYMTAB, LC_SEGMENT_64 = 0x1, 0x2, 0x19
N_STAB, N_TYPE, N_SECT = 0xE0, 0x0E, 0x0E
TRIPLES = {"i386": "i386-apple-darwin", "x86_64": "x86_64-apple-darwin",
           "arm64": "arm64-apple-darwin"}


def read_macho(path):
    """([(segment, section, address, size)], {name: (section number, address)}) of a
    thin Mach-O file's sections and defined section symbols."""
    with open(path, "rb") as f:
        data = f.read()
    (magic,) = struct.unpack_from("<I", data, 0)
    if magic not in (MH_MAGIC, MH_MAGIC_64):
        raise ValueError(f"{path}: not a thin little-endian Mach-O file")
    wide = magic == MH_MAGIC_64
    (ncmds,) = struct.unpack_from("<I", data, 16)
    offset = 32 if wide else 28
    sections, symbols = [], {}
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", data, offset)
        if cmd in (LC_SEGMENT, LC_SEGMENT_64):
            header, entry, layout = (72, 80, "<QQ") if wide else (56, 68, "<II")
            (nsects,) = struct.unpack_from("<I", data, offset + header - 8)
            for i in range(nsects):
                at = offset + header + i * entry
                name = data[at:at + 16].rstrip(b"\0").decode()
                segment = data[at + 16:at + 32].rstrip(b"\0").decode()
                address, length = struct.unpack_from(layout, data, at + 32)
                sections.append((segment, name, address, length))
        elif cmd == LC_SYMTAB:
            symoff, nsyms, stroff, _ = struct.unpack_from("<IIII", data, offset + 8)
            entry_layout, entry_size = ("<IBBHQ", 16) if wide else ("<IBBHI", 12)
            for i in range(nsyms):
                strx, n_type, n_sect, _, value = struct.unpack_from(
                    entry_layout, data, symoff + i * entry_size)
                if n_type & N_STAB or n_type & N_TYPE != N_SECT:
                    continue
                name = data[stroff + strx:].split(b"\0", 1)[0].decode()
                symbols.setdefault(name, (n_sect, value))
        offset += size
    return sections, symbols


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--object", required=True)
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--arch", required=True, choices=sorted(TRIPLES))
    parser.add_argument("-o", dest="output", required=True)
    args = parser.parse_args()

    sections, object_symbols = read_macho(args.object)
    _, bundle_symbols = read_macho(args.bundle)

    # Sizes: from each symbol to the next one in its section, the last to the section's end.
    by_section = {}
    for name, (number, address) in object_symbols.items():
        by_section.setdefault(number, []).append((address, name))
    sizes = {}
    for number, entries in by_section.items():
        _, _, start, length = sections[number - 1]
        ends = sorted({address for address, _ in entries} | {start + length})
        for address, name in entries:
            sizes[name] = min(end for end in ends if end > address) - address \
                if address < start + length else 0

    mapped = sorted(name for name in object_symbols if not name.startswith(("l", "L")))
    missing = [name for name in mapped if name not in bundle_symbols]
    if missing:
        print(f"mac_debug_map: {args.bundle} lacks the object's symbols {missing}: linked "
              "with its local symbols stripped?", file=sys.stderr)
        return 1
    lines = ["---", f"triple:          '{TRIPLES[args.arch]}'",
             f"binary-path:     '{args.bundle}'", "objects:",
             f"  - filename:        '{args.object}'", "    timestamp:       0", "    symbols:"]
    for name in mapped:
        lines.append(f"      - {{ sym: {name}, objAddr: {object_symbols[name][1]:#x}, "
                     f"binAddr: {bundle_symbols[name][1]:#x}, size: {sizes[name]:#x} }}")
    lines.append("...")
    with open(args.output, "w") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
