#!/usr/bin/python3
"""Instructions per event from the callgrind profiles of kestova_pass_driver.

    callgrind_summary.py EVENTS DIR

DIR holds writer-off.callgrind, writer-on.callgrind, refresh.callgrind and
floor.callgrind, each collected over EVENTS calls of one kind (only the driver's
measuredEvents() collected). Reads callgrind's own file format, so that costs are
attributed by the call graph rather than by source file.

The plug-in's callbacks are found by name, so callgrind must have read the plug-in's
symbols: the shipped file is stripped, and its debug file has to be where valgrind looks.
A profile without them gives no table but an error (exit status 1).
"""

import os
import re
import sys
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


def main():
    events = int(sys.argv[1])
    folder = sys.argv[2]
    profile = {kind: Profile(os.path.join(folder, kind + ".callgrind"))
               for kind in ("writer-off", "writer-on", "refresh", "floor")}

    def per_event(count):
        return count / events

    rows = (("writer-off pass", "writer-off", "kestova::host::FlightLoops::runFrame",
             "KestovaLoopCB"),
            ("writer-on pass", "writer-on", "kestova::host::FlightLoops::runFrame",
             "KestovaLoopCB"),
            ("Control Panel refresh", "refresh", "kestova::host::Menus::choose",
             "KestovaMenuHandler"))
    # Every row first: a profile that cannot give one prints no table at all.
    figures = {kind: profile[kind].attribute(event_function, callback)
               for _, kind, event_function, callback in rows}

    print(f"Instructions per event, counted by callgrind over {events} events of each kind:")
    print()
    print(f"  {'event':<24}{'total':>8}{'plug-in':>10}{'host SDK':>10}{'host other':>12}")
    for label, kind, _, _ in rows:
        row = figures[kind]
        print(f"  {label:<24}{per_event(row.total):>8.0f}{per_event(row.plugin):>10.0f}"
              f"{per_event(row.sdk):>10.0f}{per_event(row.other):>12.0f}")

    floor = profile["floor"]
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

    on_total, on_plugin = figures["writer-on"].total, figures["writer-on"].plugin
    library = profile["writer-on"].c_library_from_plugin()
    library_total = sum(library.values())
    print("The plug-in's part of a writer-on pass:")
    for callee, cost in sorted(library.items(), key=lambda item: -item[1]):
        print(f"  {base_name(callee):<22}{per_event(cost):>8.0f}  ({cost / on_plugin:.0%})")
    print(f"  {'its own code':<22}{per_event(on_plugin - library_total):>8.0f}"
          f"  ({(on_plugin - library_total) / on_plugin:.0%})")
    print(f"  against the floor's formatting: {on_plugin / floor_format:.2f} times")
    print()
    refresh_total = figures["refresh"].total
    print(f"Control Panel refresh / floor: {refresh_total / floor_total:.2f}")
    print(f"writer-off pass / floor: {figures['writer-off'].total / floor_total:.2f}")
    print(f"writer-on pass / floor, instructions: ratio {on_total / floor_total:.2f}")


if __name__ == "__main__":
    try:
        main()
    except SummaryError as error:
        sys.exit(f"callgrind_summary.py: {error}")
