# kestova_warnings(target): the project's warning set, errors when KESTOVA_WERROR is on.
function(kestova_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
    if(KESTOVA_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
