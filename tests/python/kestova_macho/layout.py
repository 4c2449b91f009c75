"""Where the fields of a Mach-O structure lie, taken from macholib's own descriptions of
the structures rather than counted by hand."""

from collections import namedtuple

from macholib import mach_o

# A field's offset and its struct format, little-endian as the images we read are.
Field = namedtuple("Field", "offset format")


def fields(structure, start=0):
    """{name: Field} of a macholib structure's fields, their offsets counted from `start`."""
    found, at = {}, start
    for name, kind in structure._fields_:
        found[name] = Field(at, "<" + kind._format_)
        at += kind._size_
    return found


def command_fields(structure):
    """{name: Field} of a load command's fields, counted from the start of the command:
    macholib describes what follows its cmd and cmdsize."""
    return fields(structure, mach_o.load_command._size_)
