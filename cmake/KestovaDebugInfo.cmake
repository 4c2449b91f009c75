# Shipped plug-ins carry no debug information and no folder of the building machine, and
# the same commit gives the same bytes wherever it is built. Their debug information is
# kept apart, under KESTOVA_DEBUG_DIR, so that a crash report can still be read.
#
# Sanitized builds are test builds whose reports want their symbols: they keep them. (The
# Mac bundles never carry theirs: it stays in the objects, and goes into a .dSYM.)

if(KESTOVA_SANITIZE)
    set(kestova_split_debug_default OFF)
else()
    set(kestova_split_debug_default ON)
endif()
option(KESTOVA_SPLIT_DEBUG "Strip the plug-in, keeping its debug information in KESTOVA_DEBUG_DIR"
       ${kestova_split_debug_default})
set(KESTOVA_DEBUG_DIR "${KESTOVA_DIST_DIR}/debug" CACHE PATH
    "Where the plug-ins' debug information goes, beside the release")

# kestova_reproducible_paths(target): the compiler writes the folders it works in into
# the debug information (and __FILE__). The build folder, where it works, becomes ".",
# and a path in the checkout one relative to it (src/Kestova.cpp, which a debugger reads
# as ./src/Kestova.cpp: relative names are joined to the compile's folder), so that the
# objects, and with them the debug files and the linkers' content-derived build ids and
# UUIDs, do not depend on where the checkout is, and a debugger started in the checkout
# finds the sources. The build folder comes last: gcc takes the last matching map, clang
# the longest, the same one. The compiler may see either folder through its real path
# (getcwd) too.
function(kestova_reproducible_paths target)
    file(REAL_PATH "${CMAKE_SOURCE_DIR}" real_source_dir)
    file(REAL_PATH "${CMAKE_BINARY_DIR}" real_binary_dir)
    set(maps "")
    foreach(dir IN ITEMS "${CMAKE_SOURCE_DIR}" "${real_source_dir}")
        list(APPEND maps "-ffile-prefix-map=${dir}/=")
    endforeach()
    foreach(dir IN ITEMS "${CMAKE_BINARY_DIR}" "${real_binary_dir}")
        list(APPEND maps "-ffile-prefix-map=${dir}=.")
    endforeach()
    list(REMOVE_DUPLICATES maps)
    target_compile_options(${target} PRIVATE ${maps})
endfunction()

# kestova_split_debug_info(target debug_file): after each link of an ELF or PE target,
# moves its debug information into debug_file and strips the target, which keeps a
# .gnu_debuglink (the debug file's name and CRC) for gdb and the like. objcopy rewrites
# a PE header's time stamp with the current time unless SOURCE_DATE_EPOCH says otherwise:
# 0, what the linker writes with --no-insert-timestamp. The target's KESTOVA_DEBUG_FILE
# property names debug_file; it stays empty when the target is not stripped.
function(kestova_split_debug_info target debug_file)
    if(NOT KESTOVA_SPLIT_DEBUG)
        return()
    endif()
    set_property(TARGET ${target} PROPERTY KESTOVA_DEBUG_FILE "${debug_file}")
    if(NOT CMAKE_OBJCOPY)
        message(FATAL_ERROR "kestova: no objcopy found to split off the debug information")
    endif()
    get_filename_component(debug_dir "${debug_file}" DIRECTORY)
    set(objcopy "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=0 "${CMAKE_OBJCOPY}")
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${debug_dir}"
        COMMAND ${objcopy} --only-keep-debug "$<TARGET_FILE:${target}>" "${debug_file}"
        COMMAND ${objcopy} --strip-all "--add-gnu-debuglink=${debug_file}"
                "$<TARGET_FILE:${target}>"
        BYPRODUCTS "${debug_file}"
        COMMENT "Stripping $<TARGET_FILE_NAME:${target}>, its debug information to ${debug_file}"
        VERBATIM)
endfunction()

# kestova_mac_dsym(dsym name out_var ARCH OBJECT SLICE [ARCH OBJECT SLICE...]): the .dSYM
# of the Mac bundle `name` whose slices were each linked from one object without a debug
# map (-S keeps the map, with the building machine's paths, out of the shipped bundle).
# Each slice's map is made from its object's and its own symbols, matched by name
# (mac_debug_map.py); dsymutil gathers the object's debug information for it, under the
# slice's UUID, and the slices' debug files are combined as the bundle's are. Sets out_var
# to the debug file, the command's output.
include(KestovaLlvmTools)
function(kestova_mac_dsym dsym name out_var)
    kestova_find_llvm_tool(KESTOVA_DSYMUTIL dsymutil)
    kestova_find_llvm_tool(KESTOVA_LLVM_LIPO llvm-lipo)
    set(tool "${CMAKE_SOURCE_DIR}/cmake/mac_debug_map.py")
    set(work "${CMAKE_CURRENT_BINARY_DIR}/dsym")
    set(dwarf "${dsym}/Contents/Resources/DWARF/${name}")
    set(commands COMMAND "${CMAKE_COMMAND}" -E rm -rf "${dsym}" "${work}")
    set(depends "${tool}")
    set(parts "")
    set(first "")
    set(slices ${ARGN})
    while(slices)
        list(POP_FRONT slices arch object slice)
        # dsymutil names the debug file after its input: each map takes the bundle's name.
        set(map "${work}/${arch}/${name}")
        list(APPEND commands
            COMMAND "${CMAKE_COMMAND}" -E make_directory "${work}/${arch}"
            COMMAND "${KESTOVA_PYTHON}" "${tool}" --arch ${arch} --object "${object}"
                    --bundle "${slice}" -o "${map}"
            COMMAND "${KESTOVA_DSYMUTIL}" -y "${map}" -o "${map}.dSYM")
        list(APPEND parts "${map}.dSYM/Contents/Resources/DWARF/${name}")
        list(APPEND depends "${object}" "${slice}")
        if(NOT first)
            set(first "${map}.dSYM")
        endif()
    endwhile()
    list(APPEND commands COMMAND "${CMAKE_COMMAND}" -E copy_directory "${first}" "${dsym}")
    list(LENGTH parts count)
    if(count GREATER 1)
        list(APPEND commands COMMAND "${KESTOVA_LLVM_LIPO}" -create ${parts} -output "${dwarf}")
    endif()
    add_custom_command(OUTPUT "${dwarf}" ${commands}
        DEPENDS ${depends}
        COMMENT "Gathering the debug information of ${name} into ${dsym}"
        VERBATIM)
    set(${out_var} "${dwarf}" PARENT_SCOPE)
endfunction()
