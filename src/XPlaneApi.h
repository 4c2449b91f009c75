// Our own declarations of the X-Plane SDK operations Kestova calls.
//
// They follow the SDK's C ABI exactly (handles are pointers, widget parameters and
// property values are pointer-sized, the default C calling convention), so the plug-in
// loads in the simulator and in our headless host alike.
#ifndef KESTOVA_XPLANE_API_H
#define KESTOVA_XPLANE_API_H

#include <stdint.h>

// How the SDK operations are reached: imported from XPLM_64.dll / XPWidgets_64.dll on
// Windows, resolved from the host process elsewhere. The headless host defines
// XP_API_EXPORTING when it provides them itself.
#if defined(_WIN32)
#if defined(XP_API_EXPORTING)
#define XP_API __declspec(dllexport)
#else
#define XP_API __declspec(dllimport)
#endif
#else
#define XP_API __attribute__((visibility("default")))
#endif

// The five entry points the simulator looks up by name.
#if defined(_WIN32)
#define PLUGIN_API extern "C" __declspec(dllexport)
#else
#define PLUGIN_API extern "C" __attribute__((visibility("default")))
#endif

typedef int XPLMPluginID;
typedef void* XPLMMenuID;
typedef void* XPLMDataRef;
typedef void* XPWidgetID;

typedef void (*XPLMMenuHandler_f)(void* inMenuRef, void* inItemRef);
typedef float (*XPLMFlightLoop_f)(float inElapsedSinceLastCall,
                                  float inElapsedTimeSinceLastFlightLoop, int inCounter,
                                  void* inRefcon);
typedef int (*XPWidgetFunc_t)(int inMessage, XPWidgetID inWidget, intptr_t inParam1,
                              intptr_t inParam2);

// Widget classes.
enum {
    kWidgetClassMainWindow = 1,
    kWidgetClassSubWindow = 2,
    kWidgetClassButton = 3,
    kWidgetClassTextField = 4,
    kWidgetClassScrollBar = 5,
    kWidgetClassCaption = 6
};

// Widget properties.
enum {
    kPropertyMainWindowHasCloseBoxes = 1200,  // on a main window: 1 gives it a close box
    kPropertySubWindowType = 1200,            // on a sub-window: 0 is a plain sub-window
    kPropertyButtonType = 1300,               // 0 is a push button
    kPropertyTextFieldType = 1403,            // 0 is an entry field
    kPropertyScrollBarSliderPosition = 1500,
    kPropertyScrollBarMin = 1501,
    kPropertyScrollBarMax = 1502,
    kPropertyScrollBarType = 1504  // 0 is a scroll bar
};

// Property values.
enum {
    kSubWindowTypeSubWindow = 0,
    kPushButton = 0,
    kTextEntryField = 0,
    kScrollBarTypeScrollBar = 0
};

// Widget messages.
enum {
    kMessageCloseButtonPushed = 1200,  // param1: the main window
    kMessagePushButtonPressed = 1300,  // param1: the button
    kMessageScrollBarSliderPositionChanged = 1500
};

#ifdef __cplusplus
extern "C" {
#endif

// XPLM
XP_API XPLMMenuID XPLMFindPluginsMenu(void);
XP_API int XPLMAppendMenuItem(XPLMMenuID inMenu, const char* inItemName, void* inItemRef,
                              int inForceEnglish);
XP_API XPLMMenuID XPLMCreateMenu(const char* inName, XPLMMenuID inParentMenu, int inParentItem,
                                 XPLMMenuHandler_f inHandler, void* inMenuRef);
XP_API void XPLMDestroyMenu(XPLMMenuID inMenuID);
XP_API XPLMDataRef XPLMFindDataRef(const char* inDataRefName);
XP_API float XPLMGetDataf(XPLMDataRef inDataRef);
XP_API void XPLMSetDataf(XPLMDataRef inDataRef, float inValue);
XP_API void XPLMRegisterFlightLoopCallback(XPLMFlightLoop_f inFlightLoop, float inInterval,
                                           void* inRefcon);
XP_API void XPLMUnregisterFlightLoopCallback(XPLMFlightLoop_f inFlightLoop, void* inRefcon);

// XPWidgets
XP_API XPWidgetID XPCreateWidget(int inLeft, int inTop, int inRight, int inBottom, int inVisible,
                                 const char* inDescriptor, int inIsRoot, XPWidgetID inContainer,
                                 int inClass);
XP_API void XPDestroyWidget(XPWidgetID inWidget, int inDestroyChildren);
XP_API void XPShowWidget(XPWidgetID inWidget);
XP_API void XPHideWidget(XPWidgetID inWidget);
XP_API int XPIsWidgetVisible(XPWidgetID inWidget);
XP_API void XPSetWidgetDescriptor(XPWidgetID inWidget, const char* inDescriptor);
XP_API void XPSetWidgetProperty(XPWidgetID inWidget, int inProperty, intptr_t inValue);
XP_API intptr_t XPGetWidgetProperty(XPWidgetID inWidget, int inProperty, int* inExists);
XP_API void XPAddWidgetCallback(XPWidgetID inWidget, XPWidgetFunc_t inNewCallback);

#ifdef __cplusplus
}
#endif

// The entry points' forms, as the simulator calls them.
typedef int (*XPluginStart_f)(char* outName, char* outSignature, char* outDescription);
typedef void (*XPluginStop_f)(void);
typedef int (*XPluginEnable_f)(void);
typedef void (*XPluginDisable_f)(void);
typedef void (*XPluginReceiveMessage_f)(XPLMPluginID inFrom, int inMessage, void* inParam);

#endif
