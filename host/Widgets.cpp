// The widget tree, the SDK's operations on it, and how a message travels.
#include "Widgets.h"

#include <algorithm>
#include <array>
#include <climits>

#include "Recorder.h"

namespace kestova::host {

std::intptr_t Widget::property(int property) const {
    auto it = properties.find(property);
    return it == properties.end() ? 0 : it->second;
}

bool Widget::contains(int x, int y) const {
    return x >= left && x <= right && y >= bottom && y <= top;
}

const Widget& rootOf(const Widget& widget) {
    const Widget* root = &widget;
    while (root->container != nullptr) {
        root = root->container;
    }
    return *root;
}

Widget& rootOf(Widget& widget) {
    return const_cast<Widget&>(rootOf(static_cast<const Widget&>(widget)));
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

Widgets::Widgets(Recorder& recorder) : recorder_(recorder) {}

Widgets::Hold::~Hold() {
    if (--widgets_.holds_ == 0 && widgets_.dropPending_) {
        widgets_.dropPending_ = false;
        widgets_.widgets_.remove_if([](const Widget& widget) { return widget.destroyed; });
    }
}

void Widgets::clear() {
    byHandle_.clear();
    widgets_.clear();
    handles_.restart();
    dropPending_ = false;
    focus_ = nullptr;
    sliderPositions_ = SliderPositions::Kept;
}

Widget* Widgets::lookup(const void* handle) {
    auto it = byHandle_.find(handle);
    return it == byHandle_.end() ? nullptr : it->second;
}

const Widget* Widgets::lookup(const void* handle) const {
    auto it = byHandle_.find(handle);
    return it == byHandle_.end() ? nullptr : it->second;
}

bool Widgets::wasDestroyed(const void* handle) const {
    return handles_.number(handle) != 0 && lookup(handle) == nullptr;
}

std::string Widgets::label(const void* handle) const {
    if (handle == nullptr) {
        return "null";
    }
    std::size_t number = handles_.number(handle);
    return number == 0 ? "unknown" : "w" + std::to_string(number);
}

std::string Widgets::label(const Widget& widget) {
    return "w" + std::to_string(widget.id);
}

Widget* Widgets::live(const void* handle, const char* operation) {
    Widget* widget = lookup(handle);
    if (widget != nullptr) {
        return widget;
    }
    recorder_.error(std::string(operation) + ": " +
                    (handles_.number(handle) != 0 ? label(handle) + " was destroyed"
                                                  : std::string("unknown widget")));
    return nullptr;
}

void* Widgets::create(int left, int top, int right, int bottom, int visible, const char* descriptor,
                      int isRoot, void* containerHandle, int widgetClass) {
    Hold hold(*this);
    Widget* container = nullptr;
    if (containerHandle != nullptr) {
        container = live(containerHandle, "XPCreateWidget");
        if (container == nullptr) {
            return nullptr;
        }
    }
    void* handle = handles_.next();
    if (handle == nullptr) {
        recorder_.error("XPCreateWidget: the host has given out all its " +
                        std::to_string(handles_.capacity()) + " widget handles of this flight");
        return nullptr;
    }
    Widget& widget = widgets_.emplace_back();
    widget.handle = handle;
    widget.id = static_cast<int>(handles_.number(handle));
    widget.left = left;
    widget.top = top;
    widget.right = right;
    widget.bottom = bottom;
    widget.visible = visible != 0;
    widget.descriptor = descriptor == nullptr ? "" : descriptor;
    widget.isRoot = isRoot != 0;
    widget.container = container;
    widget.widgetClass = widgetClass;
    widget.callbacks.push_back(nullptr);  // the class's own behaviour
    if (container != nullptr) {
        container->children.push_back(&widget);
    }
    byHandle_.emplace(handle, &widget);
    send(widget, kMessageCreate, Dispatch::Direct, 0, 0);
    return handle;
}

void Widgets::destroyWidget(Widget& widget, bool withChildren, bool byParent) {
    if (widget.destroyed) {
        return;
    }
    if (withChildren) {
        // Children first, each with its own children (XPDestroyWidget).
        while (!widget.children.empty() && !widget.destroyed) {
            destroyWidget(*widget.children.front(), true, true);
        }
    } else {
        for (Widget* child : widget.children) {
            child->container = nullptr;
        }
        widget.children.clear();
    }
    send(widget, kMessageDestroy, Dispatch::DirectAllCallbacks, byParent ? 1 : 0, 0);
    if (widget.container != nullptr) {
        auto& siblings = widget.container->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), &widget), siblings.end());
        widget.container = nullptr;
    }
    widget.destroyed = true;
    byHandle_.erase(widget.handle);
    dropPending_ = true;
    if (focus_ == &widget) {
        focus_ = nullptr;
    }
}

void Widgets::destroy(void* handle, int destroyChildren) {
    Hold hold(*this);
    if (Widget* widget = live(handle, "XPDestroyWidget")) {
        destroyWidget(*widget, destroyChildren != 0, false);
    }
}

void Widgets::show(void* handle) {
    Hold hold(*this);
    Widget* widget = live(handle, "XPShowWidget");
    if (widget != nullptr && !widget->visible) {
        widget->visible = true;
        send(*widget, kMessageShown, Dispatch::UpChain, paramOf(*widget), 0);
    }
}

void Widgets::hide(void* handle) {
    Hold hold(*this);
    Widget* widget = live(handle, "XPHideWidget");
    if (widget != nullptr && widget->visible) {
        widget->visible = false;
        send(*widget, kMessageHidden, Dispatch::UpChain, paramOf(*widget), 0);
    }
}

int Widgets::isVisible(void* handle) {
    Widget* widget = live(handle, "XPIsWidgetVisible");
    return widget != nullptr && isShown(*widget) ? 1 : 0;
}

bool Widgets::isShown(const Widget& widget) const {
    for (const Widget* w = &widget;; w = w->container) {
        if (w->destroyed || !w->visible) {
            return false;
        }
        if (w->container == nullptr) {
            return w->isRoot;
        }
    }
}

void Widgets::setDescriptor(void* handle, const char* descriptor) {
    Hold hold(*this);
    if (Widget* widget = live(handle, "XPSetWidgetDescriptor")) {
        widget->descriptor = descriptor == nullptr ? "" : descriptor;
        send(*widget, kMessageDescriptorChanged, Dispatch::Direct, 0, 0);
    }
}

void Widgets::changeProperty(Widget& widget, int property, std::intptr_t value) {
    widget.properties[property] = value;
    send(widget, kMessagePropertyChanged, Dispatch::Direct, property, value);
}

void Widgets::setProperty(void* handle, int property, std::intptr_t value) {
    Hold hold(*this);
    Widget* widget = live(handle, "XPSetWidgetProperty");
    if (widget == nullptr) {
        return;
    }
    if (sliderPositions_ == SliderPositions::Clamped &&
        widget->widgetClass == kWidgetClassScrollBar &&
        property == kPropertyScrollBarSliderPosition) {
        std::intptr_t low = widget->property(kPropertyScrollBarMin);
        std::intptr_t high = widget->property(kPropertyScrollBarMax);
        value = std::clamp(value, std::min(low, high), std::max(low, high));
    }
    changeProperty(*widget, property, value);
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
    Hold hold(*this);
    if (callback == nullptr) {
        recorder_.error("XPAddWidgetCallback: null callback");
        return;
    }
    if (Widget* widget = live(handle, "XPAddWidgetCallback")) {
        widget->callbacks.insert(widget->callbacks.begin(), callback);
        // The new callback, and only it, hears of its widget at once.
        send(*widget, kMessageCreate, Dispatch::Once, 1, 0);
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

// A widget's handle by its label, the toolkit's state structures as "ptr", anything else
// as its number.
std::string Widgets::describeParam(int message, std::intptr_t param, bool first) const {
    const void* handle = reinterpret_cast<const void*>(param);
    if (param != 0 && handles_.number(handle) != 0) {
        return label(handle);
    }
    bool pointer = first ? carriesState(message) : param2IsPointer(message);
    return pointer && param != 0 ? "ptr" : std::to_string(param);
}

int Widgets::callOne(Widget& widget, XPWidgetFunc_t callback, int message, std::intptr_t param1,
                     std::intptr_t param2) {
    if (callback == nullptr) {
        return classBehaviour(widget, message, param1, param2);
    }
    bool recording = recorder_.enabled();
    std::size_t record = 0;
    if (recording) {
        record = recorder_.beginCallback(
            Callback{Callback::Kind::WidgetMessage, messageName(message),
                     recorder_.functionLabel(reinterpret_cast<void*>(callback)) + "(" +
                         std::to_string(message) + " " + messageName(message) + ", " +
                         label(widget) + ", " + describeParam(message, param1, true) + ", " +
                         describeParam(message, param2, false) + ")",
                     ""});
    }
    int handled = callback(message, handleOf(widget), param1, param2);
    if (recording) {
        recorder_.endCallback(record, std::to_string(handled));
    }
    return handled;
}

int Widgets::callEach(Widget& widget, int message, std::intptr_t param1, std::intptr_t param2,
                      Until until) {
    int handled = 0;
    CallbackSnapshot callbacks(widget.callbacks);
    for (XPWidgetFunc_t callback : callbacks) {
        int result = callOne(widget, callback, message, param1, param2);
        if (until == Until::First) {
            return result;
        }
        if (result != 0) {
            handled = 1;
            if (until == Until::Handled) {
                break;
            }
        }
        // A widget destroyed by a callback hears nothing more, but of its destruction.
        if (widget.destroyed && until != Until::Last) {
            break;
        }
    }
    return handled;
}

int Widgets::sendRecursively(Widget& widget, int message, std::intptr_t param1,
                             std::intptr_t param2) {
    int handled = callEach(widget, message, param1, param2, Until::Handled);
    // By index: a callback may add or remove children meanwhile.
    for (std::size_t i = 0; i < widget.children.size() && !widget.destroyed; ++i) {
        handled |= sendRecursively(*widget.children[i], message, param1, param2);
    }
    return handled;
}

int Widgets::send(Widget& target, int message, Dispatch mode, std::intptr_t param1,
                  std::intptr_t param2, Widget** takenBy) {
    Hold hold(*this);
    switch (mode) {
        case Dispatch::Direct:
            return callEach(target, message, param1, param2, Until::Handled);
        case Dispatch::Once:
            return callEach(target, message, param1, param2, Until::First);
        case Dispatch::DirectAllCallbacks:
            return callEach(target, message, param1, param2, Until::Last);
        case Dispatch::Recursive:
            return sendRecursively(target, message, param1, param2);
        case Dispatch::UpChain:
            for (Widget* widget = &target; widget != nullptr && !widget->destroyed;
                 widget = widget->container) {
                if (callEach(*widget, message, param1, param2, Until::Handled) != 0) {
                    if (takenBy != nullptr) {
                        *takenBy = widget;
                    }
                    return 1;
                }
            }
            return 0;
    }
    return 0;
}

namespace {

// What a widget that paints itself leaves out: everything in it, unless it paints that too.
void leftUnpainted(Widget& widget) {
    for (Widget* child : widget.children) {
        child->painted = Painted::No;
        leftUnpainted(*child);
    }
}

}  // namespace

void Widgets::paintTree(Widget& widget) {
    // A widget that does not paint itself is drawn, and then its children are painted. A
    // callback that answers either message drew it; the class says so when it draws.
    widget.painted = Painted::ByCallback;
    if (send(widget, kMessagePaint, Dispatch::Direct, 0, 0) != 0 || widget.destroyed) {
        leftUnpainted(widget);
        return;
    }
    send(widget, kMessageDraw, Dispatch::Direct, 0, 0);
    for (std::size_t i = 0; i < widget.children.size() && !widget.destroyed; ++i) {
        Widget& child = *widget.children[i];
        if (!child.destroyed && child.visible) {
            paintTree(child);
        }
    }
}

namespace {

void collectTree(Widget& widget, std::vector<Widget*>* tree) {
    tree->push_back(&widget);
    for (Widget* child : widget.children) {
        collectTree(*child, tree);
    }
}

// The largest move no edge of the tree overflows an int by, in the direction of `delta`.
std::int64_t withinIntRange(const std::vector<Widget*>& tree, std::int64_t delta, bool vertical) {
    for (const Widget* widget : tree) {
        std::int64_t low = vertical ? std::min(widget->top, widget->bottom)
                                    : std::min(widget->left, widget->right);
        std::int64_t high = vertical ? std::max(widget->top, widget->bottom)
                                     : std::max(widget->left, widget->right);
        delta = std::clamp(delta, std::int64_t{INT_MIN} - low, std::int64_t{INT_MAX} - high);
    }
    return delta;
}

}  // namespace

void Widgets::moveBy(Widget& widget, int dx, int dy) {
    Hold hold(*this);
    std::vector<Widget*> tree;
    collectTree(widget, &tree);
    int x = static_cast<int>(withinIntRange(tree, dx, false));
    int y = static_cast<int>(withinIntRange(tree, dy, true));
    if (x == 0 && y == 0) {
        return;
    }
    // The whole tree moves first, so that whoever hears of it finds every part in place.
    for (Widget* moved : tree) {
        moved->left += x;
        moved->right += x;
        moved->top += y;
        moved->bottom += y;
    }
    for (Widget* moved : tree) {
        if (!moved->destroyed) {
            GeometryChange change{x, y, 0, 0};
            send(*moved, kMessageReshape, Dispatch::UpChain, paramOf(*moved),
                 reinterpret_cast<std::intptr_t>(&change));
        }
    }
}

void Widgets::paint() {
    Hold hold(*this);
    // A callback may create widgets meanwhile, which the list takes at its end, and no
    // widget leaves it before the operation ends.
    for (Widget& widget : widgets_) {
        if (!widget.destroyed && widget.isRoot && widget.container == nullptr && widget.visible) {
            paintTree(widget);
        }
    }
}

Widget* Widgets::widgetAt(Widget& container, int x, int y) {
    if (container.destroyed || !container.visible || !container.contains(x, y)) {
        return nullptr;
    }
    for (std::size_t i = container.children.size(); i-- > 0;) {
        if (Widget* found = widgetAt(*container.children[i], x, y)) {
            return found;
        }
    }
    return &container;
}

Widget* Widgets::setKeyboardFocus(Widget* widget) {
    Hold hold(*this);
    if (widget == focus_) {
        return focus_;
    }
    if (widget != nullptr &&
        (send(*widget, kMessageKeyTakeFocus, Dispatch::Direct, 0, 0) == 0 || widget->destroyed)) {
        return focus_;
    }
    Widget* previous = focus_;
    focus_ = widget;
    if (previous != nullptr && !previous->destroyed) {
        send(*previous, kMessageKeyLoseFocus, Dispatch::Direct, widget != nullptr ? 1 : 0, 0);
    }
    return focus_;
}

}  // namespace kestova::host
