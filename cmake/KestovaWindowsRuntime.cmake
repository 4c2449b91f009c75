# The C and C++ runtimes as every Windows binary of ours links them but the plug-in, which
# links none (src/CMakeLists.txt): the host and the test programs.
#
# libgcc and libstdc++ static, so that nothing needs a runtime DLL besides the system's
# msvcrt.dll: a user needs no runtime installer, and the test programs run under wine
# with nothing copied beside them. mingw's own C99 printf rather than msvcrt's, which
# rounds exact ties up ("%f" of 0.0078125 gives 0.007813) and prints NaN as 1.#QNAN0, so
# that every text comes out as on the other platforms.
add_library(kestova_windows_runtime INTERFACE)
target_compile_definitions(kestova_windows_runtime INTERFACE __USE_MINGW_ANSI_STDIO=1)
target_link_options(kestova_windows_runtime INTERFACE -static-libgcc -static-libstdc++)
link_libraries("$<$<NOT:$<STREQUAL:$<TARGET_PROPERTY:NAME>,kestova_plugin>>:kestova_windows_runtime>")
