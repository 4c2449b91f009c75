// Test data for the kestova-host tests, not a product: a plug-in that lacks the entry
// point XPluginReceiveMessage, which the simulator requires.
#include <string.h>

#include "XPlaneApi.h"

PLUGIN_API int XPluginStart(char* outName, char* outSignature, char* outDescription) {
    strcpy(outName, "Incomplete");
    strcpy(outSignature, "kestova.tests.incomplete");
    strcpy(outDescription, "Lacks an entry point on purpose.");
    return 1;
}

PLUGIN_API void XPluginStop(void) {}

PLUGIN_API int XPluginEnable(void) {
    return 1;
}

PLUGIN_API void XPluginDisable(void) {}
