// A simulator with the built Kestova plug-in loaded, started and enabled, and the
// pilot's and the simulator's moves on it.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Host.h"
#include "Panel.h"
#include "PluginLoader.h"

namespace kestova::test {

using host::Host;
using host::PanelRow;
using host::Plugin;
using host::Widget;

constexpr const char* kAileronTrim = "sim/flightmodel/controls/ail_trim";
constexpr const char* kElevatorTrim = "sim/flightmodel/controls/elv_trim";
constexpr const char* kRudderTrim = "sim/flightmodel/controls/rud_trim";
constexpr const char* kAileronMax = "sim/aircraft/controls/acf_max_trim_ailn";
constexpr const char* kElevatorMax = "sim/aircraft/controls/acf_max_trim_elev";
constexpr const char* kRudderMax = "sim/aircraft/controls/acf_max_trim_rudd";

// One trim axis as the tests address it.
struct Axis {
    const char* name;  // the row's caption, as a pilot reads it
    const char* trim;
    const char* max;
    float defaultMax;
    int row;  // 0, 1, 2 top to bottom
};

extern const Axis kAileron;
extern const Axis kElevator;
extern const Axis kRudder;
extern const Axis kAxes[3];

// A float's bits, so that tests compare values written exactly (0.0 against -0.0, NaN).
std::uint32_t bitsOf(float value);

class KestovaTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    Host& sim() { return host::host(); }

    // The pilot's moves. Each fails the test if the host could not make it.
    void openPanel();
    void closePanel();
    void pressZeroTrim(const Axis& axis);
    void drag(const Axis& axis, int position);
    void typeInto(const Axis& axis, const std::string& text);
    void runFrames(int frames);

    PanelRow row(const Axis& axis);
    Widget& mainWindow();
    int sliderPosition(const Axis& axis);
    std::string fieldText(const Axis& axis);
    void setDataref(const std::string& path, float value) { sim().datarefs().set(path, value); }
    float dataref(const std::string& path) { return sim().datarefs().value(path); }

    // What the plug-in called while the function ran.
    template <typename Action>
    std::vector<std::string> callsDuring(Action&& action) {
        sim().recorder().mark();
        action();
        return sim().recorder().callsSinceMark();
    }

    // The messages the host sent the plug-in while the function ran, as "what -> result".
    template <typename Action>
    std::vector<std::string> messagesDuring(Action&& action) {
        sim().recorder().mark();
        action();
        std::vector<std::string> messages;
        for (const host::Callback& callback : sim().recorder().callbacksSinceMark()) {
            if (callback.kind == host::Callback::Kind::WidgetMessage) {
                messages.push_back(callback.what + " -> " + callback.result);
            }
        }
        return messages;
    }

    // Stop, unload, load, start and enable again: a fresh plug-in in the same simulator.
    void stopPlugin();
    void startPlugin();
    void reloadPlugin();
    // The same with a fresh simulator whose Plugins menu holds `otherPlugins` items.
    void restartSimulator(int otherPlugins);

    std::unique_ptr<Plugin> plugin_;
    bool started_ = false;
};

}  // namespace kestova::test
