# What the Mac builds make, shared by the build (src/mac) and its checks (tests/binary).
#
#   KESTOVA_MAC_ARCHS i386           the 32-bit plug-in: dist/mac-i386/Kestova.o and
#                                    dist/KestovaMac.xpl, linked by our own linker or
#                                    by an Apple one
#   KESTOVA_MAC_ARCHS x86_64;arm64   the universal dist/Kestova/mac_x64/Kestova.xpl
#                                    for X-Plane 11 and 12

set(KESTOVA_MAC_ARCHS "x86_64;arm64" CACHE STRING
    "Mac architectures: i386 alone, or 64-bit ones combined into one universal bundle")
set(KESTOVA_MAC_I386_LINKER "" CACHE FILEPATH
    "An Apple linker that still links i386 (Xcode 9.4 or older), used for KestovaMac.xpl instead of our own")
set(KESTOVA_I386_BUNDLE_LINKER "" CACHE FILEPATH
    "The project's own i386 bundle linker, kestova-ld-i386, as the native build makes it")

# The oldest macOS each architecture's plug-in loads on. i386: Mac OS X 10.4, whose first
# Intel release was 10.4.4 (why it can, and the form of bundle it takes: linker/README.md).
set(KESTOVA_MAC_MIN_i386 10.4)
set(KESTOVA_MAC_MIN_x86_64 10.12)
set(KESTOVA_MAC_MIN_arm64 11.0)

foreach(arch IN LISTS KESTOVA_MAC_ARCHS)
    if(NOT DEFINED KESTOVA_MAC_MIN_${arch})
        message(FATAL_ERROR "KESTOVA_MAC_ARCHS: unknown Mac architecture '${arch}'")
    endif()
endforeach()
if("i386" IN_LIST KESTOVA_MAC_ARCHS AND NOT KESTOVA_MAC_ARCHS STREQUAL "i386")
    message(FATAL_ERROR "KESTOVA_MAC_ARCHS: i386 is built on its own (it is another plug-in)")
endif()
