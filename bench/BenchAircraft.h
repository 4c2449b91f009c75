// The aircraft and the slider positions every measurement uses: a maximum as read, a
// missing maximum (the default stands in) and a full-scale slider, as a pilot would meet
// them.
#pragma once

#include <string>

namespace kestova::bench {

struct BenchAxis {
    const char* caption;  // the row's caption, as a pilot reads it
    const char* trimPath;
    const char* maxPath;
    float max;         // what the aircraft reports
    float defaultMax;  // what stands in when it reports 0
    int position;      // where the slider sits
};

inline constexpr BenchAxis kBenchAxes[3] = {
    {"Aileron", "sim/flightmodel/controls/ail_trim", "sim/aircraft/controls/acf_max_trim_ailn",
     0.2f, 0.25f, 40},
    {"Elevator", "sim/flightmodel/controls/elv_trim", "sim/aircraft/controls/acf_max_trim_elev",
     0.0f, 0.5f, -100},
    {"Rudder", "sim/flightmodel/controls/rud_trim", "sim/aircraft/controls/acf_max_trim_rudd", 0.3f,
     0.25f, 100},
};

// The frame rate of the measurements: at 100 frames a second or fewer the writer's
// 0.01-second loop is due at every frame.
inline constexpr double kBenchFrameRate = 100.0;

// The texts the shown panel's three fields hold, in axis order, blank-separated: what a
// pilot reads off the panel, whoever set them.
std::string shownTrimTexts();

}  // namespace kestova::bench
