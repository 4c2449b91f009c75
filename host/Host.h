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
    // items, no widgets, no flight loops, the clock at frame 0, an empty log.
    void reset(int otherPlugins = kDefaultOtherPlugins);

    // After XPluginStop: everything the plug-in made and did not give back (widgets,
    // menus, flight loops) is a host error naming it. The Plugins-menu item stays, since
    // no operation removes one.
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
};

// The one host of this process, the one the SDK functions use.
Host& host();

}  // namespace kestova::host
