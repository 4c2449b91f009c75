#include "PluginScenario.h"

#include "BenchAircraft.h"

namespace kestova::bench {

namespace {

constexpr const char* kControlPanel = "Kestova/Control Panel";

}  // namespace

Expected<std::unique_ptr<PluginScenario>> PluginScenario::open(const std::string& pluginPath,
                                                               WriterState state) {
    std::unique_ptr<PluginScenario> scenario(new PluginScenario(pluginPath));
    host::Harness& harness = scenario->harness_;
    harness.resetSimulator();
    harness.host().recorder().setEnabled(false);
    harness.host().flightLoops().setFrameRate(kBenchFrameRate);
    for (const BenchAxis& bench : kBenchAxes) {
        harness.host().datarefs().set(bench.axis.max, bench.max);
    }
    if (Status loaded = harness.load(); !loaded.ok()) {
        return loaded;
    }
    if (Status started = harness.start(); !started.ok()) {
        return started;
    }
    if (state == WriterState::On) {
        if (Status opened = harness.choose(kControlPanel); !opened.ok()) {
            return opened;
        }
        for (const BenchAxis& bench : kBenchAxes) {
            if (auto dragged = harness.drag(bench.axis.name, bench.position); !dragged.ok()) {
                return dragged.status();
            }
        }
    }
    // The first pass settles the fields' texts; from then on every pass is alike.
    if (!scenario->runPass()) {
        return Status::failed("the plug-in's flight loop is not due at every frame");
    }
    return scenario;
}

bool PluginScenario::runPass() {
    // The frame's flight loops alone: painting the panel is the toolkit's work, not the
    // writer's.
    return harness_.host().flightLoops().runFrame() == 1;
}

bool PluginScenario::refreshPanel() {
    return harness_.choose(kControlPanel).ok();
}

std::string PluginScenario::hostErrors() const {
    return harness_.hostErrorLines();
}

}  // namespace kestova::bench
