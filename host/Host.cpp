#include "Host.h"

namespace kestova::host {

Host::Host()
    : datarefs_(recorder_), menus_(recorder_), flightLoops_(recorder_), widgets_(recorder_) {
    reset();
}

void Host::reset(int otherPlugins, MenuIndices indices) {
    recorder_.reset();
    datarefs_.clear();
    datarefs_.defineAircraft();
    menus_.clear(otherPlugins, indices);
    flightLoops_.clear();
    widgets_.clear();
    held_ = false;
}

int Host::runFrame() {
    if (held_) {
        return flightLoops_.runFrame(false);
    }
    int called = flightLoops_.runFrame();
    widgets_.paint();
    return called;
}

namespace {

std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

}  // namespace

void Host::checkNothingLeftAfterStop() {
    std::vector<std::string> widgets;
    for (const Widget& widget : widgets_.live()) {
        if (!widget.destroyed) {
            widgets.push_back(Widgets::label(widget));
        }
    }
    if (!widgets.empty()) {
        recorder_.error("XPluginStop left " + std::to_string(widgets.size()) +
                        (widgets.size() == 1 ? " widget: " : " widgets: ") + listed(widgets));
    }
    std::vector<std::string> menus;
    for (const Menu* menu : menus_.liveMenusOfPlugin()) {
        menus.push_back(menus_.label(menu->handle));
    }
    if (!menus.empty()) {
        recorder_.error("XPluginStop left " +
                        std::string(menus.size() == 1 ? "the menu " : "the menus ") +
                        listed(menus));
    }
    std::vector<std::string> loops;
    for (const FlightLoop& loop : flightLoops_.loops()) {
        loops.push_back(recorder_.functionLabel(reinterpret_cast<void*>(loop.callback)));
    }
    if (!loops.empty()) {
        recorder_.error("XPluginStop left " +
                        std::string(loops.size() == 1 ? "the flight loop " : "the flight loops ") +
                        listed(loops) + " registered");
    }
}

Host& host() {
    static Host instance;
    return instance;
}

}  // namespace kestova::host
