// The headless host itself: the misuse it must catch and the toolkit rules the suites
// rely on. A host that let misuse pass would let a faulty plug-in pass too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <cstdint>

#include "Axes.h"
#include "Host.h"
#include "XPlaneApi.h"

namespace kestova::host {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

int gOrder[4];
int gOrderCount;

int recordFirst(int, XPWidgetID, intptr_t, intptr_t) {
    gOrder[gOrderCount++] = 1;
    return 0;
}
int recordSecond(int, XPWidgetID, intptr_t, intptr_t) {
    gOrder[gOrderCount++] = 2;
    return 0;
}
int handleAll(int, XPWidgetID, intptr_t, intptr_t) {
    gOrder[gOrderCount++] = 3;
    return 1;
}

int gLoopCalls;
float gNextInterval;
float countingLoop(float, float, int, void*) {
    ++gLoopCalls;
    return gNextInterval;
}

void noHandler(void*, void*) {}

class HostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host().reset();
        gOrderCount = 0;
        gLoopCalls = 0;
    }
    const std::vector<std::string>& errors() { return host().errors(); }

    // A main window w1 holding a scroll bar w2 from -100 to 100.
    XPWidgetID windowWithScrollBar(XPWidgetID* window = nullptr) {
        XPWidgetID main = XPCreateWidget(0, 100, 100, 0, 1, "main", 1, nullptr, 1);
        XPWidgetID bar = XPCreateWidget(10, 90, 90, 10, 1, "", 0, main, 5);
        XPSetWidgetProperty(bar, 1501, -100);
        XPSetWidgetProperty(bar, 1502, 100);
        if (window != nullptr) {
            *window = main;
        }
        return bar;
    }
};

TEST_F(HostTest, CallsOnDestroyedOrUnknownWidgetsAreErrors) {
    XPWidgetID main = XPCreateWidget(0, 100, 100, 0, 1, "main", 1, nullptr, 1);
    XPWidgetID child = XPCreateWidget(10, 90, 90, 10, 1, "child", 0, main, 6);
    XPDestroyWidget(main, 1);
    EXPECT_TRUE(host().widgets().wasDestroyed(child)) << "children go with their window";
    // A long history later, the host keeps only what is alive and still knows every
    // handle it gave out: a stale one is named, a near miss of one is nobody's.
    for (int i = 0; i < 1000; ++i) {
        XPWidgetID window = XPCreateWidget(0, 100, 100, 0, 1, "window", 1, nullptr, 1);
        XPCreateWidget(10, 90, 90, 10, 1, "", 0, window, 6);
        XPDestroyWidget(window, 1);
    }
    XPWidgetID alive = XPCreateWidget(0, 100, 100, 0, 1, "alive", 1, nullptr, 1);
    ASSERT_EQ(host().widgets().live().size(), 1u);
    EXPECT_EQ(host().widgets().live().front().handle, alive);
    EXPECT_EQ(host().widgets().label(alive), "w2003");
    XPDestroyWidget(main, 1);
    XPSetWidgetProperty(child, 1500, 3);
    int stranger = 0;
    XPShowWidget(&stranger);
    XPShowWidget(static_cast<char*>(alive) + 1);
    EXPECT_THAT(
        errors(),
        ElementsAre("XPDestroyWidget: w1 was destroyed", "XPSetWidgetProperty: w2 was destroyed",
                    "XPShowWidget: unknown widget", "XPShowWidget: unknown widget"));
}

TEST_F(HostTest, MenuMisuseAndStrayUnregistersAreErrors) {
    host().reset(0);
    XPLMMenuID plugins = XPLMFindPluginsMenu();
    int item = XPLMAppendMenuItem(plugins, "Kestova", nullptr, 1);
    XPLMMenuID menu = XPLMCreateMenu("Kestova", plugins, item, noHandler, nullptr);
    XPLMDestroyMenu(menu);
    XPLMDestroyMenu(menu);
    XPLMAppendMenuItem(menu, "Control Panel", nullptr, 1);
    XPLMCreateMenu("Other", plugins, 5, noHandler, nullptr);
    XPLMUnregisterFlightLoopCallback(countingLoop, nullptr);
    XPLMRegisterFlightLoopCallback(countingLoop, 1.0f, nullptr);
    XPLMRegisterFlightLoopCallback(countingLoop, 1.0f, nullptr);
    // A title is needed even where it does not show.
    EXPECT_EQ(XPLMCreateMenu("", plugins, item, noHandler, nullptr), nullptr);
    EXPECT_EQ(XPLMCreateMenu(nullptr, plugins, item, noHandler, nullptr), nullptr);
    ASSERT_EQ(errors().size(), 7u);
    EXPECT_THAT(errors()[0], HasSubstr("XPLMDestroyMenu: menu1 was destroyed"));
    EXPECT_THAT(errors()[1], HasSubstr("XPLMAppendMenuItem: menu1 was destroyed"));
    EXPECT_THAT(errors()[2], HasSubstr("has no item 5"));
    EXPECT_THAT(errors()[3], HasSubstr("is not registered"));
    EXPECT_THAT(errors()[4], HasSubstr("already registered"));
    for (int i : {5, 6}) {
        EXPECT_EQ(errors()[static_cast<std::size_t>(i)],
                  "XPLMCreateMenu: a menu needs a title that is not empty, even as a submenu");
    }
}

// Every stop leaves a bare item in the Plugins menu, which the simulator keeps; the
// destroyed submenus are forgotten, and still named when a plug-in passes one again.
TEST_F(HostTest, MenusDestroyedLongAgoAreStillNamedAndTheirItemsStayBare) {
    host().reset(0);
    XPLMMenuID plugins = XPLMFindPluginsMenu();
    XPLMMenuID first = nullptr;
    XPLMMenuID newest = nullptr;
    for (int i = 0; i < 1000; ++i) {
        int item = XPLMAppendMenuItem(plugins, "Kestova", nullptr, 1);
        newest = XPLMCreateMenu("Kestova", plugins, item, noHandler, nullptr);
        XPLMAppendMenuItem(newest, "Control Panel", nullptr, 1);
        first = first != nullptr ? first : newest;
        if (i < 999) {
            XPLMDestroyMenu(newest);
        }
    }
    const Menu& menu = *host().menus().pluginsMenu();
    EXPECT_EQ(menu.items.size(), 1000u);
    EXPECT_EQ(host().menus().liveMenusOfPlugin().size(), 1u);
    EXPECT_EQ(host().menus().findSubmenu("Kestova"), host().menus().lookup(newest));
    EXPECT_TRUE(host().menus().choose(" kestova/CONTROL PANEL").ok());
    auto listed = [&] {
        std::vector<std::string> lines;
        for (const MenuEntry& entry : host().menus().listing(menu)) {
            lines.push_back(std::to_string(entry.item - menu.items.data()) + " " +
                            std::to_string(entry.leftBehind));
        }
        return lines;
    };
    EXPECT_THAT(listed(), ElementsAre("0 999", "999 0")) << "those left behind, once";
    // A submenu hung again on the first item left behind: the others are listed from the next.
    XPLMCreateMenu("Again", plugins, 0, noHandler, nullptr);
    EXPECT_THAT(listed(), ElementsAre("0 0", "1 998", "999 0"));
    XPLMAppendMenuItem(first, "More", nullptr, 1);
    EXPECT_THAT(errors(), ElementsAre("XPLMAppendMenuItem: menu1 was destroyed"));
}

TEST_F(HostTest, SandboxedIndicesCountEachPluginsOwnItemsOnly) {
    for (MenuIndices indices : {MenuIndices::Shared, MenuIndices::Sandboxed}) {
        host().reset(2, indices);
        bool sandboxed = indices == MenuIndices::Sandboxed;
        XPLMMenuID plugins = XPLMFindPluginsMenu();
        int first = XPLMAppendMenuItem(plugins, "First", nullptr, 1);
        int second = XPLMAppendMenuItem(plugins, "Second", nullptr, 1);
        EXPECT_EQ(first, sandboxed ? 0 : 2);
        EXPECT_EQ(second, sandboxed ? 1 : 3);
        XPLMMenuID menu = XPLMCreateMenu("Second", plugins, second, noHandler, nullptr);
        ASSERT_NE(host().menus().findSubmenu("Second"), nullptr);
        EXPECT_EQ(host().menus().findSubmenu("Second")->handle, menu)
            << "on the plug-in's own item";
        // Its own menu is all its own: both ways count alike there.
        EXPECT_EQ(XPLMAppendMenuItem(menu, "A", nullptr, 1), 0);
        // A plug-in loaded later counts from 0 again, past the first one's items.
        host().menus().nextPlugin();
        int later = XPLMAppendMenuItem(plugins, "Later", nullptr, 1);
        EXPECT_EQ(later, sandboxed ? 0 : 4);
        XPLMCreateMenu("Later", plugins, later, noHandler, nullptr);
        EXPECT_NE(host().menus().findSubmenu("Later"), nullptr);
        EXPECT_THAT(errors(), IsEmpty());
    }
}

TEST_F(HostTest, ThePluginsMenuHoldsOtherPluginsItemsWhoseSubmenusAreTheirs) {
    XPLMMenuID plugins = XPLMFindPluginsMenu();
    EXPECT_EQ(XPLMAppendMenuItem(plugins, "Mine", nullptr, 1), kDefaultOtherPlugins);
    // Another plug-in's item already carries its submenu; an item that is not there has none.
    EXPECT_EQ(XPLMCreateMenu("Mine", plugins, 0, noHandler, nullptr), nullptr);
    EXPECT_EQ(XPLMCreateMenu("Mine", plugins, kDefaultOtherPlugins + 1, noHandler, nullptr),
              nullptr);
    XPLMDestroyMenu(host().menus().findSubmenu("Other 2")->handle);
    XPLMMenuID mine = XPLMCreateMenu("Mine", plugins, kDefaultOtherPlugins, noHandler, nullptr);
    EXPECT_NE(mine, nullptr);
    EXPECT_TRUE(host().menus().choose("other 1/settings").ok()) << "another plug-in's item works";
    EXPECT_THAT(errors(),
                ElementsAre("XPLMCreateMenu: item 0 of plugins, \"Other 1\", already has a submenu",
                            "XPLMCreateMenu: plugins has no item 4",
                            "XPLMDestroyMenu: the menu of Other 2 is another plug-in's"));
}

TEST_F(HostTest, WhatAPluginLeavesBehindAfterStopIsNamed) {
    XPWidgetID main = XPCreateWidget(0, 100, 100, 0, 1, "main", 1, nullptr, 1);
    XPCreateWidget(10, 90, 90, 10, 1, "caption", 0, main, 6);
    XPWidgetID gone = XPCreateWidget(0, 100, 100, 0, 1, "gone", 1, nullptr, 1);
    XPDestroyWidget(gone, 1);
    // Destroying the window without its children leaves them, now roots of their own.
    XPDestroyWidget(main, 0);
    XPLMMenuID plugins = XPLMFindPluginsMenu();
    XPLMCreateMenu("Mine", plugins, XPLMAppendMenuItem(plugins, "Mine", nullptr, 1), noHandler,
                   nullptr);
    XPLMRegisterFlightLoopCallback(countingLoop, 1.0f, nullptr);
    host().checkNothingLeftAfterStop();
    EXPECT_THAT(errors(),
                ElementsAre("XPluginStop left 1 widget: w2", "XPluginStop left the menu menu1",
                            "XPluginStop left the flight loop fn2 registered"));
}

TEST_F(HostTest, MessagesGoNewestCallbackFirstThenUpTheContainers) {
    XPWidgetID main = XPCreateWidget(0, 100, 100, 0, 1, "main", 1, nullptr, 1);
    XPWidgetID button = XPCreateWidget(10, 90, 90, 10, 1, "b", 0, main, 3);
    XPAddWidgetCallback(main, handleAll);
    XPAddWidgetCallback(button, recordFirst);
    XPAddWidgetCallback(button, recordSecond);
    gOrderCount = 0;  // each heard of its widget when added
    int handled = host().widgets().sendMessage(*host().widgets().lookup(button), 1300, 0, 0);
    EXPECT_EQ(handled, 1);
    EXPECT_THAT(std::vector<int>(gOrder, gOrder + gOrderCount), ElementsAre(2, 1, 3));
    EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(HostTest, APilotCannotReachWhatAHiddenWindowHolds) {
    XPWidgetID main = nullptr;
    XPWidgetID bar = windowWithScrollBar(&main);
    Widget& scrollBar = *host().widgets().lookup(bar);
    EXPECT_TRUE(host().widgets().dragScrollBar(scrollBar, 250).ok());
    EXPECT_EQ(scrollBar.property(1500), 100) << "the slider stays on its bar";
    XPHideWidget(main);
    EXPECT_TRUE(scrollBar.visible) << "its own flag is unchanged";
    EXPECT_EQ(XPIsWidgetVisible(bar), 0) << "but its window is hidden";
    EXPECT_FALSE(host().widgets().isShown(scrollBar));
    EXPECT_EQ(host().widgets().dragScrollBar(scrollBar, 5).why(), "w2 is hidden");
    EXPECT_EQ(host().widgets().pushCloseBox(*host().widgets().lookup(main)).why(),
              "w1 has no close box");
}

TEST_F(HostTest, ASliderSetFarBeyondItsBarIsDraggedFromTheBarsEnd) {
    XPWidgetID bar = windowWithScrollBar();
    Widget& scrollBar = *host().widgets().lookup(bar);
    // Where the pilot takes the slider is worked out without overflow for any position.
    for (std::intptr_t set : {INTPTR_MAX, INTPTR_MIN, static_cast<std::intptr_t>(3221225472LL)}) {
        XPSetWidgetProperty(bar, 1500, set);
        EXPECT_TRUE(host().widgets().dragScrollBar(scrollBar, 40).ok());
        EXPECT_EQ(scrollBar.property(1500), 40);
    }
    EXPECT_THAT(errors(), IsEmpty());
}

float unregisteringItself(float, float, int, void*) {
    XPLMUnregisterFlightLoopCallback(unregisteringItself, nullptr);
    return 1.0f;
}

TEST_F(HostTest, ALoopUnregisteringItselfFromItsOwnCallbackIsAnError) {
    XPLMRegisterFlightLoopCallback(unregisteringItself, 0.01f, nullptr);
    XPLMRegisterFlightLoopCallback(countingLoop, 0.01f, nullptr);
    gNextInterval = 0.01f;
    host().flightLoops().runFrame();
    EXPECT_THAT(errors(),
                ElementsAre("XPLMUnregisterFlightLoopCallback: fn1 unregistered itself from "
                            "inside its own callback"));
    EXPECT_EQ(host().flightLoops().loops().size(), 1u) << "it is gone all the same";
    XPLMUnregisterFlightLoopCallback(countingLoop, nullptr);  // from outside: fine
    EXPECT_EQ(errors().size(), 1u);
}

TEST_F(HostTest, HeldFramesCallNoLoopWhichRunsAtTheFirstFrameAfter) {
    host().flightLoops().setFrameRate(100.0);
    gNextInterval = 0.01f;
    XPLMRegisterFlightLoopCallback(countingLoop, 0.01f, nullptr);
    host().holdPluginCallbacks(true);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(host().runFrame(), 0);
    }
    EXPECT_EQ(gLoopCalls, 0);
    host().holdPluginCallbacks(false);
    EXPECT_EQ(host().runFrame(), 1) << "due since the first held frame, called once";
    EXPECT_EQ(host().runFrame(), 1);
    EXPECT_EQ(gLoopCalls, 2);
    XPLMUnregisterFlightLoopCallback(countingLoop, nullptr);
    EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(HostTest, FlightLoopsRunOnTheFrameClockInSecondsOrFrames) {
    host().flightLoops().setFrameRate(100.0);
    gNextInterval = 0.05f;
    XPLMRegisterFlightLoopCallback(countingLoop, 0.01f, nullptr);
    for (int i = 0; i < 11; ++i) {
        host().flightLoops().runFrame();
    }
    EXPECT_EQ(gLoopCalls, 3) << "at frames 1, 6 and 11";
    // A result takes effect from the call that returned it: frame 16, then every other.
    gNextInterval = -2.0f;
    for (int i = 0; i < 7; ++i) {
        host().flightLoops().runFrame();
    }
    EXPECT_EQ(gLoopCalls, 5) << "at frames 16 and 18";
    gNextInterval = 0.0f;  // stays registered, never called again
    for (int i = 0; i < 7; ++i) {
        host().flightLoops().runFrame();
    }
    EXPECT_EQ(gLoopCalls, 6) << "the last at frame 20";
    XPLMUnregisterFlightLoopCallback(countingLoop, nullptr);
    EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(HostTest, ANewStepForgetsTheLastOneUnlessTheWholeRecordIsKept) {
    host().datarefs().set("sim/test/value", 0.0f);
    XPLMDataRef value = XPLMFindDataRef("sim/test/value");
    auto step = [&](float written) {
        host().recorder().mark();
        XPLMSetDataf(value, written);
    };
    step(1.0f);
    step(2.0f);
    Recorder& recorder = host().recorder();
    EXPECT_THAT(recorder.calls(), ElementsAre("XPLMSetDataf(sim/test/value, 2)"))
        << "a long run holds no more than its current step";
    ASSERT_EQ(recorder.writesSinceMark().size(), 1u);
    EXPECT_EQ(recorder.writesSinceMark()[0].value, 2.0f);

    recorder.keepWholeRecord(true);
    step(3.0f);
    step(4.0f);
    EXPECT_THAT(recorder.calls(),
                ElementsAre("XPLMSetDataf(sim/test/value, 2)", "XPLMSetDataf(sim/test/value, 3)",
                            "XPLMSetDataf(sim/test/value, 4)"));
    EXPECT_THAT(recorder.callsSinceMark(), ElementsAre("XPLMSetDataf(sim/test/value, 4)"));
    ASSERT_EQ(recorder.writesSinceMark().size(), 1u);
    EXPECT_EQ(recorder.writesSinceMark()[0].value, 4.0f);
    EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(HostTest, AWriteToAReadOnlyDatarefIsIgnoredAndRecorded) {
    // None of the six trim datarefs is read-only in the simulator's list; any may be made so.
    for (int i = 0; i < kAxisDatarefs; ++i) {
        EXPECT_TRUE(host().datarefs().lookup(XPLMFindDataRef(axisDataref(i)))->writable);
    }
    host().datarefs().set("sim/test/fixed", 1.5f);
    host().datarefs().setWritable("sim/test/fixed", false);
    XPLMDataRef fixed = XPLMFindDataRef("sim/test/fixed");
    host().recorder().mark();
    XPLMSetDataf(fixed, 2.0f);
    EXPECT_EQ(XPLMGetDataf(fixed), 1.5f);
    EXPECT_EQ(host().datarefs().lookup(fixed)->writeCount, 0u);
    auto writes = host().recorder().writesSinceMark();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].value, 2.0f);
    EXPECT_FALSE(writes[0].applied);
    EXPECT_THAT(errors(), IsEmpty()) << "the simulator ignores it, as XPLMDataAccess.h says";
}

TEST_F(HostTest, DatarefsByPathWithNullForTheUnknown) {
    host().datarefs().set("sim/test/value", 1.5f);
    XPLMDataRef known = XPLMFindDataRef("sim/test/value");
    EXPECT_EQ(XPLMGetDataf(known), 1.5f);
    XPLMSetDataf(known, -2.0f);
    EXPECT_EQ(host().datarefs().value("sim/test/value"), -2.0f);
    EXPECT_EQ(XPLMFindDataRef("sim/no/such/path"), nullptr);
    EXPECT_EQ(XPLMGetDataf(nullptr), 0.0f);
    int stranger = 0;
    XPLMGetDataf(&stranger);
    EXPECT_THAT(errors(), ElementsAre("XPLMGetDataf: unknown dataref handle"));
}

}  // namespace
}  // namespace kestova::host
