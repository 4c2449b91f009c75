#!/usr/bin/env bash
# Installs the built plug-in folder into an X-Plane 11 or 12 installation:
#
#   scripts/install.sh XPLANE_DIR
#
# copies dist/Kestova (with every platform's Kestova.xpl that was built) to
# XPLANE_DIR/Resources/plugins/Kestova, replacing an earlier install of it.
set -euo pipefail

usage() {
    echo "usage: scripts/install.sh XPLANE_DIR" >&2
    echo "  XPLANE_DIR: the X-Plane folder (the one holding Resources/ and the X-Plane program)" >&2
    exit 2
}

[ $# -eq 1 ] || usage
xplane=$1
# KESTOVA_DIST_DIR: the build output folder, if not the repository's dist/.
dist_dir=${KESTOVA_DIST_DIR:-"$(cd "$(dirname "$0")/.." && pwd)/dist"}
source_dir="$dist_dir/Kestova"

# An X-Plane folder holds the program (X-Plane.exe, X-Plane.app, X-Plane-x86_64 ...)
# beside Resources/plugins. Anything else is refused rather than given a stray folder.
is_xplane() {
    local dir=$1 program
    [ -d "$dir/Resources/plugins" ] || return 1
    for program in "$dir"/X-Plane*; do
        [ -e "$program" ] && return 0
    done
    return 1
}

if ! is_xplane "$xplane"; then
    echo "kestova: '$xplane' is not an X-Plane installation: it should hold the X-Plane" >&2
    echo "kestova: program (X-Plane.exe, X-Plane.app or X-Plane-x86_64) and the folder" >&2
    echo "kestova: Resources/plugins. Nothing was installed." >&2
    exit 1
fi

if ! compgen -G "$source_dir/*/Kestova.xpl" >/dev/null; then
    echo "kestova: nothing to install: $source_dir holds no built plug-in;" \
         "run scripts/build.sh first." >&2
    exit 1
fi

target="$xplane/Resources/plugins/Kestova"
# Copy beside the target first, so a failed copy leaves the earlier install in place
# (and no half-copied folder that the simulator would try to load).
staging="$xplane/Resources/plugins/.Kestova.installing"
trap 'rm -rf "$staging"' EXIT
rm -rf "$staging"
cp -R "$source_dir" "$staging"
rm -rf "$target"
mv "$staging" "$target"

echo "kestova: installed into $target:"
(cd "$target" && find . -name '*.xpl' | sed 's|^\./|  |' | sort)
