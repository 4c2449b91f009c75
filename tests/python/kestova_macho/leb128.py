"""LEB128 numbers, as the dyld-info opcode streams and the exports trie hold them."""


def _read(data, at):
    """The bits of the number at `at`, how many they are, its last byte, and where it ends.
    Raises IndexError when the data ends inside it."""
    value, shift = 0, 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, shift, byte, at


def read_uleb(data, at):
    """(value, where it ends) of the unsigned number at `at`."""
    value, _, _, at = _read(data, at)
    return value, at


def read_sleb(data, at):
    """(value, where it ends) of the signed number at `at`."""
    value, shift, last, at = _read(data, at)
    if last & 0x40:
        value -= 1 << shift
    return value, at


def uleb(value):
    """The bytes of an unsigned number."""
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)
