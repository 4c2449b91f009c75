"""Flies the demo and every scenario with two builds of kestova-host and the plug-in, and
checks that they behave the same: byte-identical transcripts (plain and with every SDK
call), exit statuses, error output and panel pictures.

usage: compare_runs.py --reference HOST PLUGIN --candidate HOST PLUGIN
                       [--candidate-emulator COMMAND] SCENARIO_DIR
"""

import argparse
import difflib
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path


def fly(command, scenario, extra, svg):
    """One run: (exit status, stdout, stderr, picture) as bytes."""
    arguments = command + ([str(scenario)] if scenario else []) + extra + ["--svg", str(svg)]
    result = subprocess.run(arguments, capture_output=True, stdin=subprocess.DEVNULL,
                            timeout=120)
    picture = svg.read_bytes() if svg.exists() else b""
    svg.unlink(missing_ok=True)
    return result.returncode, result.stdout, result.stderr, picture


def first_difference(name, reference, candidate):
    diff = difflib.unified_diff(reference.decode(errors="replace").splitlines(),
                                candidate.decode(errors="replace").splitlines(),
                                f"reference {name}", f"candidate {name}", lineterm="", n=2)
    return "\n".join(list(diff)[:20])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reference", nargs=2, required=True, metavar=("HOST", "PLUGIN"))
    parser.add_argument("--candidate", nargs=2, required=True, metavar=("HOST", "PLUGIN"))
    parser.add_argument("--candidate-emulator", default="")
    parser.add_argument("scenarios", type=Path)
    args = parser.parse_args()

    for role, (host, plugin) in (("reference", args.reference),
                                 ("candidate", args.candidate)):
        for path in (host, plugin):
            if not Path(path).is_file():
                print(f"FAIL {role} build missing: {path}")
                return 1
    reference = [args.reference[0], args.reference[1]]
    candidate = shlex.split(args.candidate_emulator) + [args.candidate[0], args.candidate[1]]

    scenarios = sorted(args.scenarios.glob("*.ksc"))
    if not scenarios:
        print(f"FAIL no scenarios in {args.scenarios}")
        return 1

    differences = 0
    with tempfile.TemporaryDirectory() as work:
        svg = Path(work, "panel.svg")
        for scenario in [None] + scenarios:
            for extra in ([], ["--calls"]):
                name = " ".join([scenario.name if scenario else "built-in demo"] + extra)
                ours = fly(reference, scenario, extra, svg)
                theirs = fly(candidate, scenario, extra, svg)
                if ours == theirs:
                    print(f"same  {name}: exit {ours[0]}, {len(ours[1])} bytes of transcript, "
                          f"{len(ours[3])} bytes of picture")
                    continue
                differences += 1
                print(f"DIFFERS {name}")
                if ours[0] != theirs[0]:
                    print(f"  exit status {ours[0]} vs {theirs[0]}")
                for label, index in (("transcript", 1), ("errors", 2), ("picture", 3)):
                    if ours[index] != theirs[index]:
                        print(first_difference(f"{label} of {name}", ours[index], theirs[index]))
    if differences:
        print(f"FAIL {differences} runs differ between the builds")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
