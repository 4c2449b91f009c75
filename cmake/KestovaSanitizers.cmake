# KESTOVA_SANITIZE: one -fsanitize= list for every target of the build, so that the
# plug-in, the host and the suites are instrumented alike. A sanitizer report ends the
# program (no recovery), so a finding cannot scroll past unnoticed.
if(KESTOVA_SANITIZE)
    add_compile_options(-fsanitize=${KESTOVA_SANITIZE} -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${KESTOVA_SANITIZE})
endif()
