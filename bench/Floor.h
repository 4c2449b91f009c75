// The least a writer pass can cost in this host: the same twelve SDK operations a
// writer-on pass must make (three dataref reads, three property reads, three dataref
// writes, three descriptor sets), made directly on a panel of the same shape with no
// plug-in loaded, and three formattings of the trim with std::to_chars.
#pragma once

#include "XPlaneApi.h"

namespace kestova::bench {

class Floor {
  public:
    // Resets the host, turns recording off and builds the panel's widgets.
    Floor();

    void runPass();

  private:
    struct Axis {
        XPLMDataRef trim = nullptr;
        XPLMDataRef max = nullptr;
        float defaultMax = 0.0f;
        XPWidgetID field = nullptr;
        XPWidgetID scrollBar = nullptr;
    };
    Axis axes_[3];
};

// "%f" of the value, NUL-terminated in `size` bytes, the fastest way the standard
// library offers.
void formatFixed6(char* buffer, int size, float value);

}  // namespace kestova::bench
