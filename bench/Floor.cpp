#include "Floor.h"

#include <charconv>

#include "BenchAircraft.h"
#include "Host.h"

namespace kestova::bench {

namespace {

constexpr int kTextBufferSize = 256;

// One row of the plug-in's panel, widget for widget and property for property, so that
// the host's look-ups search tables of the same size.
void buildRow(XPWidgetID window, int row, const char* caption, XPWidgetID* field,
              XPWidgetID* scrollBar) {
    int d = 40 * row;
    XPCreateWidget(320, 510 - d, 370, 488 - d, 1, caption, 0, window, kWidgetClassCaption);
    *field = XPCreateWidget(380, 510 - d, 450, 488 - d, 1, "0", 0, window, kWidgetClassTextField);
    XPSetWidgetProperty(*field, kPropertyTextFieldType, kTextEntryField);
    XPWidgetID button =
        XPCreateWidget(540, 510 - d, 620, 488 - d, 1, " Zero Trim", 0, window, kWidgetClassButton);
    XPSetWidgetProperty(button, kPropertyButtonType, kPushButton);
    *scrollBar =
        XPCreateWidget(320, 490 - d, 620, 468 - d, 1, "", 0, window, kWidgetClassScrollBar);
    XPSetWidgetProperty(*scrollBar, kPropertyScrollBarType, kScrollBarTypeScrollBar);
    XPSetWidgetProperty(*scrollBar, kPropertyScrollBarMin, -100);
    XPSetWidgetProperty(*scrollBar, kPropertyScrollBarMax, 100);
}

}  // namespace

void formatFixed6(char* buffer, int size, float value) {
    char* end = std::to_chars(buffer, buffer + size - 1, value, std::chars_format::fixed, 6).ptr;
    *end = '\0';
}

Floor::Floor() {
    auto& sim = host::host();
    sim.reset();
    sim.recorder().setEnabled(false);
    for (const BenchAxis& axis : kBenchAxes) {
        sim.datarefs().set(axis.maxPath, axis.max);
    }

    XPWidgetID window =
        XPCreateWidget(300, 550, 650, 370, 1, "Kestova", 1, nullptr, kWidgetClassMainWindow);
    XPSetWidgetProperty(window, kPropertyMainWindowHasCloseBoxes, 1);
    XPWidgetID subWindow =
        XPCreateWidget(310, 520, 640, 380, 1, "", 0, window, kWidgetClassSubWindow);
    XPSetWidgetProperty(subWindow, kPropertySubWindowType, kSubWindowTypeSubWindow);

    for (int i = 0; i < 3; ++i) {
        const BenchAxis& bench = kBenchAxes[i];
        Axis& axis = axes_[i];
        axis.trim = XPLMFindDataRef(bench.trimPath);
        axis.max = XPLMFindDataRef(bench.maxPath);
        axis.defaultMax = bench.defaultMax;
        buildRow(window, i, bench.caption, &axis.field, &axis.scrollBar);
        XPSetWidgetProperty(axis.scrollBar, kPropertyScrollBarSliderPosition, bench.position);
    }
    runPass();  // the fields' texts settle, as after the plug-in's first pass
}

void Floor::runPass() {
    char buffer[kTextBufferSize];
    for (Axis& axis : axes_) {
        float max = XPLMGetDataf(axis.max);
        auto position = static_cast<int>(
            XPGetWidgetProperty(axis.scrollBar, kPropertyScrollBarSliderPosition, nullptr));
        float effectiveMax = max == 0.0f ? axis.defaultMax : max;
        float trim = static_cast<float>(position) / (100.0f / effectiveMax);
        XPLMSetDataf(axis.trim, trim);
        formatFixed6(buffer, kTextBufferSize, trim);
        XPSetWidgetDescriptor(axis.field, buffer);
    }
}

}  // namespace kestova::bench
