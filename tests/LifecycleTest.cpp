// Start, enable, disable, messages and stop, as the simulator drives them.
#include <climits>
#include <tuple>

#include "KestovaFixture.h"

namespace kestova::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class StartTest : public EachMenuIndicesTest {};

TEST_P(StartTest, StartReportsIdentityInstallsMenuFindsDatarefsAndRegistersTheLoop) {
    // Three other plug-ins' items stand before the plug-in's: shared indices count them,
    // sandboxed ones do not.
    std::string item = sandboxed() ? "0" : "3";
    EXPECT_EQ(plugin().name(), "Kestova");
    EXPECT_EQ(plugin().signature(), "olvenmark.projects.kestova");
    EXPECT_EQ(plugin().description(), "A plug-in for adjusting trim.");

    EXPECT_THAT(
        host().recorder().calls(),
        ElementsAre("XPLMFindPluginsMenu() -> plugins",
                    "XPLMAppendMenuItem(plugins, \"Kestova\", null, 1) -> " + item,
                    "XPLMFindPluginsMenu() -> plugins",
                    "XPLMCreateMenu(\"Kestova\", plugins, " + item + ", fn1, null) -> menu1",
                    "XPLMAppendMenuItem(menu1, \"Control Panel\", name, 1) -> 0",
                    "XPLMFindDataRef(\"sim/flightmodel/controls/ail_trim\") -> "
                    "sim/flightmodel/controls/ail_trim",
                    "XPLMFindDataRef(\"sim/flightmodel/controls/elv_trim\") -> "
                    "sim/flightmodel/controls/elv_trim",
                    "XPLMFindDataRef(\"sim/flightmodel/controls/rud_trim\") -> "
                    "sim/flightmodel/controls/rud_trim",
                    "XPLMFindDataRef(\"sim/aircraft/controls/acf_max_trim_ailn\") -> "
                    "sim/aircraft/controls/acf_max_trim_ailn",
                    "XPLMFindDataRef(\"sim/aircraft/controls/acf_max_trim_elev\") -> "
                    "sim/aircraft/controls/acf_max_trim_elev",
                    "XPLMFindDataRef(\"sim/aircraft/controls/acf_max_trim_rudd\") -> "
                    "sim/aircraft/controls/acf_max_trim_rudd",
                    "XPLMRegisterFlightLoopCallback(fn2, 0.00999999978, null)"));
    EXPECT_EQ(host().menus().findSubmenu("Kestova"),
              host().menus().pluginsMenu()->items.at(3).submenu);
}

KESTOVA_EACH_MENU_INDICES(StartTest);

TEST_F(KestovaTest, TheLoopRunsEveryHundredthOfASecondAndDoesNothingWhileThePanelIsClosed) {
    // At 200 frames a second the 0.01 s interval is every other frame.
    host().flightLoops().setFrameRate(200.0);
    auto calls = callsDuring([&] { runFrames(20); });
    EXPECT_THAT(calls, IsEmpty());
    ASSERT_EQ(host().flightLoops().loops().size(), 1u);
    EXPECT_EQ(host().flightLoops().loops()[0].calls, 10);
    EXPECT_EQ(bitsOf(host().flightLoops().loops()[0].interval), bitsOf(0.01f));
}

TEST_F(KestovaTest, EnableAndDisableDoNothing) {
    auto calls = callsDuring([&] {
        for (int again = 0; again < 2; ++again) {
            EXPECT_TRUE(done(harness_.disable()));
            EXPECT_TRUE(done(harness_.enable())) << "XPluginEnable returns 1";
        }
    });
    EXPECT_THAT(calls, IsEmpty());
    EXPECT_EQ(harness_.enable().why(), "the plug-in is already enabled");
    ASSERT_TRUE(done(harness_.disable()));
    EXPECT_EQ(harness_.disable().why(), "the plug-in is already disabled");
    stopPlugin();
    EXPECT_EQ(harness_.enable().why(), "the plug-in is not running");
}

// Between XPluginDisable and XPluginEnable the host calls nothing of the plug-in: its flight
// loop keeps its schedule without being called, nothing of its panel is painted, and no
// pilot's move reaches it; the simulator's own changes go on.
class DisabledTest : public KestovaTest, public ::testing::WithParamInterface<bool> {
  protected:
    bool panelOpen() const { return GetParam(); }
};

TEST_P(DisabledTest, NothingOfTheDisabledPluginIsCalledAndTheFirstPassAfterCatchesUp) {
    openPanel();
    drag(kAileron, 40);
    runFrames(1);
    if (!panelOpen()) {
        closePanel();
    }
    const host::FlightLoop& loop = host().flightLoops().loops().at(0);
    std::int64_t calls = loop.calls;
    ASSERT_TRUE(done(harness_.disable()));

    host().recorder().mark();
    runFrames(5);
    setDataref(kAileronTrim, 0.01f);  // the simulator moves the trim meanwhile
    runFrames(5);
    EXPECT_THAT(host().recorder().callsSinceMark(), IsEmpty());
    EXPECT_THAT(host().recorder().callbacksSinceMark(), IsEmpty()) << "no loop, no paint";
    EXPECT_EQ(loop.calls, calls);
    EXPECT_EQ(dataref(kAileronTrim), 0.01f);
    for (const Status& move :
         {harness_.choose("Kestova/Control Panel"), harness_.drag("aileron", 10).status(),
          harness_.press("aileron"), harness_.type("aileron", "1"), harness_.close()}) {
        EXPECT_EQ(move.why(), "the plug-in is disabled");
    }
    EXPECT_EQ(sliderPosition(kAileron), 40);

    ASSERT_TRUE(done(harness_.enable()));
    EXPECT_THAT(callsDuring([&] { EXPECT_EQ(harness_.runFrame(), 1) << "long due"; }),
                ::testing::SizeIs(panelOpen() ? 12u : 0u));
    EXPECT_EQ(loop.calls, calls + 1);
    // The first pass after enabling writes the slider's trim over the simulator's change.
    EXPECT_EQ(dataref(kAileronTrim), panelOpen() ? 0.1f : 0.01f);
    EXPECT_EQ(bitsOf(loop.interval), bitsOf(0.01f));
    runFrames(1);
    EXPECT_EQ(loop.calls, calls + 2) << "then every hundredth of a second again";
    openPanel();
    EXPECT_TRUE(host().widgets().isShown(mainWindow()));
}

INSTANTIATE_TEST_SUITE_P(PanelOpenOrClosed, DisabledTest, ::testing::Values(true, false),
                         [](const auto& testCase) { return testCase.param ? "Open" : "Closed"; });

TEST_F(KestovaTest, ADisabledPluginCanBeStoppedWithoutBeingDisabledTwice) {
    openPanel();
    ASSERT_TRUE(done(harness_.disable()));
    auto calls = callsDuring([&] { stopPlugin(); });
    EXPECT_THAT(calls, ElementsAre("XPLMUnregisterFlightLoopCallback(fn2, null)",
                                   "XPDestroyWidget(w1, 1)", "XPLMDestroyMenu(menu1)"));
    startPlugin();
    EXPECT_TRUE(harness_.enabled());
    openPanel();
}

TEST_F(KestovaTest, StopWithoutAPanelUnregistersTheLoopAndDestroysTheMenu) {
    auto calls = callsDuring([&] { stopPlugin(); });
    EXPECT_THAT(calls, ElementsAre("XPLMUnregisterFlightLoopCallback(fn2, null)",
                                   "XPLMDestroyMenu(menu1)"));
    EXPECT_TRUE(host().flightLoops().loops().empty());
    EXPECT_EQ(host().menus().findSubmenu("Kestova"), nullptr);
}

class StopWithPanelTest : public KestovaTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StopWithPanelTest, StopDestroysThePanelWithAllItsWidgets) {
    bool hidden = GetParam();
    openPanel();
    runFrames(2);
    if (hidden) {
        closePanel();
    }
    std::vector<const void*> handles;
    for (const Widget& widget : host().widgets().live()) {
        handles.push_back(widget.handle);
    }
    ASSERT_EQ(handles.size(), 14u);
    auto calls = callsDuring([&] { stopPlugin(); });
    EXPECT_THAT(calls, ElementsAre("XPLMUnregisterFlightLoopCallback(fn2, null)",
                                   "XPDestroyWidget(w1, 1)", "XPLMDestroyMenu(menu1)"));
    EXPECT_TRUE(host().widgets().live().empty());
    for (const void* handle : handles) {
        EXPECT_TRUE(host().widgets().wasDestroyed(handle)) << host().widgets().label(handle);
    }
}

INSTANTIATE_TEST_SUITE_P(ShownOrHidden, StopWithPanelTest, ::testing::Values(false, true),
                         [](const auto& testCase) { return testCase.param ? "Hidden" : "Shown"; });

TEST_F(KestovaTest, StartAfterStopBuildsAFreshPanelAndNeverTouchesTheOldOne) {
    openPanel();
    runFrames(1);
    stopPlugin();
    startPlugin();
    runFrames(3);  // the writer starts off again

    auto calls = callsDuring([&] { openPanel(); });
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().rfind("XPCreateWidget(300, 550, 650, 370, 1, ", 0), 0u);
    EXPECT_EQ(host().widgets().created(), 28u);

    drag(kAileron, 10);
    runFrames(1);
    EXPECT_EQ(dataref(kAileronTrim), 10 / (100.0f / 0.25f));

    // A second stop destroys the second panel only.
    calls = callsDuring([&] { stopPlugin(); });
    EXPECT_THAT(calls, ElementsAre("XPLMUnregisterFlightLoopCallback(fn2, null)",
                                   "XPDestroyWidget(w15, 1)", "XPLMDestroyMenu(menu2)"));
}

TEST_F(KestovaTest, StopStartWithoutOpeningNeverDestroysAStalePanel) {
    openPanel();
    stopPlugin();
    startPlugin();
    auto calls = callsDuring([&] { stopPlugin(); });
    EXPECT_THAT(calls, ElementsAre("XPLMUnregisterFlightLoopCallback(fn2, null)",
                                   "XPLMDestroyMenu(menu2)"));
}

// The plug-in's submenu hangs on the item it appended, wherever that lands among other
// plug-ins' items and however the simulator numbers them, and on the new item after a
// restart (the old one stays, bare) or a reload (another plug-in to the simulator).
class MenuIndexTest : public KestovaTest,
                      public ::testing::WithParamInterface<std::tuple<int, host::MenuIndices>> {};

TEST_P(MenuIndexTest, TheSubmenuHangsOnTheItemTheAppendGave) {
    int others = std::get<0>(GetParam());
    restartSimulator(others, std::get<1>(GetParam()));
    for (int start = 0; start < 2; ++start) {
        if (start == 1) {
            stopPlugin();
            startPlugin();
        }
        int item = others + start;
        const host::MenuItem& appended =
            host().menus().pluginsMenu()->items.at(static_cast<std::size_t>(item));
        EXPECT_EQ(appended.name, "Kestova");
        ASSERT_NE(appended.submenu, nullptr) << "start " << start;
        EXPECT_FALSE(appended.submenuDestroyed);
        EXPECT_EQ(appended.submenu, host().menus().findSubmenu("Kestova"));
        openPanel();
        EXPECT_TRUE(host().widgets().isShown(mainWindow()));
    }
    ASSERT_EQ(host().menus().pluginsMenu()->items.size(), static_cast<std::size_t>(others + 2));
    EXPECT_TRUE(host().menus().pluginsMenu()->items[static_cast<std::size_t>(others)].leftBehind())
        << "the first start's item stays, its submenu destroyed";
    reloadPlugin();
    ASSERT_EQ(host().menus().pluginsMenu()->items.size(), static_cast<std::size_t>(others + 3));
    EXPECT_EQ(host().menus().pluginsMenu()->items.back().submenu,
              host().menus().findSubmenu("Kestova"));
    openPanel();
    EXPECT_TRUE(host().widgets().isShown(mainWindow()));
}

INSTANTIATE_TEST_SUITE_P(
    OtherPlugins, MenuIndexTest,
    ::testing::Combine(::testing::Values(0, 3, 7),
                       ::testing::Values(host::MenuIndices::Shared, host::MenuIndices::Sandboxed)),
    [](const auto& testCase) {
        return "After" + std::to_string(std::get<0>(testCase.param)) +
               (std::get<1>(testCase.param) == host::MenuIndices::Shared ? "Shared" : "Sandboxed");
    });

TEST_F(KestovaTest, UnloadAndReloadGivesAFreshPlugin) {
    openPanel();
    drag(kElevator, 50);
    runFrames(1);
    reloadPlugin();
    EXPECT_EQ(plugin().name(), "Kestova");

    runFrames(2);
    EXPECT_EQ(dataref(kElevatorTrim), 0.25f) << "a fresh plug-in starts with the writer off";
    openPanel();
    EXPECT_EQ(host().widgets().created(), 28u);
    EXPECT_EQ(sliderPosition(kElevator), 50) << "the slider starts at the current trim";
}

struct Message {
    XPLMPluginID from;
    int message;
    std::intptr_t param;
};

std::ostream& operator<<(std::ostream& out, const Message& m) {
    return out << "from " << m.from << ", message " << m.message << ", param " << m.param;
}

class ReceiveMessageTest : public KestovaTest, public ::testing::WithParamInterface<Message> {};

TEST_P(ReceiveMessageTest, ChangesNothing) {
    openPanel();
    drag(kRudder, -30);
    runFrames(1);
    std::vector<std::string> beforeTexts = {fieldText(kAileron), fieldText(kElevator),
                                            fieldText(kRudder)};
    Message m = GetParam();
    auto calls = callsDuring(
        [&] { plugin().receiveMessage(m.from, m.message, reinterpret_cast<void*>(m.param)); });
    EXPECT_THAT(calls, IsEmpty());
    EXPECT_THAT(beforeTexts,
                ElementsAre(fieldText(kAileron), fieldText(kElevator), fieldText(kRudder)));
    // The writer goes on as before.
    runFrames(1);
    EXPECT_EQ(dataref(kRudderTrim), -30 / (100.0f / 0.25f));
}

INSTANTIATE_TEST_SUITE_P(AnyMessage, ReceiveMessageTest,
                         ::testing::Values(Message{0, 101, 0}, Message{0, 102, 1},
                                           Message{7, 103, 0}, Message{-1, 0, -1},
                                           Message{INT_MAX, INT_MIN, INTPTR_MAX},
                                           Message{0, 1200, 0}, Message{0, 1300, 0}));

}  // namespace
}  // namespace kestova::test
