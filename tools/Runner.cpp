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
    const loader::Plugin& plugin = *harness_.plugin();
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
        case ActionKind::Arrow:
        case ActionKind::Page:
            outcome = click(action, where);
            break;
        case ActionKind::Move:
            outcome = move(action, where);
            break;
        case ActionKind::Keys:
            outcome = keys(action, where);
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

namespace {

std::string slider(const host::Harness::SliderMove& move) {
    return "pilot: slider " + std::to_string(move.from) + " -> " + std::to_string(move.to);
}

std::string panelAt(int left, int top) {
    return "(" + std::to_string(left) + ", " + std::to_string(top) + ")";
}

std::string panel(const host::Harness::WindowMove& move) {
    return "pilot: panel " + panelAt(move.fromLeft, move.fromTop) + " -> " +
           panelAt(move.toLeft, move.toTop);
}

}  // namespace

bool Runner::heldFrame(const std::string& held, const std::string& where, Outcome* failed) {
    transcript_.line(2, held + ", held");
    report(2);
    if (Outcome hostError = checkHost(2, where); !hostError.ok()) {
        *failed = hostError;
        return false;
    }
    if (Outcome framed = frame(where); !framed.ok()) {
        *failed = framed;
        return false;
    }
    watch();
    return true;
}

Outcome Runner::drag(const Action& action, const std::string& where) {
    watch();
    Outcome failed;
    host::Harness::Pace<host::Harness::SliderMove> pace;
    pace.frames = action.held;
    pace.frame = [&](const host::Harness::SliderMove& soFar) {
        return heldFrame(slider(soFar), where, &failed);
    };
    Expected<host::Harness::SliderMove> dragged = harness_.drag(action.subject, action.count, pace);
    if (!dragged.ok()) {
        return impossible(dragged.status(), where);
    }
    if (!failed.ok()) {
        return failed;
    }
    transcript_.line(2, slider(dragged.value()));
    report(2);
    return checkHost(2, where);
}

Outcome Runner::click(const Action& action, const std::string& where) {
    watch();
    host::BarPart part = action.kind == ActionKind::Arrow
                             ? (action.right ? host::BarPart::RightArrow : host::BarPart::LeftArrow)
                             : (action.right ? host::BarPart::RightPage : host::BarPart::LeftPage);
    Expected<host::Harness::SliderMove> clicked =
        harness_.click(action.subject, part, action.count);
    if (!clicked.ok()) {
        return impossible(clicked.status(), where);
    }
    transcript_.line(2, slider(clicked.value()));
    report(2);
    return checkHost(2, where);
}

Outcome Runner::move(const Action& action, const std::string& where) {
    watch();
    Outcome failed;
    host::Harness::Pace<host::Harness::WindowMove> pace;
    pace.frames = action.held;
    pace.frame = [&](const host::Harness::WindowMove& soFar) {
        return heldFrame(panel(soFar), where, &failed);
    };
    Expected<host::Harness::WindowMove> moved =
        harness_.move(action.body ? host::WindowGrab::Body : host::WindowGrab::TitleBar, action.dx,
                      action.dy, pace);
    if (!moved.ok()) {
        return impossible(moved.status(), where);
    }
    if (!failed.ok()) {
        return failed;
    }
    transcript_.line(2, panel(moved.value()));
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

Outcome Runner::keys(const Action& action, const std::string& where) {
    watch();
    bool focused = harness_.host().widgets().focus() != nullptr;
    if (Status pressed = harness_.keys(action.keys); !pressed.ok()) {
        return impossible(pressed, where);
    }
    transcript_.line(2,
                     "pilot: keys " + action.typed +
                         (focused ? "" : " (to the simulator: no widget has the keyboard focus)"));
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

Outcome Runner::frame(const std::string& where) {
    const host::FlightLoops& loops = harness_.host().flightLoops();
    watch();
    int called = harness_.runFrame();
    transcript_.line(2, "frame " + std::to_string(loops.frame()) + " at " +
                            shortDouble(loops.now()) + " s: " + passes(called));
    report(4);
    return checkHost(4, where);
}

Outcome Runner::frames(const Action& action, const std::string& where) {
    for (int i = 0; i < action.count; ++i) {
        if (Outcome framed = frame(where); !framed.ok()) {
            return framed;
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
