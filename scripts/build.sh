#!/usr/bin/env bash
# Builds every deliverable into dist/, makes the release zip, builds the headless hosts that
# fly them (dist/bin/kestova-host, and dist/lin_i386/bin/kestova-host for the 32-bit
# KestovaMac.xpl), and runs the demo in the headless host.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

kestova_need "${KESTOVA_BASE_PACKAGES[@]}" "${KESTOVA_MAC_PACKAGES[@]}" \
    "${KESTOVA_WIN64_PACKAGES[@]}" "${KESTOVA_LINUX32_PACKAGES[@]}"

# Every platform's plug-in (their tests and tools run in scripts/test.sh), the release zip
# and its checksums; then the rest of the native build: kestova-host.
bash scripts/release.sh
cmake --build --preset linux64
# The 32-bit host alone: the one that flies KestovaMac.xpl.
cmake --preset linux32 >/dev/null
cmake --build --preset linux32 --target kestova_host_tool

echo
echo "Built (the debug files in dist/debug/):"
find dist -path dist/debug -prune -o \( -name '*.xpl' -o -name '*.o' -o -name '*.zip' \
    -o -name SHA256SUMS -o -name '*.sha256' -o -path 'dist/bin/*' \
    -o -path 'dist/lin_i386/bin/*' \) -print | sort

# The demo: the built Linux plug-in flown in the headless host, and its panel drawn.
echo
dist/bin/kestova-host dist/Kestova/lin_x64/Kestova.xpl --svg dist/panel.svg
echo
echo "Panel picture: dist/panel.svg"
