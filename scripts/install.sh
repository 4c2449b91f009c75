#!/usr/bin/env bash
# Installs the built plug-in folder into an X-Plane 11 or 12 installation:
#
#   scripts/install.sh [--] XPLANE_DIR
#   scripts/install.sh --help
#
# copies dist/Kestova (with every platform's Kestova.xpl that was built) to
# XPLANE_DIR/Resources/plugins/Kestova. An earlier install's own files are replaced; any
# other file or empty folder found there (a user's notes, an old layout's plug-in) is never
# deleted: it is moved aside to XPLANE_DIR/Resources/Kestova.old-TIME, outside the plugins
# folder so that the simulator does not load an old plug-in from it, and the message names
# it.
#
# Nothing is changed until every folder it will write is known to be writable. The new
# folder is made beside the old one and renamed into its place, so the simulator never
# finds half an install; on any failure or interruption, what was moved is put back and
# one line says why.
set -euo pipefail

usage() {
    echo "usage: scripts/install.sh [--] XPLANE_DIR"
    echo "  XPLANE_DIR: the X-Plane folder (the one holding Resources/ and the X-Plane program)"
}

say() {
    echo "kestova: $*" >&2
}

# A name as messages show it, on one line whatever it holds.
shown() {
    if [[ $1 == *[[:cntrl:]]* ]]; then
        printf '%q' "$1"
    else
        printf '%s' "$1"
    fi
}

case ${1-} in
    --help | -h)
        usage
        exit 0
        ;;
    --) shift ;; # what follows is the folder, whatever its name
esac
if [ $# -ne 1 ]; then
    usage >&2
    exit 2
fi
xplane=$1
# "X-Plane 12/" names the same folder; keep messages free of "//".
while [ "${#xplane}" -gt 1 ] && [ "${xplane%/}" != "$xplane" ]; do
    xplane=${xplane%/}
done
# A folder named like an option stays a folder for every command below.
case $xplane in -*) xplane=./$xplane ;; esac
# KESTOVA_DIST_DIR: the build output folder, if not the repository's dist/.
dist_dir=${KESTOVA_DIST_DIR:-"$(cd -- "$(dirname -- "$0")/.." && pwd)/dist"}
source_dir="$dist_dir/Kestova"

# An installation is told by the simulator's own program beside Resources/plugins: the
# Windows, Mac or Linux one, as the X-Plane 11 and 12 installers put it there.
is_xplane() {
    local dir=$1
    [ -d "$dir/Resources/plugins" ] || return 1
    [ -f "$dir/X-Plane.exe" ] || [ -d "$dir/X-Plane.app" ] || [ -f "$dir/X-Plane-x86_64" ]
}

if [ ! -e "$xplane" ]; then
    say "'$(shown "$xplane")' does not exist. Nothing was installed."
    exit 1
fi
if ! is_xplane "$xplane"; then
    say "'$(shown "$xplane")' is not an X-Plane installation: it should hold the X-Plane"
    say "program (X-Plane.exe, X-Plane.app or X-Plane-x86_64) and the folder"
    say "Resources/plugins. Nothing was installed."
    exit 1
fi

if ! compgen -G "$source_dir/*/Kestova.xpl" >/dev/null; then
    say "nothing to install: $source_dir holds no built plug-in; run scripts/build.sh first."
    exit 1
fi

resources="$xplane/Resources"
plugins="$resources/plugins"
target="$plugins/Kestova"

# Every name is read NUL-separated: a file name may hold any byte but NUL and "/".
# Our files, relative to the plug-in folder: what the build put into dist/Kestova.
ours=()
while IFS= read -r -d '' file; do
    ours+=("${file#./}")
done < <(cd -- "$source_dir" && find . -type f -print0 | LC_ALL=C sort -z)

is_ours() {
    local file=$1 own
    for own in "${ours[@]}"; do
        [ "$file" = "$own" ] && return 0
    done
    return 1
}

# A folder our files go into (lin_x64), which an install makes anyway.
is_our_folder() {
    local folder=$1 own
    for own in "${ours[@]}"; do
        [ "${own#"$folder"/}" != "$own" ] && return 0
    done
    return 1
}

# A link would have the install replace it with a folder and empty the folder it leads to.
if [ -L "$target" ]; then
    say "$(shown "$target") is a symbolic link (to $(shown "$(readlink -- "$target")")), not" \
        "the plug-in folder; install into the folder it leads to, or remove the link." \
        "Nothing was installed."
    exit 1
fi
if [ -e "$target" ] && [ ! -d "$target" ]; then
    say "$target is a file, not the plug-in folder; move it away first. Nothing was installed."
    exit 1
fi

# What an earlier install holds that is not ours: every file and link, and every empty
# folder, keeping its place below the plug-in folder. Its folders are written too: ours
# are deleted from them, the others moved out of them.
foreign=()
foreign_folders=0
folders=()
if [ -d "$target" ]; then
    folders=("$target")
    while IFS= read -r -d '' entry; do
        entry=${entry#./}
        if [ -d "$target/$entry" ] && [ ! -L "$target/$entry" ]; then
            folders+=("$target/$entry")
            if [ -z "$(find "$target/$entry" -mindepth 1 -maxdepth 1 -print -quit)" ] &&
                ! is_our_folder "$entry"; then
                foreign+=("$entry/")
                foreign_folders=$((foreign_folders + 1))
            fi
        elif ! is_ours "$entry"; then
            foreign+=("$entry")
        fi
    done < <(cd -- "$target" && find . -mindepth 1 -print0 | LC_ALL=C sort -z)
fi

# Every folder it will write, before anything changes: the plugins folder (the new folder
# is made there and renamed into place), Resources for what is moved aside, and the old
# install's folders.
writes=("$plugins")
[ ${#foreign[@]} -eq 0 ] || writes+=("$resources")
writes+=("${folders[@]}")
for folder in "${writes[@]}"; do
    if [ ! -w "$folder" ]; then
        say "cannot write to $(shown "$folder") (it is read-only for $(id -un)); nothing" \
            "was installed or moved."
        exit 1
    fi
done

# Each is set by the one command that makes it, so that an interruption finds it set
# exactly when it exists.
staging=""   # the new plug-in folder, until it is renamed into place
replaced=""  # the old one, renamed away, until it is deleted
aside=""     # where what is not ours is moved to

# Moves back whatever the folder aside holds, wherever the moving out stopped: it acts on
# what was moved, not on a list kept beside the moves, which a signal can catch between a
# move and its record. Says how many it could not move back.
restore_aside() {
    local entry place stranded=0 entries=()
    [ -n "$aside" ] && [ -d "$aside" ] || {
        echo 0
        return
    }
    # Listed first, deepest first, so that a folder comes after what it holds.
    mapfile -d '' -t entries < <(find "$aside" -mindepth 1 -depth -print0)
    for entry in "${entries[@]}"; do
        place=$target/${entry#"$aside"/}
        if [ -d "$entry" ] && [ ! -L "$entry" ] && [ -d "$place" ]; then
            rmdir -- "$entry" 2>/dev/null || true # made to hold what was moved: empty again
        elif [ -e "$place" ] || [ -L "$place" ]; then
            # Still in its place: this is what a move cut short between two file systems
            # copied first. Left there, as nothing the install did not make is deleted.
            :
        else
            mv -- "$entry" "$place" 2>/dev/null || stranded=$((stranded + 1))
        fi
    done
    rmdir -- "$aside" 2>/dev/null || true
    echo "$stranded"
}

# Puts everything back as it was and says in one line what went wrong: $1, with the
# system's reason $2.
undo() {
    trap - INT TERM HUP
    local stranded=0
    # The new folder renamed into place, and then the interruption: out again.
    if [ -n "$staging" ] && [ ! -e "$staging" ] && [ -d "$target" ]; then
        mv -- "$target" "$staging" || true
    fi
    if [ -n "$replaced" ] && [ -d "$replaced/Kestova" ] && [ ! -e "$target" ]; then
        mv -- "$replaced/Kestova" "$target" || stranded=$((stranded + 1))
    fi
    [ -z "$replaced" ] || rmdir -- "$replaced" 2>/dev/null || true
    stranded=$((stranded + $(restore_aside)))
    [ -z "$staging" ] || rm -rf -- "$staging" || true
    if [ "$stranded" -eq 0 ]; then
        say "$1${2:+ ($2)}: nothing was installed, and every file is where it was."
    else
        say "$1${2:+ ($2)}: nothing was installed, and $stranded file(s) could not be put" \
            "back: they are in ${aside:-$replaced}."
    fi
    exit 1
}
trap 'undo "interrupted"' INT TERM HUP

# Runs a command; when it fails, undoes everything, naming what failed: $1.
step() {
    local what=$1 error
    shift
    if ! error=$("$@" 2>&1); then
        undo "$what" "${error##*: }"
    fi
}

# Anything that is not ours moves aside first, whole folders with it.
if [ ${#foreign[@]} -gt 0 ]; then
    base="$resources/Kestova.old-$(date +%Y%m%d-%H%M%S)"
    candidate=$base
    count=1
    while [ -e "$candidate" ]; do
        count=$((count + 1))
        candidate="$base-$count"
    done
    if ! aside=$(mkdir -- "$candidate" 2>&1 && printf '%s' "$candidate"); then
        error=$aside
        aside=""
        undo "cannot make $candidate" "${error##*: }"
    fi
    for entry in "${foreign[@]}"; do
        name=${entry%/}
        if [ "${name%/*}" != "$name" ]; then
            step "cannot make a folder in $aside" mkdir -p -- "$aside/${name%/*}"
        fi
        step "cannot move $(shown "$name") out of $target" mv -- "$target/$name" "$aside/$name"
    done
fi

# The new folder, beside the old one, with the permissions a new folder gets.
staging=$(mktemp -d -- "$plugins/.Kestova.installing-XXXXXX" 2>/dev/null) ||
    undo "cannot make a folder in $plugins"
step "cannot set the permissions of $staging" chmod -- "$(umask -S)" "$staging"
for file in "${ours[@]}"; do
    if [ "${file%/*}" != "$file" ]; then
        step "cannot make a folder in $staging" mkdir -p -- "$staging/${file%/*}"
    fi
    step "cannot copy $file into $plugins" cp -- "$source_dir/$file" "$staging/$file"
done

# The old folder out of the way, the new one in its place.
if [ -d "$target" ]; then
    replaced=$(mktemp -d -- "$plugins/.Kestova.replaced-XXXXXX" 2>/dev/null) ||
        undo "cannot make a folder in $plugins"
    step "cannot move the earlier install out of the way" mv -- "$target" "$replaced/Kestova"
fi
step "cannot put the new install in place" mv -- "$staging" "$target"
# Installed. What is left (deleting the old folder, saying what was done) runs to its end.
trap '' INT TERM HUP
staging=""
if [ -n "$replaced" ] && ! rm -rf -- "$replaced"; then
    say "installed, but the earlier install's own files are left in $replaced; delete that" \
        "folder."
fi

if [ ${#foreign[@]} -gt 0 ]; then
    files=$((${#foreign[@]} - foreign_folders))
    what="$files file(s)"
    [ "$foreign_folders" -eq 0 ] || what="$what and $foreign_folders empty folder(s)"
    echo "kestova: moved $what that Kestova did not install out of $target to $aside:"
    for entry in "${foreign[@]}"; do
        echo "  $(shown "$entry")"
    done
fi
echo "kestova: installed into $target:"
printf '  %s\n' "${ours[@]}"
