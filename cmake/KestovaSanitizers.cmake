# KESTOVA_SANITIZE: one -fsanitize= list for every target of the build, so that the
# plug-in, the host and the suites are instrumented alike. A sanitizer report ends the
# program (no recovery), so a finding cannot scroll past unnoticed. Every program also
# links the sanitizers' run-time options (SanitizerDefaults.cpp).
if(KESTOVA_SANITIZE)
    add_compile_options(-fsanitize=${KESTOVA_SANITIZE} -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${KESTOVA_SANITIZE})
    add_library(kestova_sanitizer_defaults OBJECT "${CMAKE_CURRENT_LIST_DIR}/SanitizerDefaults.cpp")
    link_libraries("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:kestova_sanitizer_defaults>")
endif()
