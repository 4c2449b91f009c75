#!/usr/bin/env bash
# Installs the built plug-in folder into an X-Plane 11 or 12 installation:
#
#   scripts/install.sh XPLANE_DIR
#
# copies dist/Kestova (with every platform's Kestova.xpl that was built) to
# XPLANE_DIR/Resources/plugins/Kestova. An earlier install's own files are replaced; any
# other file found there (a user's notes, an old layout's plug-in) is never deleted: it is
# moved aside to XPLANE_DIR/Resources/Kestova.old-TIME, outside the plugins folder so that
# the simulator does not load an old plug-in from it, and the message names it.
set -euo pipefail

usage() {
    echo "usage: scripts/install.sh XPLANE_DIR" >&2
    echo "  XPLANE_DIR: the X-Plane folder (the one holding Resources/ and the X-Plane program)" >&2
    exit 2
}

[ $# -eq 1 ] || usage
xplane=$1
# "X-Plane 12/" names the same folder; keep messages free of "//".
while [ "${#xplane}" -gt 1 ] && [ "${xplane%/}" != "$xplane" ]; do
    xplane=${xplane%/}
done
# KESTOVA_DIST_DIR: the build output folder, if not the repository's dist/.
dist_dir=${KESTOVA_DIST_DIR:-"$(cd "$(dirname "$0")/.." && pwd)/dist"}
source_dir="$dist_dir/Kestova"

# An installation is told by the simulator's own program beside Resources/plugins: the
# Windows, Mac or Linux one, as the X-Plane 11 and 12 installers put it there.
is_xplane() {
    local dir=$1
    [ -d "$dir/Resources/plugins" ] || return 1
    [ -f "$dir/X-Plane.exe" ] || [ -d "$dir/X-Plane.app" ] || [ -f "$dir/X-Plane-x86_64" ]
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
# Our files, relative to the plug-in folder: what the build put into dist/Kestova.
mapfile -t ours < <(cd "$source_dir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)

is_ours() {
    local file=$1 own
    for own in "${ours[@]}"; do
        [ "$file" = "$own" ] && return 0
    done
    return 1
}

# Anything in an earlier install that is not one of our files is moved aside, whole
# folders with it, keeping its place below the plug-in folder.
if [ -e "$target" ] && [ ! -d "$target" ]; then
    echo "kestova: $target is a file, not the plug-in folder; move it away first." \
         "Nothing was installed." >&2
    exit 1
fi
if [ -d "$target" ]; then
    mapfile -t found < <(cd "$target" && find . \( -type f -o -type l \) | sed 's|^\./||' |
                         LC_ALL=C sort)
    foreign=()
    for file in "${found[@]}"; do
        is_ours "$file" || foreign+=("$file")
    done
    if [ ${#foreign[@]} -gt 0 ]; then
        base="$xplane/Resources/Kestova.old-$(date +%Y%m%d-%H%M%S)"
        aside=$base
        count=1
        while [ -e "$aside" ]; do
            count=$((count + 1))
            aside="$base-$count"
        done
        for file in "${foreign[@]}"; do
            mkdir -p "$aside/$(dirname "$file")"
            mv "$target/$file" "$aside/$file"
        done
        # Folders left empty by the move are not ours either.
        find "$target" -mindepth 1 -type d -empty -delete
        echo "kestova: moved ${#foreign[@]} file(s) that Kestova did not install out of" \
             "$target to $aside:"
        printf '  %s\n' "${foreign[@]}"
    fi
fi

# Each file is copied beside its place and then renamed over it, so that the simulator
# never finds a half-copied plug-in.
copying=""
trap '[ -z "$copying" ] || rm -f "$copying"' EXIT
for file in "${ours[@]}"; do
    mkdir -p "$target/$(dirname "$file")"
    copying="$target/$file.installing"
    cp "$source_dir/$file" "$copying"
    mv -f "$copying" "$target/$file"
    copying=""
done

echo "kestova: installed into $target:"
printf '  %s\n' "${ours[@]}"
