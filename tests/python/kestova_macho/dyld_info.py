"""The rebase and bind opcode streams of LC_DYLD_INFO, decoded once for every check and
test: macholib names the opcodes but does not run them."""

from dataclasses import dataclass

from macholib import mach_o

from .leb128 import read_sleb, read_uleb, uleb

# How many ULEB operands follow each rebase opcode.
_REBASE_ULEBS = {mach_o.REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB: 1,
                 mach_o.REBASE_OPCODE_ADD_ADDR_ULEB: 1,
                 mach_o.REBASE_OPCODE_DO_REBASE_ULEB_TIMES: 1,
                 mach_o.REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB: 1,
                 mach_o.REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB: 2}
_BIND_ULEB = {mach_o.BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB,
              mach_o.BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB, mach_o.BIND_OPCODE_ADD_ADDR_ULEB,
              mach_o.BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB}


@dataclass
class Op:
    """One opcode of a stream, with its operands and where its byte lies."""
    opcode: int
    immediate: int
    numbers: tuple = ()  # ULEB / SLEB operands
    name: bytes = b""  # a bind's symbol
    at: int = 0


def rebase_ops(data, offset, size):
    """The opcodes of the rebase stream at data[offset:offset + size], one by one, as far
    as the caller reads (past a DONE, only if it asks)."""
    at, end = offset, offset + size
    while at < end:
        byte = data[at]
        op = Op(byte & mach_o.REBASE_OPCODE_MASK, byte & mach_o.REBASE_IMMEDIATE_MASK, at=at)
        at += 1
        numbers = []
        for _ in range(_REBASE_ULEBS.get(op.opcode, 0)):
            value, at = read_uleb(data, at)
            numbers.append(value)
        op.numbers = tuple(numbers)
        yield op


def rebases(data, offset, size, segment_addresses, pointer_size):
    """(type, address) of every rebase the stream asks for, run as dyld runs it up to its
    DONE: addresses wrap at the pointer's width. Raises ValueError at an unknown opcode."""
    found, kind, address = [], 0, 0
    mask = (1 << (8 * pointer_size)) - 1

    def rebase(count, step):
        nonlocal address
        for _ in range(count):
            found.append((kind, address))
            address = (address + pointer_size + step) & mask

    for op in rebase_ops(data, offset, size):
        if op.opcode == mach_o.REBASE_OPCODE_DONE:
            break
        if op.opcode == mach_o.REBASE_OPCODE_SET_TYPE_IMM:
            kind = op.immediate
        elif op.opcode == mach_o.REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB:
            address = (segment_addresses[op.immediate] + op.numbers[0]) & mask
        elif op.opcode == mach_o.REBASE_OPCODE_ADD_ADDR_ULEB:
            address = (address + op.numbers[0]) & mask
        elif op.opcode == mach_o.REBASE_OPCODE_ADD_ADDR_IMM_SCALED:
            address = (address + op.immediate * pointer_size) & mask
        elif op.opcode == mach_o.REBASE_OPCODE_DO_REBASE_IMM_TIMES:
            rebase(op.immediate, 0)
        elif op.opcode == mach_o.REBASE_OPCODE_DO_REBASE_ULEB_TIMES:
            rebase(op.numbers[0], 0)
        elif op.opcode == mach_o.REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB:
            rebase(1, op.numbers[0])
        elif op.opcode == mach_o.REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB:
            rebase(op.numbers[0], op.numbers[1])
        else:
            raise ValueError(f"unknown rebase opcode {op.opcode:#x}")
    return found


def bind_ops(data, offset, size):
    """Every opcode of the bind stream at data[offset:offset + size], to its end."""
    at, end, ops = offset, offset + size, []
    while at < end:
        byte = data[at]
        op = Op(byte & mach_o.BIND_OPCODE_MASK, byte & mach_o.BIND_IMMEDIATE_MASK, at=at)
        at += 1
        if op.opcode == mach_o.BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM:
            terminator = data.index(b"\0", at)
            op.name, at = bytes(data[at:terminator]), terminator + 1
        elif op.opcode in _BIND_ULEB:
            value, at = read_uleb(data, at)
            op.numbers = (value,)
        elif op.opcode == mach_o.BIND_OPCODE_SET_ADDEND_SLEB:
            value, at = read_sleb(data, at)
            op.numbers = (value,)
        elif op.opcode == mach_o.BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB:
            count, at = read_uleb(data, at)
            skip, at = read_uleb(data, at)
            op.numbers = (count, skip)
        ops.append(op)
    return ops


def encode_bind_ops(ops):
    """The bytes of a bind stream; its operands must not be negative."""
    out = bytearray()
    for op in ops:
        out.append(op.opcode | op.immediate)
        if op.name:
            out += op.name + b"\0"
        for number in op.numbers:
            assert number >= 0, "the tests write no negative addends"
            out += uleb(number)
    return bytes(out)
