#!/usr/bin/python3
"""Runs the built kestova-ld-i386 as the build does, on objects the i386 compiler makes
from small sources: what it links, what it refuses and why, and that no corrupt object
makes it crash.

The paths come from CTest's environment: KESTOVA_LINKER (the linker), KESTOVA_MAC_CLANG
(clang, to compile the objects), KESTOVA_LIBSYSTEM_STUB (src/mac/libSystem.tbd),
KESTOVA_LLVM_OBJDUMP, KESTOVA_LLVM_NM and KESTOVA_LLVM_LIPO, and KESTOVA_REFERENCES_CHECK
(tests/binary/check_mac_i386_references.py).
"""

import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import unittest

from macholib import mach_o

from kestova_macho import layout

LINKER = os.environ["KESTOVA_LINKER"]
CLANG = os.environ["KESTOVA_MAC_CLANG"]
LIBSYSTEM = os.environ["KESTOVA_LIBSYSTEM_STUB"]
OBJDUMP = os.environ["KESTOVA_LLVM_OBJDUMP"]
NM = os.environ["KESTOVA_LLVM_NM"]
LIPO = os.environ["KESTOVA_LLVM_LIPO"]
REFERENCES_CHECK = os.environ["KESTOVA_REFERENCES_CHECK"]
HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "objects", "sample.cpp")
SAMPLE_EXPORTS = "_SampleStart\n_SampleStop\n"

# As the mac-i386 build compiles the plug-in.
COMPILE = ["-c", "-O2", "-g", "-fPIC", "-fvisibility=hidden", "-fno-exceptions", "-fno-rtti",
           "-fno-threadsafe-statics", "-nostdinc", "-nostdinc++", "-msse2", "-mfpmath=sse"]

EXPORTED = 'extern "C" __attribute__((visibility("default")))'


class Workspace(unittest.TestCase):
    """A temporary folder for sources, objects and bundles."""

    def setUp(self):
        self.folder = self.enterContext(tempfile.TemporaryDirectory())

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, content):
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(self.path(name), mode) as out:
            out.write(content)
        return self.path(name)

    def compile(self, source, name="object.o", target="i386-apple-macosx10.6",
                language="c++", options=()):
        source_path = source if os.path.exists(source) else self.write(name + ".src", source)
        subprocess.run([CLANG, f"--target={target}", "-x", language, *COMPILE, *options,
                        source_path, "-o", self.path(name)], check=True, capture_output=True)
        return self.path(name)

    def sample(self, name="sample.o", **options):
        return self.compile(SAMPLE, name, **options)

    def link(self, object_path, exports=SAMPLE_EXPORTS, output="bundle.xpl", libsystem=LIBSYSTEM,
             options=()):
        return subprocess.run([LINKER, "-o", self.path(output),
                               "--exports", self.write("exports.txt", exports),
                               "--libsystem", libsystem, *options, object_path],
                              capture_output=True, text=True, timeout=60)

    def expect_refusal(self, result, message):
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, f"expected one line on stderr: {result.stderr!r}")
        self.assertTrue(lines[0].startswith("kestova-ld-i386: "), lines[0])
        self.assertRegex(lines[0], message)


class CommandLineTest(Workspace):
    def test_mistakes_are_named(self):
        sample = self.sample()
        folder = self.path("folder")
        os.mkdir(folder)
        cases = [
            ("no arguments", [], r"usage: kestova-ld-i386 -o BUNDLE"),
            ("unknown option", ["--bogus"], r"unknown option --bogus"),
            ("-o without a file", ["-o"], r"-o needs a file name"),
            ("two objects", ["-o", "b", "--exports", LIBSYSTEM, "--libsystem", LIBSYSTEM,
                             sample, sample], r"one object only"),
            ("no such object", ["-o", self.path("b"), "--exports", self.write("e", ""),
                                "--libsystem", LIBSYSTEM, self.path("missing.o")],
             r"missing\.o: cannot be read"),
            ("no such folder for the bundle", ["-o", self.path("none/b.xpl"), "--exports",
                                                self.write("e", SAMPLE_EXPORTS), "--libsystem",
                                                LIBSYSTEM, sample], r"b\.xpl: cannot be written"),
            # A folder opens as a file does, then every read of it fails.
            ("a folder as the object", ["-o", self.path("b"), "--exports",
                                        self.write("e", SAMPLE_EXPORTS), "--libsystem", LIBSYSTEM,
                                        folder], r"folder: cannot be read \(Is a directory\)$"),
            ("a folder as the exports list", ["-o", self.path("b"), "--exports", folder,
                                              "--libsystem", LIBSYSTEM, sample],
             r"folder: cannot be read \(Is a directory\)$"),
            ("a folder as the libSystem stub", ["-o", self.path("b"), "--exports",
                                                self.write("e", SAMPLE_EXPORTS), "--libsystem",
                                                folder, sample],
             r"folder: cannot be read \(Is a directory\)$"),
        ]
        link = ["-o", self.path("b"), "--exports", self.write("e", SAMPLE_EXPORTS),
                "--libsystem", LIBSYSTEM]
        for version in ("10", "10.", "ten.4", "10.4.1.2", "10.256", ""):
            cases.append((f"--macosx-version-min {version!r}",
                          link + ["--macosx-version-min", version, sample],
                          r"--macosx-version-min \S* ?is not a version such as 10\.4"))
        cases += [
            ("a release before the object's", link + ["--macosx-version-min", "10.5", sample],
             r"sample\.o: is built for macOS 10\.6 and cannot be linked for the older 10\.5"),
            ("a release after the last i386 one", link + ["--macosx-version-min", "10.15", sample],
             r"sample\.o: cannot be linked for macOS 10\.15: this linker makes i386 bundles "
             r"for Mac OS X 10\.4 to macOS 10\.14"),
        ]
        for name, arguments, message in cases:
            with self.subTest(name):
                result = subprocess.run([LINKER, *arguments], capture_output=True, text=True,
                                        timeout=60)
                self.expect_refusal(result, message)

    def test_a_failed_link_leaves_an_earlier_bundle_alone(self):
        self.write("bundle.xpl", b"earlier")
        self.expect_refusal(self.link(self.sample(), exports="_Missing\n"), r"_Missing")
        with open(self.path("bundle.xpl"), "rb") as f:
            self.assertEqual(f.read(), b"earlier")
        self.assertEqual(sorted(os.listdir(self.folder)),
                         ["bundle.xpl", "exports.txt", "sample.o"])


    def test_the_bundle_is_created_executable_as_apples_linker_creates_it(self):
        # 0777 less the umask, whatever mode an earlier bundle or a leftover partial file had.
        sample = self.sample()
        for umask, mode in ((0o022, 0o755), (0o077, 0o700), (0o002, 0o775)):
            with self.subTest(umask=oct(umask)):
                self.write("bundle.xpl", b"earlier")
                self.write("bundle.xpl.partial", b"left over")
                os.chmod(self.path("bundle.xpl"), 0o600)
                os.chmod(self.path("bundle.xpl.partial"), 0o644)
                old = os.umask(umask)
                try:
                    result = self.link(sample)
                finally:
                    os.umask(old)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(os.stat(self.path("bundle.xpl")).st_mode & 0o7777, mode)
                self.assertFalse(os.path.exists(self.path("bundle.xpl.partial")))


class UnsupportedContentTest(Workspace):
    """What the plug-in's compiler does not emit for it is refused, and named."""

    def test_content_outside_what_the_linker_handles(self):
        cases = [
            ("an absolute pointer in data",
             'const char* gText = "x";\n' + EXPORTED + ' const char* Get() { return gText; }',
             {}, "_Get", r"relocation 0 of __DATA,__data .* an absolute address"),
            ("a static initialiser",
             'int Compute();\nstatic int gValue = Compute();\n' + EXPORTED +
             ' int Get() { return gValue; }', {}, "_Get",
             r"section __DATA,__mod_init_func holds static initialisers"),
            ("a weak definition",
             'extern "C" __attribute__((weak, visibility("default"))) int Hook() { return 1; }',
             {}, "_Hook", r"symbol _Hook is a weak definition"),
            ("a weak import",
             'extern "C" int Maybe() __attribute__((weak_import));\n' + EXPORTED +
             ' int Get() { return Maybe ? Maybe() : 0; }', {}, "_Get",
             r"symbol _Maybe is a weak reference"),
            ("a thread-local variable",
             'static thread_local int t;\n' + EXPORTED + ' int Get() { return ++t; }',
             {"target": "i386-apple-macosx10.7"}, "_Get", r"thread-local variables"),
            ("a common symbol", "int gCommon;\nint Get(void) { return gCommon; }",
             {"language": "c", "options": ["-fcommon", "-fvisibility=default"]}, "_Get",
             r"symbol _gCommon is a common \(tentative\) definition"),
            ("a jump table in the code",
             'extern "C" int f(int);\nextern "C" int g(int);\nextern "C" int h(int);\n' +
             EXPORTED + ' int Get(int x, int y) {\n'
             '  switch (x) { case 0: return f(y); case 1: return g(y + 2); case 2: return h(3 * y);\n'
             '    case 3: return f(y - 9); case 4: return g(y ^ 11); case 5: return h(y / 5);\n'
             '    default: return 0; } }',
             {}, "_Get", r"marks data inside its code \(LC_DATA_IN_CODE"),
            ("statics too large for 32 bits",
             'static char gA[0x50000000];\nstatic char gB[0x50000000];\n' + EXPORTED +
             ' int Get(int i) { gA[i] = 1; gB[i] = 2; return gA[i / 2] + gB[i / 3]; }', {},
             "_Get", r"section __DATA,__bss would be larger than a 32-bit image can hold"),
            ("an object for Mac OS X 10.3", SAMPLE, {"target": "i386-apple-macosx10.3"},
             SAMPLE_EXPORTS, r"is built for macOS 10\.3; this linker makes i386 bundles for "
                             r"Mac OS X 10\.4 to macOS 10\.14"),
            ("an x86_64 object", SAMPLE, {"target": "x86_64-apple-macosx10.12"},
             SAMPLE_EXPORTS, r"is a 64-bit Mach-O file"),
            ("an export the object lacks", SAMPLE, {}, "_SampleStart\n_Missing\n",
             r"the exports list names _Missing, which the object does not define"),
            ("a hidden export", 'extern "C" int Hidden() { return 1; }', {}, "_Hidden",
             r"names _Hidden, which the object marks private"),
            ("an export pattern", SAMPLE, {}, "_Sample*\n", r"line 1: _Sample\* is a pattern"),
        ]
        for name, source, options, exports, message in cases:
            with self.subTest(name):
                self.expect_refusal(self.link(self.compile(source, **options), exports), message)

    def test_files_that_are_no_i386_object(self):
        sample = self.sample()
        self.assertEqual(self.link(sample).returncode, 0)
        universal = self.path("universal.o")
        subprocess.run([LIPO, "-create", sample, "-output", universal], check=True)
        cases = [
            ("text", self.write("notes.o", "no object\n"), r"notes\.o: is not a Mach-O file"),
            ("a bundle", self.path("bundle.xpl"),
             r"is a bundle \(MH_BUNDLE\), not an object file"),
            ("a universal file", universal, r"is a universal file"),
            ("nothing", self.write("empty.o", b""), r"outside the file: the Mach-O header"),
        ]
        for name, path, message in cases:
            with self.subTest(name):
                self.expect_refusal(self.link(path, output="other.xpl"), message)

    def test_a_libsystem_stub_without_i386(self):
        with open(LIBSYSTEM) as f:
            stub = f.read().replace("i386-macos, ", "")
        result = self.link(self.sample(), libsystem=self.write("libSystem.tbd", stub))
        self.expect_refusal(result, r"libSystem\.tbd: does not list the target i386-macos")


# Where the fields of an i386 object lie, as macholib describes its structures.
HEADER = layout.fields(mach_o.mach_header)
SEGMENT = layout.command_fields(mach_o.segment_command)
SECTION = layout.fields(mach_o.section)
SYMTAB = layout.command_fields(mach_o.symtab_command)
DYSYMTAB = layout.command_fields(mach_o.dysymtab_command)
NLIST = layout.fields(mach_o.nlist)
# A relocation entry is two 32-bit words; macholib does not name their bit fields
# (<mach-o/reloc.h>). A plain entry's second word holds r_symbolnum in its low 24 bits and
# r_length (log2 of the field's size) in bits 25 and 26; a scattered entry's first word has
# r_scattered on top and r_type in bits 24 to 27, its second word is r_value.
RELOCATION_SIZE, SECOND_WORD = mach_o.relocation_info._size_, 4
R_SCATTERED = 0x80000000
R_SYMBOLNUM = 0x00FFFFFF
R_LENGTH_8_BYTES = 3 << 25
R_SCATTERED_TYPE = 0xF << 24


def load_commands(data):
    """(offset, command, size) of each load command of a 32-bit Mach-O file."""
    count = struct.unpack_from(HEADER["ncmds"].format, data, HEADER["ncmds"].offset)[0]
    offset, commands = mach_o.mach_header._size_, []
    for _ in range(count):
        command, size = struct.unpack_from("<II", data, offset)
        commands.append((offset, command, size))
        offset += size
    return commands


class ObjectFields:
    """Where the fields of an object file are, to corrupt them one at a time."""

    def __init__(self, data):
        self.data = bytearray(data)
        for offset, command, size in load_commands(data):
            if command == mach_o.LC_SEGMENT:
                self.segment = offset
                self.sections = {}
                first = offset + mach_o.load_command._size_ + mach_o.segment_command._size_
                for i in range(self.u32(offset + SEGMENT["nsects"].offset)):
                    at = first + mach_o.section._size_ * i
                    name = struct.unpack_from(SECTION["sectname"].format, data, at)[0]
                    self.sections.setdefault(name.rstrip(b"\0").decode(), at)
            elif command == mach_o.LC_SYMTAB:
                self.symtab = offset
            elif command == mach_o.LC_DYSYMTAB:
                self.dysymtab = offset

    def u32(self, offset):
        return struct.unpack_from("<I", self.data, offset)[0]

    def put(self, offset, value, size=4):
        struct.pack_into({1: "<B", 2: "<H", 4: "<I"}[size], self.data, offset, value)

    def header_field(self, field):
        return HEADER[field].offset

    def segment_field(self, field):
        return self.segment + SEGMENT[field].offset

    def section_field(self, section, field):
        return self.sections[section] + SECTION[field].offset

    def symtab_field(self, field):
        return self.symtab + SYMTAB[field].offset

    def dysymtab_field(self, field):
        return self.dysymtab + DYSYMTAB[field].offset

    def symbol(self, index, field="n_un"):
        """Where a field of the symbol table's entry lies (n_un: its name's offset)."""
        return self.u32(self.symtab_field("symoff")) + mach_o.nlist._size_ * index + \
            NLIST[field].offset

    def first_defined_symbol(self):
        for i in range(self.u32(self.symtab_field("nsyms"))):
            if self.data[self.symbol(i, "n_type")] & mach_o.N_TYPE == mach_o.N_SECT:
                return i
        raise AssertionError("no defined symbol")

    def relocation(self, section, index):
        return self.u32(self.section_field(section, "reloff")) + RELOCATION_SIZE * index

    def first_relocation(self, section, scattered):
        for i in range(self.u32(self.section_field(section, "nreloc"))):
            if bool(self.u32(self.relocation(section, i)) & R_SCATTERED) == scattered:
                return i
        raise AssertionError("no such relocation")


def corruptions():
    """(name, change to the object's fields, the message expected)."""
    def text_relocation(fields, scattered=False):
        return fields.relocation("__text", fields.first_relocation("__text", scattered))

    def change_word(fields, at, change):
        fields.put(at, change(fields.u32(at)))

    return [
        ("header cut short", lambda f: f.data.__delitem__(slice(20, None)),
         r"outside the file: the Mach-O header"),
        ("load commands past the end", lambda f: f.put(f.header_field("sizeofcmds"), len(f.data)),
         r"outside the file: the load commands"),
        ("a command of no size", lambda f: f.put(f.segment + 4, 0),  # cmdsize
         r"load command 0 \(0x1\) has a bad size, 0 bytes"),
        ("a section more than the command holds",
         lambda f: change_word(f, f.segment_field("nsects"), lambda n: n + 1),
         r"its LC_SEGMENT command is \d+ bytes for \d+ sections"),
        ("section bytes past the end", lambda f: f.put(f.section_field("__text", "offset"), len(f.data)),
         r"outside the file: the contents of section __TEXT,__text"),
        ("relocations past the end", lambda f: f.put(f.section_field("__text", "reloff"), 0xFFFFFF00),
         r"outside the file: the relocations of section __TEXT,__text"),
        ("an alignment beyond a page", lambda f: f.put(f.section_field("__text", "align"), 20),
         r"section __TEXT,__text asks for an alignment of 2\^20, more than a page"),
        ("sections overlapping", lambda f: f.put(f.section_field("__cstring", "addr"), 0),
         r"sections __TEXT,__\w+ and __TEXT,__\w+ overlap"),
        ("symbol table past the end", lambda f: f.put(f.symtab_field("symoff"), len(f.data)),
         r"outside the file: the symbol table"),
        ("a name past the string table",
         lambda f: f.put(f.symbol(0), f.u32(f.symtab_field("strsize")) + 5),
         r"the name of symbol 0 starts at 0x[0-9a-f]+, past the string table"),
        ("a name without its end", lambda f: (
            f.put(f.symbol(0), f.u32(f.symtab_field("strsize")) - 1),
            f.put(f.u32(f.symtab_field("stroff")) + f.u32(f.symtab_field("strsize")) - 1, 0x41, 1)),
         r"the name of symbol 0 runs past the end of the string table"),
        ("a symbol in no section", lambda f: f.put(f.symbol(f.first_defined_symbol(), "n_sect"), 99, 1),
         r"symbol \S+ names section 99 of \d+"),
        ("a symbol outside its section",
         lambda f: f.put(f.symbol(f.first_defined_symbol(), "n_value"), 0xFFFF00),
         r"symbol \S+ is at 0xffff00, outside its section"),
        ("an indirect symbol out of range", lambda f: f.put(f.u32(f.dysymtab_field("indirectsymoff")), 9999),
         r"the indirect symbol table names symbol 9999"),
        ("pointers past the indirect symbols", lambda f: f.put(f.section_field("__pointers", "reserved1"), 1000),
         r"pointer section __IMPORT,__pointers runs past the end of the indirect symbol table"),
        ("a relocation outside its section", lambda f: f.put(text_relocation(f), f.u32(f.section_field("__text", "size"))),
         r"relocation \d+ of __TEXT,__text \(at 0x[0-9a-f]+\) lies outside its section"),
        ("a relocation to no symbol",
         lambda f: change_word(f, text_relocation(f) + SECOND_WORD, lambda w: w & ~R_SYMBOLNUM | 999),
         r"relocation \d+ of __TEXT,__text \(at 0x[0-9a-f]+\) names symbol 999 of \d+"),
        ("an 8-byte relocation",
         lambda f: change_word(f, text_relocation(f) + SECOND_WORD, lambda w: w | R_LENGTH_8_BYTES),
         r"a field of 8 bytes; this linker handles fields of 4 only"),
        ("a difference without its pair",  # the pair's type made VANILLA
         lambda f: change_word(f, text_relocation(f, True) + RELOCATION_SIZE,
                               lambda w: w & ~R_SCATTERED_TYPE),
         r"is followed by a GENERIC_RELOC_VANILLA, not by its GENERIC_RELOC_PAIR"),
        ("a difference to no section", lambda f: f.put(text_relocation(f, True) + SECOND_WORD, 0x7FFFFF00),
         r"refers to 0x7fffff00, which is in no section"),
    ]


class CorruptObjectTest(Workspace):
    """A corrupt object gives an error that says what is wrong, never a crash."""

    def setUp(self):
        super().setUp()
        with open(self.sample(), "rb") as f:
            self.original = f.read()
        self.assertEqual(self.link(self.path("sample.o")).returncode, 0)

    def test_each_corrupt_field_is_named(self):
        for name, change, message in corruptions():
            with self.subTest(name):
                fields = ObjectFields(self.original)
                change(fields)
                path = self.write("corrupt.o", bytes(fields.data))
                self.expect_refusal(self.link(path), message)

    def run_corrupt(self, data, what):
        result = self.link(self.write("corrupt.o", data))
        self.assertIn(result.returncode, (0, 1), f"{what}: {result.stderr}")
        if result.returncode == 1:
            lines = result.stderr.splitlines()
            self.assertEqual(len(lines), 1, f"{what}: {result.stderr}")
            self.assertTrue(lines[0].startswith("kestova-ld-i386: "), f"{what}: {lines[0]}")

    def test_truncated_objects(self):
        for length in range(0, len(self.original), max(1, len(self.original) // 150)):
            self.run_corrupt(self.original[:length], f"cut to {length} bytes")

    def test_random_bytes_changed(self):
        generator = random.Random(12)
        # The headers and tables, where one byte moves everything, more often than code.
        tables = ObjectFields(self.original).u32(HEADER["sizeofcmds"].offset) + \
            mach_o.mach_header._size_
        for trial in range(400):
            data = bytearray(self.original)
            for _ in range(generator.choice((1, 1, 2, 4))):
                end = tables if generator.random() < 0.6 else len(data)
                data[generator.randrange(end)] = generator.randrange(256)
            self.run_corrupt(bytes(data), f"trial {trial}")


class OutputTest(Workspace):
    def test_every_reference_reaches_what_it_reached(self):
        sample = self.sample()
        self.assertEqual(self.link(sample).returncode, 0)
        self.check_references(sample, self.path("bundle.xpl"))

    def check_references(self, object_path, bundle):
        check = subprocess.run([sys.executable, REFERENCES_CHECK, object_path, bundle],
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_each_release_gets_the_form_it_loads(self):
        # Before 10.6: no LC_DYLD_INFO_ONLY, which dyld then refuses, and no lazy binding,
        # whose dyld_stub_binder libSystem lacks: local relocations, and every import through
        # a non-lazy pointer bound at load. From 10.6: dyld information and lazy binding.
        # The compiler adds the stack protector's guard from 10.5 on.
        classic = ["LC_SEGMENT", "LC_SEGMENT", "LC_SEGMENT", "LC_SYMTAB", "LC_DYSYMTAB",
                   "LC_UUID", "LC_VERSION_MIN_MACOSX", "LC_LOAD_DYLIB"]
        compressed = ["LC_SEGMENT", "LC_SEGMENT", "LC_SEGMENT", "LC_DYLD_INFO_ONLY",
                      "LC_SYMTAB", "LC_DYSYMTAB", "LC_UUID", "LC_VERSION_MIN_MACOSX",
                      "LC_LOAD_DYLIB", "LC_FUNCTION_STARTS", "LC_DATA_IN_CODE"]
        sdk = ["XPLMFindDataRef", "XPLMGetDataf", "XPLMSetDataf"]
        guard = ["__stack_chk_fail", "__stack_chk_guard"]
        cases = [
            ("10.4", "10.4", None, classic, ["strcpy"], sdk + ["strcpy"]),
            ("10.5", "10.5", None, classic, guard + ["strcpy"], sdk + guard + ["strcpy"]),
            ("10.6", "10.6", None, compressed, guard + ["dyld_stub_binder", "strcpy"],
             ["__stack_chk_guard", "dyld_stub_binder"]),
            ("10.4 linked for 10.6", "10.4", "10.6", compressed, ["dyld_stub_binder", "strcpy"],
             ["dyld_stub_binder"]),
            ("10.4 linked for 10.5", "10.4", "10.5", classic, ["strcpy"], sdk + ["strcpy"]),
        ]
        for name, built, linked, commands, from_libsystem, bound_at_load in cases:
            with self.subTest(name):
                sample = self.sample(f"sample-{built}.o", target=f"i386-apple-macosx{built}")
                options = ["--macosx-version-min", linked] if linked else []
                result = self.link(sample, output="release.xpl", options=options)
                self.assertEqual(result.returncode, 0, result.stderr)
                bundle = self.path("release.xpl")
                headers = subprocess.run([OBJDUMP, "--macho", "--private-headers",
                                          "--indirect-symbols", bundle], capture_output=True,
                                         text=True, check=True).stdout
                self.assertEqual(re.findall(r"^\s+cmd (\w+)$", headers, re.MULTILINE), commands)
                self.assertRegex(headers, rf"version {re.escape(linked or built)}\n\s+sdk "
                                          rf"{re.escape(linked or built)}\n")
                lazy = commands == compressed
                for section in ("__la_symbol_ptr", "__stub_helper"):
                    self.assertEqual(f"sectname {section}" in headers, lazy, section)
                symbols = subprocess.run([NM, "-m", bundle], capture_output=True, text=True,
                                         check=True).stdout
                self.assertEqual(sorted(re.findall(r"external _?(\w+) \(from libSystem\)",
                                                   symbols)), sorted(from_libsystem))
                pointers = headers.split("Indirect symbols for (__DATA,__nl_symbol_ptr)")[1]
                pointers = pointers.split("Indirect symbols for")[0]
                self.assertEqual(sorted(re.findall(r"^0x[0-9a-f]+\s+\d+ _?(\w+)$", pointers,
                                                   re.MULTILINE)),
                                 sorted(bound_at_load))
                self.check_references(sample, bundle)

    def test_the_same_object_gives_the_same_bundle_and_another_another_uuid(self):
        sample = self.sample()
        self.link(sample, output="first.xpl")
        self.link(sample, output="second.xpl")
        other = self.sample("other.o", options=["-DgScale=gOtherScale"])
        self.link(other, output="third.xpl")
        bundles = []
        for name in ("first.xpl", "second.xpl", "third.xpl"):
            with open(self.path(name), "rb") as f:
                bundles.append(f.read())
        self.assertEqual(bundles[0], bundles[1])
        uuids = [self.uuid(self.path(name)) for name in ("first.xpl", "third.xpl")]
        self.assertNotEqual(uuids[0], uuids[1])

    def uuid(self, path):
        headers = subprocess.run([OBJDUMP, "--macho", "--private-headers", path],
                                 capture_output=True, text=True, check=True).stdout
        return re.search(r"uuid ([0-9A-F-]+)", headers).group(1)

    def test_an_object_without_imports_needs_no_stubs_and_no_data(self):
        source = EXPORTED + " int Answer() { return 42; }"
        self.assertEqual(self.link(self.compile(source), "_Answer").returncode, 0)
        headers = subprocess.run([OBJDUMP, "--macho", "--private-headers", "--exports-trie",
                                  self.path("bundle.xpl")], capture_output=True, text=True,
                                 check=True).stdout
        segments = re.findall(r"cmd LC_SEGMENT\n\s+cmdsize \d+\n\s+segname (\S+)", headers)
        self.assertEqual(segments, ["__TEXT", "__LINKEDIT"])
        self.assertNotIn("__symbol_stub", headers)
        self.assertRegex(headers, r"0x[0-9A-F]+\s+_Answer")

    def test_externals_not_listed_become_private_to_the_bundle(self):
        source = ('extern "C" __attribute__((visibility("default"), noinline)) int Helper() '
                  '{ return 7; }\n' + EXPORTED + ' int Answer() { return Helper() * 6; }')
        self.assertEqual(self.link(self.compile(source), "_Answer").returncode, 0)
        symbols = subprocess.run([NM, "-m", self.path("bundle.xpl")], capture_output=True,
                                 text=True, check=True).stdout
        self.assertRegex(symbols, r"\(__TEXT,__text\) external _Answer")
        self.assertRegex(symbols, r"\(__TEXT,__text\) non-external \(was a private external\) "
                                  r"_Helper")


if __name__ == "__main__":
    unittest.main()
