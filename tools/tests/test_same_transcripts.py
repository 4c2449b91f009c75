#!/usr/bin/python3
"""Two builds, one flight: kestova-host of this build with this build's plug-in must print
the very bytes the reference build (the native Linux one) prints, and draw the very same
panel, for the built-in demo and for every scenario kept in scenarios/.

The programs come from CTest's environment: KESTOVA_REFERENCE_TOOL and
KESTOVA_REFERENCE_PLUGIN, KESTOVA_HOST_TOOL and KESTOVA_PLUGIN (this build's),
KESTOVA_EMULATOR for a tool that needs one (wine), and KESTOVA_SCENARIOS.
"""

import difflib
import os
import shlex
import subprocess
import tempfile
import unittest

REFERENCE = [os.environ["KESTOVA_REFERENCE_TOOL"], os.environ["KESTOVA_REFERENCE_PLUGIN"]]
CANDIDATE = [*shlex.split(os.environ.get("KESTOVA_EMULATOR", "")),
             os.environ["KESTOVA_HOST_TOOL"], os.environ["KESTOVA_PLUGIN"]]
SCENARIOS = os.environ["KESTOVA_SCENARIOS"]


def fly(command, scenario, folder, *options):
    """(exit status, stdout bytes, stderr text, picture bytes) of one run."""
    picture = os.path.join(folder, "panel.svg")
    if os.path.exists(picture):
        os.remove(picture)
    arguments = [*command, *([scenario] if scenario else []), *options, "--svg", picture]
    result = subprocess.run(arguments, capture_output=True, timeout=120)
    drawn = b""
    if os.path.exists(picture):
        with open(picture, "rb") as svg:
            drawn = svg.read()
    return result.returncode, result.stdout, result.stderr.decode(errors="replace"), drawn


def first_difference(expected, actual):
    diff = difflib.unified_diff(expected.decode(errors="replace").splitlines(keepends=True),
                                actual.decode(errors="replace").splitlines(keepends=True),
                                "reference", "this build", n=2)
    return "".join(list(diff)[:40])


class SameTranscriptsTest(unittest.TestCase):
    def test_demo_and_every_kept_scenario_give_the_same_bytes(self):
        kept = sorted(name for name in os.listdir(SCENARIOS) if name.endswith(".ksc"))
        self.assertIn("demo.ksc", kept)
        flights = [None] + [os.path.join(SCENARIOS, name) for name in kept]
        with tempfile.TemporaryDirectory() as folder:
            for scenario in flights:
                for options in ([], ["--calls"]):
                    name = os.path.basename(scenario) if scenario else "built-in demo"
                    with self.subTest(scenario=name, options=options):
                        status, transcript, errors, picture = fly(REFERENCE, scenario, folder,
                                                                  *options)
                        self.assertEqual((status, errors), (0, ""), "the reference failed")
                        self.assertTrue(transcript)
                        got = fly(CANDIDATE, scenario, folder, *options)
                        self.assertEqual((got[0], got[2]), (0, ""))
                        self.assertTrue(got[1] == transcript,
                                        "transcripts differ:\n" + first_difference(transcript,
                                                                                   got[1]))
                        self.assertTrue(got[3] == picture,
                                        "pictures differ:\n" + first_difference(picture, got[3]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
