#!/usr/bin/env bash
# Builds what the release needs, every platform's plug-in, into dist/ and makes the release
# from them: dist/Kestova-<version>.zip and its checksum, dist/Kestova-<version>.zip.sha256,
# with the files of the zip (README.txt and SHA256SUMS among them) in dist/ and the
# plug-ins' debug information in dist/debug/. It ends by printing the size of every file it
# made.
#
#   scripts/release.sh [--paste]
#
# --paste  also writes that list into docs/release.md with the commit built, which is the
#          checkout's: nothing but that page may differ from it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

paste=false
if [ "${1-}" = --paste ]; then
    paste=true
    shift
fi
if [ $# -ne 0 ]; then
    echo "usage: scripts/release.sh [--paste]" >&2
    exit 2
fi

kestova_need "${KESTOVA_BASE_PACKAGES[@]}" "${KESTOVA_MAC_PACKAGES[@]}" \
    "${KESTOVA_WIN64_PACKAGES[@]}"
page=docs/release.md
if $paste; then
    commit=$(/usr/bin/python3 scripts/paste_into_page.py --check "$page" scripts/release.sh)
fi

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
sizes() (
    echo "release: the files made, in bytes:"
    cd dist
    for file in "$zip" "$zip.sha256" $(unzip -Z1 "$zip" | grep -v '/$') \
        debug/Kestova/lin_x64/Kestova.xpl.debug debug/Kestova/win_x64/Kestova.xpl.debug \
        debug/Kestova/mac_x64/Kestova.xpl.dSYM debug/KestovaMac.xpl.dSYM; do
        printf '%10d  %s\n' "$(bytes "$file")" "$file"
    done
)
sizes
if $paste; then
    {
        echo "Printed at commit \`$commit\` by \`scripts/release.sh --paste\`:"
        echo
        echo '```'
        sizes
        echo '```'
    } | /usr/bin/python3 scripts/paste_into_page.py "$page" scripts/release.sh
    echo "The list is in $page."
fi
