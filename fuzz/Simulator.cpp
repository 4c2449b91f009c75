#include "Simulator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Panel.h"

namespace kestova::fuzz {

namespace {

constexpr char kControlPanel[] = "Control Panel";  // 14 bytes with its NUL

// A heap block exactly as long as the text and its NUL, so that reading past it is an
// overrun the address sanitizer reports.
std::unique_ptr<char[]> exactCopy(const char* text, std::size_t length) {
    std::unique_ptr<char[]> copy(new char[length + 1]);
    std::memcpy(copy.get(), text, length);
    copy[length] = '\0';
    return copy;
}

[[noreturn]] void fatal(const std::string& why) {
    std::fprintf(stderr, "fuzz: %s\n", why.c_str());
    std::abort();
}

}  // namespace

Simulator::Simulator(std::string pluginPath) : pluginPath_(std::move(pluginPath)) {}

void Simulator::begin() {
    host().reset();
    // Recording formats every call as text; the model looks at the host's state instead.
    host().recorder().setEnabled(false);
    std::fill(std::begin(pathKnown_), std::end(pathKnown_), true);
    for (int i = 0; i < 6; ++i) {
        datarefs_[i] = host().datarefs().lookup(host().datarefs().find(host::kTrimDatarefPaths[i]));
    }
    load();
    start();
    findPanel();
}

void Simulator::end() {
    if (loaded()) {
        unload();
    }
    findPanel();
}

void Simulator::load() {
    std::string error;
    plugin_ = host::Plugin::load(pluginPath_, &error);
    if (plugin_ == nullptr) {
        fatal(error);
    }
}

void Simulator::start() {
    plugin_->start();
    plugin_->enable();
    started_ = true;
}

void Simulator::stop() {
    plugin_->disable();
    plugin_->stop();
    started_ = false;
}

void Simulator::unload() {
    if (started_) {
        stop();
    }
    plugin_->unload();
    plugin_.reset();
}

void Simulator::findPanel() {
    panel_ = host::findMainWindow(host().widgets());
}

host::Widget* Simulator::panelWidget(int index) const {
    if (panel_ == nullptr || panel_->destroyed) {
        return nullptr;
    }
    auto& all = host().widgets().all();
    std::size_t at = static_cast<std::size_t>(panel_->id - 1 + index);
    if (at >= all.size() || all[at].destroyed) {
        return nullptr;
    }
    return &all[at];
}

Outcome Simulator::play(const Event& event) {
    Outcome outcome;
    switch (event.kind) {
        case EventKind::Frames:
            host().flightLoops().runFrame();
            outcome.happened = true;
            break;
        case EventKind::MenuCommand:
            outcome = menuCommand(event);
            break;
        case EventKind::CloseBox:
            if (host::Widget* window = panelWidget(0)) {
                outcome.happened = host().widgets().pushCloseBox(*window).empty();
            }
            break;
        case EventKind::PushButton:
            outcome = pushButton(event);
            break;
        case EventKind::Message:
            outcome = message(event);
            break;
        case EventKind::SetDataref: {
            const char* path = host::kTrimDatarefPaths[event.a];
            host().datarefs().set(path, datarefValue(event));
            if (!pathKnown_[event.a]) {
                host().datarefs().undefine(path);  // a value, but still no path to find it by
            }
            outcome.happened = true;
            break;
        }
        case EventKind::TogglePath: {
            const char* path = host::kTrimDatarefPaths[event.a];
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
            if (host::Widget* scrollBar = scrollBarOf(event.a)) {
                outcome.happened = host().widgets().dragScrollBar(*scrollBar, event.y).empty();
            }
            break;
        case EventKind::Stop:
            if (started_) {
                stop();
                outcome.happened = true;
            }
            break;
        case EventKind::Start:
            if (loaded() && !started_) {
                start();
                outcome.happened = true;
            }
            break;
        case EventKind::Unload:
            if (loaded()) {
                unload();
                outcome.happened = true;
            }
            break;
        case EventKind::Load:
            if (!loaded()) {
                load();
                start();
                outcome.happened = true;
            }
            break;
        case EventKind::EnableDisable:
            if (started_) {
                plugin_->disable();
                plugin_->enable();
                outcome.happened = true;
            }
            break;
        case EventKind::ReceiveMessage:
            if (started_) {
                void* parameter = (event.c & 1) != 0 ? reinterpret_cast<void*>(event.x) : nullptr;
                plugin_->receiveMessage(static_cast<XPLMPluginID>(event.x), event.y, parameter);
                outcome.happened = true;
            }
            break;
        case EventKind::FrameRate:
            host().flightLoops().setFrameRate(kFrameRates[event.a]);
            outcome.happened = true;
            break;
        case EventKind::Count:
            break;
    }
    findPanel();
    return outcome;
}

Outcome Simulator::menuCommand(const Event& event) {
    Outcome outcome;
    host::Menu* menu = host().menus().findSubmenu("Kestova");
    if (menu == nullptr || menu->items.empty()) {
        return outcome;
    }
    outcome.happened = true;
    switch (event.a) {
        case kRealItemPicked:
            if (!host().menus().choose("Kestova/Control Panel").empty()) {
                fatal("the Control Panel item cannot be picked");
            }
            break;
        case kRealItemRef:
            host().menus().callHandler(*menu, menu->items[0].ref);
            break;
        case kCopyOfText: {
            auto copy = exactCopy(kControlPanel, sizeof kControlPanel - 1);
            host().menus().callHandler(*menu, copy.get());
            break;
        }
        case kByteChanged: {
            char text[sizeof kControlPanel + 1] = {};
            std::memcpy(text, kControlPanel, sizeof kControlPanel);
            std::size_t at = event.b % sizeof kControlPanel;
            text[at] = static_cast<char>(text[at] ^ (event.c == 0 ? 0x20 : event.c));
            auto copy = exactCopy(text, std::strlen(text));
            host().menus().callHandler(*menu, copy.get());
            break;
        }
        case kEndsEarly: {
            auto copy = exactCopy(kControlPanel, event.b % (sizeof kControlPanel - 1));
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
        return widget == nullptr ? 0 : reinterpret_cast<std::intptr_t>(widget);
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
                               1301};
    std::size_t count = sizeof interesting / sizeof interesting[0];
    return choice % 8 < count ? interesting[choice % 8] : raw;
}

Outcome Simulator::pushButton(const Event& event) {
    Outcome outcome;
    if (event.a < 3) {
        if (host::Widget* button = buttonOf(event.a)) {
            outcome.happened = host().widgets().pressButton(*button).empty();
            outcome.message = kMessagePushButtonPressed;
            outcome.param1 = reinterpret_cast<std::intptr_t>(button);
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

Outcome Simulator::message(const Event& event) {
    Outcome outcome;
    host::Widget* target = panelWidget(event.a);
    if (target == nullptr) {
        return outcome;
    }
    outcome.happened = true;
    outcome.message = messageNumber(event.b, event.y);
    outcome.param1 = param(event.c, event.x);
    std::intptr_t param2 = static_cast<std::intptr_t>(~event.x);
    outcome.handled =
        host().widgets().sendMessage(*target, outcome.message, outcome.param1, param2);
    return outcome;
}

}  // namespace kestova::fuzz
