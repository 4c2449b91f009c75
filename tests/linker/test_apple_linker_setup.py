#!/usr/bin/python3
"""Configures and builds the mac-i386 build with an Apple linker set
(KESTOVA_MAC_I386_LINKER), a stand-in that records how it is called, inside a stand-in
Xcode: the link gets the SDK beside the linker as -syslibroot, or CMAKE_OSX_SYSROOT, and
the SDK's bundle1.o for a bundle for Mac OS X 10.4; configuring stops with the reason when
there is no SDK with an i386 libSystem (where ld64 itself would stop at "library not found
for -lSystem") or no bundle1.o.

The paths come from CTest's environment: KESTOVA_CMAKE, KESTOVA_SOURCE_DIR.
"""

import os
import shlex
import stat
import subprocess
import tempfile
import unittest

CMAKE = os.environ["KESTOVA_CMAKE"]
SOURCE = os.environ["KESTOVA_SOURCE_DIR"]
XCODE_DEVELOPER = "Xcode.app/Contents/Developer"
LINKER = XCODE_DEVELOPER + "/Toolchains/XcodeDefault.xctoolchain/usr/bin/ld"
SDK = XCODE_DEVELOPER + "/Platforms/MacOSX.platform/Developer/SDKs/MacOSX.sdk"

# Records its arguments, one a line, and writes the bundle it is asked for.
FAKE_LD = """#!/bin/sh
printf '%s\\n' "$@" > "$(dirname "$0")/arguments"
while [ $# -gt 0 ]; do
    if [ "$1" = -o ]; then printf 'bundle' > "$2"; fi
    shift
done
"""

STUB = """--- !tapi-tbd
tbd-version: 4
targets: [ {targets} ]
install-name: '/usr/lib/libSystem.B.dylib'
...
"""


class AppleLinkerSetupTest(unittest.TestCase):
    def setUp(self):
        self.folder = self.enterContext(tempfile.TemporaryDirectory())

    def path(self, relative):
        return os.path.join(self.folder, relative)

    def fake_sdk(self, folder, targets, start_files=True):
        os.makedirs(folder + "/usr/lib")
        with open(folder + "/usr/lib/libSystem.tbd", "w") as out:
            out.write(STUB.format(targets=targets))
        if start_files:
            with open(folder + "/usr/lib/bundle1.o", "wb") as out:
                out.write(b"")

    def fake_xcode(self, sdk_targets, start_files=True):
        linker = self.path(LINKER)
        os.makedirs(os.path.dirname(linker))
        with open(linker, "w") as out:
            out.write(FAKE_LD)
        os.chmod(linker, os.stat(linker).st_mode | stat.S_IXUSR)
        if sdk_targets is not None:
            self.fake_sdk(self.path(SDK), sdk_targets, start_files)
        return linker

    def configure(self, linker, *options):
        return subprocess.run(
            [CMAKE, "-S", SOURCE, "-B", self.path("build"), "-G", "Ninja",
             f"-DCMAKE_TOOLCHAIN_FILE={SOURCE}/cmake/toolchains/mac.cmake", "-DKESTOVA_MAC_ARCHS=i386",
             "-DKESTOVA_BUILD_TESTS=OFF", "-DKESTOVA_BUILD_TOOLS=OFF",
             f"-DKESTOVA_DIST_DIR={self.path('dist')}", f"-DKESTOVA_MAC_I386_LINKER={linker}",
             *options], capture_output=True, text=True, timeout=300)

    def link_arguments(self, linker):
        build = subprocess.run([CMAKE, "--build", self.path("build")], capture_output=True,
                               text=True, timeout=300)
        self.assertEqual(build.returncode, 0, build.stdout + build.stderr)
        self.assertTrue(os.path.exists(self.path("dist/KestovaMac.xpl")))
        with open(os.path.join(os.path.dirname(linker), "arguments")) as f:
            return f.read().splitlines()

    def test_links_against_the_sdk_beside_the_linker(self):
        linker = self.fake_xcode("i386-macos, x86_64-macos")
        configured = self.configure(linker)
        self.assertEqual(configured.returncode, 0, configured.stderr)
        self.assertIn("against the SDK beside the linker", configured.stdout)
        arguments = self.link_arguments(linker)
        self.assertEqual(arguments[arguments.index("-syslibroot") + 1], self.path(SDK),
                         shlex.join(arguments))
        for expected in (["-arch", "i386"], ["-bundle"], ["-macosx_version_min", "10.4"],
                         ["-undefined", "dynamic_lookup"], ["-S"], ["-lbundle1.o", "-lSystem"]):
            with self.subTest(expected):
                at = arguments.index(expected[0])
                self.assertEqual(arguments[at:at + len(expected)], expected)

    def test_cmake_osx_sysroot_comes_first(self):
        linker = self.fake_xcode("i386-macos, x86_64-macos")
        other = self.path("MacOSX10.13.sdk")
        self.fake_sdk(other, "i386-macos")
        configured = self.configure(linker, f"-DCMAKE_OSX_SYSROOT={other}")
        self.assertEqual(configured.returncode, 0, configured.stderr)
        arguments = self.link_arguments(linker)
        self.assertEqual(arguments[arguments.index("-syslibroot") + 1], other)

    def test_configuring_says_what_is_missing(self):
        cases = [
            ("no SDK", None, True, r"no macOS SDK was found beside it, and ld64 would stop at "
                                   r"\"library not found for -lSystem\"\. Set CMAKE_OSX_SYSROOT"),
            ("an SDK without i386", "x86_64-macos, arm64-macos", True,
             r"has no i386 libSystem \(SDKs after macOS 10\.13 dropped it\)"),
            ("an SDK without bundle1.o", "i386-macos", False,
             r"has no usr/lib/bundle1\.o, which ld64 links into a bundle for Mac OS X 10\.4"),
        ]
        for name, targets, start_files, message in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                configured = self.configure(self.fake_xcode(targets, start_files))
                self.assertNotEqual(configured.returncode, 0)
                self.assertRegex(" ".join(configured.stderr.split()), message)


if __name__ == "__main__":
    unittest.main()
