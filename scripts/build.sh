#!/usr/bin/env bash
# Builds every deliverable into dist/ and runs the demo in the headless host.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

kestova_need "${KESTOVA_BASE_PACKAGES[@]}" "${KESTOVA_WIN64_PACKAGES[@]}"

build_preset() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1"
}

build_preset linux64
build_preset win64

echo
echo "Built:"
find dist -name '*.xpl' -o -name '*.o' -o -path 'dist/bin/*' | sort

# The demo: the built Linux plug-in flown in the headless host, and its panel drawn.
echo
dist/bin/kestova-host dist/Kestova/lin_x64/Kestova.xpl --svg dist/panel.svg
echo
echo "Panel picture: dist/panel.svg"
