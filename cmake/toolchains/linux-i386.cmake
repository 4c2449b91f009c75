# Toolchain for 32-bit x86 Linux (Debian's gcc-multilib / g++-multilib).
#
# This build stands in for the 32-bit Mac one: same pointer width and the same float
# arithmetic. The Mac compiler does i386 float maths in SSE registers; gcc's -m32 default
# is the x87 unit, whose extended precision changes results (0.01 / 0.25 * 100 truncates
# to 3 instead of 4), so SSE maths is asked for everywhere.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)

set(kestova_i386_flags "-m32 -msse2 -mfpmath=sse")
set(CMAKE_C_FLAGS_INIT "${kestova_i386_flags}")
set(CMAKE_CXX_FLAGS_INIT "${kestova_i386_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
unset(kestova_i386_flags)
