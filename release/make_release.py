#!/usr/bin/python3
"""Makes the release from the plug-ins the builds left in dist/: DIST/NAME.zip, which
unpacks to those very files with the README and SHA256SUMS (the checksum of each file
beside it in the zip), and DIST/NAME.zip.sha256, the zip's own checksum, published beside
it. Both checksum files are in the format `sha256sum -c` and `shasum -a 256 -c` read, in
the folder that holds what they list.

The zip repeats byte for byte: its entries come in a fixed order, each with the same
time (that of the commit built, or SOURCE_DATE_EPOCH), fixed permissions and no extra
fields, compressed at a fixed level. The files in dist/ get the zip's permissions too.

usage: make_release.py --dist DIST --readme README.txt --name NAME --source-dir SRC
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import time
import zipfile

# The plug-ins, in the order of the zip, with the build that makes each.
PLUGINS = [
    ("Kestova/lin_x64/Kestova.xpl", "linux64"),
    ("Kestova/mac_x64/Kestova.xpl", "mac64"),
    ("Kestova/win_x64/Kestova.xpl", "win64"),
    ("KestovaMac.xpl", "mac-i386"),
    ("win.xpl", "win64"),
]
README = "README.txt"
CHECKSUMS = "SHA256SUMS"

DIRECTORY_MODE = 0o40755
PLUGIN_MODE = 0o100755
TEXT_MODE = 0o100644
MSDOS_DIRECTORY = 0x10
UNIX = 3
# The earliest time a zip entry can carry.
ZIP_EPOCH = (1980, 1, 1, 0, 0, 0)


def entries():
    """(name in the zip, mode) for every entry: the README and the checksums, then each
    folder before the files in it."""
    result = [(README, TEXT_MODE), (CHECKSUMS, TEXT_MODE)]
    folders = set()
    for path, _ in PLUGINS:
        parts = path.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            folder = "/".join(parts[:depth]) + "/"
            if folder not in folders:
                folders.add(folder)
                result.append((folder, DIRECTORY_MODE))
        result.append((path, PLUGIN_MODE))
    return result


def source_time(source_dir):
    """The time the entries carry: SOURCE_DATE_EPOCH, else the commit's, in UTC."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch is None:
        try:
            top = subprocess.run(["git", "-C", source_dir, "rev-parse", "--show-toplevel"],
                                 check=True, capture_output=True, text=True).stdout.strip()
            if os.path.realpath(top) == os.path.realpath(source_dir):
                epoch = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"],
                                       check=True, capture_output=True,
                                       text=True).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            pass
    if not epoch:
        print("make_release: no commit and no SOURCE_DATE_EPOCH: the entries carry "
              "1980-01-01", file=sys.stderr)
        return ZIP_EPOCH
    return max(ZIP_EPOCH, time.gmtime(int(epoch))[:6])


def write_zip(path, dist, date_time):
    partial = path + ".part"
    with zipfile.ZipFile(partial, "w") as archive:
        for name, mode in entries():
            info = zipfile.ZipInfo(name, date_time)
            info.create_system = UNIX
            info.external_attr = mode << 16
            if mode == DIRECTORY_MODE:
                info.external_attr |= MSDOS_DIRECTORY
                archive.writestr(info, b"", compress_type=zipfile.ZIP_STORED)
                continue
            with open(os.path.join(dist, name), "rb") as f:
                data = f.read()
            archive.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    os.replace(partial, path)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def write_checksums(path, folder, names):
    """The lines `sha256sum -c` reads in folder, one for each of names, LF-ended."""
    with open(path, "w", newline="\n") as f:
        f.writelines(f"{sha256(os.path.join(folder, name))}  {name}\n" for name in names)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dist", required=True)
    parser.add_argument("--readme", required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--source-dir", required=True)
    args = parser.parse_args()

    missing = [f"{path} (cmake --build --preset {preset})" for path, preset in PLUGINS
               if not os.path.isfile(os.path.join(args.dist, path))]
    if missing:
        print("make_release: not built yet: " + ", ".join(missing), file=sys.stderr)
        return 1

    shutil.copyfile(args.readme, os.path.join(args.dist, README))
    # Every file of the zip but the checksums themselves, checked where it is unpacked.
    write_checksums(os.path.join(args.dist, CHECKSUMS), args.dist,
                    [name for name, mode in entries() if mode != DIRECTORY_MODE and
                     name != CHECKSUMS])
    # dist/ holds the files as the zip unpacks them, whatever the umask of each build.
    for name, mode in entries():
        if mode != DIRECTORY_MODE:
            os.chmod(os.path.join(args.dist, name), mode & 0o777)
    archive = args.name + ".zip"
    write_zip(os.path.join(args.dist, archive), args.dist, source_time(args.source_dir))
    # The zip's own, checked in the download folder, where the zip is all there is.
    write_checksums(os.path.join(args.dist, archive + ".sha256"), args.dist, [archive])
    for name in (archive, archive + ".sha256"):
        os.chmod(os.path.join(args.dist, name), TEXT_MODE & 0o777)
    print(f"make_release: {os.path.join(args.dist, archive)} and {archive}.sha256")
    return 0


if __name__ == "__main__":
    sys.exit(main())
