// What can be seen of the plug-in from the host at one moment: the trims and how often
// they were written, the panel's sliders, texts and visibility, the loop and the menu.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Bits.h"
#include "Simulator.h"

namespace kestova::fuzz {

struct AxisView {
    std::uint32_t trimBits = 0;  // the trim dataref's value, as bits
    std::uint64_t trimWrites = 0;
    std::uint32_t maxBits = 0;
    // Only with a live panel:
    std::intptr_t slider = 0;
    std::string field;
    std::intptr_t button = 0;  // the Zero Trim button's handle
};

struct Observation {
    bool loaded = false;
    bool started = false;
    std::size_t loops = 0;       // flight loops registered
    std::int64_t loopCalls = 0;  // calls of the plug-in's loop since it was registered
    // The loop's next call, in seconds after its last one (or its registration); negative
    // when it is not scheduled in seconds.
    double loopInterval = -1.0;
    bool menu = false;        // the plug-in's live submenu with its one item
    std::size_t widgets = 0;  // every widget ever created in this simulator
    bool panel = false;       // a live panel
    bool shown = false;
    AxisView axes[3];
    std::size_t errors = 0;
    // The longest descriptor of the panel's widgets and the longest identity text, in bytes.
    std::size_t longestText = 0;
};

Observation observe(const Simulator& simulator);

}  // namespace kestova::fuzz
