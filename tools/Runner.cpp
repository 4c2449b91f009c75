#include "Runner.h"

#include <filesystem>
#include <system_error>

#include "Recorder.h"

namespace kestova::tool {

namespace {

// An absolute path: a bare file name would send the system's loader searching its library
// folders instead of the current one.
std::string absolute(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::absolute(path, ignored).string();
}

Outcome impossible(const Status& why, const std::string& where) {
    return failure(FailureKind::ActionImpossible, why, where);
}

std::string quoted(const std::string& text) {
    return host::quote(text.c_str());
}

std::string passes(int count) {
    return std::to_string(count) + (count == 1 ? " pass" : " passes");
}

}  // namespace

Runner::Runner(std::string pluginPath, Transcript& transcript, int otherPlugins,
               host::MenuIndices indices)
    : pluginPath_(std::move(pluginPath)), transcript_(transcript), harness_(absolute(pluginPath_)) {
    harness_.resetSimulator(otherPlugins, indices);
    harness_.host().flightLoops().setFrameRate(kDefaultFrameRate);
}

void Runner::watch() {
    harness_.host().recorder().mark();
}

void Runner::report(int indent) {
    const host::Recorder& recorder = harness_.host().recorder();
    transcript_.activity(indent, recorder.callbacksSinceMark(), recorder.callsSinceMark(),
                         recorder.writesSinceMark());
    transcript_.state(indent, takeSnapshot(harness_.host()));
}

Outcome Runner::checkHost(int indent, const std::string& where) {
    const auto& errors = harness_.host().errors();
    if (errors.size() == errorsSeen_) {
        return {};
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
    return failure(FailureKind::HostError, message);
}

Outcome Runner::load() {
    transcript_.step("load");
    return loadAndStart(pluginPath_);
}

Outcome Runner::loadAndStart(const std::string& where) {
    if (Status loaded = harness_.load(); !loaded.ok()) {
        return failure(FailureKind::PluginLoad, loaded, pluginPath_);
    }
    return startPlugin(where);
}

Outcome Runner::startPlugin(const std::string& where) {
    watch();
    Status started = harness_.start();
    const host::Harness::StartResults& results = harness_.lastStart();
    const host::Plugin& plugin = *harness_.plugin();
    transcript_.line(2, "XPluginStart -> " + std::to_string(results.started));
    transcript_.line(2, "identity: " + quoted(plugin.name()) + ", " + quoted(plugin.signature()) +
                            ", " + quoted(plugin.description()));
    if (results.enabled) {
        transcript_.line(2, "XPluginEnable -> " + std::to_string(*results.enabled));
    }
    report(2);
    if (Outcome hostError = checkHost(2, where); !hostError.ok()) {
        return hostError;
    }
    if (!started.ok()) {
        return failure(FailureKind::PluginLoad, started, where);
    }
    return {};
}

void Runner::stopPlugin() {
    watch();
    bool enabled = harness_.enabled();
    (void)harness_.stop();
    transcript_.line(2, enabled ? "XPluginDisable, XPluginStop" : "XPluginStop");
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
        case ActionKind::Disable:
            outcome = disable(where);
            break;
        case ActionKind::Enable:
            outcome = enable(where);
            break;
    }
    transcript_.flush();
    return outcome;
}

// The simulator's own change: no plug-in code runs.
Outcome Runner::set(const Action& action) {
    harness_.host().datarefs().set(action.subject, action.value);
    transcript_.line(2, "simulator: " + action.subject + " = " + exactFloat(action.value));
    return {};
}

Outcome Runner::chooseMenu(const Action& action, const std::string& where) {
    watch();
    if (Status chosen = harness_.choose(action.subject); !chosen.ok()) {
        return impossible(chosen, where);
    }
    report(2);
    return checkHost(2, where);
}

Outcome Runner::drag(const Action& action, const std::string& where) {
    watch();
    Expected<host::Harness::SliderMove> dragged = harness_.drag(action.subject, action.count);
    if (!dragged.ok()) {
        return impossible(dragged.status(), where);
    }
    const host::Harness::SliderMove& move = dragged.value();
    transcript_.line(
        2, "pilot: slider " + std::to_string(move.from) + " -> " + std::to_string(move.to));
    report(2);
    return checkHost(2, where);
}

Outcome Runner::press(const Action& action, const std::string& where) {
    watch();
    if (Status pressed = harness_.press(action.subject); !pressed.ok()) {
        return impossible(pressed, where);
    }
    report(2);
    return checkHost(2, where);
}

Outcome Runner::type(const Action& action, const std::string& where) {
    watch();
    if (Status typed = harness_.type(action.subject, action.typed); !typed.ok()) {
        return impossible(typed, where);
    }
    transcript_.line(2, "pilot: typed " + quoted(action.typed));
    report(2);
    return checkHost(2, where);
}

Outcome Runner::close(const std::string& where) {
    watch();
    if (Status closed = harness_.close(); !closed.ok()) {
        return impossible(closed, where);
    }
    report(2);
    return checkHost(2, where);
}

Outcome Runner::frames(const Action& action, const std::string& where) {
    const host::FlightLoops& loops = harness_.host().flightLoops();
    for (int i = 0; i < action.count; ++i) {
        watch();
        int called = harness_.runFrame();
        transcript_.line(2, "frame " + std::to_string(loops.frame()) + " at " +
                                shortDouble(loops.now()) + " s: " + passes(called));
        report(4);
        if (Outcome hostError = checkHost(4, where); !hostError.ok()) {
            return hostError;
        }
    }
    return {};
}

Outcome Runner::rate(const Action& action) {
    harness_.host().flightLoops().setFrameRate(action.rate);
    transcript_.line(2, "frame rate: " + shortDouble(action.rate) + " per second");
    return {};
}

Outcome Runner::stop(const std::string& where) {
    if (!harness_.running()) {
        return impossible(Status::failed("the plug-in is not running"), where);
    }
    stopPlugin();
    return checkHost(2, where);
}

Outcome Runner::start(const std::string& where) {
    if (harness_.running()) {
        return impossible(Status::failed("the plug-in is already running"), where);
    }
    return startPlugin(where);
}

Outcome Runner::disable(const std::string& where) {
    watch();
    if (Status disabled = harness_.disable(); !disabled.ok()) {
        return impossible(disabled, where);
    }
    transcript_.line(2, "XPluginDisable");
    report(2);
    return checkHost(2, where);
}

Outcome Runner::enable(const std::string& where) {
    if (!harness_.running() || harness_.enabled()) {
        return impossible(harness_.enable(), where);
    }
    watch();
    Status enabled = harness_.enable();
    transcript_.line(2, "XPluginEnable -> " + std::to_string(*harness_.lastStart().enabled));
    report(2);
    if (Outcome hostError = checkHost(2, where); !hostError.ok()) {
        return hostError;
    }
    if (!enabled.ok()) {
        return failure(FailureKind::PluginLoad, enabled, where);
    }
    return {};
}

Outcome Runner::reload(const std::string& where) {
    if (harness_.running()) {
        stopPlugin();
        if (Outcome hostError = checkHost(2, where); !hostError.ok()) {
            return hostError;
        }
    }
    if (Status unloaded = harness_.unload(); !unloaded.ok()) {
        return impossible(unloaded, where);
    }
    transcript_.line(2, "unloaded, loading again");
    return loadAndStart(where);
}

Outcome Runner::finish() {
    transcript_.step("end");
    if (harness_.running()) {
        stopPlugin();
        if (Outcome hostError = checkHost(2, "at the end, " + pluginPath_); !hostError.ok()) {
            return hostError;
        }
    }
    if (harness_.loaded()) {
        (void)harness_.unload();
    }
    transcript_.flush();
    return {};
}

}  // namespace kestova::tool
