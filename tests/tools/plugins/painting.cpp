// Test data for the kestova-host tests, not a product: a plug-in whose windows draw
// themselves. "Painting/Paints itself" makes a window with a caption in it whose callback
// answers the paint message (so the toolkit neither draws the window nor paints the
// caption); "Painting/Draws itself" one whose callback answers the draw message (so the
// window's class does not draw it, but the caption is painted as usual).
#include <string.h>

#include "XPlaneApi.h"

static const char kPaintsItself[] = "Paints itself";
static const char kDrawsItself[] = "Draws itself";
static const int kPaint = 3;  // xpMsg_Paint
static const int kDraw = 4;   // xpMsg_Draw
static XPLMMenuID gMenu;
static XPWidgetID gWindows[16];
static int gWindowCount;

static int PaintsItself(int message, XPWidgetID /*widget*/, intptr_t /*param1*/,
                        intptr_t /*param2*/) {
    return message == kPaint ? 1 : 0;
}

static int DrawsItself(int message, XPWidgetID /*widget*/, intptr_t /*param1*/,
                       intptr_t /*param2*/) {
    return message == kDraw ? 1 : 0;
}

static void MenuHandler(void* /*menuRef*/, void* itemRef) {
    if (gWindowCount == 16) {
        return;
    }
    int offset = 120 * gWindowCount;
    XPWidgetID window = XPCreateWidget(offset, 100, offset + 100, 0, 1, (const char*)itemRef, 1,
                                       NULL, kWidgetClassMainWindow);
    XPCreateWidget(offset + 10, 60, offset + 90, 40, 1, "Inside", 0, window, kWidgetClassCaption);
    XPAddWidgetCallback(window, itemRef == kPaintsItself ? PaintsItself : DrawsItself);
    gWindows[gWindowCount] = window;
    ++gWindowCount;
}

PLUGIN_API int XPluginStart(char* outName, char* outSignature, char* outDescription) {
    strcpy(outName, "Painting");
    strcpy(outSignature, "kestova.tests.painting");
    strcpy(outDescription, "Draws its windows itself.");
    int item = XPLMAppendMenuItem(XPLMFindPluginsMenu(), "Painting", NULL, 1);
    gMenu = XPLMCreateMenu("Painting", XPLMFindPluginsMenu(), item, MenuHandler, NULL);
    XPLMAppendMenuItem(gMenu, kPaintsItself, (void*)kPaintsItself, 1);
    XPLMAppendMenuItem(gMenu, kDrawsItself, (void*)kDrawsItself, 1);
    gWindowCount = 0;
    return 1;
}

PLUGIN_API void XPluginStop(void) {
    for (int i = 0; i < gWindowCount; ++i) {
        XPDestroyWidget(gWindows[i], 1);
    }
    gWindowCount = 0;
    XPLMDestroyMenu(gMenu);
}

PLUGIN_API int XPluginEnable(void) {
    return 1;
}

PLUGIN_API void XPluginDisable(void) {}

PLUGIN_API void XPluginReceiveMessage(XPLMPluginID /*from*/, int /*message*/, void* /*param*/) {}
