# kestova_find_llvm_tool(VAR name [OPTIONAL]): finds an LLVM tool (ld64.lld, llvm-lipo,
# llvm-nm, ...) of the same LLVM as the compiler, so that objects and tools agree. Debian
# keeps the unversioned names in the compiler's own bin folder (/usr/lib/llvm-N/bin) and
# only versioned ones (llvm-lipo-N) on the PATH. Without OPTIONAL a missing tool stops
# the configuration.
function(kestova_find_llvm_tool var name)
    set(required REQUIRED)
    if(ARGC GREATER 2 AND ARGV2 STREQUAL "OPTIONAL")
        set(required "")
    endif()
    set(hints "")
    set(versioned "")
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        get_filename_component(compiler "${CMAKE_CXX_COMPILER}" REALPATH)
        get_filename_component(compiler_dir "${compiler}" DIRECTORY)
        list(APPEND hints "${compiler_dir}")
        string(REGEX MATCH "^[0-9]+" major "${CMAKE_CXX_COMPILER_VERSION}")
        list(APPEND versioned "${name}-${major}")
    endif()
    find_program(${var} NAMES ${name} ${versioned} HINTS ${hints} ${required})
endfunction()
