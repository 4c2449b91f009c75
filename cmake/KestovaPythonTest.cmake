# kestova_python_test(NAME SCRIPT [ARGS arg...] [ENVIRONMENT VAR=value...]
#                     [PYTHONPATH folder...])
# A test that runs SCRIPT (relative to the calling folder, or absolute) with Debian's
# Python. Every Python test is registered through here, so that each finds the project's
# Mach-O helpers, tests/python/kestova_macho, the same way: on the PYTHONPATH CTest gives
# it, with any further folders named. An empty argument does not survive the list of ARGS:
# give an option that may be empty its value with "=" ("--option=${value}").
function(kestova_python_test name script)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "ARGS;ENVIRONMENT;PYTHONPATH")
    if(NOT IS_ABSOLUTE "${script}")
        set(script "${CMAKE_CURRENT_SOURCE_DIR}/${script}")
    endif()
    add_test(NAME ${name} COMMAND "${KESTOVA_PYTHON}" "${script}" ${arg_ARGS})
    set(path "${PROJECT_SOURCE_DIR}/tests/python" ${arg_PYTHONPATH})
    list(JOIN path ":" path)
    set(environment "PYTHONPATH=${path}" ${arg_ENVIRONMENT})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
endfunction()
