#!/usr/bin/env bash
# What a flight-loop pass of the plug-in costs in the headless host, against the floor of
# the same host operations with no plug-in: times (Google Benchmark), then instruction
# counts (valgrind's callgrind), which stay put on a noisy machine. Figures are printed,
# never judged.
#
#   scripts/bench.sh [--baseline COMMIT] [--paste] [BENCHMARK ARGUMENTS]
#
# --baseline COMMIT  also builds the plug-in of COMMIT (from `git archive`, in a temporary
#                    folder) and counts its instructions in this host, beside this one's;
# --paste            writes the table into docs/performance.md with the commit measured,
#                    which is the checkout's: nothing but that page may differ from it.
# Other arguments go to the benchmark program (e.g. --benchmark_filter=WriterOn).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

command="scripts/bench.sh${*:+ $*}"
baseline=""
paste=false
while [ $# -gt 0 ]; do
    case "$1" in
        --baseline)
            [ $# -ge 2 ] || { echo "$0: --baseline needs a commit" >&2; exit 2; }
            baseline=$(git rev-parse --short=7 --verify "$2^{commit}") ||
                { echo "$0: no commit $2" >&2; exit 2; }
            shift 2
            ;;
        --paste)
            paste=true
            shift
            ;;
        *)
            break
            ;;
    esac
done
kestova_need "${KESTOVA_BASE_PACKAGES[@]}" "${KESTOVA_COUNT_PACKAGES[@]}"

page=docs/performance.md
if $paste; then
    commit=$(/usr/bin/python3 scripts/paste_into_page.py --check "$page" scripts/bench.sh)
fi

cmake --preset linux64 -DKESTOVA_BUILD_BENCH=ON >/dev/null
cmake --build --preset linux64 --target kestova_plugin kestova_bench kestova_pass_driver >/dev/null

programs=build/linux64/bench
profiles=$(mktemp -d)
trap 'rm -rf "$profiles"' EXIT
"$programs/kestova_bench" "$@" | tee "$profiles/benchmark.txt"

echo
events="${KESTOVA_BENCH_EVENTS:-1000}"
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
# count FOLDER KIND PLUGIN: callgrind's profile of the driver's events of KIND with PLUGIN.
count() {
    valgrind -q --tool=callgrind --collect-atstart=no \
        --toggle-collect='kestova::bench::measuredEvents*' \
        --extra-debuginfo-path="$debug_info" \
        --callgrind-out-file="$1/$2.callgrind" \
        "$programs/kestova_pass_driver" "$2" "$events" "$3"
}
for kind in writer-off writer-on refresh floor; do
    count "$profiles" "$kind" "$plugin_dir/Kestova.xpl"
done
summary=(/usr/bin/python3 bench/callgrind_summary.py "$events" "$profiles")

if [ -n "$baseline" ]; then
    # The same build of another commit's plug-in, its debug file where valgrind looks as
    # for ours: the difference is the plug-in's alone.
    base="$profiles/baseline"
    mkdir -p "$base/source" "$base/profiles"
    git archive "$baseline" | tar -x -C "$base/source"
    cmake -S "$base/source" -B "$base/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKESTOVA_BUILD_TESTS=OFF -DKESTOVA_BUILD_TOOLS=OFF -DKESTOVA_DIST_DIR="$base/dist" \
        >/dev/null
    cmake --build "$base/build" --target kestova_plugin >/dev/null
    base_dir="$base/dist/Kestova/lin_x64"
    mkdir -p "$debug_info$base_dir"
    cp "$base/dist/debug/Kestova/lin_x64/Kestova.xpl.debug" "$debug_info$base_dir/"
    for kind in writer-off writer-on refresh; do
        count "$base/profiles" "$kind" "$base_dir/Kestova.xpl"
    done
    summary+=(--baseline "$baseline" "$base/profiles")
fi

"${summary[@]}"
if $paste; then
    "${summary[@]}" --markdown "$commit" "$command" \
        --times "$profiles/benchmark.txt" |
        /usr/bin/python3 scripts/paste_into_page.py "$page" scripts/bench.sh
    echo
    echo "The table is in $page."
fi
