#!/usr/bin/env bash
# What a flight-loop pass of the plug-in costs in the headless host, against the floor of
# the same host operations with no plug-in: times (Google Benchmark), then instruction
# counts (valgrind's callgrind), which stay put on a noisy machine. Figures are printed,
# never judged. Arguments go to the benchmark program (e.g. --benchmark_filter=WriterOn).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

kestova_need "${KESTOVA_BASE_PACKAGES[@]}" valgrind

cmake --preset linux64 -DKESTOVA_BUILD_BENCH=ON >/dev/null
cmake --build --preset linux64 --target kestova_plugin kestova_bench kestova_pass_driver >/dev/null

programs=build/linux64/bench
"$programs/kestova_bench" "$@"

echo
events="${KESTOVA_BENCH_EVENTS:-1000}"
profiles=$(mktemp -d)
trap 'rm -rf "$profiles"' EXIT
# The plug-in the driver loads is the stripped one that ships: callgrind names its functions
# from its debug file, which valgrind looks for (after the plug-in's own folder) under
# --extra-debuginfo-path followed by the plug-in's folder, and takes only when the CRC in
# the plug-in's .gnu_debuglink matches.
plugin_dir="$PWD/dist/Kestova/lin_x64"
debug_file=dist/debug/Kestova/lin_x64/Kestova.xpl.debug
debug_info="$profiles/debug"
if [ -f "$debug_file" ]; then
    mkdir -p "$debug_info$plugin_dir"
    cp "$debug_file" "$debug_info$plugin_dir/"
fi
for kind in writer-off writer-on refresh floor; do
    valgrind -q --tool=callgrind --collect-atstart=no \
        --toggle-collect='kestova::bench::measuredEvents*' \
        --extra-debuginfo-path="$debug_info" \
        --callgrind-out-file="$profiles/$kind.callgrind" \
        "$programs/kestova_pass_driver" "$kind" "$events"
done
/usr/bin/python3 bench/callgrind_summary.py "$events" "$profiles"
