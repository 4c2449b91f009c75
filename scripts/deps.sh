# Sourced by the project's scripts: makes sure the Debian packages a step needs are there.
#
# kestova_need PACKAGE...   installs the missing ones with apt-get when run as root;
#                           otherwise says what to install and stops.

kestova_missing_packages() {
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
            printf '%s\n' "$package"
        fi
    done
}

kestova_need() {
    local missing
    missing=$(kestova_missing_packages "$@" | tr '\n' ' ')
    [ -z "${missing// /}" ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "kestova: missing Debian packages: $missing" >&2
        echo "kestova: install them with: sudo apt-get install $missing" >&2
        exit 1
    fi
    echo "kestova: installing $missing"
    if [ -z "${KESTOVA_APT_UPDATED:-}" ]; then
        apt-get update -qq
        KESTOVA_APT_UPDATED=1
    fi
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
}

# What the native Linux build, its tests and its benchmark need, and the release: git
# (the commit's time for the zip's entries), pefile and llvm-symbolizer (from llvm) to
# read the plug-ins and their debug files, unzip to test the zip, perl for shasum, the
# Mac's checksum command, which the zip's README tells a pilot to run, and clang-format,
# whose one version the sources' format is checked with (tests/style).
KESTOVA_BASE_PACKAGES=(cmake ninja-build g++ binutils libgtest-dev libgmock-dev libbenchmark-dev
                       python3 git python3-pefile llvm unzip perl clang-format-14)

# The 32-bit x86 Linux build (the stand-in for the 32-bit Mac one), GoogleTest built from
# Debian's sources for it.
KESTOVA_LINUX32_PACKAGES=(gcc-multilib g++-multilib googletest)

# The Mac builds: clang compiles, ld64.lld links, llvm-lipo combines, dsymutil gathers the
# debug information, macholib and llvm-objdump check (the 32-bit bundle is
# linked by our own kestova-ld-i386).
KESTOVA_MAC_PACKAGES=(clang lld llvm python3-macholib)

# The Mach-O loader's tests: lld-13's old Mach-O linker, whose i386 bundles the loader must
# refuse as the Mac does.
KESTOVA_MACHO_TEST_PACKAGES=(lld-13)

# The arm64 Linux host that flies the Mac bundle's arm64 slice: clang and lld cross-build it
# against Debian's aarch64 C and C++ libraries, qemu's user mode runs it. (Debian's
# g++-aarch64-linux-gnu cannot be installed beside gcc-multilib, which the 32-bit build
# needs: installing one removes the other.)
KESTOVA_ARM64_PACKAGES=(clang lld qemu-user libstdc++-12-dev-arm64-cross)

# What the Windows build needs: the mingw-w64 cross compiler (default win32 thread model)
# and its binutils (dlltool, windres); GoogleTest's sources for the Windows test programs.
KESTOVA_WIN64_PACKAGES=(g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 googletest)

# What running the Windows tests needs: wine, and pefile for the checks of the binary.
KESTOVA_WINE_PACKAGES=(wine wine64 python3-pefile)

# The sanitizer builds (g++'s runtimes) and memcheck on the native suites.
KESTOVA_CHECK_PACKAGES=(libasan8 libubsan1 valgrind)

# The fuzzer: clang with libFuzzer and the sanitizer runtimes, and the symbolizer for reports.
KESTOVA_FUZZ_PACKAGES=(clang libclang-rt-14-dev llvm)

# Counting instructions (scripts/bench.sh, scripts/long-flight.sh --instructions):
# valgrind's callgrind.
KESTOVA_COUNT_PACKAGES=(valgrind)

# The long flights' times and peak memory (scripts/long-flight.sh): GNU time.
KESTOVA_LONG_FLIGHT_PACKAGES=(time)

# The README's panel picture as PNG, drawn from its SVG (scripts/picture.sh): rsvg-convert.
KESTOVA_PICTURE_PACKAGES=(librsvg2-bin)
