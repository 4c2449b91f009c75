// The standard classes' own behaviour: what each widget's oldest callback does with the
// messages the toolkit sends it. A callback the plug-in adds is called first and can
// swallow any of them.
#include <algorithm>
#include <climits>

#include "ScrollBarParts.h"
#include "Widgets.h"

namespace kestova::host {

namespace {

bool onCloseBox(const Widget& window, int x, int y) {
    return window.property(kPropertyMainWindowHasCloseBoxes) == 1 &&
           x >= window.right - kCloseBoxSize && x <= window.right &&
           y >= window.top - kCloseBoxSize && y <= window.top;
}

std::size_t placeIn(const Widget& field, std::intptr_t place) {
    return static_cast<std::size_t>(
        std::clamp<std::intptr_t>(place, 0, static_cast<std::intptr_t>(field.descriptor.size())));
}

// The class keeps its selection in its own properties, as a button keeps its state: set
// by the class itself, they say nothing.
void select(Widget& field, std::size_t start, std::size_t end) {
    field.properties[kPropertyEditFieldSelStart] = static_cast<std::intptr_t>(start);
    field.properties[kPropertyEditFieldSelEnd] = static_cast<std::intptr_t>(end);
}

// A character the field takes into its text: anything printable, bytes of UTF-8 included.
bool printable(char key) {
    unsigned char byte = static_cast<unsigned char>(key);
    return byte >= 0x20 && byte != 0x7f;
}

}  // namespace

Selection selectionOf(const Widget& field) {
    std::size_t start = placeIn(field, field.property(kPropertyEditFieldSelStart));
    std::size_t end = placeIn(field, field.property(kPropertyEditFieldSelEnd));
    return Selection{std::min(start, end), std::max(start, end)};
}

int Widgets::classBehaviour(Widget& widget, int message, std::intptr_t param1,
                            std::intptr_t /*param2*/) {
    // A message a plug-in made up may carry no state at all; the classes leave it alone.
    const auto* mouse = reinterpret_cast<const MouseState*>(param1);
    bool mouseMessage =
        message == kMessageMouseDown || message == kMessageMouseDrag || message == kMessageMouseUp;
    if (mouseMessage && mouse == nullptr) {
        return 0;
    }
    if (message == kMessageDraw) {
        // Every class draws itself here; one the host does not know, as a class unknown.
        widget.painted = Painted::ByClass;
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

// A main window takes every click that reaches it: dragged by any part of it but its close
// box, it follows the mouse with everything in it, and a click that goes down and up on its
// close box pushes it.
int Widgets::mainWindowBehaviour(Widget& window, int message, const MouseState* mouse) {
    switch (message) {
        case kMessageMouseDown:
            window.pressed = true;
            window.pressedOnCloseBox = onCloseBox(window, mouse->x, mouse->y);
            window.lastMouseX = mouse->x;
            window.lastMouseY = mouse->y;
            return 1;
        case kMessageMouseDrag: {
            if (!window.pressed) {
                return 0;
            }
            if (!window.pressedOnCloseBox) {
                std::int64_t dx = std::int64_t{mouse->x} - window.lastMouseX;
                std::int64_t dy = std::int64_t{mouse->y} - window.lastMouseY;
                window.lastMouseX = mouse->x;
                window.lastMouseY = mouse->y;
                moveBy(window, static_cast<int>(std::clamp<std::int64_t>(dx, INT_MIN, INT_MAX)),
                       static_cast<int>(std::clamp<std::int64_t>(dy, INT_MIN, INT_MAX)));
            }
            return 1;
        }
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

// A text field takes the keyboard focus when clicked, the caret then after its text, and
// accepts the focus when offered. While it has it, it takes the keys it edits with (see
// textFieldKey) and passes every other on up the chain.
int Widgets::textFieldBehaviour(Widget& field, int message, std::intptr_t param1) {
    switch (message) {
        case kMessageMouseDown:
            setKeyboardFocus(&field);
            if (!field.destroyed) {
                select(field, field.descriptor.size(), field.descriptor.size());
            }
            return 1;
        case kMessageMouseDrag:
        case kMessageMouseUp:
        case kMessageKeyTakeFocus:
            return 1;
        case kMessageKeyPress: {
            const auto* key = reinterpret_cast<const KeyState*>(param1);
            return key == nullptr ? 0 : textFieldKey(field, *key);
        }
        default:
            return 0;
    }
}

// A key going down, or repeating, does its work; the same key coming up is taken with it.
// A printable character replaces the selection, or goes in at the caret; backspace and
// delete take the selection, or the character before or after the caret, away; left and
// right move the caret (to the selection's end on that side, when there is one), home and
// end to the text's ends, and with shift they move one end of the selection instead.
int Widgets::textFieldKey(Widget& field, const KeyState& key) {
    bool acting = (key.flags & kKeyUp) == 0;
    Selection selected = selectionOf(field);
    std::size_t length = field.descriptor.size();
    if (printable(key.key)) {
        std::intptr_t most = field.property(kPropertyMaxCharacters);
        bool full =
            most > 0 && length - (selected.high - selected.low) >= static_cast<std::size_t>(most);
        if (acting && !full) {
            editText(field, selected.low, selected.high, std::string(1, key.key));
        }
        return 1;
    }
    switch (key.vkey) {
        case kVkBack:
        case kVkDelete: {
            if (!acting) {
                return 1;
            }
            std::size_t from = selected.low;
            std::size_t to = selected.high;
            if (selected.empty() && key.vkey == kVkBack && from > 0) {
                --from;
            } else if (selected.empty() && key.vkey == kVkDelete && to < length) {
                ++to;
            }
            if (from != to) {
                editText(field, from, to, "");
            }
            return 1;
        }
        case kVkLeft:
        case kVkRight:
        case kVkHome:
        case kVkEnd: {
            if (!acting) {
                return 1;
            }
            auto moved = [&](std::size_t place) -> std::size_t {
                switch (key.vkey) {
                    case kVkLeft:
                        return place > 0 ? place - 1 : 0;
                    case kVkRight:
                        return std::min(place + 1, length);
                    case kVkHome:
                        return 0;
                    default:
                        return length;
                }
            };
            bool towardStart = key.vkey == kVkLeft || key.vkey == kVkHome;
            if ((key.flags & kKeyShift) == 0) {
                // Left and right from a selection go to its end on their side.
                bool arrow = key.vkey == kVkLeft || key.vkey == kVkRight;
                std::size_t caret = arrow && !selected.empty()
                                        ? (towardStart ? selected.low : selected.high)
                                        : moved(towardStart ? selected.low : selected.high);
                select(field, caret, caret);
                field.selectionMovesStart = false;
                return 1;
            }
            // With shift, one end moves: from a caret, the one on the key's side; else the
            // one that moved last, which may cross the other and so become the start.
            bool movesStart = selected.empty() ? towardStart : field.selectionMovesStart;
            std::size_t start = selected.low;
            std::size_t end = selected.high;
            (movesStart ? start : end) = moved(movesStart ? start : end);
            if (start > end) {
                std::swap(start, end);
                movesStart = !movesStart;
            }
            select(field, start, end);
            field.selectionMovesStart = movesStart;
            return 1;
        }
        default:
            return 0;  // not a key a field uses: its container may want it
    }
}

void Widgets::editText(Widget& field, std::size_t from, std::size_t to, const std::string& text) {
    field.descriptor.replace(from, to - from, text);
    select(field, from + text.size(), from + text.size());
    field.selectionMovesStart = false;
    send(field, kMessageDescriptorChanged, Dispatch::Direct, 0, 0);
    if (!field.destroyed) {
        sendMessage(field, kMessageTextFieldChanged, paramOf(field), 0);
    }
}

// A scroll bar takes every click. On an arrow, the slider moves one unit toward that end;
// in the page area beside the thumb, a page toward the click; on the thumb, the slider
// follows the mouse until it comes up. It never goes past the minimum or the maximum, and
// says slider moved each time it moves.
int Widgets::scrollBarBehaviour(Widget& scrollBar, int message, const MouseState* mouse) {
    switch (message) {
        case kMessageMouseDown:
            return scrollBarDown(scrollBar, *mouse);
        case kMessageMouseDrag: {
            if (!scrollBar.pressed || !scrollBar.grabbedThumb) {
                return 1;
            }
            ScrollBarParts parts = partsOf(scrollBar);
            std::int64_t offset = std::clamp<std::int64_t>(
                scrollBar.thumbAtDown + (std::int64_t{mouse->x} - scrollBar.lastMouseX), 0,
                parts.travel);
            moveSlider(scrollBar, positionAtOffset(scrollBar, parts, offset));
            return 1;
        }
        case kMessageMouseUp:
            scrollBar.pressed = scrollBar.grabbedThumb = false;
            return 1;
        default:
            return 0;
    }
}

int Widgets::scrollBarDown(Widget& scrollBar, const MouseState& mouse) {
    scrollBar.pressed = true;
    scrollBar.grabbedThumb = false;
    ScrollBarParts parts = partsOf(scrollBar);
    switch (parts.partAt(mouse.x)) {
        case BarPart::Thumb:
            scrollBar.grabbedThumb = true;
            scrollBar.lastMouseX = mouse.x;
            scrollBar.thumbAtDown = parts.thumbLeft - parts.trackLeft();
            break;
        case BarPart::LeftArrow:
        case BarPart::RightArrow:
            moveSlider(scrollBar,
                       steppedPosition(scrollBar, 1, parts.partAt(mouse.x) == BarPart::RightArrow));
            break;
        case BarPart::LeftPage:
        case BarPart::RightPage:
            moveSlider(scrollBar, steppedPosition(scrollBar, pageAmount(scrollBar),
                                                  parts.partAt(mouse.x) == BarPart::RightPage));
            break;
    }
    return 1;
}

void Widgets::moveSlider(Widget& scrollBar, std::intptr_t position) {
    if (position == scrollBar.property(kPropertyScrollBarSliderPosition)) {
        return;
    }
    changeProperty(scrollBar, kPropertyScrollBarSliderPosition, position);
    if (!scrollBar.destroyed) {
        sendMessage(scrollBar, kMessageScrollBarSliderPositionChanged, paramOf(scrollBar), 0);
    }
}

}  // namespace kestova::host
