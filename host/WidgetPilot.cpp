// What the pilot does with the mouse and the keyboard, and the messages the toolkit sends
// for it: the pointer arrives over a point (cursor adjust), the mouse goes down on the
// topmost widget there and up the chain until a callback takes it, the drag and the up go
// straight to the widget that took it, and keys go to the widget with the focus.
#include <algorithm>
#include <climits>

#include "ScrollBarParts.h"
#include "Widgets.h"

namespace kestova::host {

namespace {

// The middle of a widget, where the pilot clicks it.
int middle(int low, int high) {
    return static_cast<int>((static_cast<std::int64_t>(low) + high) / 2);
}

// The main window's title bar, where the pilot takes it (the SDK gives no size).
constexpr int kTitleBarHeight = 16;

// A coordinate moved by `by`, kept within the int range.
int offsetBy(int from, std::int64_t by) {
    return static_cast<int>(std::clamp<std::int64_t>(from + by, INT_MIN, INT_MAX));
}

// One point of the way from `from` to `to` in `steps` equal steps, the last exactly `to`.
int along(int from, int to, int step, int steps) {
    return static_cast<int>(from + (std::int64_t{to} - from) * step / steps);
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

void Widgets::click(Widget& root, int x, int y, bool arriving) {
    MouseState mouse{x, y, 0, 0};
    if (arriving) {
        pointAt(root, mouse);
    }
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
    click(rootOf(mainWindow), offsetBy(mainWindow.right, -kCloseBoxSize / 2),
          offsetBy(mainWindow.top, -kCloseBoxSize / 2));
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

void Widgets::dragMouse(Widget& root, int fromX, int fromY, int toX, int toY,
                        const DragPace& pace) {
    MouseState mouse{fromX, fromY, 0, 0};
    pointAt(root, mouse);
    Widget* taker = pressAt(root, mouse);
    if (taker == nullptr) {
        return;
    }
    // One drag message now and one after each frame the button is held down through.
    int steps = pace.frames + 1;
    auto state = reinterpret_cast<std::intptr_t>(&mouse);
    for (int step = 1; step <= steps; ++step) {
        if (step > 1 && pace.between && !pace.between()) {
            break;
        }
        if (taker->destroyed) {
            return;
        }
        mouse.x = along(fromX, toX, step, steps);
        mouse.y = along(fromY, toY, step, steps);
        send(*taker, kMessageMouseDrag, Dispatch::Direct, state, 0);
    }
    if (!taker->destroyed) {
        send(*taker, kMessageMouseUp, Dispatch::Direct, state, 0);
    }
}

Status Widgets::dragScrollBar(Widget& scrollBar, int position, const DragPace& pace) {
    Hold hold(*this);
    Status why = whyNotWorkable(scrollBar, kWidgetClassScrollBar, "scroll bar");
    if (!why.ok()) {
        return why;
    }
    // The pilot takes the thumb by its middle and lets go of it where the thumb of the new
    // position would be, which the bar keeps within its minimum and maximum.
    ScrollBarParts parts = partsOf(scrollBar);
    std::int64_t grab = parts.thumbLeft + parts.thumb / 2;
    std::int64_t aim = parts.trackLeft() + offsetFor(scrollBar, parts, position) + parts.thumb / 2;
    int y = middle(scrollBar.bottom, scrollBar.top);
    dragMouse(rootOf(scrollBar), static_cast<int>(grab), y, static_cast<int>(aim), y, pace);
    return {};
}

namespace {

// Where the pilot clicks a part of the bar.
std::int64_t spotOf(const ScrollBarParts& parts, BarPart part) {
    switch (part) {
        case BarPart::LeftArrow:
            return parts.left + (parts.arrow - 1) / 2;
        case BarPart::RightArrow:
            return parts.right - (parts.arrow - 1) / 2;
        case BarPart::LeftPage:
            // Halfway between the arrow and the thumb, or on the thumb lying against it.
            return parts.thumbLeft > parts.trackLeft()
                       ? parts.trackLeft() + (parts.thumbLeft - 1 - parts.trackLeft()) / 2
                       : parts.thumbLeft;
        case BarPart::RightPage:
            return parts.thumbRight() < parts.trackRight()
                       ? parts.thumbRight() + 1 + (parts.trackRight() - parts.thumbRight() - 1) / 2
                       : parts.thumbRight();
        case BarPart::Thumb:
            break;
    }
    return parts.thumbLeft + parts.thumb / 2;
}

}  // namespace

Status Widgets::clickScrollBar(Widget& scrollBar, BarPart part, int clicks) {
    Hold hold(*this);
    std::int64_t last = 0;
    for (int i = 0; i < clicks; ++i) {
        Status why = whyNotWorkable(scrollBar, kWidgetClassScrollBar, "scroll bar");
        if (!why.ok()) {
            return why;
        }
        ScrollBarParts parts = partsOf(scrollBar);
        bool arrow = part == BarPart::LeftArrow || part == BarPart::RightArrow;
        if (arrow && parts.arrow == 0) {
            return Status::failed(label(scrollBar) + " is a slider, with no arrows");
        }
        std::int64_t x = spotOf(parts, part);
        click(rootOf(scrollBar), static_cast<int>(x), middle(scrollBar.bottom, scrollBar.top),
              i == 0 || x != last);
        last = x;
    }
    return {};
}

Status Widgets::dragWindow(Widget& mainWindow, WindowGrab grab, int dx, int dy,
                           const DragPace& pace) {
    Hold hold(*this);
    Status why = whyNotWorkable(mainWindow, kWidgetClassMainWindow, "main window");
    if (!why.ok()) {
        return why;
    }
    // The title bar left of the close box, in its middle; the body just inside the left edge,
    // halfway down, where the Kestova panel has nothing but its window.
    int x = grab == WindowGrab::TitleBar
                ? middle(mainWindow.left, offsetBy(mainWindow.right, -kCloseBoxSize))
                : offsetBy(mainWindow.left, 4);
    int y = grab == WindowGrab::TitleBar ? offsetBy(mainWindow.top, -kTitleBarHeight / 2)
                                         : middle(mainWindow.bottom, mainWindow.top);
    dragMouse(rootOf(mainWindow), x, y, offsetBy(x, dx), offsetBy(y, dy), pace);
    return {};
}

void Widgets::pressKey(const PilotKey& key) {
    Hold hold(*this);
    // A key goes down, then comes up; with no widget focused both go to the simulator.
    int shift = key.shift ? static_cast<int>(kKeyShift) : 0;
    for (int flags : {static_cast<int>(kKeyDown), static_cast<int>(kKeyUp)}) {
        if (focus_ == nullptr) {
            return;
        }
        KeyState state{key.key, flags | shift, key.vkey};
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
        pressKey(characterKey(key));
    }
    return {};
}

}  // namespace kestova::host
