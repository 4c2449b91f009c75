// The panel's messages: the close box, the Zero Trim buttons, and everything else.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>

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
    EXPECT_EQ(host().widgets().live().size(), 14u) << "the widgets stay";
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
    // The button takes the click itself; only its press reaches the window's handler.
    EXPECT_THAT(messages, ElementsAre("cursor adjust -> 0", "push button pressed -> 1"))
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

// A message the plug-in does not act on: whether the window's own behaviour needs the
// plug-in to pass it on (answering 1 takes it from the class, which is the window's oldest
// callback), or the answer changes nothing the pilot sees.
struct OtherMessage {
    int message;
    const char* name;
    bool mustPassOn;
};

std::ostream& operator<<(std::ostream& out, const OtherMessage& m) {
    return out << m.message << " " << m.name;
}

const OtherMessage kOtherMessages[] = {
    {0, "none", false},
    {host::kMessageCreate, "create", false},
    {host::kMessageDestroy, "destroy", false},  // every callback hears it, whatever each answers
    {host::kMessagePaint, "paint", true},       // a 1 says the plug-in drew the window itself
    {host::kMessageDraw, "draw", true},         // a 1 keeps the window from drawing itself
    {host::kMessageKeyPress, "key press", false},
    {host::kMessageKeyTakeFocus, "take focus", false},
    {host::kMessageKeyLoseFocus, "lose focus", false},
    {host::kMessageMouseDown, "mouse down", true},  // a 1 swallows the click, close box and all
    {host::kMessageMouseDrag, "mouse drag", true},
    {host::kMessageMouseUp, "mouse up", true},  // the close box is pushed when the mouse comes up
    {host::kMessageReshape, "reshape", false},
    {host::kMessageExposedChanged, "exposed changed", false},
    {host::kMessageAcceptChild, "accept child", false},
    {host::kMessageLoseChild, "lose child", false},
    {host::kMessageAcceptParent, "accept parent", false},
    {host::kMessageShown, "shown", false},
    {host::kMessageHidden, "hidden", false},
    {host::kMessageDescriptorChanged, "descriptor changed", false},
    {host::kMessagePropertyChanged, "property changed", false},
    {host::kMessageMouseWheel, "mouse wheel", false},  // nothing on the panel turns with the wheel
    {host::kMessageCursorAdjust, "cursor adjust", false},
    {1199, "just below the close box", false},
    {1201, "just above the close box", false},
    {1299, "just below the push button", false},
    {host::kMessageButtonStateChanged, "button state changed", false},
    {host::kMessageTextFieldChanged, "text field changed", false},
    {kMessageScrollBarSliderPositionChanged, "slider moved", false},
    {1501, "1501", false},
    {1502, "1502", false},
    {1503, "1503", false},
    {-1200, "-1200", false},
    {-1300, "-1300", false},
    {INT_MAX, "INT_MAX", false},
    {INT_MIN, "INT_MIN", false},
};

TEST_F(KestovaTest, OtherMessagesChangeNothingAndThoseTheWindowNeedsArePassedOn) {
    openPanel();
    drag(kAileron, 25);
    runFrames(1);
    Widget& window = mainWindow();
    XPWidgetFunc_t handler = panelHandler(window);
    std::intptr_t button =
        reinterpret_cast<std::intptr_t>(host::Widgets::handleOf(*row(kAileron).button));
    for (const OtherMessage& other : kOtherMessages) {
        int handled = -1;
        auto calls = callsDuring([&] {
            handled = handler(other.message, host::Widgets::handleOf(window), button, button);
        });
        if (other.mustPassOn) {
            EXPECT_EQ(handled, 0) << other;
        }
        EXPECT_THAT(calls, IsEmpty()) << other;
    }
    EXPECT_TRUE(host().widgets().isShown(window));
    EXPECT_EQ(sliderPosition(kAileron), 25);
}

// The wheel turned over a slider goes up the chain to the window's handler; whatever it
// answers, nothing moves.
TEST_F(KestovaTest, TheWheelOverThePanelReachesTheWindowAndMovesNothing) {
    openPanel();
    drag(kRudder, 30);
    runFrames(1);
    const Widget& bar = *row(kRudder).scrollBar;
    std::vector<std::string> messages;
    auto calls = callsDuring([&] {
        messages = messagesDuring(
            [&] { host().widgets().turnWheel(mainWindow(), bar.left + 10, bar.bottom + 5, 3); });
    });
    EXPECT_THAT(messages, ElementsAre(::testing::StartsWith("mouse wheel -> ")));
    EXPECT_THAT(calls, IsEmpty());
    EXPECT_EQ(sliderPosition(kRudder), 30);
}

TEST_F(KestovaTest, ThePilotsMovesSendTheToolkitsMessagesWhichThePluginLeavesAlone) {
    openPanel();
    runFrames(1);
    // The scroll bar and the text field take their clicks and keys themselves: the window's
    // handler hears only the pointer arriving and what they say of it.
    EXPECT_THAT(messagesDuring([&] { drag(kElevator, -75); }),
                ElementsAre("cursor adjust -> 0", "slider moved -> 0"));
    EXPECT_THAT(messagesDuring([&] { typeInto(kRudder, "7"); }),
                ElementsAre("cursor adjust -> 0", "text field changed -> 0"));
    // A click on the window itself reaches its handler before the window's own behaviour,
    // which pushes the close box when the mouse comes up; hiding the window says so.
    EXPECT_THAT(messagesDuring([&] { closePanel(); }),
                ElementsAre("cursor adjust -> 0", "mouse down -> 0", "mouse up -> 0",
                            "close box pushed -> 1", "hidden -> 0"));
    EXPECT_EQ(sliderPosition(kElevator), -75) << "the drag reached the slider";
    EXPECT_EQ(fieldText(kRudder), "0.0000007") << "the key reached the field";
    EXPECT_FALSE(host().widgets().isShown(mainWindow()));
}

TEST_F(KestovaTest, EachShownFramePaintsTheWindowWhichDrawsItself) {
    EXPECT_THAT(messagesDuring([&] { openPanel(); }), ElementsAre("create -> 0"))
        << "the handler hears of its window when it is added";
    EXPECT_THAT(messagesDuring([&] { runFrames(2); }),
                ElementsAre("paint -> 0", "draw -> 0", "paint -> 0", "draw -> 0"));
    closePanel();
    EXPECT_THAT(messagesDuring([&] { runFrames(2); }), IsEmpty()) << "nothing hidden is painted";
    EXPECT_THAT(messagesDuring([&] { openPanel(); }), ElementsAre("shown -> 0"));
    EXPECT_THAT(messagesDuring([&] { stopPlugin(); }), ElementsAre("destroy -> 0"));
}

TEST_F(KestovaTest, DraggingASliderNeedsNoHandling) {
    openPanel();
    auto calls = callsDuring([&] { drag(kElevator, -75); });
    EXPECT_THAT(calls, IsEmpty());
    EXPECT_EQ(sliderPosition(kElevator), -75);
}

// Clicks on a slider's arrows or page area, from where a drag left it.
struct SliderClick {
    const char* name;
    int axis;
    int from;
    host::BarPart part;
    int clicks;
    int to;
};

std::ostream& operator<<(std::ostream& out, const SliderClick& c) {
    return out << c.name;
}

class SliderClickTest : public KestovaTest, public ::testing::WithParamInterface<SliderClick> {};

// The plug-in sets no page amount: a page is the host's tenth of -100..100.
TEST_P(SliderClickTest, MovesTheSliderWhichTheWriterCarriesAsADragThereWould) {
    const SliderClick& c = GetParam();
    const Axis& axis = kAxes[c.axis];
    openPanel();
    // What a drag straight there writes.
    drag(axis, c.to);
    runFrames(1);
    float dragged = dataref(axis.trim);
    drag(axis, c.from);
    runFrames(1);

    std::vector<std::string> messages;
    auto calls = callsDuring([&] {
        messages = messagesDuring(
            [&] { EXPECT_TRUE(done(harness_.click(axis.name, c.part, c.clicks).status())); });
    });
    EXPECT_EQ(sliderPosition(axis), c.to);
    EXPECT_THAT(calls, IsEmpty()) << "the bar moves its slider itself";
    // The window's handler hears each move, and answers nothing.
    std::ptrdiff_t moves = std::count(messages.begin(), messages.end(), "slider moved -> 0");
    EXPECT_EQ(moves, c.from == c.to ? 0 : std::min(c.clicks, std::abs(c.to - c.from)));
    runFrames(1);
    EXPECT_EQ(bitsOf(dataref(axis.trim)), bitsOf(dragged));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SliderClickTest,
    ::testing::Values(
        SliderClick{"RightArrow", 0, 40, host::BarPart::RightArrow, 1, 41},
        SliderClick{"LeftArrowThreeTimes", 1, -20, host::BarPart::LeftArrow, 3, -23},
        SliderClick{"RightArrowAtTheMaximumStays", 2, 100, host::BarPart::RightArrow, 1, 100},
        SliderClick{"LeftArrowsStopAtTheMinimum", 0, -98, host::BarPart::LeftArrow, 5, -100},
        SliderClick{"RightPage", 1, 10, host::BarPart::RightPage, 1, 30},
        SliderClick{"RightPageStopsAtTheMaximum", 2, 95, host::BarPart::RightPage, 1, 100},
        SliderClick{"LeftPageAtTheMinimumStays", 0, -100, host::BarPart::LeftPage, 2, -100},
        SliderClick{"LeftPagesAllTheWay", 1, 100, host::BarPart::LeftPage, 10, -100}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

class WindowMoveTest : public KestovaTest,
                       public ::testing::WithParamInterface<host::WindowGrab> {};

TEST_P(WindowMoveTest, ThePanelMovesWholeAndEveryLaterMoveFindsItThere) {
    openPanel();
    runFrames(1);
    std::vector<std::vector<int>> before;
    for (const Widget& widget : host().widgets().live()) {
        before.push_back({widget.left, widget.top, widget.right, widget.bottom});
    }
    std::vector<std::string> messages;
    auto calls = callsDuring([&] {
        messages = messagesDuring([&] {
            Expected<host::Harness::WindowMove> moved = harness_.move(GetParam(), 120, -45);
            ASSERT_TRUE(done(moved.status()));
            EXPECT_EQ(moved.value().toLeft - moved.value().fromLeft, 120);
            EXPECT_EQ(moved.value().toTop - moved.value().fromTop, -45);
        });
    });
    EXPECT_THAT(calls, IsEmpty());
    // The window's handler hears the click on its window, and a reshape of every widget of
    // the panel, which it leaves alone.
    std::vector<std::string> expected = {"cursor adjust -> 0", "mouse down -> 0",
                                         "mouse drag -> 0"};
    expected.insert(expected.end(), 14, "reshape -> 0");
    expected.push_back("mouse up -> 0");
    EXPECT_EQ(messages, expected);
    std::size_t i = 0;
    for (const Widget& widget : host().widgets().live()) {
        EXPECT_THAT(std::vector<int>({widget.left, widget.top, widget.right, widget.bottom}),
                    ElementsAre(before[i][0] + 120, before[i][1] - 45, before[i][2] + 120,
                                before[i][3] - 45))
            << host::Widgets::label(widget);
        ++i;
    }
    // The pilot's moves find the panel where it is now.
    drag(kElevator, 60);
    typeInto(kRudder, "5");
    EXPECT_EQ(fieldText(kRudder), "0.0000005");
    runFrames(1);
    EXPECT_EQ(sliderPosition(kElevator), 60);
    pressZeroTrim(kElevator);
    EXPECT_EQ(sliderPosition(kElevator), 0);
    closePanel();
    EXPECT_FALSE(host().widgets().isShown(mainWindow()));
}

INSTANTIATE_TEST_SUITE_P(Grabs, WindowMoveTest,
                         ::testing::Values(host::WindowGrab::TitleBar, host::WindowGrab::Body),
                         [](const auto& testCase) {
                             return std::string(testCase.param == host::WindowGrab::TitleBar
                                                    ? "ByTheTitleBar"
                                                    : "ByTheBody");
                         });

TEST_F(KestovaTest, ADragHeldThroughFramesIsWrittenOnItsWay) {
    setDataref(kAileronMax, 0.2f);
    openPanel();
    runFrames(1);
    // Each frame the pilot holds the slider through, the writer carries it where it is.
    std::vector<int> positions;
    std::vector<float> written;
    host::Harness::Pace<host::Harness::SliderMove> pace;
    pace.frames = 3;
    pace.frame = [&](const host::Harness::SliderMove& soFar) {
        positions.push_back(static_cast<int>(soFar.to));
        runFrames(1);
        written.push_back(dataref(kAileronTrim));
        return true;
    };
    Expected<host::Harness::SliderMove> dragged = harness_.drag(kAileron.name, 40, pace);
    ASSERT_TRUE(done(dragged.status()));
    EXPECT_EQ(dragged.value().from, 0);
    EXPECT_EQ(dragged.value().to, 40);
    EXPECT_THAT(positions, ElementsAre(9, 19, 30));
    EXPECT_THAT(written, ElementsAre(0.018f, 0.038f, 0.06f));
    EXPECT_EQ(fieldText(kAileron), "0.060000") << "the last pass, before the slider reached 40";
    runFrames(1);
    EXPECT_EQ(dataref(kAileronTrim), 0.08f);
}

TEST_F(KestovaTest, TheFieldTakesTheKeysItEditsWithAndPassesTheRestToTheWindow) {
    openPanel();
    runFrames(1);
    typeInto(kAileron, "1");
    EXPECT_EQ(fieldText(kAileron), "0.0000001");
    std::vector<host::PilotKey> edits = {*host::pilotKey("home"), *host::pilotKey("delete"),
                                         *host::pilotKey("end"), *host::pilotKey("backspace"),
                                         host::characterKey('9')};
    EXPECT_THAT(messagesDuring([&] { EXPECT_TRUE(done(harness_.keys(edits))); }),
                ElementsAre("text field changed -> 0", "text field changed -> 0",
                            "text field changed -> 0"))
        << "the field takes them all, and says what they changed";
    EXPECT_EQ(fieldText(kAileron), ".0000009");
    // The field has no use for return: it goes up the chain to the window's handler.
    EXPECT_THAT(
        messagesDuring([&] { EXPECT_TRUE(done(harness_.keys({*host::pilotKey("return")}))); }),
        ElementsAre("key press -> 0", "key press -> 0"));
    runFrames(1);
    EXPECT_EQ(fieldText(kAileron), "0.000000") << "the writer shows its own text again";
}

}  // namespace
}  // namespace kestova::test
