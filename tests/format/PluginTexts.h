// The built plug-in in the headless host, used as a formatter: with its panel built, the
// simulator sets the three trims and the pilot chooses Control Panel, and the plug-in
// shows each trim exactly as read in its row's text field.
#pragma once

#include <memory>
#include <string>

#include "Harness.h"

namespace kestova::format {

constexpr int kAxisCount = 3;  // aileron, elevator, rudder

// The check's adapter over the harness.
class PluginTexts {
  public:
    // A fresh simulator, recording off, with the plug-in at `pluginPath` started, enabled
    // and its panel built, or why not.
    static Expected<std::unique_ptr<PluginTexts>> open(const std::string& pluginPath);
    PluginTexts(const PluginTexts&) = delete;
    PluginTexts& operator=(const PluginTexts&) = delete;

    // Sets the three trims and refreshes the panel: text(i) is then the plug-in's text of
    // trims[i].
    void show(const float (&trims)[kAxisCount]);
    const std::string& text(int axis) const;

    // The host errors so far, one a line; empty when there are none.
    std::string hostErrors() const;

  private:
    explicit PluginTexts(const std::string& pluginPath) : harness_(pluginPath) {}

    host::Harness harness_;
    host::Menu* menu_ = nullptr;
    void* controlPanelItem_ = nullptr;
    void* trims_[kAxisCount] = {};
    host::Widget* fields_[kAxisCount] = {};
};

}  // namespace kestova::format
