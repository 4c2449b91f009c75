// The sanitizers' run-time options, compiled into every sanitized program of the build, so
// that the suites, kestova-host and the fuzzers run alike however they are started (ctest,
// scripts/fuzz.sh, by hand). ASAN_OPTIONS and UBSAN_OPTIONS in the environment still add
// to them or override them.

extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:"
           "check_initialization_order=1";
}

extern "C" __attribute__((visibility("default"))) const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
