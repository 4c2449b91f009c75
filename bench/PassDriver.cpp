// Runs one kind of event many times, for valgrind's callgrind to count the instructions:
//
//   kestova_pass_driver writer-off|writer-on|refresh|floor PASSES [PLUGIN]
//
// PLUGIN is the plug-in file to fly, by default this build's: scripts/bench.sh also counts
// another commit's plug-in in the same host.
//
// Only measuredEvents() is meant to be collected (--toggle-collect), after a warm-up that
// lets the host's tables and the fields' texts settle.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "Floor.h"
#include "PluginScenario.h"

namespace kestova::bench {

constexpr int kWarmUpEvents = 16;

// Not inlined, so that callgrind can collect exactly this call.
__attribute__((noinline)) bool measuredEvents(const std::function<bool()>& event, int count) {
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        ok = event() && ok;
    }
    return ok;
}

namespace {

int run(const std::string& kind, int count, const std::string& plugin) {
    std::unique_ptr<PluginScenario> scenario;
    std::unique_ptr<Floor> floor;
    std::function<bool()> event;
    if (kind == "floor") {
        auto opened = Floor::open(plugin);
        if (!opened.ok()) {
            std::fprintf(stderr, "kestova_pass_driver: %s\n", opened.status().why().c_str());
            return 1;
        }
        floor = std::move(opened.value());
        event = [&] {
            floor->runPass();
            return true;
        };
    } else if (kind == "writer-off" || kind == "writer-on" || kind == "refresh") {
        WriterState state = kind == "writer-off" ? WriterState::Off : WriterState::On;
        auto opened = PluginScenario::open(plugin, state);
        if (!opened.ok()) {
            std::fprintf(stderr, "kestova_pass_driver: %s\n", opened.status().why().c_str());
            return 1;
        }
        scenario = std::move(opened.value());
        if (kind == "refresh") {
            event = [&] { return scenario->refreshPanel(); };
        } else {
            event = [&] { return scenario->runPass(); };
        }
    } else {
        std::fprintf(stderr, "kestova_pass_driver: unknown event kind %s\n", kind.c_str());
        return 2;
    }

    bool ok = true;
    for (int i = 0; i < kWarmUpEvents; ++i) {
        ok = event() && ok;
    }
    ok = measuredEvents(event, count) && ok;
    if (!ok) {
        std::fprintf(stderr, "kestova_pass_driver: the host could not run a %s event\n",
                     kind.c_str());
        return 1;
    }
    if (scenario != nullptr && !scenario->hostErrors().empty()) {
        std::fprintf(stderr, "kestova_pass_driver: host errors:\n%s",
                     scenario->hostErrors().c_str());
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace kestova::bench

int main(int argc, char** argv) {
    if ((argc != 3 && argc != 4) || std::atoi(argv[2]) <= 0) {
        std::fprintf(stderr, "usage: %s writer-off|writer-on|refresh|floor PASSES [PLUGIN]\n",
                     argv[0]);
        return 2;
    }
    return kestova::bench::run(argv[1], std::atoi(argv[2]),
                               argc == 4 ? argv[3] : KESTOVA_PLUGIN_PATH);
}
