// Plays the fuzzer's events through the headless host, as the simulator and the pilot
// would: lifecycle calls, frames, menu picks, widget messages, dataref values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "EventDecoder.h"
#include "Host.h"
#include "PluginLoader.h"

namespace kestova::fuzz {

// What the host made of an event that depends on the state it met.
struct Outcome {
    bool happened = false;  // the host could do it (a hidden panel's close box cannot be pushed)
    int handled = 0;        // a widget message's result
    int message = 0;        // the message number sent
    std::intptr_t param1 = 0;
};

// The fourteen widgets of a panel, in the order the plug-in creates them.
constexpr int kPanelWidgets = 14;

class Simulator {
  public:
    explicit Simulator(std::string pluginPath);

    // A fresh simulator with every path known and the plug-in loaded, started and enabled.
    void begin();
    // Stops and unloads the plug-in, as the simulator does when it quits.
    void end();

    // One event; a Frames event runs one frame (the caller repeats it).
    Outcome play(const Event& event);

    host::Host& host() const { return host::host(); }
    const host::Plugin* plugin() const { return plugin_.get(); }
    bool loaded() const { return plugin_ != nullptr; }
    bool started() const { return started_; }
    bool pathKnown(int index) const { return pathKnown_[index]; }
    // The plug-in's dataref of each path (trims first, then maxima), whether known or not.
    const host::Dataref& dataref(int index) const { return *datarefs_[index]; }

    // The current panel's widget in creation order, or null when there is no live panel.
    host::Widget* panelWidget(int index) const;
    // An axis's row (0 aileron, 1 elevator, 2 rudder) of the current panel.
    host::Widget* fieldOf(int axis) const { return panelWidget(3 + 4 * axis); }
    host::Widget* buttonOf(int axis) const { return panelWidget(4 + 4 * axis); }
    host::Widget* scrollBarOf(int axis) const { return panelWidget(5 + 4 * axis); }

  private:
    // Finds the current panel again, after anything that may have built or destroyed one.
    void findPanel();
    void load();
    void start();
    void stop();
    void unload();
    Outcome menuCommand(const Event& event);
    Outcome pushButton(const Event& event);
    Outcome message(const Event& event);
    std::intptr_t param(std::uint8_t choice, std::int64_t raw) const;
    static int messageNumber(std::uint8_t choice, std::int32_t raw);

    std::string pluginPath_;
    std::unique_ptr<host::Plugin> plugin_;
    bool started_ = false;
    bool pathKnown_[6] = {true, true, true, true, true, true};
    const host::Dataref* datarefs_[6] = {};
    host::Widget* panel_ = nullptr;  // the live panel's main window
};

}  // namespace kestova::fuzz
