// The host's widget toolkit as XPWidgetDefs.h, XPWidgets.h and XPStandardWidgets.h describe
// it: where a message goes, who hears it and in which order, and what the standard classes
// do. A host that routed messages its own way would let a faulty plug-in pass.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "Host.h"
#include "XPlaneApi.h"

namespace kestova::host {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the logging callbacks heard: "name@wN" per message, param1 when it names a widget.
std::vector<std::string> gHeard;
// The messages the taking callbacks answer 1 to.
std::vector<int> gTaken;

std::string heard(int message, XPWidgetID widget, intptr_t param1) {
    Widgets& widgets = host().widgets();
    std::string entry = messageName(message) + "@" + widgets.label(widget);
    if (param1 != 0 && widgets.lookup(reinterpret_cast<void*>(param1)) != nullptr) {
        entry += " " + widgets.label(reinterpret_cast<void*>(param1));
    }
    return entry;
}

// Hears everything but the frame's painting, answers 0.
int listens(int message, XPWidgetID widget, intptr_t param1, intptr_t) {
    if (message != kMessagePaint && message != kMessageDraw) {
        gHeard.push_back(heard(message, widget, param1));
    }
    return 0;
}

// Hears the same, and takes what gTaken names.
int takes(int message, XPWidgetID widget, intptr_t param1, intptr_t) {
    if (message != kMessagePaint && message != kMessageDraw) {
        gHeard.push_back("taker: " + heard(message, widget, param1));
    }
    for (int taken : gTaken) {
        if (taken == message) {
            return 1;
        }
    }
    return 0;
}

// Hears only the frame's painting, and paints by itself when gTaken says so.
int paints(int message, XPWidgetID widget, intptr_t param1, intptr_t) {
    if (message == kMessagePaint || message == kMessageDraw) {
        gHeard.push_back(heard(message, widget, param1));
        return message == kMessagePaint && !gTaken.empty() ? 1 : 0;
    }
    return 0;
}

// Answers the draw message: it draws its widget itself.
int drawsItself(int message, XPWidgetID, intptr_t, intptr_t) {
    return message == kMessageDraw ? 1 : 0;
}

// Each reshape as "wN: dx,dy", N the widget that moved (param1), and the widget that heard it.
std::vector<std::string> gReshapes;
int hearsReshapes(int message, XPWidgetID widget, intptr_t param1, intptr_t param2) {
    if (message == kMessageReshape) {
        const auto* change = reinterpret_cast<const GeometryChange*>(param2);
        Widgets& widgets = host().widgets();
        gReshapes.push_back(widgets.label(reinterpret_cast<void*>(param1)) + "@" +
                            widgets.label(widget) + ": " + std::to_string(change->dx) + "," +
                            std::to_string(change->dy) + "," + std::to_string(change->dwidth) +
                            "," + std::to_string(change->dheight));
    }
    return 0;
}

class ToolkitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host().reset();
        gHeard.clear();
        gTaken.clear();
        gReshapes.clear();
    }
    void TearDown() override { EXPECT_THAT(host().errors(), IsEmpty()); }

    Widgets& widgets() { return host().widgets(); }
    // A pilot's move that must be possible.
    static void ok(const Status& move) { EXPECT_TRUE(move.ok()) << move.why(); }
    Widget& widget(XPWidgetID id) { return *widgets().lookup(id); }
    // What the callbacks heard while the action ran.
    template <typename Action>
    std::vector<std::string> during(Action&& action) {
        gHeard.clear();
        action();
        return gHeard;
    }
};

TEST_F(ToolkitTest, AMouseDownGoesToTheTopmostWidgetThereAndUpTheChainUntilTaken) {
    // A window, a caption in it, and a button lying partly over the caption.
    XPWidgetID window = XPCreateWidget(0, 100, 100, 0, 1, "window", 1, nullptr, 1);
    XPWidgetID caption = XPCreateWidget(10, 90, 90, 10, 1, "caption", 0, window, 6);
    XPWidgetID button = XPCreateWidget(50, 60, 80, 40, 1, "button", 0, window, 3);
    XPAddWidgetCallback(window, listens);
    XPAddWidgetCallback(caption, listens);
    XPAddWidgetCallback(button, listens);
    EXPECT_EQ(widgets().widgetAt(widget(window), 60, 50), &widget(button)) << "the later on top";
    EXPECT_EQ(widgets().widgetAt(widget(window), 20, 20), &widget(caption));
    EXPECT_EQ(widgets().widgetAt(widget(window), 95, 95), &widget(window));
    EXPECT_EQ(widgets().widgetAt(widget(window), 120, 50), nullptr);

    // The button takes its own click: the window hears only what the button says.
    EXPECT_THAT(during([&] { ASSERT_TRUE(widgets().pressButton(widget(button)).ok()); }),
                ElementsAre("cursor adjust@w3", "cursor adjust@w1", "mouse down@w3", "mouse up@w3",
                            "push button pressed@w3 w3", "push button pressed@w1 w3"));

    // Over the caption alone the click goes up to the window, whose own behaviour takes
    // it; the up goes straight to the window.
    XPAddWidgetCallback(window, takes);
    gHeard.clear();
    XPSetWidgetProperty(window, kPropertyMainWindowHasCloseBoxes, 1);
    EXPECT_THAT(during([&] { ok(widgets().pushCloseBox(widget(window))); }),
                ElementsAre("taker: cursor adjust@w1", "cursor adjust@w1", "taker: mouse down@w1",
                            "mouse down@w1", "taker: mouse up@w1", "mouse up@w1",
                            "taker: close box pushed@w1 w1", "close box pushed@w1 w1"));

    // A callback that takes the mouse down swallows the click: the window's own behaviour
    // never sees it go down, so the close box is not pushed when it comes up.
    gTaken = {kMessageMouseDown};
    EXPECT_THAT(during([&] { ok(widgets().pushCloseBox(widget(window))); }),
                ElementsAre("taker: cursor adjust@w1", "cursor adjust@w1", "taker: mouse down@w1",
                            "taker: mouse up@w1", "mouse up@w1"));
    // Taking the wheel changes nothing of the sort.
    gTaken = {kMessageMouseWheel};
    EXPECT_EQ(widgets().turnWheel(widget(window), 20, 20, -2), 1);
    EXPECT_THAT(during([&] { ok(widgets().pushCloseBox(widget(window))); }),
                ::testing::Contains("close box pushed@w1 w1"));
}

TEST_F(ToolkitTest, TheDragAndTheUpGoToTheWidgetThatTookTheDownWhereverTheMouseGoes) {
    XPWidgetID window = XPCreateWidget(0, 100, 300, 0, 1, "window", 1, nullptr, 1);
    XPWidgetID bar = XPCreateWidget(50, 60, 250, 40, 1, "", 0, window, 5);
    XPSetWidgetProperty(bar, kPropertyScrollBarMin, 0);
    XPSetWidgetProperty(bar, kPropertyScrollBarMax, 200);
    XPAddWidgetCallback(bar, listens);
    XPAddWidgetCallback(window, listens);
    // Far beyond the bar's end: the mouse leaves the bar, the slider stops at its maximum.
    EXPECT_THAT(during([&] { ok(widgets().dragScrollBar(widget(bar), 900)); }),
                ElementsAre("cursor adjust@w2", "cursor adjust@w1", "mouse down@w2",
                            "mouse drag@w2", "property changed@w2", "slider moved@w2 w2",
                            "slider moved@w1 w2", "mouse up@w2"));
    EXPECT_EQ(widget(bar).property(kPropertyScrollBarSliderPosition), 200);
    // Where the slider already is, it does not move and says nothing.
    EXPECT_THAT(during([&] { ok(widgets().dragScrollBar(widget(bar), 200)); }),
                ElementsAre("cursor adjust@w2", "cursor adjust@w1", "mouse down@w2",
                            "mouse drag@w2", "mouse up@w2"));
}

TEST_F(ToolkitTest, OnlyAWidgetShownInARootedTreeIsVisibleOrCanBeWorked) {
    XPWidgetID window = XPCreateWidget(0, 100, 100, 0, 1, "window", 1, nullptr, 1);
    XPWidgetID inside = XPCreateWidget(10, 90, 90, 10, 1, "", 0, window, 3);
    XPWidgetID loose = XPCreateWidget(10, 90, 90, 10, 1, "", 0, nullptr, 3);  // in no window
    XPWidgetID outside = XPCreateWidget(150, 90, 190, 10, 1, "", 0, window, 3);
    EXPECT_EQ(XPIsWidgetVisible(inside), 1);
    EXPECT_EQ(XPIsWidgetVisible(loose), 0);
    EXPECT_EQ(widgets().pressButton(widget(loose)).why(), "w3 is in no root window");
    // Off its window's area a button cannot be clicked: the click lands nowhere.
    XPAddWidgetCallback(outside, listens);
    EXPECT_THAT(during([&] { EXPECT_TRUE(widgets().pressButton(widget(outside)).ok()); }),
                IsEmpty());
    XPHideWidget(window);
    EXPECT_EQ(XPIsWidgetVisible(inside), 0);
    EXPECT_TRUE(widget(inside).visible) << "its own flag stays";
    XPShowWidget(window);
    XPHideWidget(inside);
    EXPECT_EQ(XPIsWidgetVisible(inside), 0);
    EXPECT_EQ(XPIsWidgetVisible(window), 1);
    // Destroyed without its children, a window leaves them in no tree at all.
    XPShowWidget(inside);
    XPDestroyWidget(window, 0);
    EXPECT_EQ(XPIsWidgetVisible(inside), 0);
    XPDestroyWidget(inside, 1);
    XPDestroyWidget(loose, 1);
    XPDestroyWidget(outside, 1);
}

TEST_F(ToolkitTest, EachMessageTravelsTheWayItsModeSays) {
    XPWidgetID window = XPCreateWidget(0, 100, 100, 0, 1, "window", 1, nullptr, 1);
    XPWidgetID panel = XPCreateWidget(10, 90, 90, 10, 1, "", 0, window, 2);
    XPWidgetID button = XPCreateWidget(20, 80, 80, 20, 1, "", 0, panel, 3);
    for (XPWidgetID id : {window, panel, button}) {
        XPAddWidgetCallback(id, listens);
        XPAddWidgetCallback(id, takes);
    }
    constexpr int kMine = 10000;  // xpMsg_UserStart: the plug-in's own
    auto sent = [&](Dispatch mode) {
        return during([&] { widgets().send(widget(panel), kMine, mode, 0, 0); });
    };
    EXPECT_THAT(sent(Dispatch::Direct), ElementsAre("taker: message 10000@w2", "message 10000@w2"));
    EXPECT_THAT(sent(Dispatch::UpChain),
                ElementsAre("taker: message 10000@w2", "message 10000@w2",
                            "taker: message 10000@w1", "message 10000@w1"));
    EXPECT_THAT(sent(Dispatch::Recursive),
                ElementsAre("taker: message 10000@w2", "message 10000@w2",
                            "taker: message 10000@w3", "message 10000@w3"));
    EXPECT_THAT(sent(Dispatch::Once), ElementsAre("taker: message 10000@w2"));
    gTaken = {kMine};
    EXPECT_THAT(sent(Dispatch::UpChain), ElementsAre("taker: message 10000@w2"))
        << "handled, it goes no further";
    EXPECT_THAT(sent(Dispatch::DirectAllCallbacks),
                ElementsAre("taker: message 10000@w2", "message 10000@w2"));
    XPDestroyWidget(window, 1);
}

TEST_F(ToolkitTest, TheToolkitTellsAWidgetWhatHappensToIt) {
    XPWidgetID window = XPCreateWidget(0, 100, 100, 0, 1, "window", 1, nullptr, 1);
    XPWidgetID child = XPCreateWidget(10, 90, 90, 10, 1, "", 0, window, 6);
    EXPECT_THAT(during([&] { XPAddWidgetCallback(window, listens); }), ElementsAre("create@w1"))
        << "the new callback, as added (param1 1)";
    XPAddWidgetCallback(child, listens);
    gTaken = {kMessageDestroy, kMessageShown};
    EXPECT_THAT(during([&] { XPAddWidgetCallback(window, takes); }),
                ElementsAre("taker: create@w1"))
        << "only the new one";
    EXPECT_THAT(during([&] {
                    XPSetWidgetDescriptor(child, "text");
                    XPSetWidgetProperty(child, 1600, 1);
                }),
                ElementsAre("descriptor changed@w2", "property changed@w2"));
    // Hidden and shown go up the chain, naming the widget; a widget already so hears nothing.
    EXPECT_THAT(during([&] {
                    XPHideWidget(child);
                    XPHideWidget(child);
                    XPShowWidget(child);
                    XPShowWidget(child);
                }),
                ElementsAre("hidden@w2 w2", "taker: hidden@w1 w2", "hidden@w1 w2", "shown@w2 w2",
                            "taker: shown@w1 w2"));
    // The children go first, told it is their parent's doing; every callback hears it,
    // whatever the others answered.
    EXPECT_THAT(during([&] { XPDestroyWidget(window, 1); }),
                ElementsAre("destroy@w2", "taker: destroy@w1", "destroy@w1"));
    EXPECT_TRUE(widgets().wasDestroyed(child));
}

TEST_F(ToolkitTest, EachFrameEveryShownWidgetIsPaintedAndDrawnUnlessItPaintsItself) {
    XPWidgetID window = XPCreateWidget(0, 100, 100, 0, 1, "window", 1, nullptr, 1);
    XPWidgetID shown = XPCreateWidget(10, 90, 50, 10, 1, "", 0, window, 6);
    XPWidgetID hidden = XPCreateWidget(50, 90, 90, 10, 0, "", 0, window, 6);
    XPWidgetID loose = XPCreateWidget(10, 90, 50, 10, 1, "", 0, nullptr, 1);
    for (XPWidgetID id : {window, shown, hidden, loose}) {
        XPAddWidgetCallback(id, paints);
    }
    auto painted = [&] {
        std::vector<Painted> found;
        for (XPWidgetID id : {window, shown, hidden, loose}) {
            found.push_back(widget(id).painted);
        }
        return found;
    };
    EXPECT_THAT(painted(), ElementsAre(Painted::No, Painted::No, Painted::No, Painted::No))
        << "no frame has painted anything yet";
    EXPECT_THAT(during([&] { host().runFrame(); }),
                ElementsAre("paint@w1", "draw@w1", "paint@w2", "draw@w2"));
    EXPECT_THAT(painted(),
                ElementsAre(Painted::ByClass, Painted::ByClass, Painted::No, Painted::No));
    gTaken = {kMessagePaint};
    EXPECT_THAT(during([&] { host().runFrame(); }), ElementsAre("paint@w1"))
        << "a window that paints itself paints its children too";
    EXPECT_THAT(painted(), ElementsAre(Painted::ByCallback, Painted::No, Painted::No, Painted::No))
        << "its class did not draw it, nor was the caption painted";
    // A callback that answers the draw keeps the class from drawing, not the children from
    // being painted.
    gTaken.clear();
    XPAddWidgetCallback(window, drawsItself);
    EXPECT_THAT(during([&] { host().runFrame(); }), ElementsAre("paint@w1", "paint@w2", "draw@w2"))
        << "the window's draw taken before the logging callback hears it";
    EXPECT_THAT(painted(),
                ElementsAre(Painted::ByCallback, Painted::ByClass, Painted::No, Painted::No));
    host().holdPluginCallbacks(true);
    EXPECT_THAT(during([&] { host().runFrame(); }), IsEmpty());
    EXPECT_EQ(widget(shown).painted, Painted::ByClass) << "what the last painting drew stays";
    host().holdPluginCallbacks(false);
    for (XPWidgetID id : {window, loose}) {
        XPDestroyWidget(id, 1);
    }
}

TEST_F(ToolkitTest, AClickGivesATextFieldTheFocusAndKeysGoThere) {
    XPWidgetID window = XPCreateWidget(0, 100, 200, 0, 1, "window", 1, nullptr, 1);
    XPWidgetID first = XPCreateWidget(10, 90, 90, 60, 1, "", 0, window, 4);
    XPWidgetID second = XPCreateWidget(110, 90, 190, 60, 1, "", 0, window, 4);
    XPAddWidgetCallback(window, listens);
    XPAddWidgetCallback(first, listens);
    XPAddWidgetCallback(second, listens);
    EXPECT_THAT(
        during([&] { ok(widgets().typeInto(widget(first), "a")); }),
        ElementsAre("cursor adjust@w2", "cursor adjust@w1", "mouse down@w2", "take focus@w2",
                    "mouse up@w2", "key press@w2", "descriptor changed@w2",
                    "text field changed@w2 w2", "text field changed@w1 w2", "key press@w2"));
    EXPECT_EQ(widgets().focus(), &widget(first));
    EXPECT_EQ(widget(first).descriptor, "a") << "the key going down, not coming up";
    // Another field's click takes the focus from the first.
    EXPECT_THAT(during([&] { ok(widgets().typeInto(widget(second), "")); }),
                ::testing::Contains("lose focus@w2"));
    EXPECT_EQ(widgets().focus(), &widget(second));
    // A callback on a field may take its keys before the field sees them.
    XPAddWidgetCallback(second, takes);
    gTaken = {kMessageKeyPress};
    ok(widgets().typeInto(widget(second), "xyz"));
    EXPECT_EQ(widget(second).descriptor, "");
    XPDestroyWidget(window, 1);
    EXPECT_EQ(widgets().focus(), nullptr) << "the focus goes with its widget";
}

TEST_F(ToolkitTest, AButtonDoesWhatItsBehaviourSays) {
    XPWidgetID window = XPCreateWidget(0, 100, 100, 0, 1, "window", 1, nullptr, 1);
    XPWidgetID button = XPCreateWidget(10, 90, 90, 10, 1, "", 0, window, 3);
    XPAddWidgetCallback(window, listens);
    auto press = [&] { return during([&] { ok(widgets().pressButton(widget(button))); }); };
    // A push button by default, whatever its look (property 1300).
    XPSetWidgetProperty(button, 1300, 1);
    EXPECT_THAT(press(), ::testing::Contains("push button pressed@w1 w2"));
    XPSetWidgetProperty(button, kPropertyButtonBehavior, kButtonBehaviorCheckBox);
    EXPECT_THAT(press(), ElementsAre("cursor adjust@w1", "button state changed@w1 w2"));
    EXPECT_EQ(widget(button).property(kPropertyButtonState), 1);
    press();
    EXPECT_EQ(widget(button).property(kPropertyButtonState), 0) << "it toggles";
    XPSetWidgetProperty(button, kPropertyButtonBehavior, kButtonBehaviorRadioButton);
    EXPECT_THAT(press(), ::testing::Contains("button state changed@w1 w2"));
    EXPECT_THAT(press(), ElementsAre("cursor adjust@w1")) << "set already: nothing changes";
    XPDestroyWidget(window, 1);
}

// A click on a scroll bar: where, how often, and on what bar.
struct BarClick {
    const char* name;
    std::intptr_t minimum, maximum;
    std::intptr_t start;  // the slider's position, as the plug-in set it
    BarPart part;
    int clicks;
    std::intptr_t expected;
    int moves;                // slider-moved messages heard
    std::intptr_t page = -1;  // property 1503, when set
    std::intptr_t type = 0;   // property 1504
};

std::ostream& operator<<(std::ostream& out, const BarClick& c) {
    return out << c.name;
}

class ScrollBarClickTest : public ToolkitTest, public ::testing::WithParamInterface<BarClick> {};

TEST_P(ScrollBarClickTest, MovesTheSliderOneUnitAnArrowClickAndAPageAPageClick) {
    const BarClick& c = GetParam();
    // As the plug-in's: 300 wide and 22 high, so 22-unit arrows and a track of 236 units.
    XPWidgetID window = XPCreateWidget(0, 100, 400, 0, 1, "window", 1, nullptr, 1);
    XPWidgetID bar = XPCreateWidget(20, 60, 320, 38, 1, "", 0, window, 5);
    XPSetWidgetProperty(bar, kPropertyScrollBarMin, c.minimum);
    XPSetWidgetProperty(bar, kPropertyScrollBarMax, c.maximum);
    XPSetWidgetProperty(bar, kPropertyScrollBarSliderPosition, c.start);
    XPSetWidgetProperty(bar, kPropertyScrollBarType, c.type);
    if (c.page != -1) {
        XPSetWidgetProperty(bar, kPropertyScrollBarPageAmount, c.page);
    }
    XPAddWidgetCallback(window, listens);
    std::vector<std::string> heard =
        during([&] { ok(widgets().clickScrollBar(widget(bar), c.part, c.clicks)); });
    EXPECT_EQ(widget(bar).property(kPropertyScrollBarSliderPosition), c.expected);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "slider moved@w1 w2"), c.moves);
    // The pointer arrives once at an arrow, which the pilot clicks without moving it.
    bool arrow = c.part == BarPart::LeftArrow || c.part == BarPart::RightArrow;
    if (arrow) {
        EXPECT_EQ(std::count(heard.begin(), heard.end(), "cursor adjust@w1"), 1);
    }
    XPDestroyWidget(window, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, ScrollBarClickTest,
    ::testing::Values(
        BarClick{"RightArrowOneUnit", -100, 100, 40, BarPart::RightArrow, 1, 41, 1},
        BarClick{"LeftArrowOneUnit", -100, 100, 40, BarPart::LeftArrow, 1, 39, 1},
        BarClick{"RightArrowAtTheMaximumStays", -100, 100, 100, BarPart::RightArrow, 1, 100, 0},
        BarClick{"LeftArrowAtTheMinimumStays", -100, 100, -100, BarPart::LeftArrow, 3, -100, 0},
        BarClick{"EachArrowClickAUnit", -100, 100, 0, BarPart::RightArrow, 5, 5, 5},
        BarClick{"ArrowClicksStopAtTheEnd", -100, 100, 98, BarPart::RightArrow, 5, 100, 2},
        BarClick{"PageATenthOfTheRangeWhenNoneIsSet", -100, 100, 0, BarPart::RightPage, 1, 20, 1},
        BarClick{"PageLeft", -100, 100, 0, BarPart::LeftPage, 2, -40, 2},
        BarClick{"PageStopsAtTheMinimum", -100, 100, -95, BarPart::LeftPage, 1, -100, 1},
        BarClick{"PageBesideAThumbAtItsEndLandsOnTheThumb", -100, 100, 100, BarPart::RightPage, 3,
                 100, 0},
        BarClick{"PageAsSet", -100, 100, 0, BarPart::RightPage, 2, 14, 2, 7},
        BarClick{"PageOfNoUnitsMovesNothing", -100, 100, 0, BarPart::RightPage, 1, 0, 0, 0},
        BarClick{"PageOfFewerMovesNothing", -100, 100, 0, BarPart::LeftPage, 1, 0, 0, -5},
        BarClick{"PageOfASmallRangeAtLeastAUnit", 0, 5, 0, BarPart::RightPage, 1, 1, 1},
        BarClick{"ReversedBarsLeftArrowGoesTowardItsMinimum", 100, -100, 0, BarPart::LeftArrow, 1,
                 1, 1},
        BarClick{"ReversedBarsRightPageGoesTowardItsMaximum", 100, -100, 0, BarPart::RightPage, 1,
                 -20, 1},
        BarClick{"ASliderBeyondTheMaximumComesBack", -100, 100, 250, BarPart::RightArrow, 1, 100,
                 1},
        BarClick{"ASliderBeyondTheMinimumComesBack", -100, 100, -250, BarPart::RightArrow, 1, -100,
                 1},
        BarClick{"ASliderHasPagesToo", -100, 100, 0, BarPart::RightPage, 1, 20, 1, -1, 1}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ToolkitTest, ASliderHasNoArrowsToClick) {
    XPWidgetID window = XPCreateWidget(0, 100, 400, 0, 1, "window", 1, nullptr, 1);
    XPWidgetID bar = XPCreateWidget(20, 60, 320, 38, 1, "", 0, window, 5);
    XPSetWidgetProperty(bar, kPropertyScrollBarType, kScrollBarTypeSlider);
    EXPECT_EQ(widgets().clickScrollBar(widget(bar), BarPart::LeftArrow).why(),
              "w2 is a slider, with no arrows");
    XPDestroyWidget(window, 1);
}

TEST_F(ToolkitTest, ADragIsOneDragMessageAFrameWithTheFramesBetween) {
    XPWidgetID window = XPCreateWidget(0, 100, 400, 0, 1, "window", 1, nullptr, 1);
    XPWidgetID bar = XPCreateWidget(20, 60, 320, 38, 1, "", 0, window, 5);
    XPSetWidgetProperty(bar, kPropertyScrollBarMin, -100);
    XPSetWidgetProperty(bar, kPropertyScrollBarMax, 100);
    XPAddWidgetCallback(bar, listens);
    Widget& scrollBar = widget(bar);
    // What each frame between two drag messages finds.
    std::vector<std::intptr_t> between;
    DragPace pace{3, [&] {
                      between.push_back(scrollBar.property(kPropertyScrollBarSliderPosition));
                      gHeard.push_back("frame");
                      return true;
                  }};
    std::vector<std::string> heard =
        during([&] { ok(widgets().dragScrollBar(scrollBar, 40, pace)); });
    heard.erase(std::remove(heard.begin(), heard.end(), "property changed@w2"), heard.end());
    EXPECT_THAT(
        heard, ElementsAre("cursor adjust@w2", "mouse down@w2", "mouse drag@w2",
                           "slider moved@w2 w2", "frame", "mouse drag@w2", "slider moved@w2 w2",
                           "frame", "mouse drag@w2", "slider moved@w2 w2", "frame", "mouse drag@w2",
                           "slider moved@w2 w2", "mouse up@w2"));
    // A frame mid-drag sees the slider on its way: a quarter, half, three quarters there.
    EXPECT_THAT(between, ElementsAre(9, 19, 30));
    EXPECT_EQ(scrollBar.property(kPropertyScrollBarSliderPosition), 40);
    // A frame that ends the drag lets go of the slider where it is.
    pace.between = [] { return false; };
    EXPECT_THAT(during([&] { ok(widgets().dragScrollBar(scrollBar, -100, pace)); }),
                ElementsAre("cursor adjust@w2", "mouse down@w2", "mouse drag@w2",
                            "property changed@w2", "slider moved@w2 w2", "mouse up@w2"));
    EXPECT_EQ(scrollBar.property(kPropertyScrollBarSliderPosition), 5);
    XPDestroyWidget(window, 1);
}

TEST_F(ToolkitTest, AMainWindowDraggedByItsTitleOrItsBodyMovesWithEverythingInIt) {
    XPWidgetID window = XPCreateWidget(0, 100, 200, 0, 1, "window", 1, nullptr, 1);
    XPSetWidgetProperty(window, kPropertyMainWindowHasCloseBoxes, 1);
    XPWidgetID panel = XPCreateWidget(10, 70, 190, 10, 1, "", 0, window, 2);
    XPWidgetID button = XPCreateWidget(20, 60, 80, 40, 1, "", 0, panel, 3);
    XPAddWidgetCallback(window, hearsReshapes);
    XPAddWidgetCallback(window, listens);
    auto edges = [&](XPWidgetID id) {
        const Widget& w = widget(id);
        return std::vector<int>{w.left, w.top, w.right, w.bottom};
    };
    // Each widget hears of its own move, and its containers up the chain: a child is
    // reshaped with its parent.
    EXPECT_THAT(
        during([&] { ok(widgets().dragWindow(widget(window), WindowGrab::TitleBar, 30, -10)); }),
        ElementsAre("cursor adjust@w1", "mouse down@w1", "mouse drag@w1", "reshape@w1 w1",
                    "reshape@w1 w2", "reshape@w1 w3", "mouse up@w1"));
    EXPECT_THAT(gReshapes,
                ElementsAre("w1@w1: 30,-10,0,0", "w2@w1: 30,-10,0,0", "w3@w1: 30,-10,0,0"));
    EXPECT_THAT(edges(window), ElementsAre(30, 90, 230, -10));
    EXPECT_THAT(edges(panel), ElementsAre(40, 60, 220, 0));
    EXPECT_THAT(edges(button), ElementsAre(50, 50, 110, 30));
    // Every later click finds the widgets at their new places.
    EXPECT_EQ(widgets().widgetAt(widget(window), 25, 45), nullptr) << "off the window now";
    EXPECT_EQ(widgets().widgetAt(widget(window), 55, 45), &widget(button));
    EXPECT_THAT(during([&] { ok(widgets().pressButton(widget(button))); }),
                ::testing::Contains("push button pressed@w1 w3"));
    // By the body, back, over two frames: it follows the mouse a drag message at a time.
    int frames = 0;
    DragPace pace{2, [&] {
                      ++frames;
                      return true;
                  }};
    gReshapes.clear();
    ok(widgets().dragWindow(widget(window), WindowGrab::Body, -30, 10, pace));
    EXPECT_EQ(frames, 2);
    EXPECT_THAT(gReshapes, ElementsAre("w1@w1: -10,3,0,0", "w2@w1: -10,3,0,0", "w3@w1: -10,3,0,0",
                                       "w1@w1: -10,3,0,0", "w2@w1: -10,3,0,0", "w3@w1: -10,3,0,0",
                                       "w1@w1: -10,4,0,0", "w2@w1: -10,4,0,0", "w3@w1: -10,4,0,0"));
    EXPECT_THAT(edges(window), ElementsAre(0, 100, 200, 0));
    // Taken by its close box, the window stays where it is.
    gReshapes.clear();
    MouseState mouse{195, 95, 0, 0};
    auto state = reinterpret_cast<std::intptr_t>(&mouse);
    widgets().send(widget(window), kMessageMouseDown, Dispatch::UpChain, state, 0);
    mouse.x = 100;
    widgets().send(widget(window), kMessageMouseDrag, Dispatch::Direct, state, 0);
    widgets().send(widget(window), kMessageMouseUp, Dispatch::Direct, state, 0);
    EXPECT_THAT(gReshapes, IsEmpty());
    EXPECT_THAT(edges(window), ElementsAre(0, 100, 200, 0));
    XPDestroyWidget(window, 1);
}

TEST_F(ToolkitTest, AWindowDraggedTowardTheIntRangesEndStopsAtIt) {
    XPWidgetID window =
        XPCreateWidget(INT_MAX - 300, 100, INT_MAX - 100, 0, 1, "window", 1, nullptr, 1);
    XPWidgetID caption =
        XPCreateWidget(INT_MAX - 250, 60, INT_MAX - 50, 40, 1, "", 0, window, 6);  // beyond it
    ok(widgets().dragWindow(widget(window), WindowGrab::TitleBar, 1000, 0));
    EXPECT_EQ(widget(caption).right, INT_MAX);
    EXPECT_EQ(widget(window).right, INT_MAX - 50);
    XPDestroyWidget(window, 1);
}

// Keys pressed in a text field holding "0.25", the caret after it.
struct FieldKeys {
    const char* name;
    const char* keys;  // as a scenario names them
    const char* text;
    std::intptr_t start, end;  // the selection after them
    int passedOn = 0;          // key messages that went on up to the window
};

std::ostream& operator<<(std::ostream& out, const FieldKeys& c) {
    return out << c.name;
}

class TextFieldKeysTest : public ToolkitTest, public ::testing::WithParamInterface<FieldKeys> {};

TEST_P(TextFieldKeysTest, EditAndMoveInTheFieldAndPassOnWhatItDoesNotUse) {
    const FieldKeys& c = GetParam();
    XPWidgetID window = XPCreateWidget(0, 100, 200, 0, 1, "window", 1, nullptr, 1);
    XPWidgetID field = XPCreateWidget(10, 90, 190, 60, 1, "0.25", 0, window, 4);
    XPAddWidgetCallback(window, listens);
    ok(widgets().typeInto(widget(field), ""));
    std::vector<std::string> heard = during([&] {
        std::istringstream names(c.keys);
        for (std::string name; names >> name;) {
            widgets().pressKey(*pilotKey(name));
        }
    });
    EXPECT_EQ(widget(field).descriptor, c.text);
    EXPECT_EQ(widget(field).property(kPropertyEditFieldSelStart), c.start);
    EXPECT_EQ(widget(field).property(kPropertyEditFieldSelEnd), c.end);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "key press@w1"), c.passedOn);
    XPDestroyWidget(window, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TextFieldKeysTest,
    ::testing::Values(
        FieldKeys{"ACharacterGoesInAtTheCaret", "left 7", "0.275", 4, 4},
        FieldKeys{"HomeGoesToTheStart", "home -", "-0.25", 1, 1},
        FieldKeys{"EndGoesToTheEnd", "home end 9", "0.259", 5, 5},
        FieldKeys{"RightStopsAtTheEnd", "right right", "0.25", 4, 4},
        FieldKeys{"LeftStopsAtTheStart", "home left", "0.25", 0, 0},
        FieldKeys{"BackspaceTakesTheCharacterBefore", "left backspace", "0.5", 2, 2},
        FieldKeys{"BackspaceAtTheStartTakesNothing", "home backspace", "0.25", 0, 0},
        FieldKeys{"DeleteTakesTheCharacterAfter", "home delete", ".25", 0, 0},
        FieldKeys{"DeleteAtTheEndTakesNothing", "delete", "0.25", 4, 4},
        FieldKeys{"ShiftMovesOneEndOfTheSelection", "shift+left shift+left", "0.25", 2, 4},
        FieldKeys{"ShiftHomeSelectsToTheStart", "left shift+home", "0.25", 0, 3},
        FieldKeys{"ACharacterReplacesTheSelection", "shift+left shift+left 5", "0.5", 3, 3},
        FieldKeys{"BackspaceTakesTheSelection", "shift+home backspace", "", 0, 0},
        FieldKeys{"DeleteTakesTheSelection", "home shift+right shift+right delete", "25", 0, 0},
        FieldKeys{"LeftFromASelectionGoesToItsStart", "shift+home left", "0.25", 0, 0},
        FieldKeys{"RightFromASelectionGoesToItsEnd", "shift+home right", "0.25", 4, 4},
        FieldKeys{"TheEndThatMovedLastMovesOn", "home shift+right shift+right shift+left", "0.25",
                  0, 1},
        FieldKeys{"AMovingEndMayCrossTheOther", "left shift+left shift+right shift+right", "0.25",
                  3, 4},
        FieldKeys{"KeysTheFieldDoesNotUseGoOnUpTheChain", "up down return tab escape", "0.25", 4, 4,
                  10},
        FieldKeys{"TheSpaceBarTypesASpace", "space", "0.25 ", 5, 5}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ToolkitTest, ATextFieldReadsItsSelectionWithinItsTextAndKeepsToItsLimit) {
    XPWidgetID window = XPCreateWidget(0, 100, 200, 0, 1, "window", 1, nullptr, 1);
    XPWidgetID field = XPCreateWidget(10, 90, 190, 60, 1, "0.25", 0, window, 4);
    ok(widgets().typeInto(widget(field), ""));
    // A selection the plug-in set beyond the text takes the text whole.
    XPSetWidgetProperty(field, kPropertyEditFieldSelStart, 99);
    XPSetWidgetProperty(field, kPropertyEditFieldSelEnd, -5);
    widgets().pressKey(characterKey('x'));
    EXPECT_EQ(widget(field).descriptor, "x");
    // No more characters than property 1405 allows; a selection replaced makes room.
    XPSetWidgetProperty(field, kPropertyMaxCharacters, 2);
    for (char key : {'y', 'z'}) {
        widgets().pressKey(characterKey(key));
    }
    EXPECT_EQ(widget(field).descriptor, "xy");
    widgets().pressKey(*pilotKey("shift+left"));
    widgets().pressKey(characterKey('w'));
    EXPECT_EQ(widget(field).descriptor, "xw");
    XPDestroyWidget(window, 1);
}

}  // namespace
}  // namespace kestova::host
