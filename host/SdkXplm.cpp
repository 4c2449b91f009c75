// The XPLM operations: menus, datarefs and flight loops, recorded and forwarded to the host.
#include <string>

#include "Host.h"
#include "XPlaneApi.h"

using kestova::host::formatFloat;
using kestova::host::host;
using kestova::host::pointerOrNull;
using kestova::host::quote;

namespace {

std::string itemRefLabel(const char* name, void* ref) {
    if (ref == nullptr) {
        return "null";
    }
    return ref == name ? "name" : "ptr";
}

}  // namespace

extern "C" {

XP_API XPLMMenuID XPLMFindPluginsMenu(void) {
    auto& h = host();
    XPLMMenuID menu = h.menus().pluginsMenu()->handle;
    if (h.recorder().enabled()) {
        h.recorder().record("XPLMFindPluginsMenu() -> " + h.menus().label(menu));
    }
    return menu;
}

XP_API int XPLMAppendMenuItem(XPLMMenuID inMenu, const char* inItemName, void* inItemRef,
                              int inForceEnglish) {
    auto& h = host();
    std::string menu = h.menus().label(inMenu);
    int index = h.menus().append(inMenu, inItemName, inItemRef);
    if (h.recorder().enabled()) {
        h.recorder().record("XPLMAppendMenuItem(" + menu + ", " + quote(inItemName) + ", " +
                            itemRefLabel(inItemName, inItemRef) + ", " +
                            std::to_string(inForceEnglish) + ") -> " + std::to_string(index));
    }
    return index;
}

XP_API XPLMMenuID XPLMCreateMenu(const char* inName, XPLMMenuID inParentMenu, int inParentItem,
                                 XPLMMenuHandler_f inHandler, void* inMenuRef) {
    auto& h = host();
    std::string parent = h.menus().label(inParentMenu);
    XPLMMenuID menu = h.menus().create(inName, inParentMenu, inParentItem, inHandler, inMenuRef);
    if (h.recorder().enabled()) {
        h.recorder().record("XPLMCreateMenu(" + quote(inName) + ", " + parent + ", " +
                            std::to_string(inParentItem) + ", " +
                            h.recorder().functionLabel(reinterpret_cast<void*>(inHandler)) + ", " +
                            pointerOrNull(inMenuRef) + ") -> " + h.menus().label(menu));
    }
    return menu;
}

XP_API void XPLMDestroyMenu(XPLMMenuID inMenuID) {
    auto& h = host();
    if (h.recorder().enabled()) {
        h.recorder().record("XPLMDestroyMenu(" + h.menus().label(inMenuID) + ")");
    }
    h.menus().destroy(inMenuID);
}

XP_API XPLMDataRef XPLMFindDataRef(const char* inDataRefName) {
    auto& h = host();
    XPLMDataRef dataref = h.datarefs().find(inDataRefName);
    if (h.recorder().enabled()) {
        h.recorder().record("XPLMFindDataRef(" + quote(inDataRefName) + ") -> " +
                            h.datarefs().label(dataref));
    }
    return dataref;
}

XP_API float XPLMGetDataf(XPLMDataRef inDataRef) {
    auto& h = host();
    float value = h.datarefs().read(inDataRef);
    if (h.recorder().enabled()) {
        h.recorder().record("XPLMGetDataf(" + h.datarefs().label(inDataRef) + ") -> " +
                            formatFloat(value));
    }
    return value;
}

XP_API void XPLMSetDataf(XPLMDataRef inDataRef, float inValue) {
    auto& h = host();
    if (h.recorder().enabled()) {
        h.recorder().record("XPLMSetDataf(" + h.datarefs().label(inDataRef) + ", " +
                            formatFloat(inValue) + ")");
    }
    h.datarefs().write(inDataRef, inValue);
}

XP_API void XPLMRegisterFlightLoopCallback(XPLMFlightLoop_f inFlightLoop, float inInterval,
                                           void* inRefcon) {
    auto& h = host();
    if (h.recorder().enabled()) {
        h.recorder().record("XPLMRegisterFlightLoopCallback(" +
                            h.recorder().functionLabel(reinterpret_cast<void*>(inFlightLoop)) +
                            ", " + formatFloat(inInterval) + ", " + pointerOrNull(inRefcon) + ")");
    }
    h.flightLoops().registerLoop(inFlightLoop, inInterval, inRefcon);
}

XP_API void XPLMUnregisterFlightLoopCallback(XPLMFlightLoop_f inFlightLoop, void* inRefcon) {
    auto& h = host();
    if (h.recorder().enabled()) {
        h.recorder().record("XPLMUnregisterFlightLoopCallback(" +
                            h.recorder().functionLabel(reinterpret_cast<void*>(inFlightLoop)) +
                            ", " + pointerOrNull(inRefcon) + ")");
    }
    h.flightLoops().unregisterLoop(inFlightLoop, inRefcon);
}

}  // extern "C"
