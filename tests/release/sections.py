"""The sections of the ELF and PE plug-ins by name, and the address of an exported
function: what the release checks need, read from the files themselves."""

import struct

import pefile


def elf_sections(data):
    """{name: contents} of a 64-bit little-endian ELF file (empty for NOBITS ones)."""
    (shoff,) = struct.unpack_from("<Q", data, 0x28)
    entsize, count, names_index = struct.unpack_from("<HHH", data, 0x3A)
    headers = [struct.unpack_from("<IIQQQQ", data, shoff + i * entsize) for i in range(count)]
    names_offset = headers[names_index][4]
    sections = {}
    for name, kind, _, _, offset, size in headers:
        name = data[names_offset + name:].split(b"\0", 1)[0].decode()
        sections[name] = b"" if kind == 8 else data[offset:offset + size]  # 8: SHT_NOBITS
    return sections


def elf_export_address(data, name):
    """The value of a defined symbol of the ELF file's dynamic symbol table."""
    sections = elf_sections(data)
    symbols, strings = sections[".dynsym"], sections[".dynstr"]
    for offset in range(0, len(symbols), 24):
        strx, _, _, shndx, value, _ = struct.unpack_from("<IBBHQQ", symbols, offset)
        if shndx and strings[strx:].split(b"\0", 1)[0].decode() == name:
            return value
    raise KeyError(name)


def pe_sections(path):
    """{name: contents} of a PE file. Names longer than eight characters (.debug_info,
    .gnu_debuglink) stand in the header as "/offset" into the COFF string table, which
    follows the symbol table."""
    pe = pefile.PE(path)
    data = pe.__data__
    strings = pe.FILE_HEADER.PointerToSymbolTable + 18 * pe.FILE_HEADER.NumberOfSymbols
    sections = {}
    for section in pe.sections:
        name = section.Name.rstrip(b"\0")
        if name.startswith(b"/"):
            name = data[strings + int(name[1:]):].split(b"\0", 1)[0]
        sections[name.decode()] = section.get_data()[:section.Misc_VirtualSize]
    return sections


def pe_export_address(path, name):
    """The virtual address, at the image's preferred base, of an exported function."""
    pe = pefile.PE(path)
    for symbol in pe.DIRECTORY_ENTRY_EXPORT.symbols:
        if symbol.name and symbol.name.decode() == name:
            return pe.OPTIONAL_HEADER.ImageBase + symbol.address
    raise KeyError(name)


def pe_symbol_count(path):
    return pefile.PE(path).FILE_HEADER.NumberOfSymbols
