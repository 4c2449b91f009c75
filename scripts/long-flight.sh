#!/usr/bin/env bash
# How kestova-host holds up over a long flight, each run to /dev/null:
#  - a fresh flight: the panel opened, then 100,000 frames (at 100 frames a second, 17
#    simulated minutes), and ten times that;
#  - a flight with a history: 10,000 cycles of stop, start and opening the panel again, then
#    the same 100,000 frames, and the cycles alone.
# Prints the time and the peak memory of each, and the processor time of the frames after
# the cycles beside that of the fresh ones: a flight whose cost depends on what is alive,
# not on what came before, gives the same for both. Figures are printed, never judged.
#
# Usage: scripts/long-flight.sh [PLUGIN [HOST]]   (default: the Linux build's plug-in and
# dist/bin/kestova-host)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

kestova_need "${KESTOVA_BASE_PACKAGES[@]}" time

plugin="${1:-dist/Kestova/lin_x64/Kestova.xpl}"
tool="${2:-dist/bin/kestova-host}"
if [ $# -lt 2 ]; then
    cmake --preset linux64 >/dev/null
    cmake --build --preset linux64 --target kestova_plugin kestova_host_tool >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cycles=10000

# scenario NAME CYCLES FRAMES: the panel opened and two sliders moved, CYCLES stop, start
# and open cycles, then FRAMES frames, 100,000 to a line.
scenario() {
    local file="$work/$1.ksc"
    printf 'menu Kestova/Control Panel\ndrag aileron 40\ndrag rudder -37\n' >"$file"
    local i
    for ((i = 0; i < $2; i++)); do
        printf 'stop\nstart\nmenu kestova/control panel\n'
    done >>"$file"
    for ((i = 0; i < $3 / 100000; i++)); do
        echo "frames 100000"
    done >>"$file"
    echo "$file"
}

# fly WHAT SCENARIO: one run; prints its wall time, the processor time it took (which a
# busy machine stretches less) and its peak memory, and keeps the processor time in $cpu.
fly() {
    # GNU time's own small process forks the run, so the peak is kestova-host's alone.
    /usr/bin/time -f '%e %U %S %M' -o "$work/usage" "$tool" "$plugin" "$2" >/dev/null
    read -r seconds user system peak_kb <"$work/usage"
    cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')
    awk -v what="$1" -v seconds="$seconds" -v cpu="$cpu" -v kb="$peak_kb" 'BEGIN {
        printf "long flight: %-50s %6.2f s (processor %6.2f s), peak memory %5.1f MB\n",
               what, seconds, cpu, kb / 1024 }'
}

fly "100000 frames, fresh" "$(scenario fresh 0 100000)"
fresh=$cpu
fly "1000000 frames, fresh" "$(scenario fresh-long 0 1000000)"
fly "$cycles stop/start/menu cycles" "$(scenario cycles "$cycles" 0)"
cycling=$cpu
fly "$cycles stop/start/menu cycles, then 100000 frames" "$(scenario history "$cycles" 100000)"
awk -v fresh="$fresh" -v cycling="$cycling" -v both="$cpu" 'BEGIN {
    printf "long flight: 100000 frames after the cycles took %.2f s of processor time, fresh ones %.2f s\n",
           both - cycling, fresh }'
