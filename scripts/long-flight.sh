#!/usr/bin/env bash
# How kestova-host holds up over a long flight, each run to /dev/null:
#  - a fresh flight: the panel opened, then 100,000 frames (at 100 frames a second, 17
#    simulated minutes), and ten times that;
#  - a flight with a history: 10,000 cycles of stop, start and opening the panel again, then
#    the same 100,000 frames, and the cycles alone; and a scenario as long with no history.
# Prints the time and the peak memory of each, and the processor time of the frames after
# the cycles beside that of the fresh ones: a flight whose cost depends on what is alive,
# not on what came before, gives the same for both. Figures are printed, never judged.
# Times move with the machine's load; with --instructions it also counts, with callgrind,
# the instructions of a frame after the cycles and of a fresh one (10,000 of each), which
# do not move from run to run (some minutes more).
#
# Usage: scripts/long-flight.sh [--instructions] [--paste] [PLUGIN [HOST]]   (default: the
# Linux build's plug-in and dist/bin/kestova-host)
#
# --paste  also writes the lines into docs/performance.md with the commit flown, which is
#          the checkout's (nothing but that page may differ from it) and whose own plug-in
#          and host it flies.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

command="scripts/long-flight.sh${*:+ $*}"
instructions=false
paste=false
while [ $# -gt 0 ]; do
    case $1 in
        --instructions) instructions=true ;;
        --paste) paste=true ;;
        *) break ;;
    esac
    shift
done
if $paste && [ $# -gt 0 ]; then
    echo "$0: --paste flies the checkout's own plug-in and host: no PLUGIN or HOST" >&2
    exit 2
fi
kestova_need "${KESTOVA_BASE_PACKAGES[@]}" "${KESTOVA_LONG_FLIGHT_PACKAGES[@]}"
! "$instructions" || kestova_need "${KESTOVA_COUNT_PACKAGES[@]}"
page=docs/performance.md
if $paste; then
    commit=$(/usr/bin/python3 scripts/paste_into_page.py --check "$page" scripts/long-flight.sh)
    load=$(cut -d' ' -f1 /proc/loadavg)
fi
lines=()
# say LINE: prints one of the lines the page quotes.
say() {
    lines+=("$1")
    echo "$1"
}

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
# and open cycles, then FRAMES frames, at most 100,000 to a line.
scenario() {
    local file="$work/$1.ksc" i left=$3
    printf 'menu Kestova/Control Panel\ndrag aileron 40\ndrag rudder -37\n' >"$file"
    for ((i = 0; i < $2; i++)); do
        printf 'stop\nstart\nmenu kestova/control panel\n'
    done >>"$file"
    for ((; left > 0; left -= 100000)); do
        echo "frames $((left < 100000 ? left : 100000))"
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
    say "$(awk -v what="$1" -v seconds="$seconds" -v cpu="$cpu" -v kb="$peak_kb" 'BEGIN {
        printf "long flight: %-53s %6.2f s (processor %6.2f s), peak memory %5.1f MB\n",
               what, seconds, cpu, kb / 1024 }')"
}

# paste: the lines into the page, with the commit and the machine's load when it began.
paste_lines() {
    $paste || return 0
    {
        echo "Printed at commit \`$commit\` by \`$command\`, the machine's load average $load"
        echo "when it began:"
        echo
        echo '```'
        printf '%s\n' "${lines[@]}"
        echo '```'
    } | /usr/bin/python3 scripts/paste_into_page.py "$page" scripts/long-flight.sh
    echo "The lines are in $page."
}

fly "100000 frames, fresh" "$(scenario fresh 0 100000)"
fresh=$cpu
fly "1000000 frames, fresh" "$(scenario fresh-long 0 1000000)"
fly "$cycles stop/start/menu cycles" "$(scenario cycles "$cycles" 0)"
cycling=$cpu
fly "$cycles stop/start/menu cycles, then 100000 frames" "$(scenario history "$cycles" 100000)"
both=$cpu
# A scenario as long without a history: the actions a scenario holds are read whole before
# the flight (at most 1 MiB of them), and are in the peak too.
refreshes="$work/refreshes.ksc"
for ((i = 0; i < 3 * cycles; i++)); do
    echo "menu kestova/control panel"
done >"$refreshes"
fly "$((3 * cycles)) menu refreshes: no history, as long a scenario" "$refreshes"
say "$(awk -v fresh="$fresh" -v cycling="$cycling" -v both="$both" 'BEGIN {
    printf "long flight: 100000 frames after the cycles took %.2f s of processor time, fresh ones %.2f s\n",
           both - cycling, fresh }')"
if ! "$instructions"; then
    paste_lines
    exit 0
fi

# count SCENARIO: the instructions of one run. The host tries a plug-in's first load in a
# child process, which callgrind follows and counts apart: the run is the sum.
count() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$tool" "$plugin" "$1" \
        2>&1 >/dev/null | awk '/Collected : / { n += $NF } END { printf "%.0f\n", n }'
}
frames=10000
opened=$(count "$(scenario opened 0 0)")
fresh=$(count "$(scenario fresh-count 0 "$frames")")
cycled=$(count "$work/cycles.ksc")
both=$(count "$(scenario history-count "$cycles" "$frames")")
say "$(awk -v frames="$frames" -v fresh=$((fresh - opened)) -v after=$((both - cycled)) 'BEGIN {
    printf "long flight: instructions a frame, after the cycles %.0f, fresh %.0f\n",
           after / frames, fresh / frames }')"
paste_lines
