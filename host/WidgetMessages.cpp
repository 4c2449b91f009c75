#include "WidgetMessages.h"

namespace kestova::host {

std::string messageName(int message) {
    switch (message) {
        case kMessageCreate:
            return "create";
        case kMessageDestroy:
            return "destroy";
        case kMessagePaint:
            return "paint";
        case kMessageDraw:
            return "draw";
        case kMessageKeyPress:
            return "key press";
        case kMessageKeyTakeFocus:
            return "take focus";
        case kMessageKeyLoseFocus:
            return "lose focus";
        case kMessageMouseDown:
            return "mouse down";
        case kMessageMouseDrag:
            return "mouse drag";
        case kMessageMouseUp:
            return "mouse up";
        case kMessageReshape:
            return "reshape";
        case kMessageExposedChanged:
            return "exposed changed";
        case kMessageAcceptChild:
            return "accept child";
        case kMessageLoseChild:
            return "lose child";
        case kMessageAcceptParent:
            return "accept parent";
        case kMessageShown:
            return "shown";
        case kMessageHidden:
            return "hidden";
        case kMessageDescriptorChanged:
            return "descriptor changed";
        case kMessagePropertyChanged:
            return "property changed";
        case kMessageMouseWheel:
            return "mouse wheel";
        case kMessageCursorAdjust:
            return "cursor adjust";
        case kMessageCloseButtonPushed:
            return "close box pushed";
        case kMessagePushButtonPressed:
            return "push button pressed";
        case kMessageButtonStateChanged:
            return "button state changed";
        case kMessageTextFieldChanged:
            return "text field changed";
        case kMessageScrollBarSliderPositionChanged:
            return "slider moved";
        default:
            return "message " + std::to_string(message);
    }
}

bool carriesState(int message) {
    switch (message) {
        case kMessageKeyPress:
        case kMessageMouseDown:
        case kMessageMouseDrag:
        case kMessageMouseUp:
        case kMessageMouseWheel:
        case kMessageCursorAdjust:
            return true;
        default:
            return false;
    }
}

bool param2IsPointer(int message) {
    return message == kMessageCursorAdjust || message == kMessageReshape;
}

}  // namespace kestova::host
