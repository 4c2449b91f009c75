#!/usr/bin/env bash
# Builds everything and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

kestova_need "${KESTOVA_BASE_PACKAGES[@]}"

# Warnings are errors here, as in CI.
export CI="${CI:-true}"

test_preset() {
    cmake --preset "$1" -DKESTOVA_WERROR=ON >/dev/null
    cmake --build --preset "$1"
    ctest --preset "$1" -j "$(nproc)"
}

test_preset linux64
