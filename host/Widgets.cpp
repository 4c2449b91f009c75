#include "Widgets.h"

#include <algorithm>
#include <array>

#include "Recorder.h"

namespace kestova::host {

std::intptr_t Widget::property(int property) const {
    auto it = properties.find(property);
    return it == properties.end() ? 0 : it->second;
}

Widgets::Widgets(Recorder& recorder) : recorder_(recorder) {}

void Widgets::clear() {
    byHandle_.clear();
    widgets_.clear();
}

Widget* Widgets::lookup(const void* handle) {
    auto it = byHandle_.find(handle);
    return it == byHandle_.end() ? nullptr : it->second;
}

const Widget* Widgets::lookup(const void* handle) const {
    auto it = byHandle_.find(handle);
    return it == byHandle_.end() ? nullptr : it->second;
}

std::string Widgets::label(const void* handle) const {
    if (handle == nullptr) {
        return "null";
    }
    const Widget* widget = lookup(handle);
    return widget == nullptr ? "unknown" : "w" + std::to_string(widget->id);
}

Widget* Widgets::live(const void* handle, const char* operation) {
    Widget* widget = lookup(handle);
    if (widget == nullptr) {
        recorder_.error(std::string(operation) + ": unknown widget");
        return nullptr;
    }
    if (widget->destroyed) {
        recorder_.error(std::string(operation) + ": " + label(handle) + " was destroyed");
        return nullptr;
    }
    return widget;
}

void* Widgets::create(int left, int top, int right, int bottom, int visible, const char* descriptor,
                      int isRoot, void* containerHandle, int widgetClass) {
    Widget* container = nullptr;
    if (containerHandle != nullptr) {
        container = live(containerHandle, "XPCreateWidget");
        if (container == nullptr) {
            return nullptr;
        }
    }
    Widget& widget = widgets_.emplace_back();
    widget.id = static_cast<int>(widgets_.size());
    widget.left = left;
    widget.top = top;
    widget.right = right;
    widget.bottom = bottom;
    widget.visible = visible != 0;
    widget.descriptor = descriptor == nullptr ? "" : descriptor;
    widget.isRoot = isRoot != 0;
    widget.container = container;
    widget.widgetClass = widgetClass;
    if (container != nullptr) {
        container->children.push_back(&widget);
    }
    byHandle_.emplace(&widget, &widget);
    return &widget;
}

void Widgets::destroyTree(Widget& widget) {
    widget.destroyed = true;
    for (Widget* child : widget.children) {
        destroyTree(*child);
    }
}

void Widgets::destroy(void* handle, int destroyChildren) {
    Widget* widget = live(handle, "XPDestroyWidget");
    if (widget == nullptr) {
        return;
    }
    if (widget->container != nullptr) {
        auto& siblings = widget->container->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), widget), siblings.end());
        widget->container = nullptr;
    }
    if (destroyChildren != 0) {
        destroyTree(*widget);
    } else {
        for (Widget* child : widget->children) {
            child->container = nullptr;
        }
        widget->children.clear();
        widget->destroyed = true;
    }
}

void Widgets::show(void* handle) {
    if (Widget* widget = live(handle, "XPShowWidget")) {
        widget->visible = true;
    }
}

void Widgets::hide(void* handle) {
    if (Widget* widget = live(handle, "XPHideWidget")) {
        widget->visible = false;
    }
}

int Widgets::isVisible(void* handle) {
    Widget* widget = live(handle, "XPIsWidgetVisible");
    return widget != nullptr && widget->visible ? 1 : 0;
}

void Widgets::setDescriptor(void* handle, const char* descriptor) {
    if (Widget* widget = live(handle, "XPSetWidgetDescriptor")) {
        widget->descriptor = descriptor == nullptr ? "" : descriptor;
    }
}

void Widgets::setProperty(void* handle, int property, std::intptr_t value) {
    if (Widget* widget = live(handle, "XPSetWidgetProperty")) {
        widget->properties[property] = value;
    }
}

std::intptr_t Widgets::getProperty(void* handle, int property, int* exists) {
    Widget* widget = live(handle, "XPGetWidgetProperty");
    bool found = widget != nullptr && widget->hasProperty(property);
    if (exists != nullptr) {
        *exists = found ? 1 : 0;
    }
    return found ? widget->property(property) : 0;
}

void Widgets::addCallback(void* handle, XPWidgetFunc_t callback) {
    if (Widget* widget = live(handle, "XPAddWidgetCallback")) {
        widget->callbacks.insert(widget->callbacks.begin(), callback);
    }
}

namespace {

// The callbacks a widget had when a message reached it: a callback may add callbacks or
// destroy widgets while the message is being dispatched. Kept on the stack for the usual
// few callbacks, so that dispatching a message costs no heap allocation.
class CallbackSnapshot {
  public:
    explicit CallbackSnapshot(const std::vector<XPWidgetFunc_t>& callbacks)
        : size_(callbacks.size()) {
        if (size_ <= onStack_.size()) {
            std::copy(callbacks.begin(), callbacks.end(), onStack_.begin());
        } else {
            onHeap_ = callbacks;
        }
    }
    const XPWidgetFunc_t* begin() const {
        return onHeap_.empty() ? onStack_.data() : onHeap_.data();
    }
    const XPWidgetFunc_t* end() const { return begin() + size_; }

  private:
    std::size_t size_;
    std::array<XPWidgetFunc_t, 8> onStack_{};
    std::vector<XPWidgetFunc_t> onHeap_;
};

}  // namespace

int Widgets::sendMessage(Widget& target, int message, std::intptr_t param1, std::intptr_t param2) {
    for (Widget* widget = &target; widget != nullptr && !widget->destroyed;
         widget = widget->container) {
        CallbackSnapshot callbacks(widget->callbacks);
        for (XPWidgetFunc_t callback : callbacks) {
            if (callback(message, handleOf(*widget), param1, param2) != 0) {
                return 1;
            }
            if (widget->destroyed) {
                return 0;
            }
        }
    }
    return 0;
}

bool Widgets::isShown(const Widget& widget) const {
    for (const Widget* w = &widget; w != nullptr; w = w->container) {
        if (w->destroyed || !w->visible) {
            return false;
        }
    }
    return true;
}

namespace {

std::string describe(const Widget& widget) {
    return "w" + std::to_string(widget.id);
}

}  // namespace

std::string Widgets::pushCloseBox(Widget& mainWindow) {
    if (mainWindow.destroyed) {
        return describe(mainWindow) + " was destroyed";
    }
    if (mainWindow.widgetClass != kWidgetClassMainWindow ||
        mainWindow.property(kPropertyMainWindowHasCloseBoxes) != 1) {
        return describe(mainWindow) + " has no close box";
    }
    if (!isShown(mainWindow)) {
        return describe(mainWindow) + " is hidden";
    }
    sendMessage(mainWindow, kMessageCloseButtonPushed, reinterpret_cast<std::intptr_t>(&mainWindow),
                0);
    return {};
}

std::string Widgets::pressButton(Widget& button) {
    if (button.destroyed) {
        return describe(button) + " was destroyed";
    }
    if (button.widgetClass != kWidgetClassButton ||
        button.property(kPropertyButtonType) != kPushButton) {
        return describe(button) + " is no push button";
    }
    if (!isShown(button)) {
        return describe(button) + " is hidden";
    }
    sendMessage(button, kMessagePushButtonPressed, reinterpret_cast<std::intptr_t>(&button), 0);
    return {};
}

std::string Widgets::dragScrollBar(Widget& scrollBar, int position) {
    if (scrollBar.destroyed) {
        return describe(scrollBar) + " was destroyed";
    }
    if (scrollBar.widgetClass != kWidgetClassScrollBar) {
        return describe(scrollBar) + " is no scroll bar";
    }
    if (!isShown(scrollBar)) {
        return describe(scrollBar) + " is hidden";
    }
    // The slider cannot leave the bar: the toolkit keeps it within the minimum and maximum.
    std::intptr_t low = scrollBar.property(kPropertyScrollBarMin);
    std::intptr_t high = scrollBar.property(kPropertyScrollBarMax);
    std::intptr_t clamped =
        std::max(std::min<std::intptr_t>(position, std::max(low, high)), std::min(low, high));
    scrollBar.properties[kPropertyScrollBarSliderPosition] = clamped;
    sendMessage(scrollBar, kMessageScrollBarSliderPositionChanged,
                reinterpret_cast<std::intptr_t>(&scrollBar), 0);
    return {};
}

}  // namespace kestova::host
