#include "Panel.h"

#include "Text.h"

namespace kestova::host {

namespace {

bool sameRoot(const Widget& a, const Widget& b) {
    return &rootOf(a) == &rootOf(b);
}

// The nearest live widget of the class to the right of the caption on the same line.
Widget* besideCaption(Widgets& widgets, const Widget& caption, int widgetClass) {
    Widget* best = nullptr;
    for (Widget& widget : widgets.live()) {
        if (widget.destroyed || widget.widgetClass != widgetClass || !sameRoot(widget, caption)) {
            continue;
        }
        if (widget.top == caption.top && widget.bottom == caption.bottom &&
            widget.left >= caption.right && (best == nullptr || widget.left < best->left)) {
            best = &widget;
        }
    }
    return best;
}

// The live scroll bar whose vertical span holds the caption's bottom edge.
Widget* underCaption(Widgets& widgets, const Widget& caption) {
    for (Widget& widget : widgets.live()) {
        if (widget.destroyed || widget.widgetClass != kWidgetClassScrollBar ||
            !sameRoot(widget, caption)) {
            continue;
        }
        if (widget.top >= caption.bottom && widget.bottom <= caption.bottom &&
            widget.left <= caption.right && widget.right >= caption.left) {
            return &widget;
        }
    }
    return nullptr;
}

}  // namespace

Widget* findMainWindow(Widgets& widgets) {
    Widget* found = nullptr;
    for (Widget& widget : widgets.live()) {
        if (!widget.destroyed && widget.isRoot && widget.widgetClass == kWidgetClassMainWindow) {
            found = &widget;
        }
    }
    return found;
}

std::optional<PanelRow> findRow(Widgets& widgets, const std::string& name) {
    Widget* caption = nullptr;
    for (Widget& widget : widgets.live()) {
        if (!widget.destroyed && widget.widgetClass == kWidgetClassCaption &&
            sameLabel(name, widget.descriptor)) {
            caption = &widget;
        }
    }
    if (caption == nullptr) {
        return std::nullopt;
    }
    PanelRow row;
    row.caption = caption;
    row.field = besideCaption(widgets, *caption, kWidgetClassTextField);
    row.button = besideCaption(widgets, *caption, kWidgetClassButton);
    row.scrollBar = underCaption(widgets, *caption);
    return row;
}

}  // namespace kestova::host
