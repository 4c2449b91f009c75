// The least a writer pass can cost in this host: the same twelve SDK operations a
// writer-on pass must make (three dataref reads, three property reads, three dataref
// writes, three descriptor sets), made directly on the plug-in's own panel while no
// plug-in code runs, and three formattings of the trim with std::to_chars.
#pragma once

#include <memory>
#include <string>

#include "PluginScenario.h"
#include "XPlaneApi.h"

namespace kestova::bench {

class Floor {
  public:
    // The bench aircraft with the plug-in's panel open (see PluginScenario), whose widgets
    // the floor's pass then works on itself, or why not.
    static Expected<std::unique_ptr<Floor>> open(const std::string& pluginPath);
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;

    void runPass();

  private:
    Floor() = default;

    struct Axis {
        XPLMDataRef trim = nullptr;
        XPLMDataRef max = nullptr;
        float defaultMax = 0.0f;
        XPWidgetID field = nullptr;
        XPWidgetID scrollBar = nullptr;
    };
    std::unique_ptr<PluginScenario> panel_;
    Axis axes_[3];
};

// "%f" of the value, NUL-terminated in `size` bytes, the fastest way the standard
// library offers.
void formatFixed6(char* buffer, int size, float value);

}  // namespace kestova::bench
