#!/usr/bin/python3
"""Instructions per event from the callgrind profiles of kestova_pass_driver.

    callgrind_summary.py EVENTS DIR [--baseline LABEL DIR] [--markdown COMMIT COMMAND
                                     [--times REPORT]]

DIR holds writer-off.callgrind, writer-on.callgrind, refresh.callgrind and
floor.callgrind, each collected over EVENTS calls of one kind (only the driver's
measuredEvents() collected). Reads callgrind's own file format, so that costs are
attributed by the call graph rather than by source file.

The plug-in's callbacks are found by name, so callgrind must have read the plug-in's
symbols: the shipped file is stripped, and its debug file has to be where valgrind looks.
A profile without them gives no table but an error (exit status 1).
"""

import argparse
import os
import re
import sys
import textwrap
from collections import defaultdict, namedtuple

# The headless host's SDK operations, as the plug-in calls them (the XPlugin entry points
# are the plug-in's, not the host's).
SDK_NAME = re.compile(r"^XP(LM)?[A-Z]\w*$")
PLUGIN_OBJECT = "Kestova.xpl"
# How callgrind names a function it has no symbol for: its address.
UNNAMED = re.compile(r"^0x[0-9a-f]+$")

# One event's instructions: plugin + sdk + other == total.
Row = namedtuple("Row", "total plugin sdk other")


class SummaryError(Exception):
    """The profiles cannot give a true table."""


def base_name(function):
    """The function's name without its parameter list."""
    return function.split("(", 1)[0]


class Profile:
    """Self and inclusive instruction counts per function, from one callgrind file."""

    def __init__(self, path):
        self.path = path
        self.self_cost = defaultdict(int)
        self.call_cost = defaultdict(int)  # cost of the calls each function makes
        self.object_of = {}
        # Cost of calls from the plug-in's object into other objects, per callee.
        self.plugin_calls_out = defaultdict(int)
        self.total = 0
        self._read(path)

    def inclusive(self, name):
        """Inclusive cost of every function with this base name (not recursive ones)."""
        return sum(self.self_cost[f] + self.call_cost[f]
                   for f in set(self.self_cost) | set(self.call_cost) if base_name(f) == name)

    def sdk_inclusive(self):
        return sum(self.inclusive(name) for name in self.sdk_names())

    def sdk_names(self):
        return sorted({base_name(f) for f in set(self.self_cost) | set(self.call_cost)
                       if SDK_NAME.match(base_name(f))})

    def c_library_from_plugin(self):
        """What the plug-in's calls into libraries other than the host SDK cost."""
        return {callee: cost for callee, cost in self.plugin_calls_out.items()
                if not SDK_NAME.match(base_name(callee))}

    def sdk_from_plugin(self):
        """What the plug-in's calls into the host's SDK operations cost."""
        return sum(cost for callee, cost in self.plugin_calls_out.items()
                   if SDK_NAME.match(base_name(callee)))

    def plugin_objects(self):
        return sorted({obj for obj in self.object_of.values()
                       if (obj or "").endswith(PLUGIN_OBJECT)})

    def unnamed_plugin_functions(self):
        return sorted(function for function, obj in self.object_of.items()
                      if (obj or "").endswith(PLUGIN_OBJECT) and UNNAMED.match(function))

    def attribute(self, event_function, callback):
        """The Row of the events that event_function made, the plug-in reached through
        callback, or SummaryError when the profile cannot tell."""
        unnamed = self.unnamed_plugin_functions()
        if unnamed:
            raise SummaryError(
                f"{self.path}: callgrind found no symbols for {', '.join(self.plugin_objects())}"
                f" ({len(unnamed)} functions known only by address, such as {unnamed[0]}):"
                " the plug-in is stripped; measure it with its debug file where valgrind"
                " looks for it (scripts/bench.sh does)")
        total = self.inclusive(event_function)
        called = self.inclusive(callback)
        if total == 0 or called == 0:
            missing = event_function if total == 0 else callback
            raise SummaryError(f"{self.path}: no cost for {missing}")
        sdk = self.sdk_from_plugin()
        row = Row(total, called - sdk, sdk, total - called)
        if min(row) < 0:
            raise SummaryError(f"{self.path}: a negative share for {callback}: {row}")
        return row

    def _read(self, path):
        names = {"ob": {}, "fl": {}, "fn": {}}
        kind_of = {"ob": "ob", "cob": "ob", "fl": "fl", "fi": "fl", "fe": "fl", "cfi": "fl",
                   "cfl": "fl", "fn": "fn", "cfn": "fn"}

        def resolve(key, value):
            table = names[kind_of[key]]
            match = re.match(r"\((\d+)\)(?: (.*))?$", value)
            if match is None:
                return value
            if match.group(2) is not None:
                table[match.group(1)] = match.group(2)
            return table[match.group(1)]

        obj = function = None
        callee = callee_object = None
        in_call = False
        with open(path) as profile:
            for line in profile:
                line = line.rstrip("\n")
                if not line or line.startswith("#"):
                    continue
                if line.startswith("summary:") or line.startswith("totals:"):
                    self.total = int(line.split()[1])
                    continue
                key, sep, value = line.partition("=")
                if sep and key in kind_of:
                    resolved = resolve(key, value)
                    if key == "ob":
                        obj = resolved
                    elif key == "fn":
                        function = resolved
                        self.object_of[function] = obj
                    elif key == "cob":
                        callee_object = resolved
                    elif key == "cfn":
                        callee = resolved
                    continue
                if sep and key == "calls":
                    in_call = True
                    continue
                if line[0] in "0123456789+-*":
                    fields = line.split()
                    cost = int(fields[1]) if len(fields) > 1 else 0
                    if in_call:
                        self.call_cost[function] += cost
                        target_object = callee_object or obj
                        self.object_of.setdefault(callee, target_object)
                        if (obj or "").endswith(PLUGIN_OBJECT) and \
                                not (target_object or "").endswith(PLUGIN_OBJECT):
                            self.plugin_calls_out[callee] += cost
                        in_call = False
                        callee_object = None
                    else:
                        self.self_cost[function] += cost


# The events of the table: label, profile, the host function that makes one, the plug-in's
# callback it reaches.
EVENTS = (("writer-off pass", "writer-off", "kestova::host::FlightLoops::runFrame",
           "KestovaLoopCB"),
          ("writer-on pass", "writer-on", "kestova::host::FlightLoops::runFrame",
           "KestovaLoopCB"),
          ("Control Panel refresh", "refresh", "kestova::host::Menus::choose",
           "KestovaMenuHandler"))
# The benchmark's name of each event and of the floor, as its report of median times has them.
BENCHMARK_NAMES = {"WriterOffPass": "writer-off", "WriterOnPass": "writer-on",
                   "ControlPanelRefresh": "refresh", "FloorPass": "floor"}
MEDIAN_LINE = re.compile(r"^  (\w+) +([0-9.]+) ns")


def read_events(folder):
    """The profiles of the events in folder and the Row of each, every row or SummaryError:
    a profile that cannot give one prints no table at all."""
    profiles = {kind: Profile(os.path.join(folder, kind + ".callgrind"))
                for _, kind, _, _ in EVENTS}
    rows = {kind: profiles[kind].attribute(event_function, callback)
            for _, kind, event_function, callback in EVENTS}
    return profiles, rows


def median_times(path):
    """Nanoseconds per event kind, from the benchmark's report of median times."""
    times = {}
    with open(path) as report:
        for line in report:
            match = MEDIAN_LINE.match(line)
            if match and match.group(1) in BENCHMARK_NAMES:
                times[BENCHMARK_NAMES[match.group(1)]] = float(match.group(2))
    return times


def print_report(events, profiles, rows, floor, baseline):
    def per_event(count):
        return count / events

    print(f"Instructions per event, counted by callgrind over {events} events of each kind:")
    print()
    print(f"  {'event':<24}{'total':>8}{'plug-in':>10}{'host SDK':>10}{'host other':>12}")
    for label, kind, _, _ in EVENTS:
        row = rows[kind]
        print(f"  {label:<24}{per_event(row.total):>8.0f}{per_event(row.plugin):>10.0f}"
              f"{per_event(row.sdk):>10.0f}{per_event(row.other):>12.0f}")

    floor_total = floor.inclusive("kestova::bench::Floor::runPass")
    floor_sdk = floor.sdk_inclusive()
    floor_format = floor.inclusive("std::to_chars")
    print(f"  {'floor':<24}{per_event(floor_total):>8.0f}{'':>10}{per_event(floor_sdk):>10.0f}"
          f"   (std::to_chars {per_event(floor_format):.0f}, the rest "
          f"{per_event(floor_total - floor_sdk - floor_format):.0f})")
    print()
    print("  plug-in:    what runs while the plug-in's callback is on the stack and no host SDK")
    print("              function is: Kestova.xpl's own code and the C library it calls")
    print("  host SDK:   the host's SDK operations (recording off), called by the plug-in")
    print("              or, in the floor, directly")
    print("  host other: the host's frame loop or menu look-up around the callback")
    print()

    on_total, on_plugin = rows["writer-on"].total, rows["writer-on"].plugin
    library = profiles["writer-on"].c_library_from_plugin()
    library_total = sum(library.values())
    print("The plug-in's part of a writer-on pass:")
    for callee, cost in sorted(library.items(), key=lambda item: -item[1]):
        print(f"  {base_name(callee):<22}{per_event(cost):>8.0f}  ({cost / on_plugin:.0%})")
    print(f"  {'its own code':<22}{per_event(on_plugin - library_total):>8.0f}"
          f"  ({(on_plugin - library_total) / on_plugin:.0%})")
    print(f"  against the floor's formatting: {on_plugin / floor_format:.2f} times")
    print()
    if baseline is not None:
        label, base_rows = baseline
        print(f"The plug-in's part of each event, the plug-in of {label} in the same host:")
        print(f"  {'event':<24}{label:>10}{'this one':>10}")
        for event_label, kind, _, _ in EVENTS:
            print(f"  {event_label:<24}{per_event(base_rows[kind].plugin):>10.0f}"
                  f"{per_event(rows[kind].plugin):>10.0f}")
        print()
    refresh_total = rows["refresh"].total
    print(f"Control Panel refresh / floor: {refresh_total / floor_total:.2f}")
    print(f"writer-off pass / floor: {rows['writer-off'].total / floor_total:.2f}")
    print(f"writer-on pass / floor, instructions: ratio {on_total / floor_total:.2f}")


def count_text(count):
    return f"{count:,.0f}"


def time_text(nanoseconds):
    if nanoseconds is None:
        return "—"
    return f"{nanoseconds:.0f} ns" if nanoseconds < 1000 else f"{nanoseconds / 1000:.2f} µs"


def print_markdown(events, rows, floor, baseline, times, commit, command):
    """The table docs/performance.md holds, with the commit and the command that gave it."""
    def per_event(count):
        return count / events

    floor_total = floor.inclusive("kestova::bench::Floor::runPass")
    floor_sdk = floor.sdk_inclusive()
    heading = ["event", "time", "instructions", "in the plug-in", "in host SDK calls",
               "in the host's loop or menu look-up", "instructions ÷ floor"]
    said = (f"Measured at commit `{commit}` by `{command}`: instructions per event counted by"
            f" callgrind over {events} events of each kind, time the median of five runs")
    if baseline is not None:
        label = baseline[0]
        heading += [f"at `{label}`: instructions", "in the plug-in"]
        said += (f"; the last two columns are commit `{label}`'s plug-in, counted the same way"
                 " in the same host")
    print(textwrap.fill(said + ".", width=92, break_on_hyphens=False))
    print()
    print("| " + " | ".join(heading) + " |")
    print("|" + "---|" * len(heading))
    labels = {"Control Panel refresh": '"Control Panel" refresh'}
    for label, kind, _, _ in EVENTS:
        row = rows[kind]
        cells = [labels.get(label, label), time_text(times.get(kind)),
                 count_text(per_event(row.total)), count_text(per_event(row.plugin)),
                 count_text(per_event(row.sdk)), count_text(per_event(row.other)),
                 f"{row.total / floor_total:.2f}"]
        if baseline is not None:
            base = baseline[1][kind]
            cells += [count_text(per_event(base.total)), count_text(per_event(base.plugin))]
        print("| " + " | ".join(cells) + " |")
    cells = ["floor", time_text(times.get("floor")), count_text(per_event(floor_total)), "—",
             count_text(per_event(floor_sdk)), "—", "1"]
    if baseline is not None:
        cells += ["", ""]
    print("| " + " | ".join(cells) + " |")


def main():
    parser = argparse.ArgumentParser(
        description="Instructions per event from kestova_pass_driver's callgrind profiles.")
    parser.add_argument("events", type=int, help="how many events each profile collected")
    parser.add_argument("folder", help="the folder of the profiles")
    parser.add_argument("--baseline", nargs=2, metavar=("LABEL", "FOLDER"),
                        help="the profiles of another plug-in's events (not the floor), "
                             "shown beside")
    parser.add_argument("--markdown", nargs=2, metavar=("COMMIT", "COMMAND"),
                        help="print the Markdown table of docs/performance.md instead, saying "
                             "the commit measured and the command that measured it")
    parser.add_argument("--times", metavar="REPORT",
                        help="the benchmark's report, for the median times of the Markdown "
                             "table")
    arguments = parser.parse_args()

    profiles, rows = read_events(arguments.folder)
    floor = Profile(os.path.join(arguments.folder, "floor.callgrind"))
    baseline = None
    if arguments.baseline is not None:
        label, folder = arguments.baseline
        baseline = (label, read_events(folder)[1])
    if arguments.markdown is None:
        print_report(arguments.events, profiles, rows, floor, baseline)
    else:
        times = median_times(arguments.times) if arguments.times else {}
        commit, command = arguments.markdown
        print_markdown(arguments.events, rows, floor, baseline, times, commit, command)


if __name__ == "__main__":
    try:
        main()
    except SummaryError as error:
        sys.exit(f"callgrind_summary.py: {error}")
