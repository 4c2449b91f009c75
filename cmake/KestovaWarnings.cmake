# kestova_warnings(target): the project's warning set. Warnings are errors in CI, that is
# whenever the environment has CI set when the build is configured (.ci/run and
# scripts/test.sh set it), or when KESTOVA_WERROR is on. Decided at each configuration, so
# that a build folder configured by hand first still builds strictly under scripts/test.sh.
if(DEFINED ENV{CI} OR KESTOVA_WERROR)
    set(KESTOVA_WARNINGS_ARE_ERRORS ON)
else()
    set(KESTOVA_WARNINGS_ARE_ERRORS OFF)
endif()

function(kestova_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
    if(KESTOVA_WARNINGS_ARE_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
