#include "Widgets.h"

#include <algorithm>
#include <array>

#include "Recorder.h"
#include "XPlaneApi.h"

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
    return widget == nullptr ? "unknown" : label(*widget);
}

std::string Widgets::label(const Widget& widget) {
    return "w" + std::to_string(widget.id);
}

const Widget& rootOf(const Widget& widget) {
    const Widget* root = &widget;
    while (root->container != nullptr) {
        root = root->container;
    }
    return *root;
}

std::string className(int widgetClass) {
    switch (widgetClass) {
        case kWidgetClassMainWindow:
            return "main window";
        case kWidgetClassSubWindow:
            return "sub-window";
        case kWidgetClassButton:
            return "button";
        case kWidgetClassTextField:
            return "text field";
        case kWidgetClassScrollBar:
            return "scroll bar";
        case kWidgetClassCaption:
            return "caption";
        default:
            return "class " + std::to_string(widgetClass);
    }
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

// The middle of a widget, where the pilot clicks it.
int middle(int low, int high) {
    return static_cast<int>((static_cast<std::int64_t>(low) + high) / 2);
}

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

std::string messageName(int message) {
    switch (message) {
        case kMessageCloseButtonPushed:
            return "close box pushed";
        case kMessagePushButtonPressed:
            return "push button pressed";
        case kMessageScrollBarSliderPositionChanged:
            return "slider moved";
        case kMessageMouseDown:
            return "mouse down";
        case kMessageMouseDrag:
            return "mouse drag";
        case kMessageMouseUp:
            return "mouse up";
        case kMessageKeyPress:
            return "key press";
        case kMessageTextFieldChanged:
            return "text field changed";
        default:
            return "message " + std::to_string(message);
    }
}

// A widget's handle by its label, a pointer to the toolkit's mouse or key state as "ptr",
// anything else as its number.
std::string Widgets::describeParam(int message, std::intptr_t param) const {
    const void* handle = reinterpret_cast<const void*>(param);
    if (param != 0 && lookup(handle) != nullptr) {
        return label(handle);
    }
    bool statePointer = message == kMessageMouseDown || message == kMessageMouseDrag ||
                        message == kMessageMouseUp || message == kMessageKeyPress;
    return statePointer && param != 0 ? "ptr" : std::to_string(param);
}

int Widgets::sendMessage(Widget& target, int message, std::intptr_t param1, std::intptr_t param2) {
    for (Widget* widget = &target; widget != nullptr && !widget->destroyed;
         widget = widget->container) {
        CallbackSnapshot callbacks(widget->callbacks);
        for (XPWidgetFunc_t callback : callbacks) {
            int handled = callback(message, handleOf(*widget), param1, param2);
            if (recorder_.enabled()) {
                recorder_.recordCallback(
                    Callback{Callback::Kind::WidgetMessage, messageName(message),
                             recorder_.functionLabel(reinterpret_cast<void*>(callback)) + "(" +
                                 std::to_string(message) + " " + messageName(message) + ", " +
                                 label(*widget) + ", " + describeParam(message, param1) + ", " +
                                 describeParam(message, param2) + ")",
                             std::to_string(handled)});
            }
            if (handled != 0) {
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

Status Widgets::whyNotWorkable(const Widget& widget, int widgetClass, const char* kind) const {
    if (widget.destroyed) {
        return Status::failed(label(widget) + " was destroyed");
    }
    if (widget.widgetClass != widgetClass) {
        return Status::failed(label(widget) + " is no " + kind);
    }
    if (!isShown(widget)) {
        return Status::failed(label(widget) + " is hidden");
    }
    return {};
}

bool Widgets::click(Widget& widget, int x, int y) {
    MouseState mouse{x, y, 0};
    auto state = reinterpret_cast<std::intptr_t>(&mouse);
    return sendMessage(widget, kMessageMouseDown, state, 0) == 0 && !widget.destroyed &&
           sendMessage(widget, kMessageMouseUp, state, 0) == 0 && !widget.destroyed;
}

Status Widgets::pushCloseBox(Widget& mainWindow) {
    if (!mainWindow.destroyed && (mainWindow.widgetClass != kWidgetClassMainWindow ||
                                  mainWindow.property(kPropertyMainWindowHasCloseBoxes) != 1)) {
        return Status::failed(label(mainWindow) + " has no close box");
    }
    Status why = whyNotWorkable(mainWindow, kWidgetClassMainWindow, "main window");
    if (!why.ok()) {
        return why;
    }
    // The close box sits at the title bar's right end.
    if (click(mainWindow, mainWindow.right - 8, mainWindow.top - 8)) {
        sendMessage(mainWindow, kMessageCloseButtonPushed,
                    reinterpret_cast<std::intptr_t>(&mainWindow), 0);
    }
    return {};
}

Status Widgets::pressButton(Widget& button) {
    if (!button.destroyed && button.property(kPropertyButtonType) != kPushButton) {
        return Status::failed(label(button) + " is no push button");
    }
    Status why = whyNotWorkable(button, kWidgetClassButton, "push button");
    if (!why.ok()) {
        return why;
    }
    if (click(button, middle(button.left, button.right), middle(button.bottom, button.top))) {
        sendMessage(button, kMessagePushButtonPressed, reinterpret_cast<std::intptr_t>(&button), 0);
    }
    return {};
}

Status Widgets::dragScrollBar(Widget& scrollBar, int position) {
    Status why = whyNotWorkable(scrollBar, kWidgetClassScrollBar, "scroll bar");
    if (!why.ok()) {
        return why;
    }
    // The slider cannot leave the bar: the toolkit keeps it within the minimum and maximum.
    std::intptr_t low = scrollBar.property(kPropertyScrollBarMin);
    std::intptr_t high = scrollBar.property(kPropertyScrollBarMax);
    std::intptr_t clamped =
        std::max(std::min<std::intptr_t>(position, std::max(low, high)), std::min(low, high));
    // The pilot takes the slider where it is and lets go of it at the new place.
    auto along = [&](std::intptr_t at) {
        // In doubles: a position, like the edges, may be anything the plug-in set. A slider
        // set beyond the bar's range (the plug-in's are not clamped) shows at its end.
        double span = static_cast<double>(high) - static_cast<double>(low);
        double fraction =
            span == 0.0
                ? 0.5
                : std::clamp((static_cast<double>(at) - static_cast<double>(low)) / span, 0.0, 1.0);
        double left = scrollBar.left;
        return static_cast<int>(left + fraction * (static_cast<double>(scrollBar.right) - left));
    };
    int y = middle(scrollBar.bottom, scrollBar.top);
    MouseState mouse{along(scrollBar.property(kPropertyScrollBarSliderPosition)), y, 0};
    auto state = reinterpret_cast<std::intptr_t>(&mouse);
    if (sendMessage(scrollBar, kMessageMouseDown, state, 0) != 0 || scrollBar.destroyed) {
        return {};
    }
    mouse.x = along(clamped);
    if (sendMessage(scrollBar, kMessageMouseDrag, state, 0) == 0 && !scrollBar.destroyed) {
        scrollBar.properties[kPropertyScrollBarSliderPosition] = clamped;
        sendMessage(scrollBar, kMessageScrollBarSliderPositionChanged,
                    reinterpret_cast<std::intptr_t>(&scrollBar), 0);
    }
    if (!scrollBar.destroyed) {
        sendMessage(scrollBar, kMessageMouseUp, state, 0);
    }
    return {};
}

Status Widgets::typeInto(Widget& field, const std::string& text) {
    Status why = whyNotWorkable(field, kWidgetClassTextField, "text field");
    if (!why.ok()) {
        return why;
    }
    // Clicking puts the typing at the end of the field's text.
    if (!click(field, middle(field.left, field.right), middle(field.bottom, field.top))) {
        return {};
    }
    for (char key : text) {
        KeyState state{key, 0};
        if (sendMessage(field, kMessageKeyPress, reinterpret_cast<std::intptr_t>(&state), 0) != 0) {
            continue;
        }
        if (field.destroyed) {
            break;
        }
        field.descriptor += key;
        sendMessage(field, kMessageTextFieldChanged, reinterpret_cast<std::intptr_t>(&field), 0);
        if (field.destroyed) {
            break;
        }
    }
    return {};
}

}  // namespace kestova::host
