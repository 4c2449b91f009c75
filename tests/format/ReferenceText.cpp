#include "ReferenceText.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

namespace kestova::format {

std::string referenceText(float value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
    return buffer;
}

namespace {

struct KnownText {
    float value;
    const char* text;
};

const KnownText kKnownTexts[] = {
    {0.08f, "0.080000"},
    {-0.0925f, "-0.092500"},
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

std::vector<std::string> referenceFaults() {
    std::vector<std::string> faults;
    for (const KnownText& known : kKnownTexts) {
        std::string text = referenceText(known.value);
        if (text != known.text) {
            char value[64];
            std::snprintf(value, sizeof value, "%a", static_cast<double>(known.value));
            faults.push_back(std::string(value) + ": the C library prints \"" + text +
                             "\", glibc \"" + known.text + "\"");
        }
    }
    return faults;
}

}  // namespace kestova::format
