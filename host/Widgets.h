// The widget toolkit: widgets in global coordinates (y up), their descriptors,
// properties and callbacks, message dispatch up the container chain, and what a pilot
// does to them (close box, push button, scroll-bar drag).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "XPlaneApi.h"

namespace kestova::host {

class Recorder;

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
    // one handles it; returns 1 if one did.
    int sendMessage(Widget& widget, int message, std::intptr_t param1, std::intptr_t param2);

    // What a pilot can do. Each returns an empty text on success, else why it is not
    // possible (the widget is hidden, of another kind, destroyed...).
    std::string pushCloseBox(Widget& mainWindow);
    std::string pressButton(Widget& button);
    std::string dragScrollBar(Widget& scrollBar, int position);

    // Shown on the screen: the widget and every container above it visible.
    bool isShown(const Widget& widget) const;

    // A handle's widget (destroyed ones too), or null for one the host never gave out.
    Widget* lookup(const void* handle);
    const Widget* lookup(const void* handle) const;
    std::string label(const void* handle) const;
    static void* handleOf(const Widget& widget) { return const_cast<Widget*>(&widget); }

    const std::deque<Widget>& all() const { return widgets_; }
    std::deque<Widget>& all() { return widgets_; }
    void clear();

  private:
    Widget* live(const void* handle, const char* operation);
    void destroyTree(Widget& widget);

    Recorder& recorder_;
    std::deque<Widget> widgets_;  // destroyed widgets stay, so stale handles are recognised
    std::map<const void*, Widget*> byHandle_;
};

}  // namespace kestova::host
