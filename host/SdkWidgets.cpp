// The XPWidgets operations, recorded and forwarded to the host's widget toolkit.
#include <string>

#include "Host.h"
#include "XPlaneApi.h"

using kestova::host::host;
using kestova::host::quote;

extern "C" {

XP_API XPWidgetID XPCreateWidget(int inLeft, int inTop, int inRight, int inBottom, int inVisible,
                                 const char* inDescriptor, int inIsRoot, XPWidgetID inContainer,
                                 int inClass) {
    auto& h = host();
    std::string container = h.widgets().label(inContainer);
    XPWidgetID widget = h.widgets().create(inLeft, inTop, inRight, inBottom, inVisible,
                                           inDescriptor, inIsRoot, inContainer, inClass);
    if (h.recorder().enabled()) {
        h.recorder().record("XPCreateWidget(" + std::to_string(inLeft) + ", " +
                            std::to_string(inTop) + ", " + std::to_string(inRight) + ", " +
                            std::to_string(inBottom) + ", " + std::to_string(inVisible) + ", " +
                            quote(inDescriptor) + ", " + std::to_string(inIsRoot) + ", " +
                            container + ", " + std::to_string(inClass) + ") -> " +
                            h.widgets().label(widget));
    }
    return widget;
}

XP_API void XPDestroyWidget(XPWidgetID inWidget, int inDestroyChildren) {
    auto& h = host();
    if (h.recorder().enabled()) {
        h.recorder().record("XPDestroyWidget(" + h.widgets().label(inWidget) + ", " +
                            std::to_string(inDestroyChildren) + ")");
    }
    h.widgets().destroy(inWidget, inDestroyChildren);
}

XP_API void XPShowWidget(XPWidgetID inWidget) {
    auto& h = host();
    if (h.recorder().enabled()) {
        h.recorder().record("XPShowWidget(" + h.widgets().label(inWidget) + ")");
    }
    h.widgets().show(inWidget);
}

XP_API void XPHideWidget(XPWidgetID inWidget) {
    auto& h = host();
    if (h.recorder().enabled()) {
        h.recorder().record("XPHideWidget(" + h.widgets().label(inWidget) + ")");
    }
    h.widgets().hide(inWidget);
}

XP_API int XPIsWidgetVisible(XPWidgetID inWidget) {
    auto& h = host();
    int visible = h.widgets().isVisible(inWidget);
    if (h.recorder().enabled()) {
        h.recorder().record("XPIsWidgetVisible(" + h.widgets().label(inWidget) + ") -> " +
                            std::to_string(visible));
    }
    return visible;
}

XP_API void XPSetWidgetDescriptor(XPWidgetID inWidget, const char* inDescriptor) {
    auto& h = host();
    if (h.recorder().enabled()) {
        h.recorder().record("XPSetWidgetDescriptor(" + h.widgets().label(inWidget) + ", " +
                            quote(inDescriptor) + ")");
    }
    h.widgets().setDescriptor(inWidget, inDescriptor);
}

XP_API void XPSetWidgetProperty(XPWidgetID inWidget, int inProperty, intptr_t inValue) {
    auto& h = host();
    if (h.recorder().enabled()) {
        h.recorder().record("XPSetWidgetProperty(" + h.widgets().label(inWidget) + ", " +
                            std::to_string(inProperty) + ", " + std::to_string(inValue) + ")");
    }
    h.widgets().setProperty(inWidget, inProperty, inValue);
}

XP_API intptr_t XPGetWidgetProperty(XPWidgetID inWidget, int inProperty, int* inExists) {
    auto& h = host();
    intptr_t value = h.widgets().getProperty(inWidget, inProperty, inExists);
    if (h.recorder().enabled()) {
        h.recorder().record("XPGetWidgetProperty(" + h.widgets().label(inWidget) + ", " +
                            std::to_string(inProperty) + ", " +
                            (inExists == nullptr ? "null" : "ptr") + ") -> " +
                            std::to_string(value));
    }
    return value;
}

XP_API void XPAddWidgetCallback(XPWidgetID inWidget, XPWidgetFunc_t inNewCallback) {
    auto& h = host();
    if (h.recorder().enabled()) {
        h.recorder().record("XPAddWidgetCallback(" + h.widgets().label(inWidget) + ", " +
                            h.recorder().functionLabel(reinterpret_cast<void*>(inNewCallback)) +
                            ")");
    }
    h.widgets().addCallback(inWidget, inNewCallback);
}

}  // extern "C"
