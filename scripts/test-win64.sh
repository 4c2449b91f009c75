#!/usr/bin/env bash
# Builds the Windows preset and runs its tests under wine, in parallel: the suites, the
# tools' tests and the sameness comparison with the Linux build. scripts/test.sh runs it,
# and it is the way to run the Windows tests by hand. Arguments go to ctest (e.g.
# -R KestovaHost).
#
# Wine runs in a prefix of the project's own (build/wine), made once (10-15 s). One wine
# server with its background services is kept up for the whole run, so that each test
# program starts in a fraction of a second; the services are started here, detached from
# our output: started by the first test, they would hold ctest's output pipe open and the
# first test would wait for its timeout.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

kestova_need "${KESTOVA_BASE_PACKAGES[@]}" "${KESTOVA_WIN64_PACKAGES[@]}" \
    "${KESTOVA_WINE_PACKAGES[@]}"

# The sameness comparison flies the native build's kestova-host and plug-in beside ours.
cmake --preset linux64 >/dev/null
cmake --build --preset linux64 --target kestova_plugin kestova_host_tool
cmake --preset win64 >/dev/null
cmake --build --preset win64

# Without its debugger, a program that crashes under wine ends at once with a failing
# status; with it, a crash can wait in the debugger until the test's time limit (seen
# with damaged plug-ins).
export WINEPREFIX="$PWD/build/wine" WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
"$wine" wineboot --init >/dev/null 2>&1 </dev/null
"$wineserver" -w
"$wineserver" -p
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wine" wineboot >/dev/null 2>&1 </dev/null

# Under load wine now and then loses a test program's start or its stderr (seen on a fresh
# machine: about one program in five hundred, never the same one twice). A failed test is
# therefore run once more; our tests are deterministic, so a real fault fails both times,
# and a test that passes only on the retry is named as such.
failed_log=build/win64/Testing/Temporary/LastTestsFailed.log
rm -f "$failed_log"
if ctest --preset win64 -j "$(nproc)" "$@"; then
    exit 0
fi
[ -s "$failed_log" ] || exit 1
mapfile -t failed < <(cut -d: -f2- "$failed_log")
echo "win64: ${#failed[@]} test(s) failed: ${failed[*]}; running them once more"
if ! ctest --preset win64 --rerun-failed "$@"; then
    echo "win64: FAILED twice: $(cut -d: -f2- "$failed_log" | tr '\n' ' ')"
    exit 1
fi
echo "win64: passed only on the retry under wine: ${failed[*]}"
