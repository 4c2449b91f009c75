// The suites' adapter over the harness: a simulator with the built Kestova plug-in loaded,
// started and enabled, the pilot's and the simulator's moves on it, and gtest's reporting.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Axes.h"
#include "Bits.h"
#include "Harness.h"

namespace kestova::host {

// How a test's name shows its parameter.
inline void PrintTo(MenuIndices indices, std::ostream* out) {
    *out << (indices == MenuIndices::Shared ? "shared" : "sandboxed");
}
inline void PrintTo(SliderPositions rule, std::ostream* out) {
    *out << (rule == SliderPositions::Kept ? "kept" : "clamped");
}

}  // namespace kestova::host

namespace kestova::test {

using host::Axis;
using host::Host;
using host::kAileron;
using host::kAxes;
using host::kElevator;
using host::kRudder;
using host::PanelRow;
using host::Widget;
using loader::Plugin;

constexpr const char* kAileronTrim = kAileron.trim;
constexpr const char* kElevatorTrim = kElevator.trim;
constexpr const char* kRudderTrim = kRudder.trim;
constexpr const char* kAileronMax = kAileron.max;
constexpr const char* kElevatorMax = kElevator.max;
constexpr const char* kRudderMax = kRudder.max;

// For ASSERT_TRUE and EXPECT_TRUE: a failed Status fails with its reason.
::testing::AssertionResult done(const Status& status);

class KestovaTest : public ::testing::Test {
  protected:
    KestovaTest() : harness_(KESTOVA_PLUGIN_PATH) {}
    void SetUp() override;
    void TearDown() override;

    Host& host() { return harness_.host(); }
    Plugin& plugin() { return *harness_.plugin(); }

    // The pilot's moves. Each fails the test if the host could not make it.
    void openPanel() { EXPECT_TRUE(done(harness_.choose("Kestova/Control Panel"))); }
    void closePanel() { EXPECT_TRUE(done(harness_.close())); }
    void pressZeroTrim(const Axis& axis) { EXPECT_TRUE(done(harness_.press(axis.name))); }
    void drag(const Axis& axis, int position) {
        EXPECT_TRUE(done(harness_.drag(axis.name, position).status()));
    }
    void typeInto(const Axis& axis, const std::string& text) {
        EXPECT_TRUE(done(harness_.type(axis.name, text)));
    }
    void runFrames(int frames);

    PanelRow row(const Axis& axis);
    Widget& mainWindow();
    int sliderPosition(const Axis& axis);
    std::string fieldText(const Axis& axis);
    void setDataref(const std::string& path, float value) { host().datarefs().set(path, value); }
    float dataref(const std::string& path) { return host().datarefs().value(path); }

    // What the plug-in called while the function ran.
    template <typename Action>
    std::vector<std::string> callsDuring(Action&& action) {
        host().recorder().mark();
        action();
        return host().recorder().callsSinceMark();
    }

    // The messages the host sent the plug-in while the function ran, as "what -> result".
    template <typename Action>
    std::vector<std::string> messagesDuring(Action&& action) {
        host().recorder().mark();
        action();
        std::vector<std::string> messages;
        for (const host::Callback& callback : host().recorder().callbacksSinceMark()) {
            if (callback.kind == host::Callback::Kind::WidgetMessage) {
                messages.push_back(callback.what + " -> " + callback.result);
            }
        }
        return messages;
    }

    void stopPlugin() { ASSERT_TRUE(done(harness_.stop())); }
    void startPlugin() { ASSERT_TRUE(done(harness_.start())); }
    // Stop, unload, load, start and enable again: a fresh plug-in in the same simulator.
    void reloadPlugin() { ASSERT_TRUE(done(harness_.reload())); }
    // The same with a fresh simulator whose Plugins menu holds `otherPlugins` items,
    // numbered as `indices` says.
    void restartSimulator(int otherPlugins, host::MenuIndices indices = host::MenuIndices::Shared);

    host::Harness harness_;
};

// A suite run once with each way the simulator numbers a plug-in's Plugins-menu items.
class EachMenuIndicesTest : public KestovaTest,
                            public ::testing::WithParamInterface<host::MenuIndices> {
  protected:
    void SetUp() override;
    bool sandboxed() const { return GetParam() == host::MenuIndices::Sandboxed; }
};

// "Shared", "Sandboxed": the parameter's part of a test's name.
std::string menuIndicesName(const ::testing::TestParamInfo<host::MenuIndices>& info);
#define KESTOVA_EACH_MENU_INDICES(Suite)                                            \
    INSTANTIATE_TEST_SUITE_P(                                                       \
        MenuIndices, Suite,                                                         \
        ::testing::Values(host::MenuIndices::Shared, host::MenuIndices::Sandboxed), \
        menuIndicesName)

}  // namespace kestova::test
