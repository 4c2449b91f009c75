#include "Observation.h"

#include <algorithm>

namespace kestova::fuzz {

Observation observe(const Simulator& simulator) {
    host::Host& h = simulator.host();
    Observation seen;
    seen.loaded = simulator.loaded();
    seen.started = simulator.started();
    seen.loops = h.flightLoops().loops().size();
    if (seen.loops == 1) {
        const host::FlightLoop& loop = h.flightLoops().loops().front();
        seen.loopCalls = loop.calls;
        if (loop.scheduled && !loop.dueInFrames) {
            seen.loopInterval = loop.due - loop.lastCall;
        }
    }
    const host::Menu* menu = h.menus().findSubmenu("Kestova");
    seen.menu =
        menu != nullptr && menu->items.size() == 1 && menu->items[0].name == "Control Panel";
    seen.widgets = h.widgets().created();
    // Only a live panel's texts can change: a destroyed widget's stay as they were seen.
    for (const host::Widget* widget : simulator.panelWidgets()) {
        seen.longestText = std::max(seen.longestText, widget->descriptor.size());
    }
    if (const loader::Plugin* plugin = simulator.plugin()) {
        for (const std::string* text :
             {&plugin->name(), &plugin->signature(), &plugin->description()}) {
            seen.longestText = std::max(seen.longestText, text->size());
        }
    }
    host::Widget* window = simulator.panelWidget(0);
    seen.panel = window != nullptr;
    seen.shown = seen.panel && window->visible;
    for (int axis = 0; axis < 3; ++axis) {
        AxisView& view = seen.axes[axis];
        view.trimBits = bitsOf(simulator.dataref(axis).value);
        view.trimWrites = simulator.dataref(axis).writeCount;
        view.maxBits = bitsOf(simulator.dataref(3 + axis).value);
        if (seen.panel) {
            view.slider = simulator.scrollBarOf(axis)->property(kPropertyScrollBarSliderPosition);
            view.field = simulator.fieldOf(axis)->descriptor;
            view.button = host::Widgets::paramOf(*simulator.buttonOf(axis));
        }
    }
    seen.errors = h.errors().size();
    return seen;
}

}  // namespace kestova::fuzz
