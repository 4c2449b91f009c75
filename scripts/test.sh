#!/usr/bin/env bash
# Builds everything and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

kestova_need "${KESTOVA_BASE_PACKAGES[@]}" "${KESTOVA_LINUX32_PACKAGES[@]}" \
    "${KESTOVA_MAC_PACKAGES[@]}" "${KESTOVA_MACHO_TEST_PACKAGES[@]}" \
    "${KESTOVA_ARM64_PACKAGES[@]}" "${KESTOVA_CHECK_PACKAGES[@]}"

# Warnings are errors here, as in CI (cmake/KestovaWarnings.cmake).
export CI="${CI:-true}"

test_preset() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1"
    ctest --preset "$1" -j "$(nproc)"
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

# The Mac bundles first, every host build's loader tests start from them; KestovaMac.xpl
# is linked by kestova-ld-i386, which the native build makes.
cmake --preset linux64 >/dev/null
cmake --build --preset linux64 --target kestova_ld_i386
test_preset mac64
# KestovaMac.xpl, linked and checked field by field.
test_preset mac-i386
# Also kestova-ld-i386 and its tests.
test_preset linux64
# The 32-bit build runs the same suites: same pointer width and float maths as the
# 32-bit Mac plug-in.
test_preset linux32
# The Mac bundles fly the same suites, kestova-host and the sameness comparison through
# the host's Mach-O loader: the x86_64 slice in the 64-bit host, the arm64 slice in an
# arm64 build of the host run under qemu-aarch64, KestovaMac.xpl in the 32-bit host (whose
# loader also checks that every call keeps the stack 16-byte aligned, as Mac i386 code
# does; floats come back in st(0) there, as every transcript shows).
test_preset linux64-mac
test_preset arm64-mac
test_preset linux32-mac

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
# Random host-event sequences against the model, for a minute, then the Mach-O loader and
# the way into the system's loader for 20 seconds each; KESTOVA_FUZZ_SECONDS shortens them,
# and 0 skips them (.ci/run keeps the minute).
fuzz_seconds="${KESTOVA_FUZZ_SECONDS:-60}"
if [ "$fuzz_seconds" = 0 ]; then
    echo "fuzz: skipped (KESTOVA_FUZZ_SECONDS=0)"
else
    loader_seconds=$((fuzz_seconds < 20 ? fuzz_seconds : 20))
    bash scripts/fuzz.sh "$fuzz_seconds" "$loader_seconds" "$loader_seconds"
fi
