// The plug-in shows trims with "%f" of a float. This checks that the C library this build
// links prints the texts glibc prints, for the values the behaviour suites show and for
// the cases where C libraries are known to differ (exact ties, huge values, -0).
//
// Built like the plug-in (on Windows: mingw's C99 printf, not msvcrt's), run on every
// platform; exits non-zero on any difference.
//
// The C headers, as the plug-in includes them: with mingw, any C++ library header would
// switch the C99 printf on by itself and hide how the plug-in's own build selects it.
#include <float.h>
#include <stdio.h>
#include <string.h>

namespace {

struct Case {
    float value;
    const char* text;
};

const Case kCases[] = {
    {0.08f, "0.080000"},
    {0.1225f, "0.122500"},
    {-0.0925f, "-0.092500"},
    {0.3f, "0.300000"},
    {0.1325f, "0.132500"},
    {-0.0f, "-0.000000"},
    {0.0f, "0.000000"},
    // Exact ties at the sixth decimal: glibc rounds to even, msvcrt rounds up.
    {0.0078125f, "0.007812"},
    {-0.0078125f, "-0.007812"},
    {0.0234375f, "0.023438"},
    {FLT_TRUE_MIN, "0.000000"},
    {-FLT_TRUE_MIN, "-0.000000"},
    {1e30f, "1000000015047466219876688855040.000000"},
    {FLT_MAX, "340282346638528859811704183484516925440.000000"},
    {-FLT_MAX, "-340282346638528859811704183484516925440.000000"},
};

}  // namespace

int main() {
    int failures = 0;
    for (const Case& c : kCases) {
        char buffer[256];
        snprintf(buffer, sizeof buffer, "%f", static_cast<double>(c.value));
        if (strcmp(buffer, c.text) != 0) {
            printf("FAIL  %a: got \"%s\", want \"%s\"\n", static_cast<double>(c.value), buffer,
                   c.text);
            ++failures;
        }
    }
    const int total = static_cast<int>(sizeof kCases / sizeof kCases[0]);
    printf("%d passed, %d failed\n", total - failures, failures);
    return failures == 0 ? 0 : 1;
}
