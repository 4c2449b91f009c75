// The widget toolkit: widgets in global coordinates (y up), their descriptors,
// properties and callbacks, message dispatch up the container chain, and what a pilot
// does to them (close box, push button, scroll-bar drag).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "Status.h"
#include "XPlaneApi.h"

namespace kestova::host {

class Recorder;

// What the toolkit tells widgets as the pilot works them, besides the three messages the
// plug-in acts on (close box 1200, push button 1300, slider moved 1500). The ids are this
// host's own.
enum ToolkitMessage : int {
    kMessageMouseDown = 20,          // param1: the MouseState
    kMessageMouseDrag = 21,          // param1: the MouseState
    kMessageMouseUp = 22,            // param1: the MouseState
    kMessageKeyPress = 23,           // param1: the KeyState
    kMessageTextFieldChanged = 1400  // param1: the text field
};

// Where the pilot's mouse is, in global coordinates, for the mouse messages.
struct MouseState {
    int x = 0;
    int y = 0;
    int button = 0;
};

// One key the pilot typed.
struct KeyState {
    char key = 0;
    int flags = 0;
};

// A message as the transcript names it ("mouse down", "slider moved", "message 77").
std::string messageName(int message);

// A widget class as a pilot would name it ("text field").
std::string className(int widgetClass);

struct Widget {
    int id = 0;  // 1, 2, ... in order of creation
    int left = 0, top = 0, right = 0, bottom = 0;
    bool visible = false;
    std::string descriptor;
    bool isRoot = false;
    Widget* container = nullptr;
    int widgetClass = 0;
    std::map<int, std::intptr_t> properties;
    std::vector<XPWidgetFunc_t> callbacks;  // newest first, the order they are called in
    std::vector<Widget*> children;
    bool destroyed = false;

    bool hasProperty(int property) const { return properties.count(property) != 0; }
    std::intptr_t property(int property) const;
};

// The widget at the top of a widget's container chain: its window.
const Widget& rootOf(const Widget& widget);

class Widgets {
  public:
    explicit Widgets(Recorder& recorder);

    // The SDK side. A call on a handle the host never gave out, or on a destroyed widget,
    // is a host error and does nothing.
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

    // Sends a message to the widget's callbacks and then up through its containers until
    // one handles it; returns 1 if one did. Each callback called is recorded.
    int sendMessage(Widget& widget, int message, std::intptr_t param1, std::intptr_t param2);

    // What a pilot can do, with every message a toolkit sends for it up the container
    // chain: a click is a mouse down and a mouse up, and a callback that handles either
    // takes the click, so that the widget itself does nothing with it. Each returns an
    // failure saying why the pilot could not act (the widget is hidden, of another kind,
    // destroyed...).
    Status pushCloseBox(Widget& mainWindow);
    Status pressButton(Widget& button);
    Status dragScrollBar(Widget& scrollBar, int position);
    // Clicks into the text field and types the text, a key press each byte; a key no
    // callback handles goes into the field, which then says its text changed.
    Status typeInto(Widget& field, const std::string& text);

    // Shown on the screen: the widget and every container above it visible.
    bool isShown(const Widget& widget) const;

    // A handle's widget (destroyed ones too), or null for one the host never gave out.
    Widget* lookup(const void* handle);
    const Widget* lookup(const void* handle) const;
    // How the log names a widget: "w1", "w2", ... in order of creation.
    static std::string label(const Widget& widget);
    // The same for a handle, "null" and "unknown" for what is no widget of the host's.
    std::string label(const void* handle) const;
    static void* handleOf(const Widget& widget) { return const_cast<Widget*>(&widget); }

    const std::deque<Widget>& all() const { return widgets_; }
    std::deque<Widget>& all() { return widgets_; }
    void clear();

  private:
    Widget* live(const void* handle, const char* operation);
    void destroyTree(Widget& widget);
    // Why the pilot cannot work this widget: destroyed, of another class, hidden.
    Status whyNotWorkable(const Widget& widget, int widgetClass, const char* kind) const;
    // A mouse down and a mouse up at (x, y); false when a callback took the click.
    bool click(Widget& widget, int x, int y);
    std::string describeParam(int message, std::intptr_t param) const;

    Recorder& recorder_;
    std::deque<Widget> widgets_;  // destroyed widgets stay, so stale handles are recognised
    std::map<const void*, Widget*> byHandle_;
};

}  // namespace kestova::host
