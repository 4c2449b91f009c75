#include "PluginTexts.h"

#include "Axes.h"

namespace kestova::format {

Expected<std::unique_ptr<PluginTexts>> PluginTexts::open(const std::string& pluginPath) {
    std::unique_ptr<PluginTexts> texts(new PluginTexts(pluginPath));
    host::Harness& harness = texts->harness_;
    harness.resetSimulator();
    harness.host().recorder().setEnabled(false);
    // The first command builds the panel; every later one refreshes it from the trims.
    if (Status loaded = harness.load(); !loaded.ok()) {
        return loaded;
    }
    if (Status started = harness.start(); !started.ok()) {
        return started;
    }
    if (Status opened = harness.choose("Kestova/Control Panel"); !opened.ok()) {
        return opened;
    }
    texts->menu_ = harness.host().menus().findSubmenu("Kestova");
    if (texts->menu_ == nullptr) {
        return Status::failed("no Kestova submenu");
    }
    for (const host::MenuItem& item : texts->menu_->items) {
        if (item.name == "Control Panel") {
            texts->controlPanelItem_ = item.ref;
        }
    }
    for (int axis = 0; axis < kAxisCount; ++axis) {
        texts->trims_[axis] = harness.host().datarefs().find(host::kAxes[axis].trim);
        Expected<host::PanelRow> row = harness.row(host::kAxes[axis].name);
        if (!row.ok() || row.value().field == nullptr) {
            return Status::failed(std::string("the panel has no text field for ") +
                                  host::kAxes[axis].name);
        }
        texts->fields_[axis] = row.value().field;
    }
    return texts;
}

void PluginTexts::show(const float (&trims)[kAxisCount]) {
    host::Host& host = harness_.host();
    for (int axis = 0; axis < kAxisCount; ++axis) {
        host.datarefs().write(trims_[axis], trims[axis]);
    }
    // What choosing the item comes down to, without looking the labels up every time.
    host.menus().callHandler(*menu_, controlPanelItem_);
}

const std::string& PluginTexts::text(int axis) const {
    return fields_[axis]->descriptor;
}

std::string PluginTexts::hostErrors() const {
    return harness_.hostErrorLines();
}

}  // namespace kestova::format
