// The plug-in's three trim axes as the host, the suites, kestova-host, the fuzzer and the
// benchmark address them: the row's caption, the simulator's trim and maximum-trim
// datarefs, and the maximum that stands in when the aircraft reports none. The one table
// of them; the plug-in keeps its own, written out per axis.
#pragma once

namespace kestova::host {

struct Axis {
    const char* name;  // the row's caption, as a pilot reads it
    const char* trim;  // the trim dataref's path
    const char* max;   // the maximum trim dataref's path
    float defaultMax;
    int row;  // 0, 1, 2 top to bottom
};

inline constexpr Axis kAileron{"Aileron", "sim/flightmodel/controls/ail_trim",
                               "sim/aircraft/controls/acf_max_trim_ailn", 0.25f, 0};
inline constexpr Axis kElevator{"Elevator", "sim/flightmodel/controls/elv_trim",
                                "sim/aircraft/controls/acf_max_trim_elev", 0.5f, 1};
inline constexpr Axis kRudder{"Rudder", "sim/flightmodel/controls/rud_trim",
                              "sim/aircraft/controls/acf_max_trim_rudd", 0.25f, 2};
// Aileron, elevator, rudder: the order of every pass over the axes.
inline constexpr Axis kAxes[3] = {kAileron, kElevator, kRudder};

// The six datarefs of an aircraft: the three trims, then the three maxima.
constexpr int kAxisDatarefs = 6;
constexpr const char* axisDataref(int index) {
    return index < 3 ? kAxes[index].trim : kAxes[index - 3].max;
}

}  // namespace kestova::host
