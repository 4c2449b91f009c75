# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64).
#
# The -win32 compilers on purpose: the posix thread model would make every binary need
# libwinpthread-1.dll next to it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(kestova_mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${kestova_mingw_prefix}-gcc-win32)
set(CMAKE_CXX_COMPILER ${kestova_mingw_prefix}-g++-win32)
set(CMAKE_RC_COMPILER ${kestova_mingw_prefix}-windres)
set(CMAKE_DLLTOOL ${kestova_mingw_prefix}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${kestova_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under wine. The wine64 loader itself, not the `wine` wrapper, which
# complains about a missing 32-bit wine on every run.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
