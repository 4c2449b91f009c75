#!/usr/bin/python3
"""The host's Mach-O loader, run through kestova-host as a user runs it, on the real Mac
bundles and on small defective ones made from them here: each defect is refused with its
cause (exit status 2, one line naming it), and nothing crashes.

The paths come from CTest's environment: KESTOVA_HOST_TOOL, KESTOVA_EMULATOR (qemu for
the arm64 host), KESTOVA_HOST_CPU (i386, x86_64 or arm64), KESTOVA_MAC_BUNDLE (the
universal X-Plane 11/12 bundle), and for the i386 host KESTOVA_MAC_I386_BUNDLE
(KestovaMac.xpl, for Mac OS X 10.4 in the classic form), KESTOVA_MAC_I386_BUNDLE_10_6 (its
object linked for 10.6, with dyld information), KESTOVA_MAC_I386_OBJECT and
KESTOVA_DARWINOLD_LINKER (lld-13's old Mach-O linker).
"""

import os
import shlex
import struct
import subprocess
import tempfile
import unittest

from macholib import mach_o

from kestova_macho import edit

TOOL = os.environ["KESTOVA_HOST_TOOL"]
EMULATOR = shlex.split(os.environ.get("KESTOVA_EMULATOR", ""))
HOST_CPU = os.environ["KESTOVA_HOST_CPU"]
BUNDLE = os.environ["KESTOVA_MAC_BUNDLE"]

PLUGIN_LOAD = 2
MAC_CATALYST = 6  # LC_BUILD_VERSION's platform
LC_DYLD_CHAINED_FIXUPS = 0x80000034

# SET_DYLIB_ORDINAL_IMM 1 (libSystem, the bundle's only library), SET_DYLIB_SPECIAL_IMM 0
# (the bundle itself): one byte each, like the flat lookup they replace.
BIND_TO_LIBSYSTEM = (mach_o.BIND_OPCODE_SET_DYLIB_ORDINAL_IMM, 1)
BIND_TO_ITSELF = (mach_o.BIND_OPCODE_SET_DYLIB_SPECIAL_IMM, 0)
BIND_SYMBOL_FLAGS_WEAK_IMPORT = 0x1


def read(path):
    if not os.path.isfile(path):
        raise AssertionError(f"{path} is missing: build it first (scripts/test.sh builds the "
                             "mac64 and mac-i386 presets before the hosts)")
    with open(path, "rb") as f:
        return f.read()


class LoaderTest(unittest.TestCase):
    def setUp(self):
        self.folder = self.enterContext(tempfile.TemporaryDirectory())

    def write(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def fly(self, path):
        return subprocess.run([*EMULATOR, TOOL, path], capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=120)

    def expect_refused(self, path, *causes):
        result = self.fly(path)
        self.assertEqual(result.returncode, PLUGIN_LOAD,
                         f"exit {result.returncode}, stderr {result.stderr!r}")
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, f"expected one line on stderr: {result.stderr!r}")
        for cause in causes:
            self.assertIn(cause, lines[0])
        return lines[0]


# What a row of the rule table expects: the bundle flies, or is refused with this text.
FLIES = None
# The CPUs of the two families of dyld: ImageLoaderMachO (10.6 to 10.14) loads i386 and
# x86_64 code, today's dyld x86_64 and arm64 code.
OLD_DYLD = ("i386", "x86_64")
TODAYS_DYLD = ("x86_64", "arm64")
EVERY_CPU = ("i386", "x86_64", "arm64")


def own_image():
    """This host's own image with dyld information: the universal bundle's slice, or in the
    i386 host KestovaMac.xpl's object linked for 10.6 (the shipped one, for 10.4, has the
    classic form)."""
    if HOST_CPU == "i386":
        return read(os.environ["KESTOVA_MAC_I386_BUNDLE_10_6"])
    return edit.thin(read(BUNDLE), HOST_CPU)


def lazy_pointers(image):
    section = image.section("__la_symbol_ptr")
    return [section.addr + image.pointer_size * i
            for i in range(section.size // image.pointer_size)]


def page(image):
    return 0x4000 if HOST_CPU == "arm64" else 0x1000


def rename_segment(image, segment, name):
    """Renames a segment, in its load command and in each of its sections."""
    field = name.encode().ljust(16, b"\0")
    at = image.segment(segment).command_at + 8
    image.data[at:at + 16] = field
    for section in image.sections:
        if section.segment == segment:
            image.data[section.header_at + 16:section.header_at + 32] = field
    image.__init__(image.data)


def data_as_import(image):
    """__DATA made an __IMPORT segment mapped r-x, as older i386 linkers wrote the import
    pointers."""
    rename_segment(image, "__DATA", "__IMPORT")
    image.set_segment_field("__IMPORT", "maxprot", 7)
    image.set_segment_field("__IMPORT", "initprot", edit.VM_PROT_READ | edit.VM_PROT_EXECUTE)


def write_commands_over_the_image(image, commands):
    """Appends load commands after the last one, over whatever follows (code, data, link-edit
    tables, the code signature; the file grows if it must): for the counts dyld checks
    before anything else that those bytes would fail, so it is not signed again."""
    at = image.header_size + image.sizeofcmds
    blob = b"".join(commands)
    if len(image.data) < at + len(blob):
        image.data += bytes(at + len(blob) - len(image.data))
    image.data[at:at + len(blob)] = blob
    image.ncmds += len(commands)
    image.sizeofcmds += len(blob)
    image.set_field(edit.HEADER_FIELDS["ncmds"].offset, image.ncmds)
    image.set_field(edit.HEADER_FIELDS["sizeofcmds"].offset, image.sizeofcmds)
    image.written_over = True


def zero_fill_segments(image, count):
    """`count` segment commands, each a page of zeros mapped r-- after the image."""
    end = max(s.vmaddr + s.vmsize for s in image.segments)
    start = (end + page(image) - 1) // page(image) * page(image)
    commands = []
    for i in range(count):
        name = f"__ZERO{i}".encode().ljust(16, b"\0")
        if image.wide:
            commands.append(struct.pack("<II16sQQQQiiII", mach_o.LC_SEGMENT_64, 72, name,
                                        start + i * page(image), page(image), 0, 0,
                                        edit.VM_PROT_READ, edit.VM_PROT_READ, 0, 0))
        else:
            commands.append(struct.pack("<II16sIIIIiiII", mach_o.LC_SEGMENT, 56, name,
                                        start + i * page(image), page(image), 0, 0,
                                        edit.VM_PROT_READ, edit.VM_PROT_READ, 0, 0))
    return commands


def libraries(image, count):
    """`count` LC_LOAD_DYLIB commands, each for a library named "/a"."""
    size = 32 if image.wide else 28
    command = struct.pack("<IIIIII", mach_o.LC_LOAD_DYLIB, size, 24, 0, 0, 0) + b"/a"
    return [command.ljust(size, b"\0")] * count


def commands_beyond_what_dyld_reads(image):
    return (f"its header and load commands take {image.header_size + image.sizeofcmds} bytes, "
            "more than the 32768 dyld reads (macOS 10.12 to 10.14)")


class DyldRuleTest(LoaderTest):
    """One defect for each rule dyld applies that a bundle like ours could break
    (loader/macho/dyld-rules.md), made in this host's own image: each is refused with its
    cause, or flies where dyld loads it. Rows name the CPUs they apply to; the expected
    text may differ by family."""

    def run_rows(self, rows):
        for name, cpus, change, expected in rows:
            if HOST_CPU not in cpus:
                continue
            with self.subTest(name):
                image = edit.Image(own_image())
                change(image)
                if HOST_CPU == "arm64" and not getattr(image, "written_over", False):
                    image.resign()
                path = self.write("defective.xpl", image.data)
                if isinstance(expected, dict):
                    expected = expected[HOST_CPU]
                if callable(expected):
                    expected = expected(image)
                if expected is FLIES:
                    result = self.fly(path)
                    self.assertEqual((result.returncode, result.stderr), (0, ""))
                else:
                    self.expect_refused(path, expected)

    def test_fixups_only_where_dyld_writes(self):
        def clear_loc_reloc(image):
            for section in image.sections:
                if section.segment == "__TEXT":
                    image.set_section_field(section.name, "flags",
                                            section.flags & ~mach_o.S_ATTR_LOC_RELOC)

        def rebase_into_linkedit(image):
            image.set_first_segment_of("rebase", image.segment_index("__LINKEDIT"))

        def bind_into_text(image):
            image.set_first_segment_of("bind", image.segment_index("__TEXT"))

        def data_read_only(image):
            image.set_segment_field("__DATA", "initprot", edit.VM_PROT_READ)

        def self_modifying_stubs(image):
            stubs = next(section for section in image.sections
                         if section.flags & mach_o.SECTION_TYPE == mach_o.S_SYMBOL_STUBS)
            image.set_section_field(stubs.name, "flags",
                                    stubs.flags | mach_o.S_ATTR_SELF_MODIFYING_CODE)

        loc_reloc = ("writes into segment __TEXT, which is not writable (r-x): dyld makes a "
                     "segment writable for its fixups only when it is an executable __TEXT with "
                     "a section marked S_ATTR_LOC_RELOC")
        rows = [
            ("text rebases in sections not marked S_ATTR_LOC_RELOC", ["i386"], clear_loc_reloc,
             "its rebase information " + loc_reloc),
            ("text rebases in a __TEXT that may never be written", ["i386"],
             lambda image: image.set_segment_field("__TEXT", "maxprot", 5),
             "its rebase information " + loc_reloc),
            ("a rebase into __LINKEDIT", EVERY_CPU, rebase_into_linkedit,
             "its rebase information writes into segment __LINKEDIT, which is not writable (r--)"),
            ("a bind into __TEXT", EVERY_CPU, bind_into_text,
             {"i386": "its bind information writes into segment __TEXT, which is not writable "
                      "(r-x): dyld makes a segment writable for its fixups only when it is an "
                      "executable __TEXT with a section marked S_ATTR_EXT_RELOC",
              "x86_64": "its bind information writes into segment __TEXT, which is not "
                        "writable (r-x): dyld writes no fixup there in 64-bit code",
              "arm64": "its bind information writes into segment __TEXT, which is not "
                       "writable (r-x): dyld writes no fixup there in 64-bit code"}),
            # Mapped read-write until the fixups were done, the loader once took this.
            ("__DATA mapped read-only", EVERY_CPU, data_read_only,
             "writes into segment __DATA, which is not writable (r--)"),
            # What older i386 linkers wrote, with dyld information: i386 dyld maps it
            # writable, but checks the opcodes against its load command from 10.12 on.
            ("the pointers in an __IMPORT segment mapped r-x", EVERY_CPU, data_as_import,
             {"i386": "writes into segment __IMPORT, which is not writable (r-x): dyld maps an "
                      "__IMPORT segment writable all the same, but from macOS 10.12 refuses its "
                      "dyld information writing there",
              "x86_64": "writes into segment __IMPORT, which is not writable (r-x): dyld "
                        "writes no fixup there in 64-bit code",
              "arm64": "writes into segment __IMPORT, which is not writable (r-x): dyld "
                       "writes no fixup there in 64-bit code"}),
            ("self-modifying import stubs (a __jump_table)", EVERY_CPU, self_modifying_stubs,
             "has self-modifying import stubs, which dyld rewrites into jumps as it binds them "
             "and the loader does not (section __TEXT,"),
        ]
        self.run_rows(rows)

    def test_load_commands_and_segments(self):
        def too_many_commands(image):
            image.set_field(edit.HEADER_FIELDS["ncmds"].offset, image.sizeofcmds // 8 + 1)

        def rename(segment, name):
            return lambda image: rename_segment(image, segment, name)

        def writable_linkedit(image):
            image.set_segment_field("__LINKEDIT", "maxprot", 3)
            image.set_segment_field("__LINKEDIT", "initprot", 3)

        def text_larger_in_memory(image):
            text = image.segment("__TEXT")
            image.set_segment_field("__TEXT", "vmsize", text.vmsize + page(image))

        def text_section_past_file(image):
            image.set_section_field("__text", "offset", image.segment("__TEXT").filesize)

        def data_after_linkedit(image):
            end = len(image.data)
            for section in image.sections:
                if section.segment == "__DATA":
                    image.set_section_field(section.name, "offset", 0)
            image.set_segment_field("__DATA", "fileoff", end)
            image.set_segment_field("__DATA", "filesize", 0)

        def linkedit_over_data(image):
            linkedit = image.segment("__LINKEDIT")
            image.set_segment_field("__LINKEDIT", "fileoff", linkedit.fileoff - page(image))
            image.set_segment_field("__LINKEDIT", "filesize", linkedit.filesize + page(image))
            image.set_segment_field("__LINKEDIT", "vmsize", linkedit.vmsize + page(image))

        def data_larger_in_the_file(image):
            data = image.segment("__DATA")
            image.set_segment_field("__DATA", "filesize", data.vmsize + page(image))

        def linkedit_without_access(image):
            image.set_segment_field("__LINKEDIT", "initprot", 0)

        def linkedit_without_access_as_large_as_its_file(image):
            linkedit_without_access(image)
            image.set_segment_field("__LINKEDIT", "vmsize", image.segment("__LINKEDIT").filesize)

        def encryption_info_too_long(image):
            # cryptoff, cryptsize, cryptid (and the 64-bit one's pad), then 8 bytes too many.
            if image.wide:
                image.add_command(struct.pack("<IIIIII", mach_o.LC_ENCRYPTION_INFO_64, 32, 0, 0,
                                              0, 0) + bytes(8))
            else:
                image.add_command(struct.pack("<IIIII", mach_o.LC_ENCRYPTION_INFO, 28, 0, 0, 0) +
                                  bytes(8))

        def two_uuids(image):
            at = image.command(mach_o.LC_UUID)
            image.add_command(bytes(image.data[at:at + 24]))

        def data_before_its_command(image):
            # __DATA's load command after that of __LINKEDIT, which follows it in memory.
            if HOST_CPU == "x86_64":
                image.set_sdk(10, 15)
            segments = [i for i, (_, cmd, _) in enumerate(image.commands)
                        if cmd == mach_o.LC_SEGMENT_64]
            data = segments[image.segment_index("__DATA")]
            image.swap_commands(data, segments[image.segment_index("__LINKEDIT")])

        rows = [
            ("more load commands than their bytes hold", EVERY_CPU,
             too_many_commands, "load commands, more than its"),
            ("an LC_SYMTAB of the wrong size", EVERY_CPU,
             lambda image: image.grow_command(mach_o.LC_SYMTAB, 8),
             "its LC_SYMTAB load command is 32 bytes, not the 24 it must be"),
            ("an LC_DYLD_INFO_ONLY of the wrong size", EVERY_CPU,
             lambda image: image.grow_command(mach_o.LC_DYLD_INFO_ONLY, 8),
             "its LC_DYLD_INFO load command is 56 bytes, not the 48 it must be"),
            ("a segment command longer than its sections", EVERY_CPU,
             lambda image: image.grow_command(
                 mach_o.LC_SEGMENT_64 if image.wide else mach_o.LC_SEGMENT, 8),
             "segment __TEXT's load command is"),
            ("a segment mapped without being readable", EVERY_CPU,
             lambda image: image.set_segment_field("__DATA", "initprot", edit.VM_PROT_WRITE),
             "segment __DATA is mapped without being readable (-w-)"),
            ("code larger in memory than in the file", EVERY_CPU,
             text_larger_in_memory, "segment __TEXT is executable but takes more of memory"),
            ("a section past its segment's part of the file", EVERY_CPU,
             text_section_past_file, "section __TEXT,__text runs past its segment's part of "
                                     "the file"),
            ("__LINKEDIT over the Mach-O header", EVERY_CPU,
             lambda image: image.set_segment_field("__LINKEDIT", "fileoff", 0),
             "its __LINKEDIT segment starts at file offset 0"),
            ("no __LINKEDIT", EVERY_CPU, rename("__LINKEDIT", "__LINKEDIX"),
             "has no __LINKEDIT segment"),
            ("__LINKEDIT not last in the file", EVERY_CPU, data_after_linkedit,
             "segment __DATA lies after __LINKEDIT in the file"),
            ("segments overlapping in the file", EVERY_CPU, linkedit_over_data,
             "segments __DATA and __LINKEDIT overlap in the file"),
            ("load commands in a segment not mapped r-x", EVERY_CPU,
             lambda image: image.set_segment_field("__TEXT", "initprot", edit.VM_PROT_READ),
             "segment __TEXT, which holds the load commands, is mapped r--; dyld wants it r-x"),
            # 10.6's dyld makes writable for text relocations the segment named __TEXT only.
            ("the start of the file in a segment not named __TEXT", EVERY_CPU,
             rename("__TEXT", "__TEXX"),
             {"i386": "its rebase information writes into segment __TEXX, which is not writable",
              "x86_64": "segment __TEXX maps the start of the file; today's dyld wants __TEXT "
                        "there",
              "arm64": "segment __TEXX maps the start of the file; today's dyld wants __TEXT "
                       "there"}),
            ("a writable __LINKEDIT", EVERY_CPU, writable_linkedit,
             {"i386": FLIES,  # 10.6 to 10.14 map it read-only
              "x86_64": "its __LINKEDIT segment is mapped rw-; dyld wants it r--",
              "arm64": "its __LINKEDIT segment is mapped rw-; dyld wants it r--"}),
            ("segments out of the order of their commands (SDK 10.15)", TODAYS_DYLD,
             data_before_its_command,
             "segment __DATA lies before segment __LINKEDIT, whose load command comes first"),
            ("a segment larger in the file than in memory", EVERY_CPU, data_larger_in_the_file,
             "segment __DATA takes more of the file ("),
            ("protection bits beyond rwx", EVERY_CPU,
             lambda image: image.set_segment_field("__DATA", "initprot", 8 | 3),
             "segment __DATA asks for a memory protection that does not exist"),
            # KestovaMac.xpl's __LINKEDIT is a page in memory, the 64-bit slices' no more than
            # their file part.
            ("__LINKEDIT mapped with no access", EVERY_CPU, linkedit_without_access,
             {"i386": lambda image: "segment __LINKEDIT is mapped with no access (---) yet takes "
                                    f"{image.segment('__LINKEDIT').filesize} bytes of the file and "
                                    "4096 of memory, which dyld refuses",
              "x86_64": "its __LINKEDIT segment is mapped with no access (---), and dyld reads "
                        "the link-edit tables there: the Mac crashes loading it",
              "arm64": "its __LINKEDIT segment is mapped with no access (---), and dyld reads "
                       "the link-edit tables there: the Mac crashes loading it"}),
            ("__LINKEDIT mapped with no access, its file and memory sizes the same", ["i386"],
             linkedit_without_access_as_large_as_its_file,
             "its __LINKEDIT segment is mapped with no access (---), and dyld reads the "
             "link-edit tables there"),
            ("256 segments that take memory", EVERY_CPU,
             lambda image: write_commands_over_the_image(
                 image, zero_fill_segments(image, 256 - len(image.segments))),
             "has 256 segments that take memory, more than the 255 dyld takes"),
            # No more than about a thousand libraries fit in the 32 KiB of load commands
            # dyld reads from 10.12 on; today's dyld, which alone loads arm64 code, has
            # neither limit: 4095 is the loader's own there.
            ("4096 libraries", EVERY_CPU,
             lambda image: write_commands_over_the_image(image, libraries(image, 4095)),
             {"i386": commands_beyond_what_dyld_reads,
              "x86_64": commands_beyond_what_dyld_reads,
              "arm64": "loads 4096 libraries, more than the 4095 dyld takes"}),
            ("an LC_ENCRYPTION_INFO of the wrong size", EVERY_CPU, encryption_info_too_long,
             {"i386": "its LC_ENCRYPTION_INFO load command is 28 bytes, not the 20 it must be",
              "x86_64": "its LC_ENCRYPTION_INFO_64 load command is 32 bytes, not the 24 it must be",
              "arm64": "its LC_ENCRYPTION_INFO_64 load command is 32 bytes, not the 24 it must "
                       "be"}),
            ("an LC_CODE_SIGNATURE of the wrong size", ["arm64"],
             lambda image: image.grow_command(mach_o.LC_CODE_SIGNATURE, 8),
             "its LC_CODE_SIGNATURE load command is 24 bytes, not the 16 it must be"),
            # Only today's dyld wants these exactly their size.
            ("an LC_FUNCTION_STARTS of the wrong size", EVERY_CPU,
             lambda image: image.grow_command(mach_o.LC_FUNCTION_STARTS, 8),
             {"i386": FLIES,
              "x86_64": "its LC_FUNCTION_STARTS load command is 24 bytes, not the 16 it must be",
              "arm64": "its LC_FUNCTION_STARTS load command is 24 bytes, not the 16 it must be"}),
            ("two UUIDs", EVERY_CPU, two_uuids,
             {"i386": FLIES, "x86_64": "has two UUIDs (LC_UUID)",
              "arm64": "has two UUIDs (LC_UUID)"}),
            # No release of dyld wants a load command's size a multiple of the pointer's.
            ("a load command of a size no multiple of 4", EVERY_CPU,
             lambda image: image.grow_command(mach_o.LC_LOAD_DYLIB, 2), FLIES),
        ]
        self.run_rows(rows)

    def test_platform(self):
        """Which platforms each family loads into a Mac program such as X-Plane: the i386
        host plays 10.4 to 10.14, which never read the platform of LC_BUILD_VERSION; the
        64-bit hosts the strictest of the releases that load their code, today's dyld,
        which loads only what is built for macOS."""
        def zippered(image):
            image.add_command(edit.build_version(MAC_CATALYST, (13, 1), (13, 1)))

        def without_platform_and_linkedit_writable(image):
            kinds = {cmd for _, cmd, _ in image.commands}
            image.remove_command(mach_o.LC_BUILD_VERSION if mach_o.LC_BUILD_VERSION in kinds
                                 else mach_o.LC_VERSION_MIN_MACOSX)
            image.set_segment_field("__LINKEDIT", "maxprot", 3)
            image.set_segment_field("__LINKEDIT", "initprot", 3)

        catalyst_only = ("is built for Mac Catalyst only (platform 6): macOS 11 and later load it "
                         "only into a Catalyst app, and X-Plane is a Mac program")
        rows = [
            ("built for Mac Catalyst only", EVERY_CPU,
             lambda image: image.set_platform(MAC_CATALYST, (13, 1), (13, 1)),
             {"i386": FLIES, "x86_64": catalyst_only, "arm64": catalyst_only}),
            ("built for macOS and Mac Catalyst (zippered)", EVERY_CPU, zippered, FLIES),
            ("built for iOS", EVERY_CPU, lambda image: image.set_platform(2, (14, 0), (14, 0)),
             {"i386": FLIES, "x86_64": "is built for platform 2, not for macOS (1)",
              "arm64": "is built for platform 2, not for macOS (1)"}),
            # Today's dyld takes an image naming no platform for one built with SDK 10.5
            # (x86) or 11.0 (arm64), whose rules it then applies.
            ("no platform, a writable __LINKEDIT", TODAYS_DYLD,
             without_platform_and_linkedit_writable,
             {"x86_64": FLIES, "arm64": "its __LINKEDIT segment is mapped rw-; dyld wants it r--"}),
        ]
        self.run_rows(rows)

    def test_link_edit_data(self):
        def add(image, cmd, field, change):
            image.set_command_field(cmd, field, image.command_field(cmd, field) + change)

        def move_exports_start(image, change):
            add(image, mach_o.LC_DYLD_INFO_ONLY, "export_off", change)
            add(image, mach_o.LC_DYLD_INFO_ONLY, "export_size", -change)

        def exports_over_lazy_binds(image):
            move_exports_start(image, -8)

        def exports_misaligned(image):
            if HOST_CPU == "x86_64":
                image.set_sdk(10, 14)
            move_exports_start(image, 1)

        def strings_over_symbols(image):
            image.set_command_field(mach_o.LC_SYMTAB, "stroff",
                                    image.command_field(mach_o.LC_SYMTAB, "symoff") + 4)

        def groups_out_of_order(image):
            add(image, mach_o.LC_DYSYMTAB, "iextdefsym", 1)
            add(image, mach_o.LC_DYSYMTAB, "nextdefsym", -1)

        def relocations_too(sdk):
            def change(image):
                if sdk:
                    image.set_sdk(*sdk)
                at = image.append_to_linkedit(bytes(8))  # one absolute relocation: moves nothing
                image.set_command_field(mach_o.LC_DYSYMTAB, "locreloff", at)
                image.set_command_field(mach_o.LC_DYSYMTAB, "nlocrel", 1)
            return change

        def signature_moved_by(distance):
            def change(image):
                # The signature ends the file and __LINKEDIT; the pages it hashes end where
                # it starts (the code directory's codeLimit, big-endian at 32).
                at = image.command_field(mach_o.LC_CODE_SIGNATURE, "dataoff")
                image.data[at:at] = bytes(distance)
                image.set_command_field(mach_o.LC_CODE_SIGNATURE, "dataoff", at + distance)
                directory = at + distance + struct.unpack_from(">I", image.data,
                                                              at + distance + 16)[0]
                struct.pack_into(">I", image.data, directory + 32, at + distance)
                linkedit = image.segment("__LINKEDIT")
                image.set_segment_field("__LINKEDIT", "filesize", linkedit.filesize + distance)
                image.set_segment_field("__LINKEDIT", "vmsize", linkedit.vmsize + distance)
            return change

        def two_data_segments(image):
            rename_segment(image, "__DATA_CONST", "__DATA")
            image.set_sdk(26)

        def without_uuid(sdk):
            def change(image):
                image.set_sdk(*sdk)
                image.remove_command(mach_o.LC_UUID)
            return change

        def without_libraries(sdk):
            def change(image):
                image.set_sdk(*sdk)
                image.remove_command(mach_o.LC_LOAD_DYLIB)
            return change

        both = "has both dyld information and classic relocations"
        rows = [
            ("link-edit tables overlapping", EVERY_CPU, exports_over_lazy_binds,
             {"i386": "its exports trie starts before the end of lazy bind information",
              "x86_64": "its lazy bind information and exports trie overlap in __LINKEDIT",
              "arm64": "its lazy bind information and exports trie overlap in __LINKEDIT"}),
            ("a link-edit table off its alignment (SDK 10.14)", TODAYS_DYLD, exports_misaligned,
             "not on a 8-byte boundary"),
            ("strings over the symbol table", EVERY_CPU, strings_over_symbols,
             {"i386": "its symbol table runs into its string table",
              "x86_64": "its symbol table and string table overlap in __LINKEDIT",
              "arm64": "its symbol table and string table overlap in __LINKEDIT"}),
            ("no dynamic symbol table", OLD_DYLD,
             lambda image: image.remove_command(mach_o.LC_DYSYMTAB),
             "has no dynamic symbol table (LC_DYSYMTAB)"),
            ("symbol groups out of order", EVERY_CPU, groups_out_of_order,
             {"i386": FLIES,
              "x86_64": "its dynamic symbol table does not split the symbol table",
              "arm64": "its dynamic symbol table does not split the symbol table"}),
            # dyld applies the dyld information and passes over the relocations, until an
            # SDK of 10.14 or later.
            ("classic relocations beside dyld information", ["i386", "x86_64"],
             relocations_too(None), FLIES),
            ("classic relocations beside dyld information (SDK 10.14)", TODAYS_DYLD,
             relocations_too((10, 14)), both),
            ("no UUID (SDK 11)", TODAYS_DYLD, without_uuid((11, 0)), FLIES),
            ("no UUID (SDK 12)", TODAYS_DYLD, without_uuid((12, 0)), "has no UUID (LC_UUID)"),
            # dyld-1122.1 to 1245.1 want a library from SDK 12, later releases from 15.4.
            ("no library (SDK 12)", TODAYS_DYLD, without_libraries((12, 0)),
             "links with no library, not even libSystem"),
            # dyld-1122.1 to 1245.1 want SG_READ_ONLY from SDK 14, later releases from 26.
            ("__DATA_CONST not made read-only (SDK 13)", ["arm64"],
             lambda image: image.set_sdk(13), FLIES),
            ("__DATA_CONST not made read-only (SDK 14)", ["arm64"],
             lambda image: image.set_sdk(14),
             "its __DATA_CONST segment is not marked to be made read-only after the fixups"),
            ("two segments of one name (SDK 26)", ["arm64"], two_data_segments,
             "has two segments named __DATA"),
            # Today's dyld wants the code signature at a pointer's alignment, as the rest.
            ("a code signature on an 8-byte boundary", ["arm64"], signature_moved_by(8), FLIES),
            ("chained fixups (LC_DYLD_CHAINED_FIXUPS)", EVERY_CPU,
             lambda image: image.set_field(image.command(mach_o.LC_UUID), LC_DYLD_CHAINED_FIXUPS),
             "its fixups are chained (LC_DYLD_CHAINED_FIXUPS), which the loader does not apply"),
            # The x86_64 slice, which has no __DATA_CONST, passes every rule of the newest SDK.
            ("the x86_64 slice at SDK 26", ["x86_64"], lambda image: image.set_sdk(26), FLIES),
        ]
        self.run_rows(rows)

    def test_binds_and_lazy_pointers(self):
        def no_library_first(image):
            ops = image.bind_ops("bind")
            first = next(i for i, op in enumerate(ops)
                         if op.opcode in (mach_o.BIND_OPCODE_SET_DYLIB_ORDINAL_IMM,
                                          mach_o.BIND_OPCODE_SET_DYLIB_SPECIAL_IMM))
            image.write_bind_ops("bind", ops[:first] + ops[first + 1:])

        def weak_lookup(image):
            image.set_lazy_bind_ordinal("_XPLMGetDataf", mach_o.BIND_OPCODE_SET_DYLIB_SPECIAL_IMM,
                                        0xD)  # -3

        def swap_first_lazy_pointers(image):
            first, second = lazy_pointers(image)[:2]
            a, b = image.pointer(first), image.pointer(second)
            image.set_pointer(first, b)
            image.set_pointer(second, a)

        def library_not_there(weak):
            def change(image):
                at = image.command(mach_o.LC_LOAD_DYLIB)
                name = image.data.index(b"/usr/lib/libSystem.B.dylib", at)
                image.data[name + len("/usr/lib/libSystem.")] = ord("X")
                if weak:
                    image.set_field(at, mach_o.LC_LOAD_WEAK_DYLIB)
            return change

        def far_lazy_bind_offset(image):
            entry = image.pointer(lazy_pointers(image)[0])
            image.set_field(image.file_offset(entry) + (8 if HOST_CPU == "arm64" else 1),
                            0x7FFFFFF0)

        rows = [
            ("a bind before its library is named", EVERY_CPU, no_library_first,
             "comes before its library is named"),
            ("a bind by weak lookup", EVERY_CPU, weak_lookup,
             {"i386": "names special library ordinal -3, which dyld before macOS 10.14 does not "
                      "know",
              "x86_64": "names special library ordinal -3, which dyld before macOS 10.14 does "
                        "not know",
              "arm64": FLIES}),
            ("lazy pointers at each other's stub helper entries", EVERY_CPU,
             swap_first_lazy_pointers, "on the Mac the first call through it would call"),
            ("a lazy pointer at no stub helper entry", EVERY_CPU,
             lambda image: image.set_pointer(lazy_pointers(image)[0], 0),
             "starts at 0x0, where the loader finds no stub helper entry"),
            ("a stub helper entry past the lazy binds", EVERY_CPU,
             far_lazy_bind_offset, "beyond the lazy bind information"),
            ("a library that is not there", EVERY_CPU, library_not_there(weak=False),
             "needs /usr/lib/libSystem.X.dylib, which this host does not provide"),
            # dyld goes on without a weak library, but binds nothing to it that is not a
            # weak import: here the stack guard (the i386 object has none) and
            # dyld_stub_binder.
            ("a library loaded weakly that is not there", EVERY_CPU, library_not_there(weak=True),
             {"i386": "binds dyld_stub_binder", "x86_64": "binds ___stack_chk_guard",
              "arm64": "binds ___stack_chk_guard"}),
        ]
        self.run_rows(rows)


@unittest.skipUnless(HOST_CPU in ("x86_64", "arm64"), "the 64-bit slices load in 64-bit hosts")
class SliceTest(LoaderTest):
    """The universal bundle's slice for this host, alone and with one defect."""

    OTHER_CPU = {"x86_64": "arm64", "arm64": "x86_64"}.get(HOST_CPU)

    def setUp(self):
        super().setUp()
        self.universal = read(BUNDLE)
        self.image = edit.Image(edit.thin(self.universal, HOST_CPU))

    def defective(self, name):
        """The edited slice, signed again where the slice is signed, so that the edit is the
        only defect."""
        if HOST_CPU == "arm64":
            self.image.resign()
        return self.write(name, self.image.data)

    def test_the_thin_slice_flies_like_the_universal_file(self):
        for path in (BUNDLE, self.write("thin.xpl", self.image.data)):
            with self.subTest(path):
                result = self.fly(path)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn('Aileron: field "0.080000", slider 40', result.stdout)

    def test_import_bound_to_the_wrong_place(self):
        cases = [
            ("an SDK name bound to libSystem", BIND_TO_LIBSYSTEM,
             "binds _XPLMGetDataf to libSystem, which does not define it"),
            ("a name bound to the bundle itself, which does not define it", BIND_TO_ITSELF,
             "binds _XPLMGetDataf to the bundle itself, which does not define it"),
        ]
        for name, (opcode, immediate), cause in cases:
            with self.subTest(name):
                self.image = edit.Image(edit.thin(self.universal, HOST_CPU))
                self.image.set_lazy_bind_ordinal("_XPLMGetDataf", opcode, immediate)
                self.expect_refused(self.defective("wrong-library.xpl"), cause)

    def test_a_weak_import_found_nowhere_binds_to_null_instead_of_failing(self):
        # XPLMGetDataf, bound to the bundle itself, which lacks it: weak, the load goes on
        # (and frames with the panel closed never call it); not weak, it fails.
        self.image.set_lazy_bind_ordinal("_XPLMGetDataf", *BIND_TO_ITSELF)
        self.image.set_lazy_bind_flags("_XPLMGetDataf", BIND_SYMBOL_FLAGS_WEAK_IMPORT)
        scenario = self.write("frames.ksc", b"frames 3\n")
        result = subprocess.run([*EMULATOR, TOOL, self.defective("weak.xpl"), scenario],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_variadic_c_functions_are_refused_in_the_arm64_host(self):
        # The Mac arm64 convention passes variable arguments on the stack, Linux's C
        # library reads them from registers: such a call would go wrong, or crash.
        self.image.rename_lazy_import("_XPLMGetDataf", "_printf")
        self.image.set_lazy_bind_ordinal("_printf", *BIND_TO_LIBSYSTEM)
        line = self.expect_refused(self.defective("printf.xpl"),
                                   "imports _XPLMGetDataf but binds it nowhere")
        variadic = (r"binds [^;]*_printf to libSystem: a C function of variable arguments, "
                    r"which the Mac arm64 convention passes on the stack and this host's C "
                    r"library reads from registers")
        if HOST_CPU == "arm64":
            self.assertRegex(line, variadic)
        else:
            self.assertNotIn("_printf", line)

    def test_missing_entry_point(self):
        self.image.rename_export_edge(b"art", b"arx")  # _XPluginStart becomes _XPluginStarx
        self.expect_refused(self.defective("no-start.xpl"), "has no entry point XPluginStart")

    def test_bind_outside_its_segment(self):
        got = next(s for s in self.image.segments if s.name in ("__DATA", "__DATA_CONST") and
                   any(c.name == "__got" and c.segment == s.name for c in self.image.sections))
        self.image.move_first_bind("bind", got.vmsize)
        self.expect_refused(self.defective("bind-outside.xpl"),
                            f"a bind of ___stack_chk_guard at offset {got.vmsize:#x} of "
                            f"{got.name} lies outside the segment")

    def test_initialisers_are_refused(self):
        self.image.set_section_field("__data", "flags", mach_o.S_MOD_INIT_FUNC_POINTERS)
        self.expect_refused(self.defective("initialiser.xpl"),
                            "has initialisers, which the loader does not run "
                            "(section __DATA,__data)")

    def test_load_command_the_loader_must_understand(self):
        self.image.set_field(self.image.command(mach_o.LC_UUID), 0x80000042)
        self.expect_refused(self.defective("unknown-command.xpl"),
                            "a load command the loader does not know (0x80000042)")

    def test_wrong_cpu_type(self):
        other = self.OTHER_CPU
        cases = [
            ("thin", edit.thin(self.universal, other),
             f"wrong CPU type: {other}, this host runs {HOST_CPU}"),
            ("universal", edit.universal_of([(other, edit.thin(self.universal, other))]),
             f"wrong CPU type: the universal file holds {other}, this host runs {HOST_CPU}"),
        ]
        for name, data, cause in cases:
            with self.subTest(name):
                self.expect_refused(self.write(f"{name}.xpl", data), cause)

    def test_truncated_files_are_refused_and_nothing_crashes(self):
        # Cuts through the header, the load commands, every segment and the link-edit
        # tables, of the thin slice and of the universal file. (The shortest are refused
        # before the loader sees them, as too short for any plug-in.)
        for label, data in (("thin", self.image.data), ("universal", self.universal)):
            size = len(data)
            cuts = sorted({4, 20, 31, 32, 100, 700, 1500, 4096, size // 3, size // 2,
                           size - 4096, size - 600, size - 100, size - 1})
            for cut in cuts:
                with self.subTest(f"{label} cut at {cut} of {size}"):
                    line = self.expect_refused(self.write(f"cut-{cut}.xpl", data[:cut]))
                    self.assertRegex(line, r"truncated|outside the file|too short|"
                                           r"does not match page|lies outside")


@unittest.skipUnless(HOST_CPU == "arm64", "the arm64 slice is the signed one")
class SignatureTest(LoaderTest):
    def setUp(self):
        super().setUp()
        self.image = edit.Image(edit.thin(read(BUNDLE), "arm64"))

    def test_a_changed_signed_page_is_refused(self):
        text = self.image.section("__text")
        for name, at in (("first page", text.addr + 8), ("last code page",
                                                         text.addr + text.size - 4)):
            with self.subTest(name):
                image = edit.Image(self.image.data)
                image.data[at] ^= 0x01
                page = at // 4096
                self.expect_refused(self.write("changed.xpl", image.data),
                                    f"its code signature does not match page {page} "
                                    f"(bytes {page * 4096} to",
                                    "the image was changed after it was signed")

    def test_an_unsigned_slice_is_refused(self):
        self.image.remove_command(mach_o.LC_CODE_SIGNATURE)
        self.expect_refused(self.write("unsigned.xpl", self.image.data),
                            "is not signed, and an Apple-silicon Mac runs no unsigned code")


@unittest.skipUnless(HOST_CPU == "x86_64", "the classic form is an x86_64 one")
class ClassicRelocationTest(LoaderTest):
    """The x86_64 slice written again with classic relocations (make_classic_bundle.py),
    whose flights tests/sameness compares; here, its defects."""

    def classic(self):
        out = os.path.join(self.folder, "classic.xpl")
        subprocess.run(["/usr/bin/python3", os.path.join(os.path.dirname(__file__),
                                                         "make_classic_bundle.py"),
                        BUNDLE, out], check=True)
        return edit.Image(read(out))

    def test_it_flies(self):
        result = self.fly(self.write("classic.xpl", self.classic().data))
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_defects(self):
        def no_external_relocation(image):
            image.set_command_field(mach_o.LC_DYSYMTAB, "nextrel", 0)

        def local_relocation_outside(image):
            first = image.command_field(mach_o.LC_DYSYMTAB, "locreloff")
            image.set_field(first, 0x7FFF0000)

        def local_relocation_into_text(image):
            first = image.command_field(mach_o.LC_DYSYMTAB, "locreloff")
            image.set_field(first, -0x1000 & 0xFFFFFFFF)  # __TEXT, before __DATA

        def no_entry_point(image):
            at = image.data.index(b"_XPluginStop\0")
            image.data[at + 1] = ord("Y")

        cases = [
            ("an import nothing binds", no_external_relocation,
             "imports ___stack_chk_guard but binds it nowhere"),
            ("a local relocation outside every segment", local_relocation_outside,
             "local relocation 0 lies outside every segment"),
            ("a local relocation into __TEXT", local_relocation_into_text,
             "writes into segment __TEXT, which is not writable (r-x): dyld writes no fixup "
             "there in 64-bit code"),
            ("an entry point missing from the symbol table", no_entry_point,
             "has no entry point XPluginStop"),
        ]
        for name, damage, cause in cases:
            with self.subTest(name):
                image = self.classic()
                damage(image)
                self.expect_refused(self.write("classic-defect.xpl", image.data), cause)


@unittest.skipUnless(HOST_CPU == "i386", "the 32-bit Mac plug-in loads in the 32-bit host")
class I386ClassicRelocationTest(LoaderTest):
    """KestovaMac.xpl linked for 10.6, written again with classic relocations and its lazy
    pointers (make_classic_bundle.py): the relocation types dyld applies to a linked i386
    image, and where."""

    def classic(self):
        return i386_classic_of_10_6(self.folder)

    def test_relocation_types(self):
        SCATTERED, PB_LA_PTR, TLV = 0x80000000, 3, 5

        def relocations(image):
            return (image.command_field(mach_o.LC_DYSYMTAB, "locreloff"),
                    image.command_field(mach_o.LC_DYSYMTAB, "nlocrel"))

        def entry_for(image, address):
            """Where the plain local relocation of the pointer at address lies."""
            first, count = relocations(image)
            return next(first + 8 * i for i in range(count)
                        if image.field(first + 8 * i) == address)

        def scattered(address, kind, length=2, replacing=None):
            """The plain entry of the pointer at `replacing` (by default `address`) made a
            scattered one for `address`, whose r_value is the pointer there."""
            def change(image):
                at = entry_for(image, (replacing or address)(image))
                value = image.pointer(address(image))
                image.set_field(at, SCATTERED | length << 28 | kind << 24 | address(image))
                image.set_field(at + 4, value)
            return change

        def prebound(change):
            def both(image):
                change(image)
                image.set_header_flags(mach_o.MH_PREBOUND)
            return both

        def plain_of_type(kind):
            def change(image):
                first, _ = relocations(image)
                image.set_field(first + 4, image.field(first + 4) & 0x0FFFFFFF | kind << 28)
            return change

        def first_lazy(image):
            return lazy_pointers(image)[0]

        def first_stub(image):
            return image.section("__symbol_stub").addr + 2

        # The first lazy pointer's own relocation stands in for the misplaced one: the
        # pointer is bound at load in any case.
        misplaced = scattered(first_stub, PB_LA_PTR, replacing=first_lazy)
        rows = [
            ("as made", lambda image: None, FLIES),
            ("a prebound lazy pointer (GENERIC_RELOC_PB_LA_PTR)",
             scattered(first_lazy, PB_LA_PTR), FLIES),
            ("a prebound lazy pointer in a prebound image (MH_PREBOUND)",
             prebound(scattered(first_lazy, PB_LA_PTR)), FLIES),
            # Outside a prebound image dyld passes over PB_LA_PTR; the loader once set it.
            ("a prebound lazy pointer outside the lazy pointers", misplaced, FLIES),
            ("a prebound lazy pointer outside the lazy pointers, in a prebound image",
             prebound(misplaced), "sets a prebound lazy pointer at 0x"),
            # i386 dyld maps an __IMPORT segment writable, and classic relocations are
            # written into the mapping as it is.
            ("the pointers in an __IMPORT segment mapped r-x", data_as_import, FLIES),
            ("a prebound lazy pointer, not scattered", plain_of_type(PB_LA_PTR),
             "local relocation 0 is of type 3, GENERIC_RELOC_PB_LA_PTR, which dyld does not "
             "apply to a linked image"),
            # The loader once took 5 for the prebound lazy pointer.
            ("a thread-local variable (GENERIC_RELOC_TLV)", scattered(first_lazy, TLV),
             "is scattered of type 5, GENERIC_RELOC_TLV, which dyld does not apply to a linked "
             "image"),
            ("a scattered relocation of two bytes", scattered(first_lazy, 0, length=1),
             "is scattered of length 1, not a pointer's"),
        ]
        for name, change, expected in rows:
            with self.subTest(name):
                image = self.classic()
                change(image)
                path = self.write("classic.xpl", image.data)
                if expected is FLIES:
                    result = self.fly(path)
                    self.assertEqual((result.returncode, result.stderr), (0, ""))
                    self.assertIn('Aileron: field "0.080000", slider 40', result.stdout)
                else:
                    self.expect_refused(path, expected)


def i386_classic_of_10_6(folder):
    out = os.path.join(folder, "classic.xpl")
    subprocess.run(["/usr/bin/python3", os.path.join(os.path.dirname(__file__),
                                                     "make_classic_bundle.py"),
                    os.environ["KESTOVA_MAC_I386_BUNDLE_10_6"], out], check=True)
    return edit.Image(read(out))


def set_minimum_macos(image, major, minor):
    """The release LC_VERSION_MIN_MACOSX says the image is for."""
    image.set_command_field(mach_o.LC_VERSION_MIN_MACOSX, "version",
                            edit.packed_version((major, minor)))


def add_rpath(image, path=b"@loader_path/"):
    """An LC_RPATH after the load commands, in the room the linker leaves before the
    first section."""
    size = (12 + len(path) + 1 + 3) // 4 * 4
    image.add_command(struct.pack("<III", mach_o.LC_RPATH, size, 12) + path.ljust(size - 12, b"\0"))


def rename_import(image, old, new):
    """Renames an undefined symbol in the string table, in place (new no longer than old),
    and sets the library ordinal of its n_desc (1: libSystem)."""
    strings = image.command_field(mach_o.LC_SYMTAB, "stroff")
    at = image.data.index(b"\0" + old + b"\0", strings) + 1
    image.data[at:at + len(old)] = new.ljust(len(old), b"\0")
    return at - strings


def set_import_desc(image, string_offset, desc):
    symoff = image.command_field(mach_o.LC_SYMTAB, "symoff")
    for index in range(image.command_field(mach_o.LC_SYMTAB, "nsyms")):
        entry = symoff + mach_o.nlist._size_ * index
        if image.field(entry) == string_offset:
            image.set_field(entry + 6, desc, "<H")
            return
    raise KeyError(string_offset)


@unittest.skipUnless(HOST_CPU == "i386", "the 32-bit Mac plug-in loads in the 32-bit host")
class I386OldReleaseTest(LoaderTest):
    """The rules of Mac OS X 10.4 (dyld-46.16) and 10.5 (dyld-97.1), which hold for an i386
    bundle its LC_VERSION_MIN_MACOSX says is for one of them, or that names no release
    (loader/macho/dyld-rules.md): the shipped KestovaMac.xpl meets them, the form of 10.6 and
    later meets them only where it says it is for 10.6."""

    def shipped(self):
        return edit.Image(read(os.environ["KESTOVA_MAC_I386_BUNDLE"]))

    def with_the_stack_protector(self, image, desc=1 << 8):
        """Two SDK imports the scenario frames.ksc never calls turned into the stack
        protector's, from libSystem (or as desc says)."""
        for old, new in ((b"_XPGetWidgetProperty", b"___stack_chk_guard"),
                         (b"_XPSetWidgetDescriptor", b"___stack_chk_fail")):
            set_import_desc(image, rename_import(image, old, new), desc)

    def run_rows(self, rows):
        frames = self.write("frames.ksc", b"frames 3\n")
        for name, make, change, expected in rows:
            with self.subTest(name):
                image = make()
                change(image)
                path = self.write("release.xpl", image.data)
                if expected is FLIES:
                    result = subprocess.run([*EMULATOR, TOOL, path, frames], capture_output=True,
                                            text=True, stdin=subprocess.DEVNULL, timeout=120)
                    self.assertEqual((result.returncode, result.stderr), (0, ""))
                else:
                    self.expect_refused(path, expected)

    def test_load_commands_the_old_dylds_do_not_know(self):
        with_10_6 = lambda: edit.Image(own_image())  # noqa: E731
        unknown = ('has load command LC_DYLD_INFO_ONLY (0x80000022), which the dyld of Mac OS X '
                   '{} does not know and refuses ("unknown required load command"); {}')
        rows = [
            ("KestovaMac.xpl as it ships, for 10.4", self.shipped, lambda image: None, FLIES),
            ("dyld information, for 10.6", with_10_6, lambda image: None, FLIES),
            ("dyld information, said to be for 10.4", with_10_6,
             lambda image: set_minimum_macos(image, 10, 4),
             unknown.format("10.4", "it says it is for Mac OS X 10.4 (LC_VERSION_MIN_MACOSX)")),
            ("dyld information, said to be for 10.5", with_10_6,
             lambda image: set_minimum_macos(image, 10, 5),
             unknown.format("10.5", "it says it is for Mac OS X 10.5 (LC_VERSION_MIN_MACOSX)")),
            ("dyld information, for no release named", with_10_6,
             lambda image: image.remove_command(mach_o.LC_VERSION_MIN_MACOSX),
             unknown.format("10.4", "it names no release (LC_VERSION_MIN_MACOSX), so every one "
                                    "from 10.4 must load it")),
            # LC_RPATH is known from 10.5 (dyld-97.1 parseLoadCmds).
            ("an LC_RPATH, for 10.4", self.shipped, add_rpath,
             "has load command LC_RPATH (0x8000001c), which the dyld of Mac OS X 10.4 does not "
             "know"),
            ("an LC_RPATH, for 10.5", self.shipped,
             lambda image: (add_rpath(image), set_minimum_macos(image, 10, 5)), FLIES),
        ]
        self.run_rows(rows)

    def test_text_relocations(self):
        def stubs_marked(attribute):
            def change(image):
                stubs = image.section("__symbol_stub")
                image.set_section_field("__symbol_stub", "flags",
                                        stubs.flags & ~mach_o.S_ATTR_LOC_RELOC | attribute)
            return change

        refused = ("local relocation 0 at offset 0x{:x} writes into segment __TEXT, which is not "
                   "writable (r-x): dyld makes a segment writable for its fixups only when it is "
                   "an executable __TEXT with a section marked S_ATTR_LOC_RELOC, and otherwise "
                   "crashes loading it (10.4 to 10.14)")
        first_operand = self.shipped().section("__symbol_stub").addr + 2
        rows = [
            ("the stubs not marked as holding local relocations", self.shipped,
             stubs_marked(0), refused.format(first_operand)),
            # 10.4 and 10.5 make __TEXT writable for a section marked either way, later
            # releases for S_ATTR_LOC_RELOC only.
            ("the stubs marked S_ATTR_EXT_RELOC in its place", self.shipped,
             stubs_marked(mach_o.S_ATTR_EXT_RELOC), refused.format(first_operand)),
        ]
        self.run_rows(rows)

    def test_exports_found_by_a_binary_search(self):
        # Without an exports trie every release finds the entry points by a binary search
        # of the defined externals, which must be in the order of their names.
        def swap_first_two_exports(image):
            symoff = image.command_field(mach_o.LC_SYMTAB, "symoff")
            first = symoff + mach_o.nlist._size_ * image.command_field(mach_o.LC_DYSYMTAB,
                                                                       "iextdefsym")
            size = mach_o.nlist._size_
            a, b = bytes(image.data[first:first + size]), bytes(image.data[first + size:
                                                                           first + 2 * size])
            image.data[first:first + 2 * size] = b + a

        rows = [
            ("exports out of the order of their names", self.shipped, swap_first_two_exports,
             "its exported symbols are out of the order of their names (_XPluginDisable after "
             "_XPluginEnable), and dyld finds them by a binary search of that order"),
        ]
        self.run_rows(rows)

    def test_what_the_old_libsystems_lack(self):
        def classic_of_10_6_for(minor):
            def change(image):
                set_minimum_macos(image, 10, minor)
            return change

        lacking = ("binds {} to libSystem, which on Mac OS X {}, the oldest release the bundle "
                   "is for, does not define {}")
        rows = [
            # Lazy binding through libSystem's dyld_stub_binder, which came with 10.6.
            ("lazy binding, for 10.6", lambda: i386_classic_of_10_6(self.folder),
             lambda image: None, FLIES),
            ("lazy binding, said to be for 10.5", lambda: i386_classic_of_10_6(self.folder),
             classic_of_10_6_for(5), lacking.format("dyld_stub_binder", "10.5", "it")),
            ("lazy binding, said to be for 10.4", lambda: i386_classic_of_10_6(self.folder),
             classic_of_10_6_for(4), lacking.format("dyld_stub_binder", "10.4", "it")),
            # The stack protector's guard and failure routine, libSystem's from 10.5.
            ("the stack protector, for 10.4", self.shipped, self.with_the_stack_protector,
             lacking.format("___stack_chk_guard and ___stack_chk_fail", "10.4", "them")),
            ("the stack protector, for 10.5", self.shipped,
             lambda image: (self.with_the_stack_protector(image), set_minimum_macos(image, 10, 5)),
             FLIES),
            ("the stack protector by flat lookup, for 10.4", self.shipped,
             lambda image: self.with_the_stack_protector(image, mach_o.DYNAMIC_LOOKUP_ORDINAL << 8),
             "binds ___stack_chk_guard and ___stack_chk_fail by flat lookup, and on Mac OS X "
             "10.4, the oldest release the bundle is for, nothing defines them"),
            # A weak import found nowhere binds to 0 (dyld-46.16 resolveUndefined).
            ("the stack protector weakly, for 10.4", self.shipped,
             lambda image: self.with_the_stack_protector(image, 1 << 8 | mach_o.N_WEAK_REF),
             FLIES),
        ]
        self.run_rows(rows)


@unittest.skipUnless(HOST_CPU == "i386", "the 32-bit Mac plug-in loads in the 32-bit host")
class I386Test(LoaderTest):
    def test_the_universal_bundle_holds_no_i386_slice(self):
        self.expect_refused(BUNDLE,
                            "wrong CPU type: the universal file holds x86_64 and arm64, "
                            "this host runs i386")

    def test_the_compiled_object_is_no_bundle(self):
        self.expect_refused(os.environ["KESTOVA_MAC_I386_OBJECT"],
                            "not a bundle: the file is an object file, not yet linked")

    def test_what_lld_13s_old_linker_writes_is_refused_as_the_mac_refuses_it(self):
        # It binds every import to the bundle itself (library ordinal 0), and loads no
        # libSystem. (Of an object with the stack protector, it never binds the guard.)
        out = os.path.join(self.folder, "darwinold.xpl")
        subprocess.run([os.environ["KESTOVA_DARWINOLD_LINKER"], "-arch", "i386", "-bundle",
                        "-macosx_version_min", "10.6", "-undefined", "dynamic_lookup",
                        "-o", out, os.environ["KESTOVA_MAC_I386_OBJECT"]],
                       check=True, capture_output=True)
        line = self.expect_refused(out)
        self.assertRegex(line, r": binds dyld_stub_binder, _XPAddWidgetCallback, _XPCreateWidget, "
                               r"_XPDestroyWidget and \d+ more to the bundle itself, which does "
                               r"not define them$")


if __name__ == "__main__":
    unittest.main()
