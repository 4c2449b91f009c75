#!/usr/bin/python3
"""The host's Mach-O loader, run through kestova-host as a user runs it, on the real Mac
bundles and on small defective ones made from them here: each defect is refused with its
cause (exit status 2, one line naming it), and nothing crashes.

The paths come from CTest's environment: KESTOVA_HOST_TOOL, KESTOVA_EMULATOR (qemu for
the arm64 host), KESTOVA_HOST_CPU (i386, x86_64 or arm64), KESTOVA_MAC_BUNDLE (the
universal X-Plane 11/12 bundle), and for the i386 host KESTOVA_MAC_I386_OBJECT and
KESTOVA_DARWINOLD_LINKER (lld-13's old Mach-O linker).
"""

import os
import shlex
import subprocess
import tempfile
import unittest

import bundle_edit as edit

TOOL = os.environ["KESTOVA_HOST_TOOL"]
EMULATOR = shlex.split(os.environ.get("KESTOVA_EMULATOR", ""))
HOST_CPU = os.environ["KESTOVA_HOST_CPU"]
BUNDLE = os.environ["KESTOVA_MAC_BUNDLE"]

PLUGIN_LOAD = 2

# SET_DYLIB_ORDINAL_IMM 1 (libSystem, the bundle's only library), SET_DYLIB_SPECIAL_IMM 0
# (the bundle itself): one byte each, like the flat lookup they replace.
BIND_TO_LIBSYSTEM = (edit.BIND_OPCODE_SET_DYLIB_ORDINAL_IMM, 1)
BIND_TO_ITSELF = (edit.BIND_OPCODE_SET_DYLIB_SPECIAL_IMM, 0)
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
        data = self.image.section("__data")
        self.image.set_field(data.header_at + 64, edit.S_MOD_INIT_FUNC_POINTERS)
        self.expect_refused(self.defective("initialiser.xpl"),
                            "has initialisers, which the loader does not run "
                            "(section __DATA,__data)")

    def test_load_command_the_loader_must_understand(self):
        self.image.set_field(self.image.command(edit.LC_UUID), 0x80000042)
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
        self.image.remove_command(edit.LC_CODE_SIGNATURE)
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
            image.set_field(image.command(edit.LC_DYSYMTAB) + 68, 0)

        def local_relocation_outside(image):
            first = image.field(image.command(edit.LC_DYSYMTAB) + 72)
            image.set_field(first, 0x7FFF0000)

        def local_relocation_into_text(image):
            first = image.field(image.command(edit.LC_DYSYMTAB) + 72)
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
class I386Test(LoaderTest):
    def test_the_universal_bundle_holds_no_i386_slice(self):
        self.expect_refused(BUNDLE,
                            "wrong CPU type: the universal file holds x86_64 and arm64, "
                            "this host runs i386")

    def test_the_compiled_object_is_no_bundle(self):
        self.expect_refused(os.environ["KESTOVA_MAC_I386_OBJECT"],
                            "not a bundle: the file is an object file, not yet linked")

    def test_what_lld_13s_old_linker_writes_is_refused_as_the_mac_refuses_it(self):
        # It binds every import to the bundle itself (library ordinal 0), loads no
        # libSystem, and never binds ___stack_chk_guard.
        out = os.path.join(self.folder, "darwinold.xpl")
        subprocess.run([os.environ["KESTOVA_DARWINOLD_LINKER"], "-arch", "i386", "-bundle",
                        "-macosx_version_min", "10.6", "-undefined", "dynamic_lookup",
                        "-o", out, os.environ["KESTOVA_MAC_I386_OBJECT"]],
                       check=True, capture_output=True)
        line = self.expect_refused(out)
        self.assertRegex(line, r": binds dyld_stub_binder, _XPAddWidgetCallback, _XPCreateWidget, "
                               r"_XPDestroyWidget and \d+ more to the bundle itself, which does "
                               r"not define them; imports ___stack_chk_guard but binds it "
                               r"nowhere$")


if __name__ == "__main__":
    unittest.main()
