// Test data for the kestova-host tests, not a product: a plug-in that calls an SDK
// operation the headless host does not provide, so the system's loader refuses it.
#include <string.h>

#include "XPlaneApi.h"

extern "C" void XPLMSpeakString(const char* inString);

PLUGIN_API int XPluginStart(char* outName, char* outSignature, char* outDescription) {
    strcpy(outName, "Unresolved");
    strcpy(outSignature, "kestova.tests.unresolved");
    strcpy(outDescription, "Needs an operation the host lacks.");
    XPLMSpeakString("hello");
    return 1;
}

PLUGIN_API void XPluginStop(void) {}

PLUGIN_API int XPluginEnable(void) {
    return 1;
}

PLUGIN_API void XPluginDisable(void) {}

PLUGIN_API void XPluginReceiveMessage(XPLMPluginID, int, void*) {}
