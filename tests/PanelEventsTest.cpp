// The panel's messages: the close box, the Zero Trim buttons, and everything else.
#include <climits>

#include "KestovaFixture.h"

namespace kestova::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The panel's message handler, as the plug-in attached it to its main window.
XPWidgetFunc_t panelHandler(const Widget& mainWindow) {
    return mainWindow.callbacks.empty() ? nullptr : mainWindow.callbacks.front();
}

TEST_F(KestovaTest, CloseBoxHidesThePanelAndStopsTheWriter) {
    openPanel();
    runFrames(1);
    auto calls = callsDuring([&] { closePanel(); });
    EXPECT_THAT(calls, ElementsAre("XPHideWidget(w1)"));
    EXPECT_FALSE(host().widgets().isShown(mainWindow()));
    EXPECT_EQ(host().widgets().all().size(), 14u) << "the widgets stay";
    EXPECT_THAT(callsDuring([&] { runFrames(3); }), IsEmpty());
}

TEST_F(KestovaTest, CloseBoxIsHandledWhicheverWidgetItComesThrough) {
    openPanel();
    Widget& caption = *row(kRudder).caption;
    int handled = 0;
    auto calls = callsDuring(
        [&] { handled = host().widgets().sendMessage(caption, kMessageCloseButtonPushed, 0, 77); });
    EXPECT_EQ(handled, 1);
    EXPECT_THAT(calls, ElementsAre("XPHideWidget(w1)"));
}

TEST_F(KestovaTest, CloseBoxWithoutABuiltPanelDoesNothingButIsHandled) {
    openPanel();
    XPWidgetFunc_t handler = panelHandler(mainWindow());
    ASSERT_NE(handler, nullptr);
    void* oldWindow = host::Widgets::handleOf(mainWindow());
    stopPlugin();
    startPlugin();

    int handled = 0;
    auto calls =
        callsDuring([&] { handled = handler(kMessageCloseButtonPushed, oldWindow, 0, 0); });
    EXPECT_EQ(handled, 1);
    EXPECT_THAT(calls, IsEmpty()) << "nothing is hidden";

    // The panel counts as not built: the next command builds a new one.
    calls = callsDuring([&] { openPanel(); });
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().rfind("XPCreateWidget(300, 550, 650, 370", 0), 0u);
}

class ZeroTrimTest : public KestovaTest, public ::testing::WithParamInterface<int> {};

TEST_P(ZeroTrimTest, ZeroesItsOwnAxisAtOnceAndLeavesTheOthers) {
    const Axis& axis = kAxes[GetParam()];
    openPanel();
    drag(kAileron, 30);
    drag(kElevator, -40);
    drag(kRudder, 50);
    runFrames(1);
    float before[3] = {dataref(kAileronTrim), dataref(kElevatorTrim), dataref(kRudderTrim)};

    std::vector<std::string> calls;
    auto messages = messagesDuring([&] { calls = callsDuring([&] { pressZeroTrim(axis); }); });
    EXPECT_THAT(messages,
                ElementsAre("mouse down -> 0", "mouse up -> 0", "push button pressed -> 1"))
        << "handled";
    PanelRow r = row(axis);
    EXPECT_THAT(
        calls, ElementsAre("XPSetWidgetProperty(w" + std::to_string(r.scrollBar->id) + ", 1500, 0)",
                           std::string("XPLMSetDataf(") + axis.trim + ", 0)"));
    EXPECT_EQ(bitsOf(dataref(axis.trim)), bitsOf(0.0f)) << "positive zero";
    EXPECT_EQ(sliderPosition(axis), 0);
    for (int i = 0; i < 3; ++i) {
        if (i != GetParam()) {
            EXPECT_EQ(dataref(kAxes[i].trim), before[i]) << kAxes[i].name;
        }
    }

    // It stays zero on later passes, and the field follows on the next one.
    runFrames(2);
    EXPECT_EQ(bitsOf(dataref(axis.trim)), bitsOf(0.0f));
    EXPECT_EQ(fieldText(axis), "0.000000");
}

INSTANTIATE_TEST_SUITE_P(EachAxis, ZeroTrimTest, ::testing::Values(0, 1, 2),
                         [](const auto& testCase) {
                             return std::string(kAxes[testCase.param].name);
                         });

TEST_F(KestovaTest, APressThatNamesNoZeroTrimButtonIsNotHandled) {
    openPanel();
    runFrames(1);
    Widget& window = mainWindow();
    XPWidgetFunc_t handler = panelHandler(window);
    ASSERT_NE(handler, nullptr);
    std::intptr_t button =
        reinterpret_cast<std::intptr_t>(host::Widgets::handleOf(*row(kElevator).button));
    std::vector<std::intptr_t> notButtons = {
        0,
        -1,
        reinterpret_cast<std::intptr_t>(host::Widgets::handleOf(window)),
        reinterpret_cast<std::intptr_t>(host::Widgets::handleOf(*row(kElevator).scrollBar)),
        button + 1,
        INTPTR_MAX,
        INTPTR_MIN,
    };
    if constexpr (sizeof(std::intptr_t) > 4) {
        // Same low 32 bits as a button: only a full-width comparison tells them apart.
        notButtons.push_back(button ^ (static_cast<std::intptr_t>(1) << 40));
    }
    for (std::intptr_t param1 : notButtons) {
        int handled = -1;
        auto calls = callsDuring([&] {
            handled =
                handler(kMessagePushButtonPressed, host::Widgets::handleOf(window), param1, 0);
        });
        EXPECT_EQ(handled, 0) << param1;
        EXPECT_THAT(calls, IsEmpty()) << param1;
    }
}

TEST_F(KestovaTest, ZeroTrimIsHandledWhateverWidgetAndParam2ComeWithIt) {
    openPanel();
    drag(kRudder, 50);
    XPWidgetFunc_t handler = panelHandler(mainWindow());
    std::intptr_t button =
        reinterpret_cast<std::intptr_t>(host::Widgets::handleOf(*row(kRudder).button));
    int handled = handler(kMessagePushButtonPressed, nullptr, button, -12345);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(sliderPosition(kRudder), 0);
}

TEST_F(KestovaTest, OtherMessagesAreNotHandledAndChangeNothing) {
    openPanel();
    drag(kAileron, 25);
    runFrames(1);
    Widget& window = mainWindow();
    XPWidgetFunc_t handler = panelHandler(window);
    std::intptr_t button =
        reinterpret_cast<std::intptr_t>(host::Widgets::handleOf(*row(kAileron).button));
    for (int message : {0, 1, 2, 7, 1199, 1201, 1299, 1301, 1500, 1501, 1502, 1503, -1200, -1300,
                        INT_MAX, INT_MIN}) {
        int handled = -1;
        auto calls = callsDuring(
            [&] { handled = handler(message, host::Widgets::handleOf(window), button, button); });
        EXPECT_EQ(handled, 0) << message;
        EXPECT_THAT(calls, IsEmpty()) << message;
    }
    EXPECT_TRUE(host().widgets().isShown(window));
    EXPECT_EQ(sliderPosition(kAileron), 25);
}

TEST_F(KestovaTest, ThePilotsMovesSendTheToolkitsMessagesWhichThePluginLeavesAlone) {
    openPanel();
    runFrames(1);
    EXPECT_THAT(
        messagesDuring([&] { drag(kElevator, -75); }),
        ElementsAre("mouse down -> 0", "mouse drag -> 0", "slider moved -> 0", "mouse up -> 0"));
    EXPECT_THAT(messagesDuring([&] { typeInto(kRudder, "7"); }),
                ElementsAre("mouse down -> 0", "mouse up -> 0", "key press -> 0",
                            "text field changed -> 0"));
    EXPECT_THAT(messagesDuring([&] { closePanel(); }),
                ElementsAre("mouse down -> 0", "mouse up -> 0", "close box pushed -> 1"));
    EXPECT_EQ(sliderPosition(kElevator), -75) << "the drag reached the slider";
    EXPECT_EQ(fieldText(kRudder), "0.0000007") << "the key reached the field";
    EXPECT_FALSE(host().widgets().isShown(mainWindow()));
}

TEST_F(KestovaTest, DraggingASliderNeedsNoHandling) {
    openPanel();
    auto calls = callsDuring([&] { drag(kElevator, -75); });
    EXPECT_THAT(calls, IsEmpty());
    EXPECT_EQ(sliderPosition(kElevator), -75);
}

}  // namespace
}  // namespace kestova::test
