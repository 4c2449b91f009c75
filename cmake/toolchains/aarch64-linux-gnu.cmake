# Cross-compiling for 64-bit ARM Linux: clang for the aarch64-linux-gnu target, linked with
# lld against Debian's cross C and C++ libraries (libstdc++-12-dev-arm64-cross).
#
# This build is the host in which the Mac bundle's arm64 slice flies: its programs run
# here under qemu's user-mode emulation, with the cross libraries as their root. (Debian's
# aarch64-linux-gnu-g++ cannot be installed beside gcc-multilib, which the 32-bit build
# needs; clang needs neither.)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(kestova_cross_triple aarch64-linux-gnu)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${kestova_cross_triple})
set(CMAKE_CXX_COMPILER_TARGET ${kestova_cross_triple})
foreach(kind IN ITEMS EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld")
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${kestova_cross_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${kestova_cross_triple})
unset(kestova_cross_triple)
