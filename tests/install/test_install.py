"""scripts/install.sh: puts the built plug-in folder into an X-Plane installation, never
deletes a file it did not install, and refuses anything that is not an installation.

usage: test_install.py INSTALL_SCRIPT DIST_DIR
"""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

INSTALL_SCRIPT = None
DIST_DIR = None


def tree(root):
    """Every file under root, as {relative path: bytes}."""
    return {str(p.relative_to(root)): p.read_bytes() for p in root.rglob("*") if p.is_file()}


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)
        # A space in the name, as in the usual "X-Plane 12" folder.
        self.xplane = Path(self.work.name, "X-Plane 12")
        (self.xplane / "Resources" / "plugins").mkdir(parents=True)
        (self.xplane / "X-Plane-x86_64").write_bytes(b"")
        self.plugins = self.xplane / "Resources" / "plugins"

    def install(self, folder, dist=None):
        env = dict(os.environ, KESTOVA_DIST_DIR=str(dist or DIST_DIR))
        return subprocess.run(["bash", INSTALL_SCRIPT, str(folder)], env=env,
                              capture_output=True, text=True)

    def set_aside(self):
        """The folders the install moved files to, beside the plugins folder."""
        return sorted(p for p in (self.xplane / "Resources").iterdir()
                      if p.name.startswith("Kestova.old-"))

    def test_copies_the_plugin_folder_with_every_built_platform(self):
        result = self.install(self.xplane)
        self.assertEqual(result.returncode, 0, result.stderr)
        built = tree(Path(DIST_DIR, "Kestova"))
        self.assertIn("lin_x64/Kestova.xpl", built)
        self.assertEqual(tree(self.plugins / "Kestova"), built)
        self.assertEqual(sorted(p.name for p in self.plugins.iterdir()), ["Kestova"])

    def test_says_what_it_installed_where(self):
        result = self.install(self.xplane)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"installed into {self.plugins / 'Kestova'}:", result.stdout)
        for name in tree(Path(DIST_DIR, "Kestova")):
            self.assertIn(f"  {name}\n", result.stdout)

    def test_a_trailing_slash_names_the_same_folder(self):
        result = self.install(str(self.xplane) + "//")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("//", result.stdout)
        self.assertIn(f"installed into {self.plugins / 'Kestova'}:", result.stdout)

    def test_replaces_its_own_files_and_moves_every_other_file_aside(self):
        stale = self.plugins / "Kestova" / "lin_x64" / "Kestova.xpl"
        stale.parent.mkdir(parents=True)
        stale.write_bytes(b"an older build")
        notes = self.plugins / "Kestova" / "my notes.txt"
        notes.write_bytes(b"trim settings for the Baron")
        (self.plugins / "Kestova" / "64").mkdir()
        (self.plugins / "Kestova" / "64" / "lin.xpl").write_bytes(b"an old layout")
        other = self.plugins / "OtherPlugin" / "lin_x64" / "OtherPlugin.xpl"
        other.parent.mkdir(parents=True)
        other.write_bytes(b"someone else's")

        result = self.install(self.xplane)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(tree(self.plugins / "Kestova"), tree(Path(DIST_DIR, "Kestova")))
        self.assertEqual(other.read_bytes(), b"someone else's")
        # Outside the plugins folder, so that the simulator loads no old plug-in from it.
        self.assertEqual(sorted(p.name for p in self.plugins.iterdir()),
                         ["Kestova", "OtherPlugin"])
        [aside] = self.set_aside()
        self.assertRegex(aside.name, r"^Kestova\.old-\d{8}-\d{6}$")
        self.assertEqual(tree(aside), {"64/lin.xpl": b"an old layout",
                                       "my notes.txt": b"trim settings for the Baron"})
        self.assertIn(str(aside), result.stdout)
        self.assertIn("  my notes.txt\n", result.stdout)
        self.assertIn("  64/lin.xpl\n", result.stdout)

    def test_installing_again_moves_nothing(self):
        self.assertEqual(self.install(self.xplane).returncode, 0)
        result = self.install(self.xplane)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.set_aside(), [])
        self.assertNotIn("moved", result.stdout)

    def test_recognises_each_platforms_xplane_program(self):
        programs = {"Windows": ("X-Plane.exe", "file"), "Mac": ("X-Plane.app", "folder"),
                    "Linux": ("X-Plane-x86_64", "file")}
        for platform, (program, kind) in programs.items():
            with self.subTest(platform):
                folder = Path(self.work.name, platform, "X-Plane 12")
                (folder / "Resources" / "plugins").mkdir(parents=True)
                if kind == "folder":
                    (folder / program / "Contents").mkdir(parents=True)
                else:
                    (folder / program).write_bytes(b"")
                result = self.install(folder)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(tree(folder / "Resources" / "plugins" / "Kestova"),
                                 tree(Path(DIST_DIR, "Kestova")))

    def test_refuses_a_folder_that_is_not_an_xplane_installation(self):
        cases = {
            "empty folder": [],
            "plugins folder but no X-Plane program": ["Resources/plugins/"],
            "X-Plane program but no plugins folder": ["X-Plane.exe", "Resources/"],
            "only a file named like X-Plane": ["X-Plane notes.txt", "Resources/plugins/"],
            "the Windows program as a folder": ["X-Plane.exe/", "Resources/plugins/"],
            "the Mac program as a file": ["X-Plane.app", "Resources/plugins/"],
        }
        for name, entries in cases.items():
            with self.subTest(name):
                folder = Path(self.work.name, name)
                folder.mkdir()
                for entry in entries:
                    path = folder / entry
                    if entry.endswith("/"):
                        path.mkdir(parents=True)
                    else:
                        path.write_bytes(b"")
                before = sorted(str(p) for p in folder.rglob("*"))
                result = self.install(folder)
                self.assertEqual(result.returncode, 1)
                self.assertIn("is not an X-Plane installation", result.stderr)
                self.assertEqual(sorted(str(p) for p in folder.rglob("*")), before)
        missing = self.install(Path(self.work.name, "no such folder"))
        self.assertEqual(missing.returncode, 1)
        self.assertIn("is not an X-Plane installation", missing.stderr)

    def test_refuses_when_nothing_is_built(self):
        empty_dist = Path(self.work.name, "dist")
        (empty_dist / "Kestova").mkdir(parents=True)
        result = self.install(self.xplane, dist=empty_dist)
        self.assertEqual(result.returncode, 1)
        self.assertIn("run scripts/build.sh first", result.stderr)
        self.assertEqual(list(self.plugins.iterdir()), [])


if __name__ == "__main__":
    INSTALL_SCRIPT, DIST_DIR = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
