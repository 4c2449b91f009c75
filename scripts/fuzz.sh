#!/usr/bin/env bash
# Fuzzes the plug-in through the headless host for SECONDS (default 60): random sequences
# of host events, checked against a model of the plug-in's behaviour, under ASan and UBSan.
# Ends with one line: the executions and the coverage reached. A finding fails the run and
# leaves its input in build/fuzz/artifacts/.
#
# Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

kestova_need "${KESTOVA_BASE_PACKAGES[@]}" "${KESTOVA_FUZZ_PACKAGES[@]}"

seconds="${1:-60}"
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake --preset fuzz -DKESTOVA_WERROR="$werror" >/dev/null
cmake --build --preset fuzz

# New inputs go to build/fuzz/corpus; the seeds in fuzz/corpus stay as committed.
corpus=build/fuzz/corpus
artifacts=build/fuzz/artifacts/
log=build/fuzz/fuzz.log
mkdir -p "$corpus" "$artifacts"

export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
build/fuzz/fuzz/kestova_fuzzer -max_total_time="$seconds" -timeout=10 -max_len=1024 \
    -print_final_stats=1 -artifact_prefix="$artifacts" "$corpus" fuzz/corpus >"$log" 2>&1 ||
    status=$?
if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzz: FAILED (exit $status); the input is in $artifacts, the log in $log"
    exit "$status"
fi

# Coverage must be the plug-in's too: its module registers its own counters when loaded.
if ! grep -q '^INFO: Loaded 2 modules' "$log"; then
    grep '^INFO: Loaded' "$log" || true
    echo "fuzz: FAILED: the plug-in's coverage counters were not registered"
    exit 1
fi
executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
last=$(grep -E '^#[0-9]+[[:space:]].* cov: ' "$log" | tail -n 1 || true)
coverage=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
features=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
# A target the optimiser had emptied would stay at a handful of edges.
if [ -z "$coverage" ] || [ "$coverage" -lt 200 ]; then
    echo "fuzz: FAILED: coverage ${coverage:-unknown} is too small to be real"
    exit 1
fi
echo "fuzz: $executions executions, coverage $coverage ($features features)"
