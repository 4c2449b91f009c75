// The headless host: one simulator's worth of state behind the SDK operations.
//
// Tests and tools act as the simulator and the pilot through this object; the plug-in
// reaches the same state through the SDK functions (SdkXplm.cpp, SdkWidgets.cpp).
#pragma once

#include "Datarefs.h"
#include "FlightLoops.h"
#include "Menus.h"
#include "Recorder.h"
#include "Widgets.h"

namespace kestova::host {

class Host {
  public:
    Host();

    // A fresh simulator: the six trim datarefs at 0, the Plugins menu with other plug-ins'
    // items numbered as `indices` says, no widgets, no flight loops, the clock at frame 0,
    // an empty log.
    void reset(int otherPlugins = kDefaultOtherPlugins, MenuIndices indices = MenuIndices::Shared);

    // One simulator frame: the flight loops that have come due, then every shown window
    // painted. Returns how many loops were called.
    int runFrame();

    // While held (the plug-in is disabled, stopped or gone), nothing the host does of its
    // own accord reaches the plug-in: frames pass without calling its flight loops, which
    // keep waiting, and without painting its widgets.
    void holdPluginCallbacks(bool held) { held_ = held; }
    bool pluginCallbacksHeld() const { return held_; }

    // After XPluginStop: everything the plug-in made and did not give back (widgets,
    // menus, flight loops) is a host error naming it. Its Plugins-menu item is not named:
    // removing one takes XPLMRemoveMenuItem or XPLMClearAllMenuItems, which the plug-in
    // does not import, and what the simulator does with it is its own affair.
    void checkNothingLeftAfterStop();

    Recorder& recorder() { return recorder_; }
    Datarefs& datarefs() { return datarefs_; }
    Menus& menus() { return menus_; }
    FlightLoops& flightLoops() { return flightLoops_; }
    Widgets& widgets() { return widgets_; }

    const std::vector<std::string>& errors() const { return recorder_.errors(); }

  private:
    Recorder recorder_;
    Datarefs datarefs_;
    Menus menus_;
    FlightLoops flightLoops_;
    Widgets widgets_;
    bool held_ = false;
};

// The one host of this process, the one the SDK functions use.
Host& host();

}  // namespace kestova::host
