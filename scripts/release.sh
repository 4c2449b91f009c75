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

# What it made, in bytes, as docs/release.md quotes it: the zip, its checksum and each file
# in it, then the debug files kept apart in dist/debug/ (a .dSYM counts all its files).
bytes() {
    find "$1" -type f -printf '%s\n' | awk '{ n += $1 } END { print n }'
}
version=$(sed -n 's/^set(KESTOVA_PRODUCT_VERSION \([^)]*\))$/\1/p' CMakeLists.txt)
zip="Kestova-$version.zip"
echo "release: the files made, in bytes:"
cd dist
for file in "$zip" "$zip.sha256" $(unzip -Z1 "$zip" | grep -v '/$') \
    debug/Kestova/lin_x64/Kestova.xpl.debug debug/Kestova/win_x64/Kestova.xpl.debug \
    debug/Kestova/mac_x64/Kestova.xpl.dSYM debug/KestovaMac.xpl.dSYM; do
    printf '%10d  %s\n' "$(bytes "$file")" "$file"
done
