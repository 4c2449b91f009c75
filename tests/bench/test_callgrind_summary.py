#!/usr/bin/python3
"""callgrind_summary.py on profiles that callgrind recorded of kestova_pass_driver, one event
of each kind (profiles/; the checkout's folder written as /checkout): how it shares out an
event's instructions, and that a profile of the stripped plug-in, whose functions callgrind
knows only by address, gives an error and no table.

The expected figures are those `callgrind_annotate --inclusive=yes` shows for the same files:
the event function's and the callback's inclusive costs, and the SDK operations'.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

# bench/, on the path CTest gives this test.
import callgrind_summary
from callgrind_summary import Profile, Row, SummaryError

SCRIPT = callgrind_summary.__file__
PROFILES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "profiles")

FRAME = "kestova::host::FlightLoops::runFrame"
MENU = "kestova::host::Menus::choose"


def summary(folder):
    return subprocess.run([sys.executable, SCRIPT, "1", folder], capture_output=True, text=True)


class AttributionTest(unittest.TestCase):
    def test_each_event_is_shared_out_whole(self):
        cases = (
            # writer off: the callback returns at once
            ("writer-off", FRAME, "KestovaLoopCB", Row(154, 5, 0, 149)),
            # SDK: XPSetWidgetDescriptor 630, XPGetWidgetProperty 591, XPLMGetDataf 271,
            # XPLMSetDataf 270; the callback 2,669 in all
            ("writer-on", FRAME, "KestovaLoopCB", Row(2818, 907, 1762, 149)),
            # SDK: XPSetWidgetDescriptor 630, XPLMGetDataf 523, XPSetWidgetProperty 492,
            # XPIsWidgetVisible 106; the handler 2,774 in all, the menu look-up the rest
            ("refresh", MENU, "KestovaMenuHandler", Row(5627, 1023, 1751, 2853)),
        )
        for kind, event_function, callback, expected in cases:
            with self.subTest(kind=kind):
                row = Profile(os.path.join(PROFILES, kind + ".callgrind")).attribute(
                    event_function, callback)
                self.assertEqual(row, expected)
                self.assertEqual(row.plugin + row.sdk + row.other, row.total)

    def test_a_stripped_plugin_is_an_error(self):
        profile = Profile(os.path.join(PROFILES, "stripped-writer-on.callgrind"))
        with self.assertRaises(SummaryError) as raised:
            profile.attribute(FRAME, "KestovaLoopCB")
        self.assertIn("no symbols for /checkout/dist/Kestova/lin_x64/Kestova.xpl",
                      str(raised.exception))

    def test_a_callback_missing_from_the_profile_is_an_error(self):
        profile = Profile(os.path.join(PROFILES, "writer-on.callgrind"))
        with self.assertRaisesRegex(SummaryError, "no cost for KestovaMenuHandler"):
            profile.attribute(FRAME, "KestovaMenuHandler")


class ProgramTest(unittest.TestCase):
    def test_prints_the_table(self):
        result = summary(PROFILES)
        self.assertEqual(result.returncode, 0, result.stderr)
        for line in ("  writer-off pass              154         5         0         149",
                     "  writer-on pass              2818       907      1762         149",
                     "  Control Panel refresh       5627      1023      1751        2853",
                     "  floor                       3182                1762   "
                     "(std::to_chars 1300, the rest 120)",
                     "  its own code               907  (100%)"):
            self.assertIn(line + "\n", result.stdout)

    def test_stops_on_a_stripped_plugin_without_a_table(self):
        with tempfile.TemporaryDirectory() as folder:
            for kind in ("writer-off", "refresh", "floor"):
                shutil.copy(os.path.join(PROFILES, kind + ".callgrind"), folder)
            shutil.copy(os.path.join(PROFILES, "stripped-writer-on.callgrind"),
                        os.path.join(folder, "writer-on.callgrind"))
            result = summary(folder)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        self.assertRegex(result.stderr, r"^callgrind_summary.py: .*writer-on.callgrind: "
                                        r"callgrind found no symbols for .*Kestova.xpl")


# The benchmark's report as scripts/bench.sh keeps it: the table of runs, then the medians.
BENCHMARK_REPORT = """\
WriterOnPass/repeats:5_median        226 ns          226 ns            5

Median CPU time per event, and its ratio to the floor (12 host operations + 3 std::to_chars):
  WriterOffPass             11.5 ns     0.04 x floor
  WriterOnPass             225.7 ns     0.74 x floor
  FloorPass               1304.0 ns     1.00 x floor
"""


class BaselineAndMarkdownTest(unittest.TestCase):
    """Another plug-in's profiles beside these (the same ones here, so the same figures), and
    the table docs/performance.md holds."""

    def run_summary(self, *options):
        result = subprocess.run([sys.executable, SCRIPT, "1", PROFILES, *options],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_the_report_shows_each_event_of_the_baseline_beside(self):
        output = self.run_summary("--baseline", "abc1234", PROFILES)
        self.assertIn("  event                      abc1234  this one\n"
                      "  writer-off pass                  5         5\n"
                      "  writer-on pass                 907       907\n"
                      "  Control Panel refresh         1023      1023\n", output)

    def test_the_markdown_table_names_the_commits_and_the_command(self):
        with tempfile.NamedTemporaryFile("w", suffix=".txt") as report:
            report.write(BENCHMARK_REPORT)
            report.flush()
            output = self.run_summary("--baseline", "abc1234", PROFILES, "--markdown",
                                      "def5678", "scripts/bench.sh --paste",
                                      "--times", report.name)
        said, table = output.split("\n\n")
        said = " ".join(said.split("\n"))
        self.assertTrue(said.startswith("Measured at commit `def5678` by "
                                        "`scripts/bench.sh --paste`: "), said)
        self.assertIn("commit `abc1234`'s plug-in", said)
        self.assertEqual(table.splitlines()[2:], [
            "| writer-off pass | 12 ns | 154 | 5 | 0 | 149 | 0.05 | 154 | 5 |",
            "| writer-on pass | 226 ns | 2,818 | 907 | 1,762 | 149 | 0.89 | 2,818 | 907 |",
            # No median for it in the report.
            '| "Control Panel" refresh | — | 5,627 | 1,023 | 1,751 | 2,853 | 1.77 | 5,627 |'
            " 1,023 |",
            "| floor | 1.30 µs | 3,182 | — | 1,762 | — | 1 |  |  |",
        ])

    def test_without_a_baseline_the_table_has_no_columns_for_one(self):
        output = self.run_summary("--markdown", "def5678", "scripts/bench.sh --paste")
        self.assertIn("| writer-on pass | — | 2,818 | 907 | 1,762 | 149 | 0.89 |\n", output)
        self.assertNotIn("the last two columns", output)


if __name__ == "__main__":
    unittest.main(verbosity=2)
