#include "Floor.h"

#include <charconv>

#include "BenchAircraft.h"

namespace kestova::bench {

namespace {

constexpr int kTextBufferSize = 256;

}  // namespace

void formatFixed6(char* buffer, int size, float value) {
    char* end = std::to_chars(buffer, buffer + size - 1, value, std::chars_format::fixed, 6).ptr;
    *end = '\0';
}

Expected<std::unique_ptr<Floor>> Floor::open(const std::string& pluginPath) {
    Expected<std::unique_ptr<PluginScenario>> panel =
        PluginScenario::open(pluginPath, WriterState::On);
    if (!panel.ok()) {
        return panel.status();
    }
    std::unique_ptr<Floor> floor(new Floor());
    floor->panel_ = std::move(panel.value());
    host::Harness& harness = floor->panel_->harness();
    for (int i = 0; i < 3; ++i) {
        const BenchAxis& bench = kBenchAxes[i];
        Expected<host::PanelRow> row = harness.row(bench.axis.name);
        if (!row.ok()) {
            return row.status();
        }
        Axis& axis = floor->axes_[i];
        axis.trim = XPLMFindDataRef(bench.axis.trim);
        axis.max = XPLMFindDataRef(bench.axis.max);
        axis.defaultMax = bench.axis.defaultMax;
        axis.field = host::Widgets::handleOf(*row.value().field);
        axis.scrollBar = host::Widgets::handleOf(*row.value().scrollBar);
    }
    floor->runPass();  // the fields' texts settle, as after the plug-in's first pass
    return floor;
}

void Floor::runPass() {
    char buffer[kTextBufferSize];
    for (Axis& axis : axes_) {
        float max = XPLMGetDataf(axis.max);
        auto position = static_cast<int>(
            XPGetWidgetProperty(axis.scrollBar, kPropertyScrollBarSliderPosition, nullptr));
        float effectiveMax = max == 0.0f ? axis.defaultMax : max;
        float trim = static_cast<float>(position) / (100.0f / effectiveMax);
        XPLMSetDataf(axis.trim, trim);
        formatFixed6(buffer, kTextBufferSize, trim);
        XPSetWidgetDescriptor(axis.field, buffer);
    }
}

}  // namespace kestova::bench
