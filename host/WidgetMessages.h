// The widget toolkit's messages as the SDK numbers them (XPWidgetDefs.h, XPStandardWidgets.h),
// the ways a message travels, and the structures some of them point to. Every rule of how
// the host sends them is in host/simulator-model.md.
#pragma once

#include <cstdint>
#include <string>

#include "XPlaneApi.h"

namespace kestova::host {

// XPWidgetDefs.h, XPWidgetMessage; the standard classes' own from XPStandardWidgets.h.
// The three the plug-in acts on (1200, 1300, 1500) are in XPlaneApi.h.
enum ToolkitMessage : int {
    kMessageCreate = 1,                 // param1: 1 when added as a callback, 0 when created
    kMessageDestroy = 2,                // param1: 1 when its parent's destruction takes it along
    kMessagePaint = 3,                  // no parameters
    kMessageDraw = 4,                   // no parameters
    kMessageKeyPress = 5,               // param1: the KeyState
    kMessageKeyTakeFocus = 6,           // param1: 1 when a child gives focus up, 0 when set
    kMessageKeyLoseFocus = 7,           // param1: 1 when another widget takes it, 0 when dropped
    kMessageMouseDown = 8,              // param1: the MouseState
    kMessageMouseDrag = 9,              // param1: the MouseState
    kMessageMouseUp = 10,               // param1: the MouseState
    kMessageReshape = 11,               // param1: the widget moved, param2: its GeometryChange
    kMessageExposedChanged = 12,        // not sent: no operation of the host clips a widget
    kMessageAcceptChild = 13,           // not sent: no operation re-parents a widget
    kMessageLoseChild = 14,             // not sent, likewise
    kMessageAcceptParent = 15,          // not sent, likewise
    kMessageShown = 16,                 // param1: the widget shown
    kMessageHidden = 17,                // param1: the widget hidden
    kMessageDescriptorChanged = 18,     // no parameters
    kMessagePropertyChanged = 19,       // param1: the property, param2: its new value
    kMessageMouseWheel = 20,            // param1: the MouseState, its delta set
    kMessageCursorAdjust = 21,          // param1: the MouseState, param2: an XPLMCursorStatus*
    kMessageButtonStateChanged = 1301,  // param1: the button, param2: its new state
    kMessageTextFieldChanged = 1400     // param1: the text field
};

// XPWidgetDefs.h, XPDispatchMode.
enum class Dispatch : int {
    Direct = 0,              // the target's callbacks, newest first, until one handles it
    UpChain = 1,             // the same, then each container's, until one handles it
    Recursive = 2,           // the target, then its children depth first
    DirectAllCallbacks = 3,  // every callback of the target, handled or not
    Once = 4                 // the target's newest callback only
};

// XPWidgetDefs.h, XPMouseState_t (with XPLM200's wheel delta).
struct MouseState {
    int x = 0;
    int y = 0;
    int button = 0;  // left = 0; for the wheel, the wheel's axis
    int delta = 0;
};

// XPWidgetDefs.h, XPWidgetGeometryChange_t: how far a reshaped widget moved (+y up) and
// how much it grew.
struct GeometryChange {
    int dx = 0;
    int dy = 0;
    int dwidth = 0;
    int dheight = 0;
};

// XPWidgetDefs.h, XPKeyState_t.
struct KeyState {
    char key = 0;
    int flags = 0;  // XPLMKeyFlags
    char vkey = 0;
};

// XPLMDefs.h, XPLMKeyFlags.
enum KeyFlag : int { kKeyShift = 1, kKeyOptionAlt = 2, kKeyControl = 4, kKeyDown = 8, kKeyUp = 16 };

// XPLMDefs.h, XPLMCursorStatus: what a cursor-adjust message starts out with.
constexpr int kCursorDefault = 0;

// XPStandardWidgets.h: a text field's selection and limit, a scroll bar's page.
enum StandardProperty : int {
    kPropertyEditFieldSelStart = 1400,
    kPropertyEditFieldSelEnd = 1401,
    kPropertyMaxCharacters = 1405,
    kPropertyScrollBarPageAmount = 1503
};
enum ScrollBarType : int { kScrollBarTypeSlider = 1 };

// XPStandardWidgets.h: a button's behaviour and state, which the plug-in never sets.
enum ButtonProperty : int { kPropertyButtonBehavior = 1301, kPropertyButtonState = 1302 };
enum ButtonBehavior : int {
    kButtonBehaviorPushButton = 0,
    kButtonBehaviorCheckBox = 1,
    kButtonBehaviorRadioButton = 2
};

// A message as the transcript names it ("mouse down", "slider moved", "message 77").
std::string messageName(int message);

// Whether a message's param1 points to a MouseState or KeyState the toolkit made.
bool carriesState(int message);
// Whether its param2 points to a structure (a cursor status, a geometry change).
bool param2IsPointer(int message);

}  // namespace kestova::host
