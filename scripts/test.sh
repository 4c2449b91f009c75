#!/usr/bin/env bash
# Builds everything and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

kestova_need "${KESTOVA_BASE_PACKAGES[@]}" "${KESTOVA_LINUX32_PACKAGES[@]}" \
    "${KESTOVA_MAC_PACKAGES[@]}" "${KESTOVA_CHECK_PACKAGES[@]}"

# Warnings are errors here, as in CI.
export CI="${CI:-true}"

test_preset() {
    cmake --preset "$1" -DKESTOVA_WERROR=ON >/dev/null
    cmake --build --preset "$1"
    ctest --preset "$1" -j "$(nproc)"
}

# The native suites under memcheck: any error, or a leak, fails the run.
memcheck_suites() {
    echo "memcheck: build/linux64/tests/kestova_tests"
    valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --keep-debuginfo=yes -q \
        build/linux64/tests/kestova_tests --gtest_brief=1
}

test_preset linux64
# The 32-bit build runs the same suites: same pointer width and float maths as the
# 32-bit Mac plug-in, which cannot run here.
test_preset linux32
test_preset mac64
test_preset mac-i386

# Windows: built with mingw-w64, test programs run under wine (the preset's emulator) in
# a prefix of our own, the one the win64 preset names. The prefix is made up front, once
# (10-15 s), and one wine server with its background services kept up for the whole
# stage, so that each test program starts in a fraction of a second. The services are
# started here, detached from our output: started by the first test they would hold
# ctest's output pipe open, and ctest would wait for them for ever.
kestova_need "${KESTOVA_WIN64_PACKAGES[@]}" "${KESTOVA_WINE_PACKAGES[@]}"
export WINEPREFIX="$PWD/build/wine" WINEDEBUG=-all
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
mkdir -p build
"$wine" wineboot --init >/dev/null 2>&1 </dev/null
"$wineserver" -w
"$wineserver" -p
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wine" wineboot >/dev/null 2>&1 </dev/null
# Under load wine now and then loses a test program's start or its stderr (seen on a fresh
# machine: about one program in five hundred, never the same one twice). The win64 test
# preset therefore runs a failed test once more; our tests are deterministic, so a real
# fault fails both times.
test_preset win64

# The release: the zip and its checksums from the plug-ins just built and tested, then
# its checks, and the same release built again from a second clone elsewhere, which must
# give the same bytes.
cmake --build --preset linux64 --target kestova_release
ctest --preset release
bash scripts/repeatable.sh

# Plug-in, host and suites with AddressSanitizer and UndefinedBehaviorSanitizer.
test_preset asan
memcheck_suites
# Random host-event sequences against the model, for about a minute.
bash scripts/fuzz.sh 60
