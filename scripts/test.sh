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

# Also kestova-ld-i386, the linker of KestovaMac.xpl, and its tests.
test_preset linux64
# The 32-bit build runs the same suites: same pointer width and float maths as the
# 32-bit Mac plug-in, which cannot run here.
test_preset linux32
test_preset mac64
# KestovaMac.xpl linked by the linux64 build's kestova-ld-i386, and checked field by field.
test_preset mac-i386

# Windows: built with mingw-w64, the test programs run under wine.
bash scripts/test-win64.sh

# The release: the zip and its checksums from the plug-ins just built and tested, then
# its checks, and the same release built again from a second clone elsewhere, which must
# give the same bytes.
cmake --build --preset linux64 --target kestova_release
ctest --preset release
bash scripts/repeatable.sh

# Plug-in, host and suites with AddressSanitizer and UndefinedBehaviorSanitizer.
test_preset asan
memcheck_suites
# Random host-event sequences against the model, for a minute; KESTOVA_FUZZ_SECONDS
# shortens it, and 0 skips it (.ci/run keeps the minute).
fuzz_seconds="${KESTOVA_FUZZ_SECONDS:-60}"
if [ "$fuzz_seconds" = 0 ]; then
    echo "fuzz: skipped (KESTOVA_FUZZ_SECONDS=0)"
else
    bash scripts/fuzz.sh "$fuzz_seconds"
fi
