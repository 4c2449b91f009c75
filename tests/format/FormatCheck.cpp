// Checks the built plug-in's text of every float it is given against the C library's
// "%f" of that float widened to double (with the fixed texts for NaN and the infinities):
//
//   kestova_format_check PLUGIN --sample COUNT [--seed SEED]   COUNT random bit patterns
//   kestova_format_check PLUGIN --range FIRST LAST             every pattern FIRST..LAST
//
// The texts come from the plug-in loaded in the headless host, three at a time (one per
// text field). Each difference is printed with the float's bits, so that
// `--range BITS BITS` reproduces it. The last line says how many values were compared
// and how many differed. Exit status: 0 none differed, 1 some did (or the host reported
// an error), 2 bad arguments or the plug-in did not load, 3 the C library itself does not
// print glibc's texts.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "Bits.h"
#include "PluginTexts.h"
#include "ReferenceText.h"

namespace kestova::format {
namespace {

constexpr int kDifferencesShown = 20;

class Comparison {
  public:
    explicit Comparison(PluginTexts& plugin) : plugin_(plugin) {}

    // Queues one bit pattern; the plug-in formats them three at a time.
    void add(std::uint32_t bits) {
        batch_[pending_] = bits;
        ++pending_;
        if (pending_ == kAxisCount) {
            flush();
        }
    }

    // Compares whatever is still queued.
    void flush() {
        if (pending_ == 0) {
            return;
        }
        float trims[kAxisCount] = {};
        for (int axis = 0; axis < pending_; ++axis) {
            trims[axis] = floatOf(batch_[axis]);
        }
        plugin_.show(trims);
        for (int axis = 0; axis < pending_; ++axis) {
            std::string expected = referenceText(trims[axis]);
            if (plugin_.text(axis) != expected) {
                report(batch_[axis], plugin_.text(axis), expected);
            }
        }
        compared_ += static_cast<std::uint64_t>(pending_);
        pending_ = 0;
    }

    std::uint64_t compared() const { return compared_; }
    std::uint64_t differed() const { return differed_; }

  private:
    void report(std::uint32_t bits, const std::string& shown, const std::string& expected) {
        ++differed_;
        if (differed_ <= kDifferencesShown) {
            std::printf("differs: bits 0x%08" PRIx32 " (%a): plug-in \"%s\", C library \"%s\"\n",
                        bits, static_cast<double>(floatOf(bits)), shown.c_str(), expected.c_str());
        }
    }

    PluginTexts& plugin_;
    std::uint32_t batch_[kAxisCount] = {};
    int pending_ = 0;
    std::uint64_t compared_ = 0;
    std::uint64_t differed_ = 0;
};

bool parseNumber(const char* text, std::uint64_t max, std::uint64_t* value) {
    errno = 0;
    char* end = nullptr;
    unsigned long long parsed = std::strtoull(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || parsed > max) {
        return false;
    }
    *value = parsed;
    return true;
}

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s PLUGIN --sample COUNT [--seed SEED]\n"
                 "       %s PLUGIN --range FIRST LAST   (bit patterns, e.g. 0x3f800000)\n",
                 program, program);
    return 2;
}

int run(int argc, char** argv) {
    if (argc < 4) {
        return usage(argv[0]);
    }
    const std::string mode = argv[2];
    std::uint64_t count = 0, seed = 1, first = 0, last = 0;
    if (mode == "--sample") {
        bool seeded = argc == 6 && std::strcmp(argv[4], "--seed") == 0;
        if ((argc != 4 && !seeded) || !parseNumber(argv[3], UINT64_MAX, &count) ||
            (seeded && !parseNumber(argv[5], UINT32_MAX, &seed))) {
            return usage(argv[0]);
        }
    } else if (mode == "--range") {
        if (argc != 5 || !parseNumber(argv[3], UINT32_MAX, &first) ||
            !parseNumber(argv[4], UINT32_MAX, &last) || first > last) {
            return usage(argv[0]);
        }
    } else {
        return usage(argv[0]);
    }

    // A C library that prints other texts than glibc would make every comparison moot.
    std::vector<std::string> faults = referenceFaults();
    for (const std::string& fault : faults) {
        std::fprintf(stderr, "kestova_format_check: %s\n", fault.c_str());
    }
    if (!faults.empty()) {
        return 3;
    }

    kestova::Expected<std::unique_ptr<PluginTexts>> plugin = PluginTexts::open(argv[1]);
    if (!plugin.ok()) {
        std::fprintf(stderr, "kestova_format_check: %s\n", plugin.status().why().c_str());
        return 2;
    }

    Comparison comparison(*plugin.value());
    if (mode == "--sample") {
        // mt19937's outputs are fixed by the standard: the same sample on every platform.
        std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
        for (std::uint64_t i = 0; i < count; ++i) {
            comparison.add(static_cast<std::uint32_t>(random()));
        }
    } else {
        for (std::uint64_t bits = first; bits <= last; ++bits) {
            comparison.add(static_cast<std::uint32_t>(bits));
        }
    }
    comparison.flush();

    std::string hostErrors = plugin.value()->hostErrors();
    if (!hostErrors.empty()) {
        std::fprintf(stderr, "kestova_format_check: host errors:\n%s", hostErrors.c_str());
    }
    if (mode == "--sample") {
        std::printf("sample of %" PRIu64 " random bit patterns, seed %" PRIu64 "\n", count, seed);
    } else {
        std::printf("bit patterns 0x%08" PRIx64 " to 0x%08" PRIx64 "\n", first, last);
    }
    std::printf("compared %" PRIu64 " values, %" PRIu64 " differed\n", comparison.compared(),
                comparison.differed());
    return comparison.differed() == 0 && hostErrors.empty() ? 0 : 1;
}

}  // namespace
}  // namespace kestova::format

int main(int argc, char** argv) {
    return kestova::format::run(argc, argv);
}
