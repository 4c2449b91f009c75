// What the plug-in's trim texts are checked against: the C library's "%f" of the float
// widened to double, with the plug-in's fixed texts for NaN and the infinities.
#pragma once

#include <string>
#include <vector>

namespace kestova::format {

std::string referenceText(float value);

// The values where C libraries are known to part from glibc (exact ties, huge values,
// -0), each with glibc's text: a line for each one this build's C library prints
// otherwise, empty when it prints them all as glibc does. On Windows that library is
// mingw's C99 printf; msvcrt's would fail here.
std::vector<std::string> referenceFaults();

}  // namespace kestova::format
