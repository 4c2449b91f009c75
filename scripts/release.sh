#!/usr/bin/env bash
# Builds what the release needs, every platform's plug-in, into dist/ and makes the release
# from them: dist/Kestova-<version>.zip and dist/SHA256SUMS, with the plug-ins' debug
# information in dist/debug/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

kestova_need "${KESTOVA_BASE_PACKAGES[@]}" "${KESTOVA_MAC_PACKAGES[@]}" \
    "${KESTOVA_WIN64_PACKAGES[@]}"

for preset in linux64 win64 mac64 mac-i386; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target kestova_plugin
done
cmake --build --preset linux64 --target kestova_release
