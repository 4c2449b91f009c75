#!/usr/bin/env bash
# Fuzzes the plug-in through the headless host for SECONDS (default 60): random sequences
# of host events, checked against a model of the plug-in's behaviour, under ASan and UBSan.
# Then the host's Mach-O loader for LOADER_SECONDS (default 20): any bytes as a Mac bundle,
# seeded with the real ones; then its way into the system's loader for ELF_SECONDS
# (default LOADER_SECONDS): any bytes as a Linux plug-in, seeded with the two. Each ends
# with one line: the executions, the coverage reached and the coverage it started from. A
# finding fails the run and leaves its input in build/fuzz/artifacts/ (the loaders' in
# build/fuzz/macho-artifacts/ and build/fuzz/elf-artifacts/).
#
# Usage: scripts/fuzz.sh [--paste] [SECONDS [LOADER_SECONDS [ELF_SECONDS]]]
#
# --paste  starts each fuzzer from its seeds alone (not from the inputs earlier runs kept)
#          and writes the three lines into fuzz/README.md with the commit fuzzed, which is
#          the checkout's: nothing but that page may differ from it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

command="scripts/fuzz.sh${*:+ $*}"
paste=false
if [ "${1-}" = --paste ]; then
    paste=true
    shift
fi

kestova_need "${KESTOVA_BASE_PACKAGES[@]}" "${KESTOVA_FUZZ_PACKAGES[@]}" \
    "${KESTOVA_MAC_PACKAGES[@]}" "${KESTOVA_MACHO_TEST_PACKAGES[@]}" \
    "${KESTOVA_LINUX32_PACKAGES[@]}"
page=fuzz/README.md
if $paste; then
    commit=$(/usr/bin/python3 scripts/paste_into_page.py --check "$page" scripts/fuzz.sh)
fi

seconds="${1:-60}"
loader_seconds="${2:-20}"
elf_seconds="${3:-$loader_seconds}"
echo "fuzz: the plug-in for $seconds s, then the Mach-O loader for $loader_seconds s and the" \
    "ELF loader for $elf_seconds s, after the builds and seeds they need"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# The committed seeds are what kestova_fuzz_corpus writes from CorpusGenerator.cpp.
written=build/fuzz/corpus-written
rm -rf "$written"
mkdir -p "$written"
build/fuzz/fuzz/kestova_fuzz_corpus "$written"
if ! diff -r "$written" fuzz/corpus >/dev/null; then
    echo "fuzz: FAILED: fuzz/corpus is not what fuzz/CorpusGenerator.cpp writes: run" \
        "build/fuzz/fuzz/kestova_fuzz_corpus fuzz/corpus"
    exit 1
fi

# Where each fuzzer keeps the inputs it found: build/fuzz/NAME, or with --paste a folder
# emptied first.
kept() {
    if $paste; then
        rm -rf "build/fuzz/paste/$1"
        echo "build/fuzz/paste/$1"
    else
        echo "build/fuzz/$1"
    fi
}

# New inputs go to build/fuzz/corpus; the seeds in fuzz/corpus stay as committed.
corpus=$(kept corpus)
artifacts=build/fuzz/artifacts/
log=build/fuzz/fuzz.log
mkdir -p "$corpus" "$artifacts"

# read_stats LOG: the run's executions, the coverage and features it last reported, and
# the coverage of what it started from (its seeds and the inputs it kept before).
read_stats() {
    local last
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$1")
    last=$(grep -E '^#[0-9]+[[:space:]].* cov: ' "$1" | tail -n 1 || true)
    coverage=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
    features=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
    initial=$(sed -n 's/^#[0-9]*[[:space:]]*INITED cov: \([0-9]*\).*/\1/p' "$1" | head -n 1)
}

# report WHAT SECONDS: the one line of a fuzzer's run.
results=()
report() {
    local line="fuzz: $1: $executions executions in $2 s, coverage $coverage"
    line+=" ($features features), ${initial:-unknown} at the start"
    results+=("$line")
    echo "$line"
}

# fuzz_loader WHAT PROGRAM SECONDS TIMEOUT LEAST SEEDS CORPUS ARTIFACTS LOG: runs one of the
# loaders' fuzzers, and ends the run on a finding or on a coverage under LEAST edges.
fuzz_loader() {
    local what=$1 program=$2 seconds=$3 timeout=$4 least=$5 seeds=$6 corpus=$7 artifacts=$8
    local log=$9 status=0
    echo "fuzz: fuzzing the $what for $seconds s (log: $log)"
    "$program" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$artifacts" "$corpus" "$seeds" >"$log" 2>&1 ||
        status=$?
    if [ "$status" -ne 0 ]; then
        tail -n 60 "$log"
        echo "fuzz: the $what FAILED (exit $status); the input is in $artifacts, the log in $log"
        exit "$status"
    fi
    read_stats "$log"
    if [ -z "$coverage" ] || [ "$coverage" -lt "$least" ]; then
        echo "fuzz: the $what FAILED: coverage ${coverage:-unknown} is too small to be real"
        exit 1
    fi
}

echo "fuzz: fuzzing the plug-in for $seconds s (log: $log)"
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
read_stats "$log"
# A target the optimiser had emptied would stay at a handful of edges.
if [ -z "$coverage" ] || [ "$coverage" -lt 200 ]; then
    echo "fuzz: FAILED: coverage ${coverage:-unknown} is too small to be real"
    exit 1
fi
report "plug-in" "$seconds"

# The loader, seeded with the Mac bundles as built (the universal file, each 64-bit slice
# alone, the classic-relocation form of the x86_64 one, KestovaMac.xpl, its object linked
# for 10.6 with dyld information, and what lld-13's old linker makes of the i386 object),
# all written afresh into build/fuzz/macho-seeds.
# KestovaMac.xpl and the 10.6 seed are linked by the native build's kestova-ld-i386.
cmake --preset linux64 >/dev/null
cmake --build --preset linux64 --target kestova_ld_i386 >/dev/null
cmake --preset mac64 >/dev/null
cmake --build --preset mac64 >/dev/null
cmake --preset mac-i386 >/dev/null 2>&1
cmake --build --preset mac-i386 >/dev/null
seeds=build/fuzz/macho-seeds
corpus=$(kept macho-corpus)
artifacts=build/fuzz/macho-artifacts/
log=build/fuzz/macho-fuzz.log
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus" "$artifacts"
bundle=dist/Kestova/mac_x64/Kestova.xpl
cp "$bundle" "$seeds/universal.xpl"
cp dist/KestovaMac.xpl "$seeds/KestovaMac.xpl"
# With the Mach-O helpers on the path, as CTest puts them for the loader's tests.
PYTHONPATH=tests/python /usr/bin/python3 - "$bundle" "$seeds" <<'PYTHON'
import sys
from kestova_macho import edit
universal = open(sys.argv[1], "rb").read()
for arch in ("x86_64", "arm64"):
    with open(f"{sys.argv[2]}/{arch}.xpl", "wb") as out:
        out.write(edit.thin(universal, arch))
PYTHON
PYTHONPATH=tests/python /usr/bin/python3 tests/macho/make_classic_bundle.py "$bundle" \
    "$seeds/classic-x86_64.xpl"
/usr/lib/llvm-13/bin/ld64.lld.darwinold -arch i386 -bundle -macosx_version_min 10.6 \
    -undefined dynamic_lookup -o "$seeds/darwinold-i386.xpl" dist/mac-i386/Kestova.o 2>/dev/null
build/linux64/linker/kestova-ld-i386 -o "$seeds/KestovaMac-10.6.xpl" --exports src/mac/exports.txt \
    --libsystem src/mac/libSystem.tbd --macosx-version-min 10.6 dist/mac-i386/Kestova.o

# The seeds alone reach about a thousand edges of the loader; far fewer means it did not run.
fuzz_loader "Mach-O loader" build/fuzz/fuzz/kestova_macho_fuzzer "$loader_seconds" 10 500 \
    "$seeds" "$corpus" "$artifacts" "$log"
report "Mach-O loader" "$loader_seconds"

# The way into the system's loader, seeded with the two Linux plug-ins as built, written
# afresh into build/fuzz/elf-seeds. A file the checks pass is tried in a child process and
# then loaded, which the trial's time limit (20 s) bounds, so -timeout is past it.
cmake --preset linux64 >/dev/null
cmake --build --preset linux64 --target kestova_plugin >/dev/null
cmake --preset linux32 >/dev/null
cmake --build --preset linux32 --target kestova_plugin >/dev/null
seeds=build/fuzz/elf-seeds
corpus=$(kept elf-corpus)
artifacts=build/fuzz/elf-artifacts/
log=build/fuzz/elf-fuzz.log
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus" "$artifacts"
cp dist/Kestova/lin_x64/Kestova.xpl "$seeds/lin_x64.xpl"
cp dist/lin_i386/Kestova.xpl "$seeds/lin_i386.xpl"

# The seeds alone reach about 650 edges of the checks and the load; far fewer means it did
# not run.
fuzz_loader "ELF loader" build/fuzz/fuzz/kestova_elf_fuzzer "$elf_seconds" 60 400 \
    "$seeds" "$corpus" "$artifacts" "$log"
report "ELF loader" "$elf_seconds"
loads=$(grep '^fuzz: ELF loads: ' "$log" || true)
[ -z "$loads" ] || results+=("$loads")
[ -z "$loads" ] || echo "$loads"

if $paste; then
    {
        echo "Printed at commit \`$commit\` by \`$command\`, each fuzzer starting from its"
        echo "seeds alone:"
        echo
        echo '```'
        printf '%s\n' "${results[@]}"
        echo '```'
    } | /usr/bin/python3 scripts/paste_into_page.py "$page" scripts/fuzz.sh
    echo "The lines are in $page."
fi
