#!/usr/bin/env bash
# How kestova-host holds up over a long flight: a million frames with the panel open (at
# 100 frames a second, 2.8 simulated hours), and a tenth of that, each run to /dev/null.
# Prints the wall time, the frames a second and the peak memory of each; a run in constant
# memory has the same peak for both. Figures are printed, never judged.
#
# Usage: scripts/long-flight.sh [PLUGIN]   (default: the Linux build's plug-in)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

kestova_need "${KESTOVA_BASE_PACKAGES[@]}" time

cmake --preset linux64 >/dev/null
cmake --build --preset linux64 --target kestova_plugin kestova_host_tool >/dev/null
plugin="${1:-dist/Kestova/lin_x64/Kestova.xpl}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for frames in 100000 1000000; do
    scenario="$work/$frames.ksc"
    printf 'menu Kestova/Control Panel\ndrag aileron 40\ndrag rudder -37\n' >"$scenario"
    for _ in $(seq $((frames / 100000))); do
        echo "frames 100000" >>"$scenario"
    done
    # GNU time's own small process forks the run, so the peak is kestova-host's alone.
    /usr/bin/time -f '%e %M' -o "$work/usage" dist/bin/kestova-host "$plugin" "$scenario" \
        >/dev/null
    read -r seconds peak_kb <"$work/usage"
    awk -v frames="$frames" -v seconds="$seconds" -v kb="$peak_kb" 'BEGIN {
        printf "long flight: %9d frames with the panel open: %6.1f s, %6.0f frames a second, peak memory %.1f MB\n",
               frames, seconds, frames / seconds, kb / 1024 }'
done
