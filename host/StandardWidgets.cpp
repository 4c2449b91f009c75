// The standard classes' own behaviour: what each widget's oldest callback does with the
// messages the toolkit sends it. A callback the plug-in adds is called first and can
// swallow any of them.
#include <algorithm>
#include <cmath>

#include "Widgets.h"

namespace kestova::host {

namespace {

// The main window's close box: a square at the title bar's right end (where exactly the
// SDK does not say).
constexpr int kCloseBoxSize = 16;

bool onCloseBox(const Widget& window, int x, int y) {
    return window.property(kPropertyMainWindowHasCloseBoxes) == 1 &&
           x >= window.right - kCloseBoxSize && x <= window.right &&
           y >= window.top - kCloseBoxSize && y <= window.top;
}

// The slider position under a point of the bar, from its minimum at the left edge to its
// maximum at the right, to the nearest whole value. In doubles: the edges and the range
// may be anything the plug-in set.
std::intptr_t positionAt(const Widget& bar, int x) {
    std::intptr_t low = bar.property(kPropertyScrollBarMin);
    std::intptr_t high = bar.property(kPropertyScrollBarMax);
    double width = static_cast<double>(bar.right) - static_cast<double>(bar.left);
    if (width <= 0.0 || low == high) {
        return low;
    }
    double fraction = std::clamp((static_cast<double>(x) - bar.left) / width, 0.0, 1.0);
    double value = std::round(static_cast<double>(low) +
                              fraction * (static_cast<double>(high) - static_cast<double>(low)));
    double least = static_cast<double>(std::min(low, high));
    double most = static_cast<double>(std::max(low, high));
    if (value <= least) {
        return std::min(low, high);
    }
    if (value >= most) {
        return std::max(low, high);
    }
    return static_cast<std::intptr_t>(value);
}

}  // namespace

int Widgets::classBehaviour(Widget& widget, int message, std::intptr_t param1,
                            std::intptr_t /*param2*/) {
    // A message a plug-in made up may carry no state at all; the classes leave it alone.
    const auto* mouse = reinterpret_cast<const MouseState*>(param1);
    bool mouseMessage =
        message == kMessageMouseDown || message == kMessageMouseDrag || message == kMessageMouseUp;
    if (mouseMessage && mouse == nullptr) {
        return 0;
    }
    switch (widget.widgetClass) {
        case kWidgetClassMainWindow:
            return message == kMessageDraw ? 1 : mainWindowBehaviour(widget, message, mouse);
        case kWidgetClassButton:
            return message == kMessageDraw ? 1 : buttonBehaviour(widget, message, mouse);
        case kWidgetClassTextField:
            return message == kMessageDraw ? 1 : textFieldBehaviour(widget, message, param1);
        case kWidgetClassScrollBar:
            return message == kMessageDraw ? 1 : scrollBarBehaviour(widget, message, mouse);
        case kWidgetClassSubWindow:
        case kWidgetClassCaption:
            // They draw themselves and pass every click and key on to their container.
            return message == kMessageDraw ? 1 : 0;
        default:
            return 0;
    }
}

// A main window takes every click that reaches it (it can be dragged by any part of it),
// and a click that goes down and up on its close box pushes it.
int Widgets::mainWindowBehaviour(Widget& window, int message, const MouseState* mouse) {
    switch (message) {
        case kMessageMouseDown:
            window.pressed = true;
            window.pressedOnCloseBox = onCloseBox(window, mouse->x, mouse->y);
            return 1;
        case kMessageMouseDrag:
            return window.pressed ? 1 : 0;
        case kMessageMouseUp: {
            if (!window.pressed) {
                return 0;
            }
            bool pushed = window.pressedOnCloseBox && onCloseBox(window, mouse->x, mouse->y);
            window.pressed = window.pressedOnCloseBox = false;
            if (pushed) {
                sendMessage(window, kMessageCloseButtonPushed, paramOf(window), 0);
            }
            return 1;
        }
        default:
            return 0;
    }
}

// A button does what its behaviour property says: a push button sends its press when the
// mouse comes up over it, a check box toggles at once, a radio button sets itself.
int Widgets::buttonBehaviour(Widget& button, int message, const MouseState* mouse) {
    std::intptr_t behaviour = button.property(kPropertyButtonBehavior);
    switch (message) {
        case kMessageMouseDown:
            if (behaviour == kButtonBehaviorPushButton) {
                button.pressed = true;
            } else if (behaviour == kButtonBehaviorCheckBox ||
                       (behaviour == kButtonBehaviorRadioButton &&
                        button.property(kPropertyButtonState) != 1)) {
                std::intptr_t state = behaviour == kButtonBehaviorCheckBox
                                          ? (button.property(kPropertyButtonState) != 0 ? 0 : 1)
                                          : 1;
                button.properties[kPropertyButtonState] = state;
                sendMessage(button, kMessageButtonStateChanged, paramOf(button), state);
            }
            return 1;
        case kMessageMouseDrag:
            return 1;
        case kMessageMouseUp: {
            bool pressed = button.pressed;
            button.pressed = false;
            if (pressed && behaviour == kButtonBehaviorPushButton &&
                button.contains(mouse->x, mouse->y)) {
                sendMessage(button, kMessagePushButtonPressed, paramOf(button), 0);
            }
            return 1;
        }
        default:
            return 0;
    }
}

// A text field takes the keyboard focus when clicked, accepts it when offered, and takes
// every key while it has it: a key going down (or repeating) adds its character to the
// text, which then says it changed.
int Widgets::textFieldBehaviour(Widget& field, int message, std::intptr_t param1) {
    switch (message) {
        case kMessageMouseDown:
            setKeyboardFocus(&field);
            return 1;
        case kMessageMouseDrag:
        case kMessageMouseUp:
        case kMessageKeyTakeFocus:
            return 1;
        case kMessageKeyPress: {
            const auto* key = reinterpret_cast<const KeyState*>(param1);
            if (key == nullptr) {
                return 0;
            }
            if ((key->flags & kKeyUp) == 0 && key->key != 0) {
                field.descriptor += key->key;
                send(field, kMessageDescriptorChanged, Dispatch::Direct, 0, 0);
                if (!field.destroyed) {
                    sendMessage(field, kMessageTextFieldChanged, paramOf(field), 0);
                }
            }
            return 1;
        }
        default:
            return 0;
    }
}

// A scroll bar takes a click, and while the mouse is dragged its slider follows it within
// the bar's minimum and maximum, saying so each time it moves.
int Widgets::scrollBarBehaviour(Widget& scrollBar, int message, const MouseState* mouse) {
    switch (message) {
        case kMessageMouseDown:
            scrollBar.pressed = true;
            return 1;
        case kMessageMouseDrag: {
            if (!scrollBar.pressed) {
                return 1;
            }
            std::intptr_t position = positionAt(scrollBar, mouse->x);
            if (position != scrollBar.property(kPropertyScrollBarSliderPosition)) {
                changeProperty(scrollBar, kPropertyScrollBarSliderPosition, position);
                if (!scrollBar.destroyed) {
                    sendMessage(scrollBar, kMessageScrollBarSliderPositionChanged,
                                paramOf(scrollBar), 0);
                }
            }
            return 1;
        }
        case kMessageMouseUp:
            scrollBar.pressed = false;
            return 1;
        default:
            return 0;
    }
}

}  // namespace kestova::host
