#!/usr/bin/python3
"""Records in a PNG picture which SVG it was drawn from, and reads that record back, so
that a test can tell a PNG drawn from an older SVG without drawing it again (another
version of the drawing program gives other bytes for the same picture).

    png_source.py PNG SVG     writes into PNG the SHA-256 of SVG, as a tEXt chunk

The record is a tEXt chunk (ISO/IEC 15948:2003, 11.3.4.3) after IHDR, keyword "Drawn from
SVG with SHA-256", its text the SVG's digest in hex; any earlier record is replaced.
"""

import hashlib
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
KEYWORD = b"Drawn from SVG with SHA-256"


class PngError(Exception):
    """The file is not a PNG picture that can be read."""


def chunks(data):
    """(type, data) of every chunk of a PNG file."""
    if not data.startswith(SIGNATURE):
        raise PngError("not a PNG file")
    found = []
    at = len(SIGNATURE)
    while at < len(data):
        if at + 12 > len(data):
            raise PngError("cut short")
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if len(body) != length or at + 12 + length > len(data):
            raise PngError("cut short")
        found.append((kind, body))
        at += 12 + length
    return found


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(
        ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def digest(svg_bytes):
    return hashlib.sha256(svg_bytes).hexdigest()


def recorded(png_bytes):
    """The SVG digest the picture records, or None."""
    for kind, body in chunks(png_bytes):
        keyword, _, text = body.partition(b"\0")
        if kind == b"tEXt" and keyword == KEYWORD:
            return text.decode("latin-1")
    return None


def stamped(png_bytes, svg_bytes):
    """The picture with the record of svg_bytes, after its header chunk."""
    kept = [(kind, body) for kind, body in chunks(png_bytes)
            if not (kind == b"tEXt" and body.partition(b"\0")[0] == KEYWORD)]
    if not kept or kept[0][0] != b"IHDR":
        raise PngError("no IHDR chunk first")
    record = (b"tEXt", KEYWORD + b"\0" + digest(svg_bytes).encode("ascii"))
    return SIGNATURE + b"".join(chunk(kind, body) for kind, body in [kept[0], record, *kept[1:]])


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: png_source.py PNG SVG")
    png, svg = sys.argv[1:]
    try:
        with open(png, "rb") as file:
            picture = file.read()
        with open(svg, "rb") as file:
            source = file.read()
        picture = stamped(picture, source)
    except (OSError, PngError) as error:
        sys.exit(f"png_source.py: {png}: {error}")
    with open(png, "wb") as file:
        file.write(picture)


if __name__ == "__main__":
    main()
