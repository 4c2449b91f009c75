"""scripts/install.sh: puts the built plug-in folder into an X-Plane installation, never
deletes a file it did not install, refuses anything that is not an installation, and
changes nothing, or puts back what it changed, when it cannot finish.

usage: test_install.py INSTALL_SCRIPT DIST_DIR
"""

import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

INSTALL_SCRIPT = None
DIST_DIR = None
# Far longer than any install here takes: a script that waits for something never hangs
# the test.
TIMEOUT = 120

# Stands in for each command the install runs that changes a file or a folder: runs the
# real one, then signals the install right after the call the test chose. A signal that
# comes while a command runs is acted on when it returns, so this is where every real one
# lands.
INTERRUPTING_COMMAND = """#!/bin/sh
PATH=$KESTOVA_REAL_PATH "${0##*/}" "$@"
status=$?
echo >>"$KESTOVA_CALLS"
if [ "$(wc -l <"$KESTOVA_CALLS")" -eq "$KESTOVA_INTERRUPT_AT" ]; then
    kill -s "$KESTOVA_SIGNAL" "$KESTOVA_INSTALL_PID"
fi
exit "$status"
"""
CHANGING_COMMANDS = ["chmod", "cp", "mkdir", "mktemp", "mv", "rm", "rmdir"]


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

    def install(self, *arguments, dist=None, cwd=None):
        env = dict(os.environ, KESTOVA_DIST_DIR=str(dist or DIST_DIR))
        return subprocess.run(["bash", INSTALL_SCRIPT, *map(str, arguments)], env=env, cwd=cwd,
                              capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              timeout=TIMEOUT)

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
        return subprocess.run(command, env=env, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=TIMEOUT)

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
        missing = Path(self.work.name, "no such folder")
        result = self.install(missing)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr,
                         f"kestova: '{missing}' does not exist. Nothing was installed.\n")

    def test_refuses_a_plugin_folder_that_is_no_folder_of_its_own(self):
        elsewhere = Path(self.work.name, "elsewhere")
        elsewhere.mkdir()
        (elsewhere / "my notes.txt").write_bytes(b"trim settings")
        target = self.plugins / "Kestova"
        cases = {
            "a link to a folder elsewhere": (lambda: target.symlink_to(elsewhere),
                                            f"is a symbolic link (to {elsewhere}), not the plug-in "
                                            "folder; install into the folder it leads to"),
            "a link that leads nowhere": (lambda: target.symlink_to("gone"),
                                          "is a symbolic link (to gone)"),
            "a file": (lambda: target.write_bytes(b"not a folder"),
                       "is a file, not the plug-in folder"),
        }
        for name, (make, message) in cases.items():
            with self.subTest(name):
                make()
                before = (everything(self.xplane), everything(elsewhere))
                result = self.install(self.xplane)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertRegex(result.stderr, f"^kestova: {re.escape(f'{target} {message}')}.* "
                                                r"Nothing was installed\.\n$")
                self.assertEqual((everything(self.xplane), everything(elsewhere)), before)
                if target.is_dir() and not target.is_symlink():
                    shutil.rmtree(target)  # what a faulty install leaves
                else:
                    target.unlink()

    def test_help_and_a_folder_named_like_it(self):
        usage = "usage: scripts/install.sh [--] XPLANE_DIR\n"
        cases = [
            ("--help", ["--help"], 0, "stdout"),
            ("-h", ["-h"], 0, "stdout"),
            ("no folder", [], 2, "stderr"),
            ("two folders", [self.xplane, self.xplane], 2, "stderr"),
            ("only --", ["--"], 2, "stderr"),
        ]
        for name, arguments, status, stream in cases:
            with self.subTest(name):
                result = self.install(*arguments)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertTrue(getattr(result, stream).startswith(usage), result)
                self.assertEqual(list(self.plugins.iterdir()), [])
        # After "--" the folder may have any name, that of an option too.
        folder = Path(self.work.name, "--help")
        (folder / "Resources" / "plugins").mkdir(parents=True)
        (folder / "X-Plane-x86_64").write_bytes(b"")
        result = self.install("--", "--help", cwd=self.work.name)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(tree(folder / "Resources" / "plugins" / "Kestova"),
                         tree(Path(DIST_DIR, "Kestova")))

    def test_an_interruption_anywhere_puts_back_everything_or_lets_the_install_finish(self):
        # The commands that change files, each of which signals the install once it returns.
        commands = Path(self.work.name, "commands")
        commands.mkdir()
        (commands / "interrupting").write_text(INTERRUPTING_COMMAND)
        (commands / "interrupting").chmod(0o755)
        for name in CHANGING_COMMANDS:
            (commands / name).symlink_to("interrupting")
        built = tree(Path(DIST_DIR, "Kestova"))
        undone, finished = 0, 0
        for call in range(1, 1000):
            with self.subTest(call=call):
                xplane = Path(self.work.name, f"run {call}", "X-Plane 12")
                kestova = xplane / "Resources" / "plugins" / "Kestova"
                (kestova / "lin_x64").mkdir(parents=True)
                (xplane / "X-Plane-x86_64").write_bytes(b"")
                (kestova / "lin_x64" / "Kestova.xpl").write_bytes(b"an older build")
                (kestova / "lin_x64" / "my notes.txt").write_bytes(b"trim settings")
                for i in range(5):
                    (kestova / f"note {i}.txt").write_bytes(b"note %d" % i)
                (kestova / "maps" / "empty").mkdir(parents=True)
                before = everything(xplane)
                calls = Path(self.work.name, f"calls {call}")
                calls.write_bytes(b"")
                signal_name = "TERM" if call % 2 else "INT"
                env = dict(os.environ, KESTOVA_DIST_DIR=str(DIST_DIR),
                           KESTOVA_REAL_PATH=os.environ["PATH"],
                           PATH=f"{commands}:{os.environ['PATH']}", KESTOVA_CALLS=str(calls),
                           KESTOVA_INTERRUPT_AT=str(call), KESTOVA_SIGNAL=signal_name)
                # The install's own process learns its number before it becomes the install.
                result = subprocess.run(
                    ["bash", "-c", 'export KESTOVA_INSTALL_PID=$$; exec bash "$0" "$@"',
                     INSTALL_SCRIPT, str(xplane)], env=env, capture_output=True, text=True,
                    stdin=subprocess.DEVNULL, timeout=TIMEOUT)
                interrupted = len(calls.read_bytes()) >= call
                aside = sorted((xplane / "Resources").glob("Kestova.old-*"))
                if result.returncode == 1:
                    self.assertEqual(result.stderr, "kestova: interrupted: nothing was installed, "
                                                    "and every file is where it was.\n")
                    self.assertEqual(everything(xplane), before)
                    undone += 1
                else:
                    self.assertEqual((result.returncode, result.stderr), (0, ""))
                    self.assertEqual(tree(kestova), built)
                    self.assertEqual([p.name for p in kestova.parent.iterdir()], ["Kestova"])
                    self.assertEqual(len(aside), 1)
                    self.assertEqual(everything(aside[0]), {
                        **{f"note {i}.txt": b"note %d" % i for i in range(5)},
                        "lin_x64": None, "lin_x64/my notes.txt": b"trim settings",
                        "maps": None, "maps/empty": None})
                    finished += 1
            if not interrupted:
                break
        # Every call made was interrupted once, the moves aside among them.
        self.assertGreater(undone, 10)
        self.assertGreater(finished, 1)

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
