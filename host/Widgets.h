// The widget toolkit: widgets in global coordinates (y up), their descriptors, properties
// and callbacks, the standard classes' own behaviour, messages sent the ways the SDK
// describes, each frame's painting, and what a pilot does to them (close box, push button,
// scroll-bar drags and clicks, window drags, typing and keys). The rules, each with its
// source, are in host/simulator-model.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "HandleSpace.h"
#include "PilotKeys.h"
#include "Status.h"
#include "WidgetMessages.h"
#include "XPlaneApi.h"

namespace kestova::host {

class Recorder;

// A widget class as a pilot would name it ("text field").
std::string className(int widgetClass);

// What XPSetWidgetProperty does with a slider position beyond the bar's minimum and
// maximum. The SDK does not say; a host switch, so that a test can show both.
enum class SliderPositions { Kept, Clamped };

// How the last frame that painted a widget's window drew the widget: by its class (whose
// look the picture draws), by a callback of its own that answered the paint or the draw
// (what it drew the host cannot see), or not at all (no frame has since it was made, or a
// container that painted itself left it out).
enum class Painted : std::uint8_t { No, ByClass, ByCallback };

// The parts of a scroll bar a pilot clicks (ScrollBarParts.h says where each lies).
enum class BarPart { LeftArrow, LeftPage, Thumb, RightPage, RightArrow };

// Where the pilot takes a main window to drag it.
enum class WindowGrab { TitleBar, Body };

// The main window's close box: a square at the title bar's right end, where the class takes
// a click on it and the pilot aims one (where exactly, and how big, the SDK does not say).
constexpr int kCloseBoxSize = 16;

// How a drag spans frames: `frames` frames run while the mouse button is held, one between
// each two of the drag's frames + 1 drag messages. The toolkit knows no frames: `between`
// runs each, and answering false ends the drag there, the mouse let go where it is.
struct DragPace {
    int frames = 0;
    std::function<bool()> between;
};

struct Widget {
    int id = 0;              // 1, 2, ... in order of creation
    void* handle = nullptr;  // what the plug-in knows it by
    int left = 0, top = 0, right = 0, bottom = 0;
    bool visible = false;  // its own flag; Widgets::isShown says whether the pilot sees it
    std::string descriptor;
    bool isRoot = false;
    Widget* container = nullptr;
    int widgetClass = 0;
    std::map<int, std::intptr_t> properties;
    // Newest first, the order they are called in. The last entry, null, stands for the
    // standard class's own behaviour, which is every widget's oldest callback.
    std::vector<XPWidgetFunc_t> callbacks;
    std::vector<Widget*> children;  // back to front: a later child lies over an earlier one
    // Set from its destruction until the Hold it came under ends (see Widgets::live).
    bool destroyed = false;
    // The class's memory of a mouse down it took, for the drag and up that follow.
    bool pressed = false;
    bool pressedOnCloseBox = false;
    bool grabbedThumb = false;
    int lastMouseX = 0, lastMouseY = 0;  // at the down, then at each drag
    std::int64_t thumbAtDown = 0;        // the thumb's place along the track at the down
    // A text field's: whether the shift keys move the start of its selection (else the end).
    bool selectionMovesStart = false;
    Painted painted = Painted::No;

    bool hasProperty(int property) const { return properties.count(property) != 0; }
    std::intptr_t property(int property) const;
    // Whether the point lies on the widget, edges included.
    bool contains(int x, int y) const;
};

// The widget at the top of a widget's container chain.
const Widget& rootOf(const Widget& widget);
Widget& rootOf(Widget& widget);

// A text field's selection, its ends in order and within its text, whatever was set.
struct Selection {
    std::size_t low = 0;
    std::size_t high = 0;
    bool empty() const { return low == high; }
};
Selection selectionOf(const Widget& field);

class Widgets {
  public:
    explicit Widgets(Recorder& recorder);

    // The SDK side. A call on a handle the host never gave out, or on a destroyed widget,
    // is a host error and does nothing. Creating a widget when every handle of the flight
    // has been given out (HandleSpace) is one too, and gives null.
    void* create(int left, int top, int right, int bottom, int visible, const char* descriptor,
                 int isRoot, void* container, int widgetClass);
    void destroy(void* handle, int destroyChildren);
    void show(void* handle);
    void hide(void* handle);
    int isVisible(void* handle);
    void setDescriptor(void* handle, const char* descriptor);
    void setProperty(void* handle, int property, std::intptr_t value);
    std::intptr_t getProperty(void* handle, int property, int* exists);
    void addCallback(void* handle, XPWidgetFunc_t callback);

    // Sends a message as XPSendMessageToWidget does; 1 if a callback handled it. With
    // UpChain, `takenBy` learns which widget's callback did.
    int send(Widget& target, int message, Dispatch mode, std::intptr_t param1, std::intptr_t param2,
             Widget** takenBy = nullptr);
    // Up the chain, as the standard widgets send their own messages.
    int sendMessage(Widget& target, int message, std::intptr_t param1, std::intptr_t param2) {
        return send(target, message, Dispatch::UpChain, param1, param2);
    }

    // One frame's drawing: each shown root and every shown widget it holds gets a paint
    // message, and a draw message when no callback painted it.
    void paint();

    // What a pilot can do, with every message the toolkit sends for it. Each fails, saying
    // why, when the pilot cannot reach the widget (destroyed, of another kind, hidden, in
    // no root window); a click a callback swallows is no failure, it just does nothing.
    Status pushCloseBox(Widget& mainWindow);
    Status pressButton(Widget& button);
    // Takes the slider by the middle of its thumb and drags it to where the position is.
    Status dragScrollBar(Widget& scrollBar, int position, const DragPace& pace = {});
    // Clicks on an arrow, the pointer staying there; or in the page area beside the thumb,
    // aimed anew each time (on the thumb itself, a click that moves nothing, when the thumb
    // lies against the arrow on that side).
    Status clickScrollBar(Widget& scrollBar, BarPart part, int clicks = 1);
    // Takes the window by its title bar, or by its body, and drags it by (dx, dy).
    Status dragWindow(Widget& mainWindow, WindowGrab grab, int dx, int dy,
                      const DragPace& pace = {});
    // Clicks into the text field and types the text, a key pressed and released each byte.
    Status typeInto(Widget& field, const std::string& text);
    // The key goes down and comes up, to the widget with the keyboard focus if any.
    void pressKey(const PilotKey& key);
    // The mouse wheel turned by `delta` over the point; 1 if a callback took it.
    int turnWheel(Widget& root, int x, int y, int delta);

    // The topmost shown widget at the point, searched from `container` down; null when the
    // point is not on it. A child is found only where it lies on its container.
    Widget* widgetAt(Widget& container, int x, int y);

    // The keyboard focus as XPSetKeyboardFocus moves it: a widget that declines it leaves
    // it where it was. Null is the simulator itself.
    Widget* setKeyboardFocus(Widget* widget);
    Widget* focus() const { return focus_; }

    // What XPIsWidgetVisible says: the widget and every container above it shown, and the
    // top of the chain a root.
    bool isShown(const Widget& widget) const;

    void setSliderPositions(SliderPositions rule) { sliderPositions_ = rule; }
    SliderPositions sliderPositions() const { return sliderPositions_; }

    // A handle's live widget, or null for a destroyed one or one the host never gave out.
    Widget* lookup(const void* handle);
    const Widget* lookup(const void* handle) const;
    // Whether the handle is one this flight gave out, to a widget destroyed since.
    bool wasDestroyed(const void* handle) const;
    // How the log names a widget: "w1", "w2", ... in order of creation.
    static std::string label(const Widget& widget);
    // The same for a handle, a destroyed widget's too; "null" and "unknown" for what is no
    // widget of the host's.
    std::string label(const void* handle) const;
    static void* handleOf(const Widget& widget) { return widget.handle; }
    static std::intptr_t paramOf(const Widget& widget) {
        return reinterpret_cast<std::intptr_t>(widget.handle);
    }

    // The live widgets in the order they were made. A widget destroyed under a Hold stays
    // in the list, marked destroyed, until the Hold ends (the code it returns through may
    // still read it), and is then dropped: a long flight keeps no more than what is alive,
    // and a stale handle is still told by its value alone.
    const std::list<Widget>& live() const { return widgets_; }
    std::list<Widget>& live() { return widgets_; }
    // How many widgets the plug-in has made in this flight, destroyed ones included.
    std::size_t created() const { return handles_.given(); }
    // A fresh simulator: no widgets, handles from the first again.
    void clear();

    // While one is held, a widget destroyed meanwhile stays readable (marked destroyed);
    // when the outermost ends, those are dropped. Every operation here that can send a
    // message or destroy a widget holds one, and so does a caller that reads a widget after
    // a move that may destroy it.
    class Hold {
      public:
        explicit Hold(Widgets& widgets) : widgets_(widgets) { ++widgets_.holds_; }
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

      private:
        Widgets& widgets_;
    };

  private:
    Widget* live(const void* handle, const char* operation);
    void destroyWidget(Widget& widget, bool withChildren, bool byParent);
    void paintTree(Widget& widget);
    // Moves the widget and everything in it (within the int range), then tells each so.
    void moveBy(Widget& widget, int dx, int dy);
    // The widget's callbacks, newest first: until one handles the message, only the newest,
    // or every one.
    enum class Until { Handled, First, Last };
    int callEach(Widget& widget, int message, std::intptr_t param1, std::intptr_t param2,
                 Until until);
    int callOne(Widget& widget, XPWidgetFunc_t callback, int message, std::intptr_t param1,
                std::intptr_t param2);
    int sendRecursively(Widget& widget, int message, std::intptr_t param1, std::intptr_t param2);
    // Sets a property and says so to the widget, as every change of one is said.
    void changeProperty(Widget& widget, int property, std::intptr_t value);
    std::string describeParam(int message, std::intptr_t param, bool first) const;

    // The standard classes' own behaviour (StandardWidgets.cpp).
    int classBehaviour(Widget& widget, int message, std::intptr_t param1, std::intptr_t param2);
    int mainWindowBehaviour(Widget& window, int message, const MouseState* mouse);
    int buttonBehaviour(Widget& button, int message, const MouseState* mouse);
    int textFieldBehaviour(Widget& field, int message, std::intptr_t param1);
    int textFieldKey(Widget& field, const KeyState& key);
    // Replaces the text between two places with `text`, the caret after it, and says so.
    void editText(Widget& field, std::size_t from, std::size_t to, const std::string& text);
    int scrollBarBehaviour(Widget& scrollBar, int message, const MouseState* mouse);
    int scrollBarDown(Widget& scrollBar, const MouseState& mouse);
    void moveSlider(Widget& scrollBar, std::intptr_t position);

    // The pilot's pointer (WidgetPilot.cpp): arriving over a point, then a click.
    Status whyNotWorkable(const Widget& widget, int widgetClass, const char* kind) const;
    void pointAt(Widget& root, const MouseState& mouse);
    // The mouse down at the point; the widget whose callback took it, if any.
    Widget* pressAt(Widget& root, MouseState& mouse);
    // `arriving`: the pointer comes to the point first (a cursor adjust), else it is there.
    void click(Widget& root, int x, int y, bool arriving = true);
    // The mouse down at `from`, then pace.frames + 1 drag messages on to `to`, between
    // each two a frame, and the up where the last one left it.
    void dragMouse(Widget& root, int fromX, int fromY, int toX, int toY, const DragPace& pace);

    Recorder& recorder_;
    HandleSpace handles_;
    std::list<Widget> widgets_;  // stable addresses: a widget's children and container point at it
    std::unordered_map<const void*, Widget*> byHandle_;  // the live ones
    int holds_ = 0;                                      // the outermost Hold included
    bool dropPending_ = false;                           // something was destroyed meanwhile
    Widget* focus_ = nullptr;
    SliderPositions sliderPositions_ = SliderPositions::Kept;
};

}  // namespace kestova::host
