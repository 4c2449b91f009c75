// The aircraft and the slider positions every measurement uses: a maximum as read, a
// missing maximum (the default stands in) and a full-scale slider, as a pilot would meet
// them.
#pragma once

#include <string>

#include "Axes.h"

namespace kestova::bench {

struct BenchAxis {
    const host::Axis& axis;
    float max;     // what the aircraft reports
    int position;  // where the slider sits
};

inline const BenchAxis kBenchAxes[3] = {
    {host::kAileron, 0.2f, 40},
    {host::kElevator, 0.0f, -100},
    {host::kRudder, 0.3f, 100},
};

// The frame rate of the measurements: at 100 frames a second or fewer the writer's
// 0.01-second loop is due at every frame.
inline constexpr double kBenchFrameRate = 100.0;

// The texts the shown panel's three fields hold, in axis order, blank-separated: what a
// pilot reads off the panel, whoever set them.
std::string shownTrimTexts();

}  // namespace kestova::bench
