"""scripts/install.sh: puts the built plug-in folder into an X-Plane installation, never
deletes a file it did not install, refuses anything that is not an installation, and
changes nothing, or puts back what it changed, when it cannot finish.

usage: test_install.py INSTALL_SCRIPT DIST_DIR
"""

import os
import pwd
import shutil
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


def everything(root):
    """Every file, link and folder under root, folders as None: what must not change."""
    return {str(p.relative_to(root)): None if p.is_dir() and not p.is_symlink() else
            os.readlink(p) if p.is_symlink() else p.read_bytes() for p in root.rglob("*")}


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

    def install_as_user(self, folder, dist_changes=None):
        """The install as an ordinary user, for whom a folder's permissions hold: when the
        tests run as root, as nobody, who then owns the work folder. The script and the
        plug-in folder are copied there, so that nobody can read them wherever the checkout
        is; dist_changes(dist) may change that copy."""
        dist = Path(self.work.name, "dist")
        shutil.copytree(Path(DIST_DIR, "Kestova"), dist / "Kestova")
        script = Path(self.work.name, "install.sh")
        shutil.copyfile(INSTALL_SCRIPT, script)
        command = ["bash", str(script), str(folder)]
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            for path in [Path(self.work.name), *Path(self.work.name).rglob("*")]:
                os.lchown(path, nobody.pw_uid, nobody.pw_gid)
            command = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}",
                       "--clear-groups", "--", *command]
        if dist_changes:
            dist_changes(dist)
        env = dict(os.environ, KESTOVA_DIST_DIR=str(dist))
        return subprocess.run(command, env=env, capture_output=True, text=True)

    def read_only(self, *folders):
        for folder in folders:
            folder.chmod(0o555)
            self.addCleanup(folder.chmod, 0o755)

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

    def test_keeps_empty_folders_and_any_file_name(self):
        kestova = self.plugins / "Kestova"
        (kestova / "maps").mkdir(parents=True)
        (kestova / "notes" / "old").mkdir(parents=True)
        (kestova / "lin_x64").mkdir()  # ours: the install fills it
        (kestova / "--help").write_bytes(b"named like an option")
        (kestova / "two\nlines.txt").write_bytes(b"a newline in the name")
        (kestova / "notes" / "-n").write_bytes(b"another option")
        result = self.install(self.xplane)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(tree(kestova), tree(Path(DIST_DIR, "Kestova")))
        [aside] = self.set_aside()
        self.assertEqual(everything(aside), {
            "--help": b"named like an option", "two\nlines.txt": b"a newline in the name",
            "maps": None, "notes": None, "notes/old": None, "notes/-n": b"another option"})
        self.assertIn("moved 3 file(s) and 2 empty folder(s)", result.stdout)
        for shown in ("--help", "$'two\\nlines.txt'", "maps/", "notes/old/", "notes/-n"):
            self.assertIn(f"\n  {shown}\n", result.stdout)

    def test_changes_nothing_where_it_cannot_write(self):
        def user_files():
            kestova = self.plugins / "Kestova"
            (kestova / "lin_x64").mkdir(parents=True)
            (kestova / "lin_x64" / "Kestova.xpl").write_bytes(b"an older build")
            (kestova / "lin_x64" / "my notes.txt").write_bytes(b"trim settings")
            (kestova / "maps").mkdir()
            return kestova

        cases = {
            "a read-only plugins folder": lambda: [self.plugins],
            "a read-only Resources folder": lambda: [self.xplane / "Resources"],
            "a read-only folder of the earlier install": lambda: [
                self.plugins / "Kestova" / "lin_x64"],
        }
        for name, folders in cases.items():
            with self.subTest(name):
                shutil.rmtree(self.plugins / "Kestova", ignore_errors=True)
                shutil.rmtree(Path(self.work.name, "dist"), ignore_errors=True)
                user_files()
                read_only = folders()
                before = everything(self.xplane)
                self.read_only(*read_only)
                result = self.install_as_user(self.xplane)
                for folder in read_only:
                    folder.chmod(0o755)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertIn(f"cannot write to {read_only[0]} (it is read-only for ",
                              result.stderr)
                self.assertIn("nothing was installed or moved", result.stderr)
                self.assertEqual(everything(self.xplane), before)

    def test_puts_back_what_it_moved_when_it_fails_midway(self):
        kestova = self.plugins / "Kestova"
        (kestova / "lin_x64").mkdir(parents=True)
        (kestova / "lin_x64" / "Kestova.xpl").write_bytes(b"an older build")
        (kestova / "my notes.txt").write_bytes(b"trim settings")
        (kestova / "64").mkdir()
        (kestova / "64" / "lin.xpl").write_bytes(b"an old layout")
        (kestova / "maps").mkdir()
        before = everything(self.xplane)

        def unreadable(dist):
            built = dist / "Kestova" / "lin_x64" / "Kestova.xpl"
            built.chmod(0)
            self.addCleanup(built.chmod, 0o644)

        result = self.install_as_user(self.xplane, dist_changes=unreadable)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
        self.assertRegex(result.stderr, r"^kestova: cannot copy lin_x64/Kestova\.xpl into .*"
                                        r"\(Permission denied\): nothing was installed, and "
                                        r"every file is where it was\.$")
        # The files moved aside are back, and nothing the install made is left.
        self.assertEqual(everything(self.xplane), before)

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
