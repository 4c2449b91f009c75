// The host's widget toolkit as XPWidgetDefs.h, XPWidgets.h and XPStandardWidgets.h describe
// it: where a message goes, who hears it and in which order, and what the standard classes
// do. A host that routed messages its own way would let a faulty plug-in pass.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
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

class ToolkitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host().reset();
        gHeard.clear();
        gTaken.clear();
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
    EXPECT_THAT(during([&] { host().runFrame(); }),
                ElementsAre("paint@w1", "draw@w1", "paint@w2", "draw@w2"));
    gTaken = {kMessagePaint};
    EXPECT_THAT(during([&] { host().runFrame(); }), ElementsAre("paint@w1"))
        << "a window that paints itself paints its children too";
    host().holdPluginCallbacks(true);
    EXPECT_THAT(during([&] { host().runFrame(); }), IsEmpty());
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

}  // namespace
}  // namespace kestova::host
