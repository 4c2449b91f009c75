#include "Harness.h"

#include "Recorder.h"
#include "Text.h"

namespace kestova::host {

namespace {

std::string named(const std::string& name) {
    return quotedExcerpt(name);
}

}  // namespace

Harness::Harness(std::string pluginPath) : pluginPath_(std::move(pluginPath)) {}

Harness::~Harness() {
    if (loaded()) {
        (void)unload();
    }
}

void Harness::resetSimulator(int otherPlugins) {
    if (loaded()) {
        (void)unload();
    }
    host().reset(otherPlugins);
}

Status Harness::load() {
    if (loaded()) {
        return Status::failed("the plug-in is already loaded");
    }
    Expected<std::unique_ptr<Plugin>> loadedPlugin = Plugin::load(pluginPath_);
    if (!loadedPlugin.ok()) {
        return loadedPlugin.status();
    }
    plugin_ = std::move(loadedPlugin.value());
    return {};
}

Status Harness::start() {
    if (!loaded()) {
        return Status::failed("the plug-in is not loaded");
    }
    if (running_) {
        return Status::failed("the plug-in is already running");
    }
    lastStart_ = StartResults{plugin_->start(), std::nullopt};
    if (lastStart_.started != 1) {
        return Status::failed("XPluginStart returned " + std::to_string(lastStart_.started));
    }
    lastStart_.enabled = plugin_->enable();
    running_ = true;
    if (*lastStart_.enabled != 1) {
        return Status::failed("XPluginEnable returned " + std::to_string(*lastStart_.enabled));
    }
    return {};
}

Status Harness::enable() {
    if (!running_) {
        return Status::failed("the plug-in is not running");
    }
    int enabled = plugin_->enable();
    if (enabled != 1) {
        return Status::failed("XPluginEnable returned " + std::to_string(enabled));
    }
    return {};
}

Status Harness::disable() {
    if (!running_) {
        return Status::failed("the plug-in is not running");
    }
    plugin_->disable();
    return {};
}

Status Harness::stop() {
    if (!running_) {
        return Status::failed("the plug-in is not running");
    }
    plugin_->disable();
    plugin_->stop();
    running_ = false;
    host().checkNothingLeftAfterStop();
    return {};
}

Status Harness::unload() {
    if (!loaded()) {
        return Status::failed("the plug-in is not loaded");
    }
    if (running_) {
        (void)stop();
    }
    Status unloaded = plugin_->unload();
    plugin_.reset();
    // Its addresses mean nothing now: a reloaded plug-in is labelled from "fn1" again.
    host().recorder().forgetFunctionLabels();
    return unloaded;
}

Status Harness::reload() {
    if (Status unloaded = unload(); !unloaded.ok()) {
        return unloaded;
    }
    if (Status reloaded = load(); !reloaded.ok()) {
        return reloaded;
    }
    return start();
}

Status Harness::choose(const std::string& menuPath) {
    return host().menus().choose(menuPath);
}

Expected<PanelRow> Harness::row(const std::string& name) const {
    std::optional<PanelRow> found = findRow(host().widgets(), name);
    if (!found) {
        return Status::failed("no row " + named(name) + " on the panel");
    }
    return *found;
}

Status Harness::drag(const std::string& rowName, int position) {
    Expected<PanelRow> found = row(rowName);
    if (!found.ok()) {
        return found.status();
    }
    if (found.value().scrollBar == nullptr) {
        return Status::failed("the row " + named(rowName) + " has no scroll bar");
    }
    return host()
        .widgets()
        .dragScrollBar(*found.value().scrollBar, position)
        .within("cannot drag its scroll bar");
}

Status Harness::press(const std::string& rowName) {
    Expected<PanelRow> found = row(rowName);
    if (!found.ok()) {
        return found.status();
    }
    if (found.value().button == nullptr) {
        return Status::failed("the row " + named(rowName) + " has no button");
    }
    return host().widgets().pressButton(*found.value().button).within("cannot press its button");
}

Status Harness::type(const std::string& rowName, const std::string& text) {
    Expected<PanelRow> found = row(rowName);
    if (!found.ok()) {
        return found.status();
    }
    if (found.value().field == nullptr) {
        return Status::failed("the row " + named(rowName) + " has no text field");
    }
    return host()
        .widgets()
        .typeInto(*found.value().field, text)
        .within("cannot type into its text field");
}

Status Harness::close() {
    Widget* window = panel();
    if (window == nullptr) {
        return Status::failed("no panel window");
    }
    return host().widgets().pushCloseBox(*window).within("cannot push the close box");
}

int Harness::runFrame() {
    return host().flightLoops().runFrame();
}

Widget* Harness::panel() const {
    return findMainWindow(host().widgets());
}

}  // namespace kestova::host
