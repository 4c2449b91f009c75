// The benchmark's adapter over the harness: the built plug-in in the headless host, with
// recording off, in the state a measurement needs, and the host events that make one writer
// pass or one panel refresh.
#pragma once

#include <memory>
#include <string>

#include "Harness.h"

namespace kestova::bench {

enum class WriterState {
    Off,  // started and enabled, the panel never opened
    On,   // the panel open with the sliders set: every pass writes
};

class PluginScenario {
  public:
    // A fresh simulator with the plug-in at `pluginPath` started and enabled, or why not.
    static Expected<std::unique_ptr<PluginScenario>> open(const std::string& pluginPath,
                                                          WriterState state);
    PluginScenario(const PluginScenario&) = delete;
    PluginScenario& operator=(const PluginScenario&) = delete;

    // One simulator frame's flight loops, the plug-in's being due. False when the frame
    // did not call exactly one callback.
    bool runPass();
    // The pilot choosing Plugins > Kestova > Control Panel once the panel exists. False when
    // the host could not.
    bool refreshPanel();

    host::Harness& harness() { return harness_; }
    // The host errors so far, one a line; empty when there are none.
    std::string hostErrors() const;

  private:
    explicit PluginScenario(const std::string& pluginPath) : harness_(pluginPath) {}

    host::Harness harness_;
};

}  // namespace kestova::bench
