#!/usr/bin/env bash
# Builds every deliverable into dist/ and runs the demo in the headless host.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

kestova_need "${KESTOVA_BASE_PACKAGES[@]}" "${KESTOVA_MAC_PACKAGES[@]}" \
    "${KESTOVA_WIN64_PACKAGES[@]}"

# build_preset NAME [TARGET...]: everything of the preset, or only the targets named.
build_preset() {
    local preset=$1
    shift
    cmake --preset "$preset" >/dev/null
    if [ $# -gt 0 ]; then
        cmake --build --preset "$preset" --target "$@"
    else
        cmake --build --preset "$preset"
    fi
}

# Natively first: kestova-ld-i386, which links KestovaMac.xpl below, is built here.
build_preset linux64
# Only the plug-in (dist/win.xpl): its tests and tools run under wine, in scripts/test.sh.
build_preset win64 kestova_plugin
build_preset mac64
# The 32-bit Mac plug-in: its object, and KestovaMac.xpl linked by kestova-ld-i386 (or by
# an Apple linker where one is set).
build_preset mac-i386

echo
echo "Built:"
find dist -name '*.xpl' -o -name '*.o' -o -path 'dist/bin/*' | sort

# The demo: the built Linux plug-in flown in the headless host, and its panel drawn.
echo
dist/bin/kestova-host dist/Kestova/lin_x64/Kestova.xpl --svg dist/panel.svg
echo
echo "Panel picture: dist/panel.svg"
