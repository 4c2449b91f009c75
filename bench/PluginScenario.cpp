#include "PluginScenario.h"

#include "BenchAircraft.h"
#include "Host.h"
#include "Panel.h"

namespace kestova::bench {

namespace {

constexpr const char* kControlPanel = "Kestova/Control Panel";

bool fail(std::string* error, std::string reason) {
    if (error != nullptr) {
        *error = std::move(reason);
    }
    return false;
}

bool openPanelWithSliders(std::string* error) {
    auto& sim = host::host();
    std::string failure = sim.menus().choose(kControlPanel);
    if (!failure.empty()) {
        return fail(error, failure);
    }
    for (const BenchAxis& axis : kBenchAxes) {
        auto row = host::findRow(sim.widgets(), axis.caption);
        if (!row || row->scrollBar == nullptr) {
            return fail(error, std::string("the panel has no scroll bar for ") + axis.caption);
        }
        failure = sim.widgets().dragScrollBar(*row->scrollBar, axis.position);
        if (!failure.empty()) {
            return fail(error, failure);
        }
    }
    return true;
}

}  // namespace

std::unique_ptr<PluginScenario> PluginScenario::open(const std::string& pluginPath,
                                                     WriterState state, std::string* error) {
    auto& sim = host::host();
    sim.reset();
    sim.recorder().setEnabled(false);
    sim.flightLoops().setFrameRate(kBenchFrameRate);
    for (const BenchAxis& axis : kBenchAxes) {
        sim.datarefs().set(axis.maxPath, axis.max);
    }

    std::unique_ptr<PluginScenario> scenario(new PluginScenario());
    scenario->plugin_ = host::Plugin::load(pluginPath, error);
    if (scenario->plugin_ == nullptr) {
        return nullptr;
    }
    if (scenario->plugin_->start() != 1 || scenario->plugin_->enable() != 1) {
        fail(error, "the plug-in did not start");
        return nullptr;
    }
    if (state == WriterState::On && !openPanelWithSliders(error)) {
        return nullptr;
    }
    // The first pass settles the fields' texts; from then on every pass is alike.
    if (!scenario->runPass()) {
        fail(error, "the plug-in's flight loop is not due at every frame");
        return nullptr;
    }
    return scenario;
}

PluginScenario::~PluginScenario() {
    if (plugin_ != nullptr) {
        plugin_->disable();
        plugin_->stop();
        plugin_->unload();
    }
}

bool PluginScenario::runPass() {
    return host::host().flightLoops().runFrame() == 1;
}

bool PluginScenario::refreshPanel() {
    return host::host().menus().choose(kControlPanel).empty();
}

std::string PluginScenario::hostErrors() const {
    std::string lines;
    for (const std::string& error : host::host().errors()) {
        lines += error + "\n";
    }
    return lines;
}

}  // namespace kestova::bench
