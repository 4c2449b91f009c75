#include "Simulator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Text.h"

namespace kestova::fuzz {

namespace {

constexpr char kControlPanel[] = "Control Panel";  // 14 bytes with its NUL

// The first `length` characters of the text and a NUL, in a block of exactly that size.
std::unique_ptr<char[]> exactText(const char* text, std::size_t length) {
    std::string copied(text, length);
    return exactCopy(copied.c_str(), length + 1);
}

[[noreturn]] void fatal(const std::string& why) {
    std::fprintf(stderr, "fuzz: %s\n", why.c_str());
    std::abort();
}

}  // namespace

Simulator::Simulator(std::string pluginPath) : harness_(std::move(pluginPath)) {}

void Simulator::begin() {
    harness_.resetSimulator();
    // Recording formats every call as text; the model looks at the host's state instead.
    host().recorder().setEnabled(false);
    std::fill(std::begin(pathKnown_), std::end(pathKnown_), true);
    for (int i = 0; i < host::kAxisDatarefs; ++i) {
        datarefs_[i] = host().datarefs().lookup(host().datarefs().find(host::axisDataref(i)));
    }
    // A fresh simulator has none of the widgets seen before.
    panel_.clear();
    lastWindow_ = nullptr;
    lastCreated_ = 0;
    lastLive_ = 0;
    loadAndStart();
    findPanel();
}

void Simulator::end() {
    if (loaded()) {
        // The fuzzer keeps the library mapped for its coverage counters, so the unload
        // reports it still there; that a real unload gives a fresh plug-in is the suites'.
        (void)harness_.unload();
    }
    findPanel();
}

void Simulator::loadAndStart() {
    if (Status loaded = harness_.load(); !loaded.ok()) {
        fatal(harness_.pluginPath() + ": " + loaded.why());
    }
    if (Status started = harness_.start(); !started.ok()) {
        fatal(started.why());
    }
}

void Simulator::findPanel() {
    host::Widget* window = harness_.panel();
    std::size_t created = host().widgets().created();
    std::size_t live = host().widgets().live().size();
    // The same window and no widget made or destroyed since: the same panel, found again
    // at the cost of a glance rather than a search.
    bool unchanged = window == lastWindow_ && created == lastCreated_ && live == lastLive_;
    if (unchanged && (window == nullptr || !panel_.empty())) {
        return;
    }
    lastWindow_ = window;
    lastCreated_ = created;
    lastLive_ = live;
    panel_.clear();
    std::fill(std::begin(rows_), std::end(rows_), host::PanelRow{});
    if (window == nullptr) {
        return;
    }
    for (host::Widget& widget : host().widgets().live()) {
        if (!widget.destroyed && &host::rootOf(widget) == window) {
            panel_.push_back(&widget);
        }
    }
    if (panel_.size() != kPanelWidgets) {
        panel_.clear();  // no whole panel
        return;
    }
    for (int axis = 0; axis < 3; ++axis) {
        Expected<host::PanelRow> row = harness_.row(host::kAxes[axis].name);
        if (row.ok()) {
            rows_[axis] = row.value();
        }
    }
}

host::Widget* Simulator::panelWidget(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < panel_.size()
               ? panel_[static_cast<std::size_t>(index)]
               : nullptr;
}

EventEffect Simulator::play(const Event& event) {
    EventEffect outcome;
    // The host calls nothing of a disabled plug-in: no menu handler, message or
    // inter-plug-in message reaches it (the pilot's moves refuse by themselves).
    bool callable = started() && harness_.enabled();
    switch (event.kind) {
        case EventKind::Frames:
            harness_.runFrame();
            outcome.happened = true;
            break;
        case EventKind::MenuCommand:
            if (callable) {
                outcome = menuCommand(event);
            }
            break;
        case EventKind::CloseBox:
            if (!panel_.empty()) {
                outcome.happened = harness_.close().ok();
            }
            break;
        case EventKind::PushButton:
            if (callable || event.a < 3) {
                outcome = pushButton(event);
            }
            break;
        case EventKind::Message:
            if (callable) {
                outcome = message(event);
            }
            break;
        case EventKind::SetDataref: {
            const char* path = host::axisDataref(event.a);
            host().datarefs().set(path, datarefValue(event));
            if (!pathKnown_[event.a]) {
                host().datarefs().undefine(path);  // a value, but still no path to find it by
            }
            outcome.happened = true;
            break;
        }
        case EventKind::TogglePath: {
            const char* path = host::axisDataref(event.a);
            pathKnown_[event.a] = !pathKnown_[event.a];
            if (pathKnown_[event.a]) {
                host().datarefs().set(path, host().datarefs().value(path));
            } else {
                host().datarefs().undefine(path);
            }
            outcome.happened = true;
            break;
        }
        case EventKind::Drag:
            if (!panel_.empty()) {
                outcome.happened = harness_.drag(host::kAxes[event.a].name, event.y).ok();
            }
            break;
        case EventKind::ScrollClick:
            if (!panel_.empty()) {
                outcome.happened =
                    harness_.click(host::kAxes[event.a].name, clickedPart(event.b), event.c % 4 + 1)
                        .ok();
            }
            break;
        case EventKind::WindowMove:
            if (!panel_.empty()) {
                outcome.happened =
                    harness_
                        .move(event.a == 0 ? host::WindowGrab::TitleBar : host::WindowGrab::Body,
                              static_cast<std::int32_t>(event.x), event.y)
                        .ok();
            }
            break;
        case EventKind::Stop:
            outcome.happened = harness_.stop().ok();
            break;
        case EventKind::Start:
            outcome.happened = harness_.start().ok();
            break;
        case EventKind::Unload:
            if (loaded()) {
                (void)harness_.unload();  // the library stays mapped, see end()
                outcome.happened = true;
            }
            break;
        case EventKind::Load:
            if (!loaded()) {
                loadAndStart();
                outcome.happened = true;
            }
            break;
        case EventKind::EnableDisable:
            outcome.happened = harness_.disable().ok() && harness_.enable().ok();
            break;
        case EventKind::ReceiveMessage:
            if (callable) {
                void* parameter = (event.c & 1) != 0 ? reinterpret_cast<void*>(event.x) : nullptr;
                harness_.plugin()->receiveMessage(static_cast<XPLMPluginID>(event.x), event.y,
                                                  parameter);
                outcome.happened = true;
            }
            break;
        case EventKind::FrameRate:
            host().flightLoops().setFrameRate(kFrameRates[event.a]);
            outcome.happened = true;
            break;
        case EventKind::Disable:
            outcome.happened = harness_.disable().ok();
            break;
        case EventKind::Enable:
            outcome.happened = harness_.enable().ok();
            break;
        case EventKind::Count:
            break;
    }
    findPanel();
    return outcome;
}

EventEffect Simulator::menuCommand(const Event& event) {
    EventEffect outcome;
    host::Menu* menu = host().menus().findSubmenu("Kestova");
    if (menu == nullptr || menu->items.empty()) {
        return outcome;
    }
    outcome.happened = true;
    switch (event.a) {
        case kRealItemPicked:
            if (!harness_.choose("Kestova/Control Panel").ok()) {
                fatal("the Control Panel item cannot be picked");
            }
            break;
        case kRealItemRef:
            host().menus().callHandler(*menu, menu->items[0].ref);
            break;
        case kCopyOfText: {
            auto copy = exactText(kControlPanel, sizeof kControlPanel - 1);
            host().menus().callHandler(*menu, copy.get());
            break;
        }
        case kByteChanged: {
            char text[sizeof kControlPanel + 1] = {};
            std::memcpy(text, kControlPanel, sizeof kControlPanel);
            std::size_t at = event.b % sizeof kControlPanel;
            text[at] = static_cast<char>(text[at] ^ (event.c == 0 ? 0x20 : event.c));
            auto copy = exactText(text, std::strlen(text));
            host().menus().callHandler(*menu, copy.get());
            break;
        }
        case kEndsEarly: {
            auto copy = exactText(kControlPanel, event.b % (sizeof kControlPanel - 1));
            host().menus().callHandler(*menu, copy.get());
            break;
        }
        default:
            host().menus().callHandler(*menu, nullptr);
            break;
    }
    return outcome;
}

// param1 of a message: one of the panel's own handles, a near miss of one, or raw bits.
std::intptr_t Simulator::param(std::uint8_t choice, std::int64_t raw) const {
    auto handle = [](const host::Widget* widget) {
        return widget == nullptr ? 0 : host::Widgets::paramOf(*widget);
    };
    std::intptr_t firstButton = handle(buttonOf(0));
    switch (choice % 8) {
        case 0:
        case 1:
        case 2:
            return handle(buttonOf(choice % 8));
        case 3:
            return handle(panelWidget(0));
        case 4:
            return handle(scrollBarOf(static_cast<int>((raw & 0xff) % 3)));
        case 5:
            return firstButton + 1;
        case 6:
            // The same low 32 bits as a button: only a full-width comparison tells them apart.
            return firstButton ^ (static_cast<std::intptr_t>(1) << 40);
        default:
            return static_cast<std::intptr_t>(raw);
    }
}

int Simulator::messageNumber(std::uint8_t choice, std::int32_t raw) {
    const int interesting[] = {kMessageCloseButtonPushed,
                               kMessagePushButtonPressed,
                               kMessageScrollBarSliderPositionChanged,
                               0,
                               1201,
                               1299,
                               1301,
                               host::kMessageMouseDown,
                               host::kMessageMouseWheel,
                               host::kMessagePaint,
                               host::kMessageDestroy};
    std::size_t count = sizeof interesting / sizeof interesting[0];
    return choice % 16 < count ? interesting[choice % 16] : raw;
}

EventEffect Simulator::pushButton(const Event& event) {
    EventEffect outcome;
    if (event.a < 3) {
        if (host::Widget* button = buttonOf(event.a)) {
            // Before the press, which may take the button away.
            outcome.param1 = host::Widgets::paramOf(*button);
            outcome.happened = harness_.press(host::kAxes[event.a].name).ok();
            outcome.message = kMessagePushButtonPressed;
        }
        return outcome;
    }
    host::Widget* button = buttonOf(event.b % 3);
    if (button == nullptr) {
        return outcome;
    }
    outcome.happened = true;
    outcome.message = kMessagePushButtonPressed;
    outcome.param1 = param(event.c, event.x);
    outcome.handled = host().widgets().sendMessage(*button, outcome.message, outcome.param1, 0);
    return outcome;
}

EventEffect Simulator::message(const Event& event) {
    EventEffect outcome;
    host::Widget* target = panelWidget(event.a);
    host::Widget* window = panelWidget(0);
    if (target == nullptr || window == nullptr) {
        return outcome;
    }
    outcome.happened = true;
    outcome.message = messageNumber(event.b, event.y);
    outcome.param1 = param(event.c, event.x);
    std::intptr_t param2 = static_cast<std::intptr_t>(~event.x);
    // Below 1000 (XPWidgetDefs.h), the toolkit's own messages.
    if (outcome.message > 0 && outcome.message < 1000) {
        // They mean something to the standard classes, which would
        // act on them (a made-up mouse down, a key press): the plug-in's handler on the
        // window hears them straight, as the first callback the toolkit calls there, and
        // with no state the toolkit did not make.
        if (host::carriesState(outcome.message)) {
            outcome.param1 = 0;
        }
        XPWidgetFunc_t handler = window->callbacks.empty() ? nullptr : window->callbacks.front();
        outcome.handled = handler == nullptr
                              ? 0
                              : handler(outcome.message, host::Widgets::handleOf(*window),
                                        outcome.param1, param2);
        return outcome;
    }
    // The standard classes pass every other message on, up to the window's handler.
    outcome.handled =
        host().widgets().sendMessage(*target, outcome.message, outcome.param1, param2);
    return outcome;
}

}  // namespace kestova::fuzz
