#include "Runner.h"

#include <filesystem>
#include <system_error>

#include "Host.h"
#include "Panel.h"
#include "Text.h"

namespace kestova::tool {

namespace {

host::Host& sim() {
    return host::host();
}

Failure impossible(const std::string& where, const std::string& why) {
    return Failure{ExitStatus::ActionImpossible, where + ": " + why};
}

std::string quoted(const std::string& text) {
    return host::quote(text.c_str());
}

// What a message shows of a name the scenario gave: escaped and cut short.
std::string named(const std::string& text) {
    return host::quotedExcerpt(text);
}

// The pilot's row: fails the action when the panel has none of that name.
Outcome findRow(const Action& action, const std::string& where, host::PanelRow* row) {
    auto found = host::findRow(sim().widgets(), action.subject);
    if (!found) {
        return impossible(where, "no row " + named(action.subject) + " on the panel");
    }
    *row = *found;
    return std::nullopt;
}

std::string passes(int count) {
    return std::to_string(count) + (count == 1 ? " pass" : " passes");
}

}  // namespace

Runner::Runner(std::string pluginPath, Transcript& transcript, int otherPlugins)
    : pluginPath_(std::move(pluginPath)), transcript_(transcript) {
    sim().reset(otherPlugins);
    sim().flightLoops().setFrameRate(kDefaultFrameRate);
}

Runner::~Runner() = default;

void Runner::watch() {
    sim().recorder().mark();
}

void Runner::report(int indent) {
    const host::Recorder& recorder = sim().recorder();
    transcript_.activity(indent, recorder.callbacksSinceMark(), recorder.callsSinceMark(),
                         recorder.writesSinceMark());
    transcript_.state(indent, takeSnapshot(sim()));
}

Outcome Runner::checkHost(int indent, const std::string& where) {
    const auto& errors = sim().errors();
    if (errors.size() == errorsSeen_) {
        return std::nullopt;
    }
    std::size_t first = errorsSeen_;
    errorsSeen_ = errors.size();
    for (std::size_t i = first; i < errors.size(); ++i) {
        transcript_.line(indent, "host error: " + errors[i]);
    }
    std::string message = where + ": host error: " + errors[first];
    if (errors.size() - first > 1) {
        message += " (and " + std::to_string(errors.size() - first - 1) + " more)";
    }
    return Failure{ExitStatus::HostError, message};
}

Outcome Runner::load() {
    transcript_.step("load");
    return loadAndStart(pluginPath_);
}

Outcome Runner::loadAndStart(const std::string& where) {
    std::error_code ignored;
    // An absolute path: a bare file name would send the loader searching the system's
    // library folders instead of the current one.
    std::string path = std::filesystem::absolute(pluginPath_, ignored).string();
    std::string error;
    plugin_ = host::Plugin::load(path, &error);
    if (plugin_ == nullptr) {
        return Failure{ExitStatus::PluginLoad, pluginPath_ + ": " + error};
    }
    return startPlugin(where);
}

Outcome Runner::startPlugin(const std::string& where) {
    watch();
    int started = plugin_->start();
    transcript_.line(2, "XPluginStart -> " + std::to_string(started));
    transcript_.line(2, "identity: " + quoted(plugin_->name()) + ", " +
                            quoted(plugin_->signature()) + ", " + quoted(plugin_->description()));
    int enabled = started == 1 ? plugin_->enable() : 0;
    if (started == 1) {
        transcript_.line(2, "XPluginEnable -> " + std::to_string(enabled));
    }
    report(2);
    if (Outcome failure = checkHost(2, where)) {
        return failure;
    }
    if (started != 1) {
        return Failure{ExitStatus::PluginLoad,
                       where + ": XPluginStart returned " + std::to_string(started)};
    }
    if (enabled != 1) {
        return Failure{ExitStatus::PluginLoad,
                       where + ": XPluginEnable returned " + std::to_string(enabled)};
    }
    running_ = true;
    return std::nullopt;
}

void Runner::stopPlugin() {
    watch();
    plugin_->disable();
    plugin_->stop();
    running_ = false;
    transcript_.line(2, "XPluginDisable, XPluginStop");
    report(2);
}

Outcome Runner::play(const Action& action, const std::string& where) {
    transcript_.step("line " + std::to_string(action.line) + ": " + action.text);
    Outcome outcome;
    switch (action.kind) {
        case ActionKind::Set:
            outcome = set(action);
            break;
        case ActionKind::Menu:
            outcome = chooseMenu(action, where);
            break;
        case ActionKind::Drag:
            outcome = drag(action, where);
            break;
        case ActionKind::Press:
            outcome = press(action, where);
            break;
        case ActionKind::Type:
            outcome = type(action, where);
            break;
        case ActionKind::Close:
            outcome = close(where);
            break;
        case ActionKind::Frames:
            outcome = frames(action, where);
            break;
        case ActionKind::Rate:
            outcome = rate(action);
            break;
        case ActionKind::Stop:
            outcome = stop(where);
            break;
        case ActionKind::Start:
            outcome = start(where);
            break;
        case ActionKind::Reload:
            outcome = reload(where);
            break;
    }
    transcript_.flush();
    return outcome;
}

// The simulator's own change: no plug-in code runs.
Outcome Runner::set(const Action& action) {
    sim().datarefs().set(action.subject, action.value);
    transcript_.line(2, "simulator: " + action.subject + " = " + exactFloat(action.value));
    return std::nullopt;
}

Outcome Runner::chooseMenu(const Action& action, const std::string& where) {
    watch();
    std::string why = sim().menus().choose(action.subject);
    if (!why.empty()) {
        return impossible(where, why);
    }
    report(2);
    return checkHost(2, where);
}

Outcome Runner::drag(const Action& action, const std::string& where) {
    host::PanelRow row;
    if (Outcome failure = findRow(action, where, &row)) {
        return failure;
    }
    if (row.scrollBar == nullptr) {
        return impossible(where, "the row " + named(action.subject) + " has no scroll bar");
    }
    auto before = row.scrollBar->property(kPropertyScrollBarSliderPosition);
    watch();
    std::string why = sim().widgets().dragScrollBar(*row.scrollBar, action.count);
    if (!why.empty()) {
        return impossible(where, "cannot drag its scroll bar: " + why);
    }
    auto after = row.scrollBar->property(kPropertyScrollBarSliderPosition);
    transcript_.line(2, "pilot: slider " + std::to_string(before) + " -> " + std::to_string(after));
    report(2);
    return checkHost(2, where);
}

Outcome Runner::press(const Action& action, const std::string& where) {
    host::PanelRow row;
    if (Outcome failure = findRow(action, where, &row)) {
        return failure;
    }
    if (row.button == nullptr) {
        return impossible(where, "the row " + named(action.subject) + " has no button");
    }
    watch();
    std::string why = sim().widgets().pressButton(*row.button);
    if (!why.empty()) {
        return impossible(where, "cannot press its button: " + why);
    }
    report(2);
    return checkHost(2, where);
}

Outcome Runner::type(const Action& action, const std::string& where) {
    host::PanelRow row;
    if (Outcome failure = findRow(action, where, &row)) {
        return failure;
    }
    if (row.field == nullptr) {
        return impossible(where, "the row " + named(action.subject) + " has no text field");
    }
    watch();
    std::string why = sim().widgets().typeInto(*row.field, action.typed);
    if (!why.empty()) {
        return impossible(where, "cannot type into its text field: " + why);
    }
    transcript_.line(2, "pilot: typed " + quoted(action.typed));
    report(2);
    return checkHost(2, where);
}

Outcome Runner::close(const std::string& where) {
    host::Widget* window = host::findMainWindow(sim().widgets());
    if (window == nullptr) {
        return impossible(where, "no panel window");
    }
    watch();
    std::string why = sim().widgets().pushCloseBox(*window);
    if (!why.empty()) {
        return impossible(where, "cannot push the close box: " + why);
    }
    report(2);
    return checkHost(2, where);
}

Outcome Runner::frames(const Action& action, const std::string& where) {
    for (int i = 0; i < action.count; ++i) {
        watch();
        int called = sim().flightLoops().runFrame();
        transcript_.line(2, "frame " + std::to_string(sim().flightLoops().frame()) + " at " +
                                shortDouble(sim().flightLoops().now()) + " s: " + passes(called));
        report(4);
        if (Outcome failure = checkHost(4, where)) {
            return failure;
        }
    }
    return std::nullopt;
}

Outcome Runner::rate(const Action& action) {
    sim().flightLoops().setFrameRate(action.rate);
    transcript_.line(2, "frame rate: " + shortDouble(action.rate) + " per second");
    return std::nullopt;
}

Outcome Runner::stop(const std::string& where) {
    if (!running_) {
        return impossible(where, "the plug-in is not running");
    }
    stopPlugin();
    return checkHost(2, where);
}

Outcome Runner::start(const std::string& where) {
    if (running_) {
        return impossible(where, "the plug-in is already running");
    }
    return startPlugin(where);
}

Outcome Runner::reload(const std::string& where) {
    if (running_) {
        stopPlugin();
        if (Outcome failure = checkHost(2, where)) {
            return failure;
        }
    }
    if (!plugin_->unload()) {
        return impossible(where,
                          "the plug-in stayed in the process after unloading, so it would not "
                          "start afresh");
    }
    plugin_.reset();
    transcript_.line(2, "unloaded, loading again");
    sim().recorder().forgetFunctionLabels();
    return loadAndStart(where);
}

Outcome Runner::finish() {
    transcript_.step("end");
    if (running_) {
        stopPlugin();
        if (Outcome failure = checkHost(2, "at the end, " + pluginPath_)) {
            return failure;
        }
    }
    if (plugin_ != nullptr) {
        plugin_->unload();
        plugin_.reset();
    }
    transcript_.flush();
    return std::nullopt;
}

}  // namespace kestova::tool
