#!/usr/bin/env bash
# Checks the plug-in's text of every one of the 2^32 float bit patterns against the C
# library's "%f", on demand (CI checks a random sample). The range is split over the
# machine's cores, one check program per share; prints how many values were compared and
# how many differed, and exits non-zero on any difference or failure.
#
#   scripts/check-all-floats.sh [linux64|linux32]      (default linux64)
#
# KESTOVA_JOBS sets the number of shares (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

preset="${1:-linux64}"
case "$preset" in
    linux64)
        kestova_need "${KESTOVA_BASE_PACKAGES[@]}"
        plugin=dist/Kestova/lin_x64/Kestova.xpl
        ;;
    linux32)
        kestova_need "${KESTOVA_BASE_PACKAGES[@]}" "${KESTOVA_LINUX32_PACKAGES[@]}"
        plugin=dist/lin_i386/Kestova.xpl
        ;;
    *)
        echo "usage: $0 [linux64|linux32]" >&2
        exit 2
        ;;
esac

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target kestova_plugin kestova_format_check >/dev/null
check="build/$preset/tests/format/kestova_format_check"

jobs="${KESTOVA_JOBS:-$(nproc)}"
# Many more shares than cores, run as cores come free: the shares of the largest values
# take several times longer than the others.
shares=$((jobs * 32))
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
total=$((1 << 32))
echo "checking all $total float bit patterns of $plugin: $shares shares, $jobs at a time"
start=$SECONDS
running=0
for ((share = 0; share < shares; share++)); do
    first=$((total * share / shares))
    last=$((total * (share + 1) / shares - 1))
    (
        status=0
        "$check" "$plugin" --range "$first" "$last" >"$logs/$share.out" 2>&1 || status=$?
        echo "$status" >"$logs/$share.status"
    ) &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n
        running=$((running - 1))
    fi
done
wait

compared=0
differed=0
failed=0
for ((share = 0; share < shares; share++)); do
    status=$(cat "$logs/$share.status")
    grep -h '^differs:' "$logs/$share.out" || true
    counts=$(sed -n 's/^compared \([0-9]*\) values, \([0-9]*\) differed$/\1 \2/p' "$logs/$share.out")
    # Status 1 with no difference is a host error.
    if [ -z "$counts" ] || [ "$status" -gt 1 ] || { [ "$status" -eq 1 ] && [ "${counts#* }" -eq 0 ]; }; then
        echo "share $share failed (status $status):" >&2
        cat "$logs/$share.out" >&2
        failed=$((failed + 1))
        continue
    fi
    compared=$((compared + ${counts% *}))
    differed=$((differed + ${counts#* }))
done

elapsed=$((SECONDS - start))
echo "compared $compared values, $differed differed, in $((elapsed / 60)) min $((elapsed % 60)) s"
if [ "$failed" -ne 0 ] || [ "$compared" -ne "$total" ] || [ "$differed" -ne 0 ]; then
    exit 1
fi
