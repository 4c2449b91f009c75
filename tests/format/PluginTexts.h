// The built plug-in in the headless host, used as a formatter: with its panel built, the
// simulator sets the three trims and the pilot chooses Control Panel, and the plug-in
// shows each trim exactly as read in its row's text field.
#pragma once

#include <memory>
#include <string>

#include "PluginLoader.h"

namespace kestova::host {
struct Menu;
struct Widget;
}  // namespace kestova::host

namespace kestova::format {

constexpr int kAxisCount = 3;  // aileron, elevator, rudder

class PluginTexts {
  public:
    // A fresh simulator, recording off, with the plug-in at `pluginPath` started, enabled
    // and its panel built; null with the reason in *error when that fails.
    static std::unique_ptr<PluginTexts> open(const std::string& pluginPath, std::string* error);
    ~PluginTexts();
    PluginTexts(const PluginTexts&) = delete;
    PluginTexts& operator=(const PluginTexts&) = delete;

    // Sets the three trims and refreshes the panel: text(i) is then the plug-in's text of
    // trims[i].
    void show(const float (&trims)[kAxisCount]);
    const std::string& text(int axis) const;

    // The host errors so far, one a line; empty when there are none.
    std::string hostErrors() const;

  private:
    PluginTexts() = default;

    std::unique_ptr<host::Plugin> plugin_;
    host::Menu* menu_ = nullptr;
    void* controlPanelItem_ = nullptr;
    void* trims_[kAxisCount] = {};
    host::Widget* fields_[kAxisCount] = {};
};

}  // namespace kestova::format
