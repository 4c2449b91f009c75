"""scripts/install.sh: puts the built plug-in folder into an X-Plane installation, and
refuses anything that is not one.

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

    def test_copies_the_plugin_folder_with_every_built_platform(self):
        result = self.install(self.xplane)
        self.assertEqual(result.returncode, 0, result.stderr)
        built = tree(Path(DIST_DIR, "Kestova"))
        self.assertIn("lin_x64/Kestova.xpl", built)
        self.assertEqual(tree(self.plugins / "Kestova"), built)
        self.assertEqual(sorted(p.name for p in self.plugins.iterdir()), ["Kestova"])

    def test_replaces_an_earlier_install_and_leaves_other_plugins_alone(self):
        stale = self.plugins / "Kestova" / "lin_x64" / "Kestova.xpl"
        stale.parent.mkdir(parents=True)
        stale.write_bytes(b"an older build")
        (self.plugins / "Kestova" / "64").mkdir()
        (self.plugins / "Kestova" / "64" / "lin.xpl").write_bytes(b"an old layout")
        other = self.plugins / "OtherPlugin" / "lin_x64" / "OtherPlugin.xpl"
        other.parent.mkdir(parents=True)
        other.write_bytes(b"someone else's")

        result = self.install(self.xplane)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(tree(self.plugins / "Kestova"), tree(Path(DIST_DIR, "Kestova")))
        self.assertEqual(other.read_bytes(), b"someone else's")
        self.assertEqual(sorted(p.name for p in self.plugins.iterdir()),
                         ["Kestova", "OtherPlugin"])

    def test_refuses_a_folder_that_is_not_an_xplane_installation(self):
        cases = {
            "empty folder": [],
            "plugins folder but no X-Plane program": ["Resources/plugins/"],
            "X-Plane program but no plugins folder": ["X-Plane.exe", "Resources/"],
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
