// The fuzzer's adapter over the harness: plays the fuzzer's events through the headless
// host, as the simulator and the pilot would (lifecycle calls, frames, menu picks, widget
// messages, dataref values), and reports what the host made of each for the model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Axes.h"
#include "EventDecoder.h"
#include "Harness.h"

namespace kestova::fuzz {

// What the host made of an event that depends on the state it met.
struct EventEffect {
    bool happened = false;  // the host could do it (a hidden panel's close box cannot be pushed)
    int handled = 0;        // a widget message's result
    int message = 0;        // the message number sent
    std::intptr_t param1 = 0;
};

// The fourteen widgets of a panel, in the order the plug-in creates them.
constexpr int kPanelWidgets = 14;

// The part of a scroll bar a ScrollClick event clicks.
inline host::BarPart clickedPart(std::uint8_t b) {
    const host::BarPart parts[] = {host::BarPart::LeftArrow, host::BarPart::RightArrow,
                                   host::BarPart::LeftPage, host::BarPart::RightPage};
    return parts[b % 4];
}

class Simulator {
  public:
    explicit Simulator(std::string pluginPath);

    // A fresh simulator with every path known and the plug-in loaded, started and enabled.
    void begin();
    // Stops and unloads the plug-in, as the simulator does when it quits.
    void end();

    // One event; a Frames event runs one frame (the caller repeats it).
    EventEffect play(const Event& event);

    host::Host& host() const { return harness_.host(); }
    const loader::Plugin* plugin() const { return harness_.plugin(); }
    bool loaded() const { return harness_.loaded(); }
    bool started() const { return harness_.running(); }
    // The plug-in's dataref of each path (trims first, then maxima), whether known or not.
    const host::Dataref& dataref(int index) const { return *datarefs_[index]; }

    // The current panel's live widgets in the order they were created: all fourteen of a
    // whole panel, none without one.
    const std::vector<host::Widget*>& panelWidgets() const { return panel_; }
    host::Widget* panelWidget(int index) const;
    // An axis's row (0 aileron, 1 elevator, 2 rudder) of the current panel, as the pilot
    // finds it by its caption.
    host::Widget* fieldOf(int axis) const { return rows_[axis].field; }
    host::Widget* buttonOf(int axis) const { return rows_[axis].button; }
    host::Widget* scrollBarOf(int axis) const { return rows_[axis].scrollBar; }

  private:
    // Finds the current panel again, after anything that may have built or destroyed one.
    void findPanel();
    void loadAndStart();
    EventEffect menuCommand(const Event& event);
    EventEffect pushButton(const Event& event);
    EventEffect message(const Event& event);
    std::intptr_t param(std::uint8_t choice, std::int64_t raw) const;
    static int messageNumber(std::uint8_t choice, std::int32_t raw);

    mutable host::Harness harness_;
    bool pathKnown_[host::kAxisDatarefs] = {true, true, true, true, true, true};
    const host::Dataref* datarefs_[host::kAxisDatarefs] = {};
    std::vector<host::Widget*> panel_;          // the live panel's widgets, main window first
    host::PanelRow rows_[3];                    // its rows, found by their captions
    const host::Widget* lastWindow_ = nullptr;  // compared, never read: it may be gone
    std::size_t lastCreated_ = 0;
    std::size_t lastLive_ = 0;
};

}  // namespace kestova::fuzz
