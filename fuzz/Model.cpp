#include "Model.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>

#include "ReferenceText.h"

namespace kestova::fuzz {

namespace {

constexpr float kLoopInterval = 0.01f;
constexpr std::size_t kTextBufferSize = 256;
// The classes of a panel's widgets in creation order: main window, sub-window, then per
// row caption, text field, button, scroll bar.
constexpr int kPanelClasses[kPanelWidgets] = {
    kWidgetClassMainWindow, kWidgetClassSubWindow,  //
    kWidgetClassCaption,    kWidgetClassTextField, kWidgetClassButton, kWidgetClassScrollBar,
    kWidgetClassCaption,    kWidgetClassTextField, kWidgetClassButton, kWidgetClassScrollBar,
    kWidgetClassCaption,    kWidgetClassTextField, kWidgetClassButton, kWidgetClassScrollBar};

bool sameFloat(std::uint32_t a, std::uint32_t b) {
    return a == b || (std::isnan(floatOf(a)) && std::isnan(floatOf(b)));
}

std::string number(std::uint32_t bits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g (0x%08x)", static_cast<double>(floatOf(bits)), bits);
    return text;
}

// The first difference between what was expected and what was seen.
Status compare(const Observation& expected, const Observation& seen) {
    auto flag = [](const char* what, bool want, bool got) {
        return want == got ? std::string()
                           : std::string(what) + (want ? " expected" : " not expected");
    };
    for (const std::string& difference : {flag("loaded", expected.loaded, seen.loaded),
                                          flag("started", expected.started, seen.started),
                                          flag("the submenu", expected.menu, seen.menu),
                                          flag("a live panel", expected.panel, seen.panel),
                                          flag("a shown panel", expected.shown, seen.shown)}) {
        if (!difference.empty()) {
            return Status::failed(difference);
        }
    }
    if (expected.loops != seen.loops) {
        return Status::failed("flight loops registered: " + std::to_string(seen.loops) +
                              ", expected " + std::to_string(expected.loops));
    }
    if (expected.widgets != seen.widgets) {
        return Status::failed("widgets created: " + std::to_string(seen.widgets) + ", expected " +
                              std::to_string(expected.widgets));
    }
    for (int axis = 0; axis < 3; ++axis) {
        const AxisView& want = expected.axes[axis];
        const AxisView& got = seen.axes[axis];
        std::string name = host::kAxes[axis].name;
        if (want.trimWrites != got.trimWrites) {
            return Status::failed(name + " trim written " + std::to_string(got.trimWrites) +
                                  " times, expected " + std::to_string(want.trimWrites));
        }
        if (!sameFloat(want.trimBits, got.trimBits)) {
            return Status::failed(name + " trim " + number(got.trimBits) + ", expected " +
                                  number(want.trimBits));
        }
        if (!sameFloat(want.maxBits, got.maxBits)) {
            return Status::failed(name + " maximum " + number(got.maxBits) + ", expected " +
                                  number(want.maxBits));
        }
        if (expected.panel && seen.panel) {
            if (want.slider != got.slider) {
                return Status::failed(name + " slider " + std::to_string(got.slider) +
                                      ", expected " + std::to_string(want.slider));
            }
            if (want.field != got.field) {
                return Status::failed(name + " field \"" + got.field + "\", expected \"" +
                                      want.field + "\"");
            }
            if (want.button != got.button) {
                return Status::failed(name + " Zero Trim button changed");
            }
        }
    }
    return {};
}

// Where clicks on a slider of -100..100 leave it: an arrow a unit, a page 20 (a tenth of
// the range: the plug-in sets no page amount), never past either end; a page click beside
// a thumb against that end lands on the thumb and moves nothing.
std::intptr_t clicked(std::intptr_t slider, host::BarPart part, int clicks) {
    bool right = part == host::BarPart::RightArrow || part == host::BarPart::RightPage;
    bool page = part == host::BarPart::LeftPage || part == host::BarPart::RightPage;
    for (int i = 0; i < clicks; ++i) {
        if (page && (right ? slider >= 100 : slider <= -100)) {
            continue;
        }
        std::intptr_t step = page ? 20 : 1;
        if (right) {
            slider = slider >= 100 ? 100
                                   : std::max<std::intptr_t>(
                                         std::min<std::intptr_t>(slider, 100 - step) + step, -100);
        } else {
            slider = slider <= -100 ? -100
                                    : std::min<std::intptr_t>(
                                          std::max<std::intptr_t>(slider, -100 + step) - step, 100);
        }
    }
    return slider;
}

}  // namespace

int trimToPosition(float trim, float effectiveMax) {
    float quotient = trim / effectiveMax;
    float position = quotient * 100.0f;
    // Beyond the behaviour's own cases: no position for a NaN, the int range's ends beyond it.
    if (std::isnan(position)) {
        return 0;
    }
    if (position >= 2147483648.0f) {
        return INT_MAX;
    }
    if (position < -2147483648.0f) {
        return INT_MIN;
    }
    return static_cast<int>(position);
}

float positionToTrim(int position, float effectiveMax) {
    float divisor = 100.0f / effectiveMax;
    return static_cast<float>(position) / divisor;
}

void Model::started() {
    started_ = true;
    enabled_ = true;
    panelBuilt_ = false;
    writerOn_ = false;
    shown_ = false;
    std::copy(std::begin(pathKnown_), std::end(pathKnown_), std::begin(handleKnown_));
}

void Model::stopped() {
    started_ = false;
    enabled_ = false;
    panelBuilt_ = false;
    shown_ = false;
}

Status Model::begin(const Simulator& simulator, const Observation& seen) {
    loaded_ = true;
    std::fill(std::begin(pathKnown_), std::end(pathKnown_), true);
    widgetsCreated_ = 0;
    started();
    Observation expected = seen;
    expected.loaded = expected.started = expected.menu = true;
    expected.loops = 1;
    expected.panel = expected.shown = false;
    expected.widgets = 0;
    if (Status same = compare(expected, seen); !same.ok()) {
        return same;
    }
    if (simulator.plugin()->name() != "Kestova") {
        return Status::failed("the plug-in's name is \"" + simulator.plugin()->name() + "\"");
    }
    return {};
}

float Model::trimRead(const Observation& seen, int axis) const {
    return handleKnown_[axis] ? floatOf(seen.axes[axis].trimBits) : 0.0f;
}

float Model::effectiveMax(const Observation& seen, int axis) const {
    float max = handleKnown_[3 + axis] ? floatOf(seen.axes[axis].maxBits) : 0.0f;
    return max == 0.0f ? host::kAxes[axis].defaultMax : max;
}

void Model::zeroAxis(Observation& expected, int axis) const {
    expected.axes[axis].slider = 0;
    if (handleKnown_[axis]) {
        expected.axes[axis].trimBits = bitsOf(0.0f);
        ++expected.axes[axis].trimWrites;
    }
}

void Model::writerPass(Observation& expected, const Observation& before) const {
    for (int axis = 0; axis < 3; ++axis) {
        int position = static_cast<int>(before.axes[axis].slider);
        float trim = positionToTrim(position, effectiveMax(before, axis));
        if (handleKnown_[axis]) {
            expected.axes[axis].trimBits = bitsOf(trim);
            ++expected.axes[axis].trimWrites;
        }
        expected.axes[axis].field = format::referenceText(trim);
    }
}

// A push-button message that reached the panel: param1 names the button, if any.
Status Model::pushButtonMessage(Observation& expected, const EventEffect& outcome) {
    int matched = -1;
    for (int axis = 0; axis < 3 && matched < 0; ++axis) {
        if (outcome.param1 == expected.axes[axis].button) {
            matched = axis;
        }
    }
    if (outcome.handled != (matched >= 0 ? 1 : 0)) {
        return Status::failed("a push-button message with param1 " +
                              std::to_string(outcome.param1) + " was answered " +
                              std::to_string(outcome.handled));
    }
    if (matched >= 0) {
        zeroAxis(expected, matched);
    }
    return {};
}

Status Model::menuCommand(Observation& expected, const Event& event, const Observation& before,
                          const Observation& after, const Simulator& simulator) {
    bool ours = event.a == kRealItemPicked || event.a == kRealItemRef || event.a == kCopyOfText;
    if (!ours) {
        return {};
    }
    if (!panelBuilt_) {
        widgetsCreated_ += kPanelWidgets;
        panelBuilt_ = true;
        for (int i = 0; i < kPanelWidgets; ++i) {
            const host::Widget* widget = simulator.panelWidget(i);
            if (widget == nullptr || widget->widgetClass != kPanelClasses[i]) {
                return Status::failed("the new panel's widget " + std::to_string(i) +
                                      " is not of class " + std::to_string(kPanelClasses[i]));
            }
        }
        for (int axis = 0; axis < 3; ++axis) {
            expected.axes[axis].field = "0";
            expected.axes[axis].button = after.axes[axis].button;
        }
    } else {
        for (int axis = 0; axis < 3; ++axis) {
            expected.axes[axis].field = format::referenceText(trimRead(before, axis));
        }
    }
    for (int axis = 0; axis < 3; ++axis) {
        expected.axes[axis].slider =
            trimToPosition(trimRead(before, axis), effectiveMax(before, axis));
    }
    shown_ = true;
    writerOn_ = true;
    return {};
}

Status Model::check(const Event& event, const EventEffect& outcome, const Observation& before,
                    const Observation& after, const Simulator& simulator) {
    Observation expected = before;
    Status failure;
    // A disabled plug-in is called for nothing and its panel cannot be used.
    bool callable = started_ && enabled_;
    bool panelUsable = panelBuilt_ && shown_ && enabled_;
    // The first thing found wrong is the one reported: a later check never hides it.
    auto fail = [&](Status why) {
        if (failure.ok()) {
            failure = std::move(why);
        }
    };
    auto mustHappen = [&](bool expectedToHappen) {
        if (outcome.happened != expectedToHappen) {
            fail(Status::failed(expectedToHappen ? "the host could not do it" : "the host did it"));
        }
        return expectedToHappen;
    };

    switch (event.kind) {
        case EventKind::Frames: {
            bool passed =
                before.loops == 1 && after.loops == 1 && after.loopCalls == before.loopCalls + 1;
            bool due = 1.0 / simulator.host().flightLoops().frameRate() >= kLoopInterval;
            if (callable && due && !passed) {
                fail(Status::failed("the loop was not called although due"));
            }
            if (!callable && after.loopCalls != before.loopCalls) {
                fail(Status::failed("the loop of a disabled plug-in was called"));
            }
            if (passed && writerOn_) {
                writerPass(expected, before);
            }
            break;
        }
        case EventKind::MenuCommand:
            if (mustHappen(callable)) {
                fail(menuCommand(expected, event, before, after, simulator));
            }
            break;
        case EventKind::CloseBox:
            if (mustHappen(panelUsable)) {
                shown_ = false;
                writerOn_ = false;
            }
            break;
        case EventKind::PushButton:
            if (event.a < 3) {
                if (mustHappen(panelUsable)) {
                    zeroAxis(expected, event.a);
                }
            } else if (mustHappen(panelBuilt_ && enabled_)) {
                fail(pushButtonMessage(expected, outcome));
            }
            break;
        case EventKind::Message:
            if (!mustHappen(panelBuilt_ && enabled_)) {
                break;
            }
            if (outcome.message == kMessageCloseButtonPushed) {
                if (outcome.handled != 1) {
                    fail(Status::failed("the close-box message was not handled"));
                }
                shown_ = false;
                writerOn_ = false;
            } else if (outcome.message == kMessagePushButtonPressed) {
                fail(pushButtonMessage(expected, outcome));
            } else if (outcome.handled != 0) {
                fail(Status::failed("message " + std::to_string(outcome.message) + " was handled"));
            }
            break;
        case EventKind::SetDataref: {
            std::uint32_t bits = bitsOf(datarefValue(event));
            if (event.a < 3) {
                expected.axes[event.a].trimBits = bits;
            } else {
                expected.axes[event.a - 3].maxBits = bits;
            }
            break;
        }
        case EventKind::TogglePath:
            pathKnown_[event.a] = !pathKnown_[event.a];
            break;
        case EventKind::Drag:
            if (mustHappen(panelUsable)) {
                expected.axes[event.a].slider = std::clamp(event.y, -100, 100);
            }
            break;
        case EventKind::ScrollClick:
            if (mustHappen(panelUsable)) {
                expected.axes[event.a].slider =
                    clicked(before.axes[event.a].slider, clickedPart(event.b), event.c % 4 + 1);
            }
            break;
        case EventKind::WindowMove:
            // The window takes its panel along and tells the plug-in, which does nothing:
            // every later move finds its widgets where they went.
            mustHappen(panelUsable);
            break;
        case EventKind::Stop:
            if (mustHappen(started_)) {
                stopped();
            }
            break;
        case EventKind::Start:
            if (mustHappen(loaded_ && !started_)) {
                started();
            }
            break;
        case EventKind::Unload:
            if (mustHappen(loaded_)) {
                stopped();
                loaded_ = false;
            }
            break;
        case EventKind::Load:
            if (mustHappen(!loaded_)) {
                loaded_ = true;
                started();
            }
            break;
        case EventKind::EnableDisable:
        case EventKind::ReceiveMessage:
            mustHappen(callable);
            break;
        case EventKind::Disable:
            if (mustHappen(callable)) {
                enabled_ = false;
            }
            break;
        case EventKind::Enable:
            if (mustHappen(started_ && !enabled_)) {
                enabled_ = true;
            }
            break;
        case EventKind::FrameRate:
        case EventKind::Count:
            break;
    }
    if (!failure.ok()) {
        return failure;
    }

    expected.loaded = loaded_;
    expected.started = started_;
    expected.menu = started_;
    expected.loops = started_ ? 1 : 0;
    expected.panel = panelBuilt_;
    expected.shown = panelBuilt_ && shown_;
    expected.widgets = widgetsCreated_;
    if (Status same = compare(expected, after); !same.ok()) {
        return same;
    }
    if (after.errors != 0) {
        return Status::failed("host error: " + simulator.host().errors().front());
    }
    if (after.longestText >= kTextBufferSize) {
        return Status::failed("a text of " + std::to_string(after.longestText) + " bytes");
    }
    if (after.loops == 1 && std::abs(after.loopInterval - kLoopInterval) > 1e-9) {
        return Status::failed("the loop's next call is " + std::to_string(after.loopInterval) +
                              " s away");
    }
    if ((event.kind == EventKind::Start || event.kind == EventKind::Load) && outcome.happened) {
        const loader::Plugin& plugin = *simulator.plugin();
        if (plugin.name() != "Kestova" || plugin.signature() != "olvenmark.projects.kestova" ||
            plugin.description() != "A plug-in for adjusting trim.") {
            return Status::failed("the identity texts are wrong");
        }
    }
    return {};
}

}  // namespace kestova::fuzz
