#include "PluginTexts.h"

#include "Host.h"
#include "Panel.h"

namespace kestova::format {

namespace {

const char* const kCaptions[kAxisCount] = {"Aileron", "Elevator", "Rudder"};

bool fail(std::string* error, std::string reason) {
    if (error != nullptr) {
        *error = std::move(reason);
    }
    return false;
}

}  // namespace

std::unique_ptr<PluginTexts> PluginTexts::open(const std::string& pluginPath, std::string* error) {
    auto& sim = host::host();
    sim.reset();
    sim.recorder().setEnabled(false);

    std::unique_ptr<PluginTexts> texts(new PluginTexts());
    texts->plugin_ = host::Plugin::load(pluginPath, error);
    if (texts->plugin_ == nullptr) {
        return nullptr;
    }
    if (texts->plugin_->start() != 1 || texts->plugin_->enable() != 1) {
        fail(error, "the plug-in did not start");
        return nullptr;
    }
    // The first command builds the panel; every later one refreshes it from the trims.
    std::string failure = sim.menus().choose("Kestova/Control Panel");
    if (!failure.empty()) {
        fail(error, failure);
        return nullptr;
    }
    texts->menu_ = sim.menus().findSubmenu("Kestova");
    if (texts->menu_ == nullptr) {
        fail(error, "no Kestova submenu");
        return nullptr;
    }
    for (const host::MenuItem& item : texts->menu_->items) {
        if (item.name == "Control Panel") {
            texts->controlPanelItem_ = item.ref;
        }
    }
    for (int axis = 0; axis < kAxisCount; ++axis) {
        texts->trims_[axis] = sim.datarefs().find(host::kTrimDatarefPaths[axis]);
        auto row = host::findRow(sim.widgets(), kCaptions[axis]);
        if (!row || row->field == nullptr) {
            fail(error, std::string("the panel has no text field for ") + kCaptions[axis]);
            return nullptr;
        }
        texts->fields_[axis] = row->field;
    }
    return texts;
}

PluginTexts::~PluginTexts() {
    if (plugin_ != nullptr) {
        plugin_->disable();
        plugin_->stop();
        plugin_->unload();
    }
}

void PluginTexts::show(const float (&trims)[kAxisCount]) {
    auto& sim = host::host();
    for (int axis = 0; axis < kAxisCount; ++axis) {
        sim.datarefs().write(trims_[axis], trims[axis]);
    }
    // What choosing the item comes down to, without looking the labels up every time.
    sim.menus().callHandler(*menu_, controlPanelItem_);
}

const std::string& PluginTexts::text(int axis) const {
    return fields_[axis]->descriptor;
}

std::string PluginTexts::hostErrors() const {
    std::string lines;
    for (const std::string& error : host::host().errors()) {
        lines += error + "\n";
    }
    return lines;
}

}  // namespace kestova::format
