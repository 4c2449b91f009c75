// Test data for the kestova-host tests, not a product: a deliberately faulty plug-in.
// Its menu item "Misbehaving/Destroy twice" makes a window and destroys it twice, the
// misuse of a handle that the host reports as an error; "Misbehaving/Leave a window"
// makes a window with a caption in it that the plug-in never gives back.
#include <string.h>

#include "XPlaneApi.h"

static const char kDestroyTwice[] = "Destroy twice";
static const char kLeaveAWindow[] = "Leave a window";
static XPLMMenuID gMenu;

static void MenuHandler(void* /*menuRef*/, void* itemRef) {
    XPWidgetID window =
        XPCreateWidget(0, 100, 100, 0, 1, "Doomed", 1, NULL, kWidgetClassMainWindow);
    if (itemRef == kLeaveAWindow) {
        XPCreateWidget(10, 90, 90, 70, 1, "Forgotten", 0, window, kWidgetClassCaption);
        return;
    }
    XPDestroyWidget(window, 1);
    XPDestroyWidget(window, 1);
}

PLUGIN_API int XPluginStart(char* outName, char* outSignature, char* outDescription) {
    strcpy(outName, "Misbehaving");
    strcpy(outSignature, "kestova.tests.misbehaving");
    strcpy(outDescription, "Misuses a widget handle on purpose.");
    int item = XPLMAppendMenuItem(XPLMFindPluginsMenu(), "Misbehaving", NULL, 1);
    gMenu = XPLMCreateMenu("Misbehaving", XPLMFindPluginsMenu(), item, MenuHandler, NULL);
    XPLMAppendMenuItem(gMenu, kDestroyTwice, (void*)kDestroyTwice, 1);
    XPLMAppendMenuItem(gMenu, kLeaveAWindow, (void*)kLeaveAWindow, 1);
    return 1;
}

PLUGIN_API void XPluginStop(void) {
    XPLMDestroyMenu(gMenu);
}

PLUGIN_API int XPluginEnable(void) {
    return 1;
}

PLUGIN_API void XPluginDisable(void) {}

PLUGIN_API void XPluginReceiveMessage(XPLMPluginID /*from*/, int /*message*/, void* /*param*/) {}
