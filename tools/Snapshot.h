// What the simulator shows of the plug-in at one moment, as text: its menus, its flight
// loops and its panel. The transcript prints a part again whenever it changes.
#pragma once

#include <string>
#include <vector>

#include "Host.h"

namespace kestova::tool {

struct Snapshot {
    std::string menus;               // the Plugins menu's items, "Kestova/Control Panel"
    std::string flightLoops;         // how many are registered, and each one's schedule
    std::vector<std::string> panel;  // each main window and its rows, or "none"
};

Snapshot takeSnapshot(host::Host& host);

}  // namespace kestova::tool
