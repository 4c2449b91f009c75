#include "Harness.h"

#include "BundleImports.h"
#include "Recorder.h"
#include "Text.h"

namespace kestova::host {

namespace {

std::string named(const std::string& name) {
    return quotedExcerpt(name);
}

// The part of a row found, or why the row lacks it.
Expected<Widget*> partOf(const PanelRow& row, const std::string& rowName, Widget* PanelRow::*which,
                         const char* kind) {
    Widget* widget = row.*which;
    if (widget == nullptr) {
        return Status::failed("the row " + named(rowName) + " has no " + kind);
    }
    return widget;
}

}  // namespace

Harness::Harness(std::string pluginPath) : pluginPath_(std::move(pluginPath)) {}

Harness::~Harness() {
    if (loaded()) {
        (void)unload();
    }
}

void Harness::resetSimulator(int otherPlugins, MenuIndices indices) {
    if (loaded()) {
        (void)unload();
    }
    host().reset(otherPlugins, indices);
    holdUnlessEnabled();
}

void Harness::holdUnlessEnabled() {
    host().holdPluginCallbacks(!(running_ && enabled_));
}

Status Harness::whyNoMoves() const {
    if (running_ && !enabled_) {
        return Status::failed("the plug-in is disabled");
    }
    return {};
}

Status Harness::load() {
    if (loaded()) {
        return Status::failed("the plug-in is already loaded");
    }
    Expected<std::unique_ptr<loader::Plugin>> loadedPlugin =
        loader::Plugin::load(pluginPath_, bundleImports());
    if (!loadedPlugin.ok()) {
        return loadedPlugin.status();
    }
    plugin_ = std::move(loadedPlugin.value());
    holdUnlessEnabled();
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
    enabled_ = *lastStart_.enabled == 1;
    holdUnlessEnabled();
    if (!enabled_) {
        return Status::failed("XPluginEnable returned " + std::to_string(*lastStart_.enabled));
    }
    return {};
}

Status Harness::enable() {
    if (!running_) {
        return Status::failed("the plug-in is not running");
    }
    if (enabled_) {
        return Status::failed("the plug-in is already enabled");
    }
    int enabled = plugin_->enable();
    lastStart_.enabled = enabled;
    enabled_ = enabled == 1;
    holdUnlessEnabled();
    if (!enabled_) {
        return Status::failed("XPluginEnable returned " + std::to_string(enabled));
    }
    return {};
}

Status Harness::disable() {
    if (!running_) {
        return Status::failed("the plug-in is not running");
    }
    if (!enabled_) {
        return Status::failed("the plug-in is already disabled");
    }
    plugin_->disable();
    enabled_ = false;
    holdUnlessEnabled();
    return {};
}

Status Harness::stop() {
    if (!running_) {
        return Status::failed("the plug-in is not running");
    }
    if (enabled_) {
        plugin_->disable();
        enabled_ = false;
    }
    holdUnlessEnabled();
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
    // Loaded again, it is another plug-in to the simulator.
    host().menus().nextPlugin();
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
    if (Status why = whyNoMoves(); !why.ok()) {
        return why;
    }
    Status chosen = host().menus().choose(menuPath);
    // A stopped plug-in's item is still listed, its submenu destroyed: say why it went.
    if (!chosen.ok() && !running_ && host().menus().leftBehind(splitOn(menuPath, '/').front())) {
        return Status::failed("the plug-in is stopped; " + chosen.why());
    }
    return chosen;
}

Status Harness::noPanel() const {
    return Status::failed(running_ ? "the panel has not been opened"
                                   : "the plug-in is stopped, and its panel with it");
}

Expected<PanelRow> Harness::row(const std::string& name) const {
    std::optional<PanelRow> found = findRow(host().widgets(), name);
    if (!found) {
        return panel() == nullptr ? noPanel()
                                  : Status::failed("no row " + named(name) + " on the panel");
    }
    return *found;
}

Expected<Widget*> Harness::part(const std::string& rowName, Widget* PanelRow::*which,
                                const char* kind) const {
    Expected<PanelRow> found = row(rowName);
    if (!found.ok()) {
        return found.status();
    }
    return partOf(found.value(), rowName, which, kind);
}

template <typename Progress>
DragPace Harness::paceOf(const Pace<Progress>& pace, const std::function<Progress()>& soFar) {
    DragPace paced;
    paced.frames = pace.frames;
    paced.between = [this, &pace, soFar] {
        if (pace.frame) {
            return pace.frame(soFar());
        }
        runFrame();
        return true;
    };
    return paced;
}

Expected<Harness::SliderMove> Harness::moveSlider(
    const std::string& rowName, const char* cannot,
    const std::function<Status(Widget& bar, std::intptr_t from)>& act) {
    Expected<PanelRow> found = row(rowName);
    if (!found.ok()) {
        return found.status();
    }
    if (Status why = whyNoMoves(); !why.ok()) {
        return why;
    }
    Expected<Widget*> scrollBar =
        partOf(found.value(), rowName, &PanelRow::scrollBar, "scroll bar");
    if (!scrollBar.ok()) {
        return scrollBar.status();
    }
    Widget& bar = *scrollBar.value();
    // Where the slider was let go, even when a callback destroyed the bar meanwhile.
    Widgets::Hold hold(host().widgets());
    SliderMove move;
    move.from = bar.property(kPropertyScrollBarSliderPosition);
    if (Status moved = act(bar, move.from).within(cannot); !moved.ok()) {
        return moved;
    }
    move.to = bar.property(kPropertyScrollBarSliderPosition);
    return move;
}

Expected<Harness::SliderMove> Harness::drag(const std::string& rowName, int position,
                                            const Pace<SliderMove>& pace) {
    return moveSlider(rowName, "cannot drag its scroll bar", [&](Widget& bar, std::intptr_t from) {
        std::function<SliderMove()> soFar = [&bar, from] {
            return SliderMove{from, bar.property(kPropertyScrollBarSliderPosition)};
        };
        return host().widgets().dragScrollBar(bar, position, paceOf(pace, soFar));
    });
}

Expected<Harness::SliderMove> Harness::click(const std::string& rowName, BarPart part, int clicks) {
    return moveSlider(rowName, "cannot click its scroll bar", [&](Widget& bar, std::intptr_t) {
        return host().widgets().clickScrollBar(bar, part, clicks);
    });
}

Expected<Harness::WindowMove> Harness::move(WindowGrab grab, int dx, int dy,
                                            const Pace<WindowMove>& pace) {
    if (Status why = whyNoMoves(); !why.ok()) {
        return why;
    }
    Widget* window = panel();
    if (window == nullptr) {
        return noPanel();
    }
    Widgets::Hold hold(host().widgets());
    WindowMove move;
    move.fromLeft = move.toLeft = window->left;
    move.fromTop = move.toTop = window->top;
    std::function<WindowMove()> soFar = [&] {
        return WindowMove{move.fromLeft, move.fromTop, window->left, window->top};
    };
    if (Status dragged = host()
                             .widgets()
                             .dragWindow(*window, grab, dx, dy, paceOf(pace, soFar))
                             .within("cannot drag the panel");
        !dragged.ok()) {
        return dragged;
    }
    move.toLeft = window->left;
    move.toTop = window->top;
    return move;
}

Status Harness::press(const std::string& rowName) {
    if (Status why = whyNoMoves(); !why.ok()) {
        return why;
    }
    Expected<Widget*> button = part(rowName, &PanelRow::button, "button");
    if (!button.ok()) {
        return button.status();
    }
    return host().widgets().pressButton(*button.value()).within("cannot press its button");
}

Status Harness::type(const std::string& rowName, const std::string& text) {
    if (Status why = whyNoMoves(); !why.ok()) {
        return why;
    }
    Expected<Widget*> field = part(rowName, &PanelRow::field, "text field");
    if (!field.ok()) {
        return field.status();
    }
    return host()
        .widgets()
        .typeInto(*field.value(), text)
        .within("cannot type into its text field");
}

Status Harness::keys(const std::vector<PilotKey>& keys) {
    if (Status why = whyNoMoves(); !why.ok()) {
        return why;
    }
    for (const PilotKey& key : keys) {
        host().widgets().pressKey(key);
    }
    return {};
}

Status Harness::close() {
    if (Status why = whyNoMoves(); !why.ok()) {
        return why;
    }
    Widget* window = panel();
    if (window == nullptr) {
        return noPanel();
    }
    return host().widgets().pushCloseBox(*window).within("cannot push the close box");
}

std::string Harness::hostErrorLines() const {
    std::string lines;
    for (const std::string& error : host().errors()) {
        lines += error + "\n";
    }
    return lines;
}

int Harness::runFrame() {
    return host().runFrame();
}

Widget* Harness::panel() const {
    return findMainWindow(host().widgets());
}

}  // namespace kestova::host
