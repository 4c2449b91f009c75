#!/usr/bin/env bash
# Builds what the release needs, every platform's plug-in, into dist/ and makes the release
# from them: dist/Kestova-<version>.zip and its checksum, dist/Kestova-<version>.zip.sha256,
# with the files of the zip (README.txt and SHA256SUMS among them) in dist/ and the
# plug-ins' debug information in dist/debug/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

kestova_need "${KESTOVA_BASE_PACKAGES[@]}" "${KESTOVA_MAC_PACKAGES[@]}" \
    "${KESTOVA_WIN64_PACKAGES[@]}"

# The native build first: it makes kestova-ld-i386, which links KestovaMac.xpl.
cmake --preset linux64 >/dev/null
cmake --build --preset linux64 --target kestova_plugin kestova_ld_i386
for preset in win64 mac64 mac-i386; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target kestova_plugin
done
cmake --build --preset linux64 --target kestova_release
