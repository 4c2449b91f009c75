#include "Snapshot.h"

#include <set>

#include "Panel.h"
#include "Text.h"

namespace kestova::tool {

namespace {

using host::Menu;
using host::Widget;
using host::Widgets;

// Each item by its path; an item whose submenu was destroyed is what a stopped plug-in left
// behind, and every stop or reload leaves one more of the same name: those are said once,
// where the first is, with how many there are, so that the list stays as long however
// often the plug-in was stopped.
void listItems(const host::Menus& menus, const Menu& menu, const std::string& prefix,
               std::vector<std::string>* paths) {
    for (const host::MenuEntry& entry : menus.listing(menu)) {
        const host::MenuItem& item = *entry.item;
        if (entry.leftBehind != 0) {
            paths->push_back(prefix + item.name +
                             (entry.leftBehind == 1 ? " (its submenu destroyed)"
                                                    : " (" + std::to_string(entry.leftBehind) +
                                                          " items, their submenus destroyed)"));
        } else if (item.submenu == nullptr) {
            paths->push_back(prefix + item.name);
        } else {
            listItems(menus, *item.submenu, prefix + item.name + "/", paths);
        }
    }
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : separator) + part;
    }
    return text;
}

// A text field's selection, when it holds any of its text: " ("0.08" selected)".
std::string selected(const Widget& field) {
    host::Selection selection = host::selectionOf(field);
    if (selection.empty()) {
        return "";
    }
    std::string text = field.descriptor.substr(selection.low, selection.high - selection.low);
    return " (" + host::quote(text.c_str()) + " selected)";
}

// What one widget shows: a field's text, a slider's position, a label.
std::string shows(const Widget& widget) {
    switch (widget.widgetClass) {
        case kWidgetClassTextField:
            return "field " + host::quote(widget.descriptor.c_str()) + selected(widget);
        case kWidgetClassScrollBar:
            return "slider " + std::to_string(widget.property(kPropertyScrollBarSliderPosition));
        default:
            return host::className(widget.widgetClass) + " " +
                   host::quote(widget.descriptor.c_str());
    }
}

class PanelLister {
  public:
    explicit PanelLister(Widgets& widgets) : widgets_(widgets) {}

    std::vector<std::string> list() {
        std::vector<std::string> lines;
        for (Widget& window : widgets_.live()) {
            if (window.destroyed || window.container != nullptr) {
                continue;
            }
            lines.push_back("window " + Widgets::label(window) + " " +
                            (widgets_.isShown(window) ? "shown" : "hidden") + " " +
                            host::quote(window.descriptor.c_str()));
            listContents(window, &lines);
        }
        if (lines.empty()) {
            lines.push_back("none");
        }
        return lines;
    }

  private:
    // The window's rows in the order their captions were made, then anything else it holds
    // that shows a text or a position.
    void listContents(const Widget& window, std::vector<std::string>* lines) {
        std::set<const Widget*> listed;
        for (Widget& widget : widgets_.live()) {
            if (widget.destroyed || &host::rootOf(widget) != &window ||
                widget.widgetClass != kWidgetClassCaption) {
                continue;
            }
            auto row = host::findRow(widgets_, widget.descriptor);
            if (!row || row->caption != &widget) {
                continue;  // a caption of the same name made later wins the row
            }
            std::vector<std::string> parts;
            for (const Widget* part : {row->field, row->scrollBar, row->button}) {
                if (part != nullptr) {
                    parts.push_back(describe(*part, window));
                    listed.insert(part);
                }
            }
            listed.insert(&widget);
            lines->push_back("  " + trimmed(widget.descriptor) + ": " + joined(parts, ", "));
        }
        for (const Widget& widget : widgets_.live()) {
            if (widget.destroyed || &widget == &window || &host::rootOf(widget) != &window ||
                widget.widgetClass == kWidgetClassSubWindow || listed.count(&widget) != 0) {
                continue;
            }
            lines->push_back("  " + Widgets::label(widget) + " " + describe(widget, window));
        }
    }

    // A part hidden on its own, in a shown window, says so.
    std::string describe(const Widget& part, const Widget& window) const {
        bool hiddenAlone = widgets_.isShown(window) && !widgets_.isShown(part);
        return shows(part) + (hiddenAlone ? " (hidden)" : "");
    }

    Widgets& widgets_;
};

}  // namespace

Snapshot takeSnapshot(host::Host& host) {
    Snapshot snapshot;
    std::vector<std::string> paths;
    listItems(host.menus(), *host.menus().pluginsMenu(), "", &paths);
    snapshot.menus = paths.empty() ? "none" : joined(paths, ", ");

    // Each loop with what schedules it next, so that a changed interval shows.
    const auto& loops = host.flightLoops().loops();
    std::vector<std::string> schedules;
    for (const host::FlightLoop& loop : loops) {
        schedules.push_back(host.recorder().functionLabel(reinterpret_cast<void*>(loop.callback)) +
                            " " + host::describeInterval(loop.interval));
    }
    snapshot.flightLoops =
        loops.empty() ? "none"
                      : std::to_string(loops.size()) + " registered: " + joined(schedules, ", ");

    snapshot.panel = PanelLister(host.widgets()).list();
    return snapshot;
}

}  // namespace kestova::tool
