#!/usr/bin/env bash
# Shows that the build repeats: builds the release again (scripts/release.sh) from a fresh
# clone of this commit, in a folder elsewhere, later, in another time zone with another
# umask and, when run as root, as another user, and compares every file that build leaves
# in dist/ (the zip and its checksums, the plug-ins and their debug files) byte for byte with
# this checkout's dist/. Uncommitted changes to tracked files go into the clone too.
# Run after scripts/build.sh or scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -f dist/SHA256SUMS ]; then
    echo "repeatable: no release in dist/: run scripts/build.sh first" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
clone="$work/kestova"
# Its own copies of the objects: the clone changes owner below.
git clone --quiet --no-hardlinks "$PWD" "$clone"
git -C "$clone" checkout --quiet --detach "$(git rev-parse HEAD)"
if ! git diff --quiet HEAD; then
    echo "repeatable: with the uncommitted changes to tracked files"
    git diff --binary HEAD | git -C "$clone" apply --whitespace=nowarn
fi

as_other_user=()
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1; then
    chown -R nobody:nogroup "$clone"
    as_other_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    echo "repeatable: building $clone as nobody"
else
    echo "repeatable: building $clone (as $(id -un): only root can build as another user)"
fi
(
    cd "$clone"
    umask 077
    "${as_other_user[@]}" env HOME=/nonexistent TZ=Pacific/Chatham LC_ALL=C.UTF-8 \
        bash scripts/release.sh
) >"$work/build.log" 2>&1 || {
    cat "$work/build.log" >&2
    echo "repeatable: the second build failed" >&2
    exit 1
}

same=0
different=0
while IFS= read -r -d '' file; do
    name=${file#"$clone/dist/"}
    if cmp -- "$file" "dist/$name"; then
        same=$((same + 1))
    else
        different=$((different + 1))
    fi
done < <(find "$clone/dist" -type f -print0 | sort -z)

if [ ! -f "$clone/dist/SHA256SUMS" ]; then
    echo "repeatable: the second build made no release" >&2
    exit 1
fi
if [ "$different" -ne 0 ]; then
    echo "repeatable: $different of $((same + different)) files differ (was dist/ built" \
        "from this commit?)" >&2
    exit 1
fi
echo "repeatable: all $same files the release build makes are the same bytes:"
cat "$clone/dist/"*.zip.sha256 "$clone/dist/SHA256SUMS"
