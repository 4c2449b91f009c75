#!/usr/bin/env bash
# Builds everything and runs every test suite. Each step's whole output goes to its log in
# build/logs/; the terminal gets a line as each step starts and ends, the failures of a
# step that failed in full, and at the end a summary: every step with its time and its
# tests passed and failed, what build/ takes on disk, and one line that says all passed or
# what failed. A failed build stops the run (what follows needs it); failed tests do not.
# The exit status is 0 only when every step passed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

started=$SECONDS
# Every package the steps need, installed up front so that no step's log hides it.
kestova_need "${KESTOVA_BASE_PACKAGES[@]}" "${KESTOVA_LINUX32_PACKAGES[@]}" \
    "${KESTOVA_MAC_PACKAGES[@]}" "${KESTOVA_MACHO_TEST_PACKAGES[@]}" \
    "${KESTOVA_ARM64_PACKAGES[@]}" "${KESTOVA_CHECK_PACKAGES[@]}" \
    "${KESTOVA_WIN64_PACKAGES[@]}" "${KESTOVA_WINE_PACKAGES[@]}" "${KESTOVA_FUZZ_PACKAGES[@]}"

# Warnings are errors here, as in CI (cmake/KestovaWarnings.cmake).
export CI="${CI:-true}"

logs=build/logs
rm -rf "$logs"
mkdir -p "$logs"
jobs=$(nproc)

rows=()            # the summary's rows, in order
declare -A build_time tests_time passed failed note broken
failures=()        # what failed, for the last line
steps=0

# duration SECONDS: "45 s", "3 min 07 s".
duration() {
    if [ "$1" -lt 60 ]; then
        echo "$1 s"
    else
        printf '%d min %02d s\n' $(($1 / 60)) $(($1 % 60))
    fi
}

# ctest_counts LOG: "PASSED FAILED" of the ctest run the log holds. After a run of the
# failed tests again (scripts/test-win64.sh under wine), the total is the first run's and
# the failures the second's.
ctest_counts() {
    local counts
    counts=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\)$/\1 \2/p' "$1")
    [ -n "$counts" ] || return 1
    local total last
    total=$(head -n 1 <<<"$counts" | cut -d' ' -f2)
    last=$(tail -n 1 <<<"$counts" | cut -d' ' -f1)
    echo "$((total - last)) $last"
}

# gtest_counts LOG: "PASSED FAILED" of the GoogleTest programs the log holds the output of.
gtest_counts() {
    grep -q '^\[  PASSED  \] [0-9]* test' "$1" || grep -q '^\[  FAILED  \] [0-9]* test' "$1" ||
        return 1
    awk '/^\[  PASSED  \] [0-9]+ test/ { p += $4 }
         /^\[  FAILED  \] [0-9]+ test/ { f += $4 }
         END { print p + 0, f + 0 }' "$1"
}

# count_tests KIND LOG: "PASSED FAILED" of a step's tests, when it ran any.
count_tests() {
    case $1 in
        ctest) ctest_counts "$2" ;;
        gtest) gtest_counts "$2" ;;
        *) return 1 ;;
    esac
}

# show_failures KIND LOG: what a failed step's log says of the failure. ctest: each failed
# test's output, which ctest prints after its line, and the list of the failed; a build:
# from the first failed command on; anything else, the whole log.
show_failures() {
    case $1 in
        ctest)
            if ctest_counts "$2" >/dev/null; then
                awk '
                    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
                        shown = /\*\*\*/
                        gsub(/ \.\.\.+ */, " ... ")   # ctest pads names to the longest
                    }
                    /^ *Start +[0-9]+: / { shown = 0 }
                    /^[0-9]+% tests passed/ { shown = 0; listed = 1 }
                    shown || listed { print }
                ' "$2"
            else
                cat "$2"
            fi
            ;;
        build)
            if grep -q '^FAILED: ' "$2"; then
                sed -n '/^FAILED: /,$p' "$2"
            else
                cat "$2"
            fi
            ;;
        *) cat "$2" ;;
    esac
}

# step ROW PART KIND WHAT COMMAND...: runs COMMAND, its output into a log of its own, as
# PART (build or tests) of the summary's ROW. KIND says how to read the log (ctest, build,
# other); WHAT is the line shown while it runs.
step() {
    local row=$1 part=$2 kind=$3 what=$4 status=0 begin=$SECONDS log
    shift 4
    steps=$((steps + 1))
    log=$(printf '%s/%02d-%s-%s.log' "$logs" "$steps" "$row" "$part")
    [[ " ${rows[*]} " == *" $row "* ]] || rows+=("$row")
    echo "$row: $what (log: $log)"
    # In a shell of its own: in this one, called from a condition, a failing command inside
    # COMMAND would not stop it.
    bash -c 'set -euo pipefail; "$@"' "$row" "$@" >"$log" 2>&1 || status=$?
    local took=$((SECONDS - begin))
    if [ "$part" = build ]; then
        build_time[$row]=$took
    else
        tests_time[$row]=$took
    fi
    local result="passed" counts
    [ "$part" != build ] || result="built"
    if counts=$(count_tests "$kind" "$log"); then
        passed[$row]=${counts% *}
        failed[$row]=${counts#* }
        result="${counts% *} passed, ${counts#* } failed,"
    fi
    if [ "$status" -eq 0 ]; then
        echo "$row: $result in $(duration "$took")"
        return 0
    fi
    echo
    echo "==== $row: $part FAILED (exit status $status) in $(duration "$took"); its failures:"
    show_failures "$kind" "$log"
    echo "==== $row: $part FAILED; the whole log: $log"
    echo
    local names=""
    if [ "$kind" = ctest ]; then
        names=$(sed -n '/^The following tests FAILED:/,$ s/^[[:space:]]*[0-9]* - \(.*\) (.*)$/\1/p' \
            "$log" | sort -u | head -n 5 | paste -sd, - | sed 's/,/, /g')
    fi
    failures+=("$row $part${names:+ ($names)}")
    broken[$row]=1
    return "$status"
}

# build_preset PRESET [TARGET...]
build_preset() {
    local preset=$1
    shift
    cmake --preset "$preset"
    if [ $# -gt 0 ]; then
        cmake --build --preset "$preset" --target "$@"
    else
        cmake --build --preset "$preset"
    fi
}

# test_preset PRESET WHAT: builds the preset and runs its tests; a failed build ends the run.
test_preset() {
    step "$1" build build "building $2" build_preset "$1" || finish
    step "$1" tests ctest "running its tests" ctest --preset "$1" -j "$jobs" || true
}

# The native suites under memcheck, on the Linux plug-in and on the Mac bundle's x86_64
# slice in the host's Mach-O loader: any error, or a leak, fails the run.
memcheck_suites() {
    local suites
    for suites in build/linux64/tests/kestova_tests build/linux64-mac/tests/kestova_tests; do
        echo "memcheck: $suites"
        valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --keep-debuginfo=yes -q \
            "$suites" --gtest_brief=1
    done
}

# The steps' own functions, for the shell each step runs in.
export -f build_preset memcheck_suites

# summary: the table, the disk build/ takes, and the last line; then the exit.
finish() {
    local row total=$((SECONDS - started))
    echo
    echo "==== summary (each step's whole output is in $logs/)"
    printf '%-12s %12s %12s %7s %7s  %s\n' step build tests passed failed result
    for row in "${rows[@]}"; do
        printf '%-12s %12s %12s %7s %7s  %s\n' "$row" \
            "$( [ -n "${build_time[$row]-}" ] && duration "${build_time[$row]}" || echo -)" \
            "$( [ -n "${tests_time[$row]-}" ] && duration "${tests_time[$row]}" || echo -)" \
            "${passed[$row]--}" "${failed[$row]--}" \
            "$( [ -n "${broken[$row]-}" ] && echo FAILED || echo passed)"
        [ -z "${note[$row]-}" ] || printf '    %s\n' "${note[$row]}"
    done
    local build_mb wine_mb=0
    build_mb=$(du -sm build | cut -f1)
    [ ! -d build/wine ] || wine_mb=$(du -sm build/wine | cut -f1)
    echo "build/ takes $(awk -v mb="$build_mb" 'BEGIN { printf "%.1f", mb / 1024 }') GB on" \
        "disk, $wine_mb MB of it the wine prefix (build/wine)"
    if [ ${#failures[@]} -eq 0 ]; then
        echo "test.sh: all $steps steps passed in $(duration "$total")"
        exit 0
    fi
    local IFS=';'
    echo "test.sh: FAILED after $(duration "$total"): ${failures[*]}" | sed 's/;/; /g'
    exit 1
}

# The Mac bundles first, every host build's loader tests start from them; KestovaMac.xpl
# is linked by kestova-ld-i386, which the native build makes.
step linker build build "building kestova-ld-i386 (the native build's linker)" \
    build_preset linux64 kestova_ld_i386 || finish
test_preset mac64 "the universal Mac bundle"
# KestovaMac.xpl, linked and checked field by field.
test_preset mac-i386 "KestovaMac.xpl"
# Also kestova-ld-i386 and its tests.
test_preset linux64 "the Linux plug-in, the host, kestova-host and the suites"
# The 32-bit build runs the same suites: same pointer width and float maths as the
# 32-bit Mac plug-in.
test_preset linux32 "the 32-bit Linux build"
# The Mac bundles fly the same suites, kestova-host and the sameness comparison through
# the host's Mach-O loader: the x86_64 slice in the 64-bit host, the arm64 slice in an
# arm64 build of the host run under qemu-aarch64, KestovaMac.xpl in the 32-bit host (whose
# loader also checks that every call keeps the stack 16-byte aligned, as Mac i386 code
# does; floats come back in st(0) there, as every transcript shows).
test_preset linux64-mac "the 64-bit host that flies the Mac bundle's x86_64 slice"
test_preset arm64-mac "the arm64 host (run under qemu) that flies its arm64 slice"
test_preset linux32-mac "the 32-bit host that flies KestovaMac.xpl"

# Windows: built with mingw-w64, the test programs run under wine.
step win64 build build "building the Windows plug-in, host and suites" build_preset win64 ||
    finish
step win64 tests ctest "running its tests under wine" bash scripts/test-win64.sh || true
retried=$(sed -n 's/^win64: passed only on the retry under wine: //p' "$logs"/*-win64-tests.log)
[ -z "$retried" ] || note[win64]="passed only on the retry under wine: $retried"

# The release: the zip and its checksums from the plug-ins just built and tested, then
# its checks, and the same release built again from a second clone elsewhere, which must
# give the same bytes.
step release build build "making the zip from the plug-ins just built" \
    cmake --build --preset linux64 --target kestova_release || finish
step release tests ctest "checking it as a pilot would" ctest --preset release || true
if step repeatable tests other "building the release again from a clone elsewhere" \
    bash scripts/repeatable.sh; then
    note[repeatable]=$(sed -n 's/^repeatable: \(all .*\):$/\1/p' "$logs"/*-repeatable-tests.log)
fi

# Plug-in, host and suites with AddressSanitizer and UndefinedBehaviorSanitizer.
test_preset asan "everything with AddressSanitizer and UndefinedBehaviorSanitizer"
step memcheck tests gtest "the native suites under valgrind's memcheck" memcheck_suites || true

# Random host-event sequences against the model, for a minute, then the Mach-O loader and
# the ELF loader for 20 seconds each; KESTOVA_FUZZ_SECONDS shortens them, and 0 skips them
# (.ci/run keeps the minute).
fuzz_seconds="${KESTOVA_FUZZ_SECONDS:-60}"
if [ "$fuzz_seconds" = 0 ]; then
    echo "fuzz: skipped (KESTOVA_FUZZ_SECONDS=0)"
else
    loader_seconds=$((fuzz_seconds < 20 ? fuzz_seconds : 20))
    step fuzz build build "building the fuzzers" build_preset fuzz || finish
    step fuzz tests other "fuzzing the plug-in for $fuzz_seconds s, then the Mach-O and the ELF loaders for $loader_seconds s each ($(duration $((fuzz_seconds + 2 * loader_seconds))) and the seeds' set-up)" \
        bash scripts/fuzz.sh "$fuzz_seconds" "$loader_seconds" "$loader_seconds" || true
    note[fuzz]=$(grep -h '^fuzz: .*executions' "$logs"/*-fuzz-tests.log | sed 's/^fuzz: //' |
        paste -sd';' - | sed 's/;/\n    /g')
fi
finish
