# Toolchain for the Mac plug-ins, cross-built with clang and without a macOS SDK.
#
# Only the compiler comes from here: each architecture's object is compiled with its own
# --target, and src/mac links the bundles with ld64.lld directly (see there for why).
set(CMAKE_SYSTEM_NAME Darwin)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)

# Without an SDK there is no libSystem to link a test program against: check the
# compilers by building a static library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
