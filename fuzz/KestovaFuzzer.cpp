// libFuzzer entry: each input is a sequence of host events, played through the headless
// host against the built plug-in, with the model checking every step.
//
// KESTOVA_FUZZ_TRACE=1 prints each event as it is played (to read a seed or a finding).
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "EventDecoder.h"
#include "Model.h"
#include "Observation.h"
#include "Simulator.h"

using kestova::fuzz::Event;
using kestova::fuzz::EventKind;

namespace {

[[noreturn]] void fail(const std::vector<Event>& events, std::size_t at, const std::string& why) {
    std::fprintf(stderr, "fuzz: the plug-in broke the model\n");
    for (std::size_t i = 0; i <= at && i < events.size(); ++i) {
        std::fprintf(stderr, "  %3zu %s\n", i, kestova::fuzz::describe(events[i]).c_str());
    }
    std::fprintf(stderr, "fuzz: after event %zu: %s\n", at, why.c_str());
    std::abort();
}

bool tracing() {
    static const bool trace = std::getenv("KESTOVA_FUZZ_TRACE") != nullptr;
    return trace;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // libFuzzer reads the plug-in's coverage counters for the whole run, so the module must
    // never leave the process: this reference keeps it mapped. The host's unload is still a
    // real dlclose, and a reload then finds the state a stop left; that unloading gives a
    // fresh plug-in is the behaviour suites' to check.
    if (dlopen(KESTOVA_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL) == nullptr) {
        std::fprintf(stderr, "fuzz: cannot load %s: %s\n", KESTOVA_PLUGIN_PATH, dlerror());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kestova::fuzz::Simulator simulator(KESTOVA_PLUGIN_PATH);
    std::vector<Event> events = kestova::fuzz::decodeEvents(data, size);

    simulator.begin();
    kestova::fuzz::Model model;
    kestova::fuzz::Observation seen = kestova::fuzz::observe(simulator);
    if (kestova::Status begun = model.begin(simulator, seen); !begun.ok()) {
        fail(events, 0, "at start: " + begun.why());
    }
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event& event = events[i];
        if (tracing()) {
            std::fprintf(stderr, "  %3zu %s\n", i, kestova::fuzz::describe(event).c_str());
        }
        int steps = event.kind == EventKind::Frames ? event.a + 1 : 1;
        for (int step = 0; step < steps; ++step) {
            kestova::fuzz::EventEffect outcome = simulator.play(event);
            kestova::fuzz::Observation after = kestova::fuzz::observe(simulator);
            if (kestova::Status checked = model.check(event, outcome, seen, after, simulator);
                !checked.ok()) {
                fail(events, i, checked.why());
            }
            seen = std::move(after);
        }
    }

    // Quitting the simulator: whatever the plug-in built is given back, without misuse (the
    // host names what a stop leaves behind as a host error).
    simulator.end();
    if (!simulator.host().errors().empty()) {
        fail(events, events.size(), "at quit: host error: " + simulator.host().errors().front());
    }
    return 0;
}
