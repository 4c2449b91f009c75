// What the pilot does with the mouse and the keyboard, and the messages the toolkit sends
// for it: the pointer arrives over a point (cursor adjust), the mouse goes down on the
// topmost widget there and up the chain until a callback takes it, the drag and the up go
// straight to the widget that took it, and keys go to the widget with the focus.
#include <algorithm>
#include <cmath>

#include "Widgets.h"

namespace kestova::host {

namespace {

// The middle of a widget, where the pilot clicks it.
int middle(int low, int high) {
    return static_cast<int>((static_cast<std::int64_t>(low) + high) / 2);
}

// Where along the bar the slider of a position sits; a position beyond the bar's range
// sits at its end. In doubles: a position, like the edges, may be anything the plug-in set.
int sliderX(const Widget& bar, std::intptr_t position) {
    double low = static_cast<double>(bar.property(kPropertyScrollBarMin));
    double high = static_cast<double>(bar.property(kPropertyScrollBarMax));
    double span = high - low;
    double fraction =
        span == 0.0 ? 0.5 : std::clamp((static_cast<double>(position) - low) / span, 0.0, 1.0);
    double left = bar.left;
    return static_cast<int>(std::lround(left + fraction * (static_cast<double>(bar.right) - left)));
}

// The virtual key of a character where XPLMDefs.h gives one (its digits and letters).
char virtualKey(char key) {
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) {
        return key;
    }
    if (key >= 'a' && key <= 'z') {
        return static_cast<char>(key - 'a' + 'A');
    }
    return 0;
}

}  // namespace

Status Widgets::whyNotWorkable(const Widget& widget, int widgetClass, const char* kind) const {
    if (widget.destroyed) {
        return Status::failed(label(widget) + " was destroyed");
    }
    if (widget.widgetClass != widgetClass) {
        return Status::failed(label(widget) + " is no " + kind);
    }
    if (!rootOf(widget).isRoot) {
        return Status::failed(label(widget) + " is in no root window");
    }
    if (!isShown(widget)) {
        return Status::failed(label(widget) + " is hidden");
    }
    return {};
}

void Widgets::pointAt(Widget& root, const MouseState& mouse) {
    if (Widget* under = widgetAt(root, mouse.x, mouse.y)) {
        int cursor = kCursorDefault;
        MouseState state = mouse;
        send(*under, kMessageCursorAdjust, Dispatch::UpChain,
             reinterpret_cast<std::intptr_t>(&state), reinterpret_cast<std::intptr_t>(&cursor));
    }
}

Widget* Widgets::pressAt(Widget& root, MouseState& mouse) {
    Widget* under = widgetAt(root, mouse.x, mouse.y);
    if (under == nullptr) {
        return nullptr;
    }
    Widget* taker = nullptr;
    send(*under, kMessageMouseDown, Dispatch::UpChain, reinterpret_cast<std::intptr_t>(&mouse), 0,
         &taker);
    return taker != nullptr && !taker->destroyed ? taker : nullptr;
}

void Widgets::click(Widget& root, int x, int y) {
    MouseState mouse{x, y, 0, 0};
    pointAt(root, mouse);
    if (Widget* taker = pressAt(root, mouse)) {
        send(*taker, kMessageMouseUp, Dispatch::Direct, reinterpret_cast<std::intptr_t>(&mouse), 0);
    }
}

int Widgets::turnWheel(Widget& root, int x, int y, int delta) {
    Hold hold(*this);
    Widget* under = widgetAt(root, x, y);
    if (under == nullptr) {
        return 0;
    }
    MouseState mouse{x, y, 0, delta};
    return send(*under, kMessageMouseWheel, Dispatch::UpChain,
                reinterpret_cast<std::intptr_t>(&mouse), 0);
}

Status Widgets::pushCloseBox(Widget& mainWindow) {
    Hold hold(*this);
    if (!mainWindow.destroyed && (mainWindow.widgetClass != kWidgetClassMainWindow ||
                                  mainWindow.property(kPropertyMainWindowHasCloseBoxes) != 1)) {
        return Status::failed(label(mainWindow) + " has no close box");
    }
    Status why = whyNotWorkable(mainWindow, kWidgetClassMainWindow, "main window");
    if (!why.ok()) {
        return why;
    }
    // The close box sits at the title bar's right end.
    click(rootOf(mainWindow), mainWindow.right - 8, mainWindow.top - 8);
    return {};
}

Status Widgets::pressButton(Widget& button) {
    Hold hold(*this);
    Status why = whyNotWorkable(button, kWidgetClassButton, "button");
    if (!why.ok()) {
        return why;
    }
    click(rootOf(button), middle(button.left, button.right), middle(button.bottom, button.top));
    return {};
}

Status Widgets::dragScrollBar(Widget& scrollBar, int position) {
    Hold hold(*this);
    Status why = whyNotWorkable(scrollBar, kWidgetClassScrollBar, "scroll bar");
    if (!why.ok()) {
        return why;
    }
    Widget& root = rootOf(scrollBar);
    // The pilot takes the slider where it is and lets go of it at the new place, which
    // the bar keeps within its minimum and maximum.
    MouseState mouse{sliderX(scrollBar, scrollBar.property(kPropertyScrollBarSliderPosition)),
                     middle(scrollBar.bottom, scrollBar.top), 0, 0};
    pointAt(root, mouse);
    Widget* taker = pressAt(root, mouse);
    if (taker == nullptr) {
        return {};
    }
    mouse.x = sliderX(scrollBar, position);
    auto state = reinterpret_cast<std::intptr_t>(&mouse);
    send(*taker, kMessageMouseDrag, Dispatch::Direct, state, 0);
    if (!taker->destroyed) {
        send(*taker, kMessageMouseUp, Dispatch::Direct, state, 0);
    }
    return {};
}

void Widgets::typeKey(char key) {
    // A key goes down, then comes up; with no widget focused both go to the simulator.
    for (int flags : {static_cast<int>(kKeyDown), static_cast<int>(kKeyUp)}) {
        if (focus_ == nullptr) {
            return;
        }
        KeyState state{key, flags, virtualKey(key)};
        send(*focus_, kMessageKeyPress, Dispatch::UpChain, reinterpret_cast<std::intptr_t>(&state),
             0);
    }
}

Status Widgets::typeInto(Widget& field, const std::string& text) {
    Hold hold(*this);
    Status why = whyNotWorkable(field, kWidgetClassTextField, "text field");
    if (!why.ok()) {
        return why;
    }
    // Clicking gives the field the focus and puts the typing at the end of its text.
    click(rootOf(field), middle(field.left, field.right), middle(field.bottom, field.top));
    for (char key : text) {
        typeKey(key);
    }
    return {};
}

}  // namespace kestova::host
