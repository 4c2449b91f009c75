#!/usr/bin/env bash
# Draws the README's panel picture again: docs/panel.svg from the demo, docs/panel.png
# from that. Run it when the panel or its drawing changes (the tests say when: one holds
# the SVG to the demo, one the PNG to the SVG).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

kestova_need "${KESTOVA_BASE_PACKAGES[@]}" "${KESTOVA_PICTURE_PACKAGES[@]}"

cmake --preset linux64 >/dev/null
cmake --build --preset linux64 --target kestova_plugin kestova_host_tool
dist/bin/kestova-host dist/Kestova/lin_x64/Kestova.xpl --svg docs/panel.svg >/dev/null
rsvg-convert docs/panel.svg -o docs/panel.png
# The PNG says which SVG it was drawn from, which a test checks (tests/docs).
/usr/bin/python3 scripts/png_source.py docs/panel.png docs/panel.svg
echo "Drew docs/panel.svg and docs/panel.png"
