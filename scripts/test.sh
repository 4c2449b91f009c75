#!/usr/bin/env bash
# Builds everything and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

kestova_need "${KESTOVA_BASE_PACKAGES[@]}" "${KESTOVA_LINUX32_PACKAGES[@]}" \
    "${KESTOVA_MAC_PACKAGES[@]}"

# Warnings are errors here, as in CI.
export CI="${CI:-true}"

test_preset() {
    cmake --preset "$1" -DKESTOVA_WERROR=ON >/dev/null
    cmake --build --preset "$1"
    ctest --preset "$1" -j "$(nproc)"
}

test_preset linux64
# The 32-bit build runs the same suites: same pointer width and float maths as the
# 32-bit Mac plug-in, which cannot run here.
test_preset linux32
test_preset mac64
test_preset mac-i386
