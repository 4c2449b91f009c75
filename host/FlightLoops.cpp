#include "FlightLoops.h"

#include "Recorder.h"

namespace kestova::host {

namespace {

// Slack for comparing due times: far below a frame, far above rounding error.
constexpr double kDueSlackSeconds = 1e-9;

// The frames a negative interval waits: at least the next frame, and no more than a
// count that keeps the conversion defined for any float.
std::int64_t framesToWait(float interval) {
    constexpr float kMostFrames = 1e12f;
    float frames = -interval;
    if (!(frames >= 1.0f)) {
        return 1;
    }
    return static_cast<std::int64_t>(frames < kMostFrames ? frames : kMostFrames);
}

}  // namespace

FlightLoops::FlightLoops(Recorder& recorder) : recorder_(recorder) {}

void FlightLoops::setFrameRate(double framesPerSecond) {
    epochSeconds_ = now();
    epochFrame_ = frame_;
    framesPerSecond_ = framesPerSecond;
}

double FlightLoops::now() const {
    return epochSeconds_ + static_cast<double>(frame_ - epochFrame_) / framesPerSecond_;
}

FlightLoop* FlightLoops::findLoop(XPLMFlightLoop_f callback, void* refcon) {
    for (FlightLoop& loop : loops_) {
        if (loop.callback == callback && loop.refcon == refcon) {
            return &loop;
        }
    }
    return nullptr;
}

void FlightLoops::schedule(FlightLoop& loop, float interval) {
    loop.interval = interval;
    // 0 leaves the loop registered but not called; so does a NaN, which names no time.
    loop.scheduled = interval > 0.0f || interval < 0.0f;
    loop.dueInFrames = interval < 0.0f;
    if (interval > 0.0f) {
        loop.due = now() + static_cast<double>(interval);
    } else if (interval < 0.0f) {
        loop.dueFrame = frame_ + framesToWait(interval);
    }
}

void FlightLoops::registerLoop(XPLMFlightLoop_f callback, float interval, void* refcon) {
    if (callback == nullptr) {
        recorder_.error("XPLMRegisterFlightLoopCallback: null callback");
        return;
    }
    if (findLoop(callback, refcon) != nullptr) {
        recorder_.error("XPLMRegisterFlightLoopCallback: " +
                        recorder_.functionLabel(reinterpret_cast<void*>(callback)) +
                        " is already registered");
        return;
    }
    FlightLoop loop;
    loop.callback = callback;
    loop.refcon = refcon;
    loop.lastCall = now();
    schedule(loop, interval);
    loops_.push_back(loop);
}

void FlightLoops::unregisterLoop(XPLMFlightLoop_f callback, void* refcon) {
    if (running_ != nullptr && running_->callback == callback && running_->refcon == refcon) {
        recorder_.error("XPLMUnregisterFlightLoopCallback: " +
                        recorder_.functionLabel(reinterpret_cast<void*>(callback)) +
                        " unregistered itself from inside its own callback");
    }
    for (auto it = loops_.begin(); it != loops_.end(); ++it) {
        if (it->callback == callback && it->refcon == refcon) {
            loops_.erase(it);
            return;
        }
    }
    recorder_.error("XPLMUnregisterFlightLoopCallback: " +
                    recorder_.functionLabel(reinterpret_cast<void*>(callback)) +
                    " is not registered");
}

int FlightLoops::runFrame(bool callDue) {
    double previousFrameTime = now();
    ++frame_;
    if (!callDue) {
        return 0;
    }
    double time = now();
    float sinceLastFrame = static_cast<float>(time - previousFrameTime);

    // Callbacks may register or unregister loops: pick the due ones first, then look each
    // up again before calling it.
    due_.clear();
    for (const FlightLoop& loop : loops_) {
        bool isDue =
            loop.dueInFrames ? frame_ >= loop.dueFrame : time + kDueSlackSeconds >= loop.due;
        if (loop.scheduled && isDue) {
            due_.push_back(loop);
        }
    }
    int called = 0;
    for (const FlightLoop& pick : due_) {
        FlightLoop* loop = findLoop(pick.callback, pick.refcon);
        if (loop == nullptr) {
            continue;
        }
        float sinceLastCall = static_cast<float>(time - loop->lastCall);
        loop->lastCall = time;
        ++loop->calls;
        ++called;
        int counter = static_cast<int>(frame_);
        bool recording = recorder_.enabled();
        std::size_t record = 0;
        if (recording) {
            record = recorder_.beginCallback(Callback{
                Callback::Kind::FlightLoop, "flight loop",
                recorder_.functionLabel(reinterpret_cast<void*>(pick.callback)) + "(" +
                    formatFloat(sinceLastCall) + ", " + formatFloat(sinceLastFrame) + ", " +
                    std::to_string(counter) + ", " + pointerOrNull(pick.refcon) + ")",
                ""});
        }
        running_ = &pick;
        float next = loop->callback(sinceLastCall, sinceLastFrame, counter, loop->refcon);
        running_ = nullptr;
        if (recording) {
            recorder_.endCallback(record, formatFloat(next));
        }
        loop = findLoop(pick.callback, pick.refcon);
        if (loop != nullptr) {
            schedule(*loop, next);
        }
    }
    return called;
}

std::string describeInterval(float interval) {
    if (interval > 0.0f) {
        return "every " + formatFloat(interval) + " s";
    }
    if (interval < 0.0f) {
        std::int64_t frames = framesToWait(interval);
        return "every " + std::to_string(frames) + (frames == 1 ? " frame" : " frames") + " (" +
               formatFloat(interval) + ")";
    }
    return interval == 0.0f ? "paused" : "paused (" + formatFloat(interval) + ")";
}

void FlightLoops::clear() {
    loops_.clear();
    frame_ = 0;
    framesPerSecond_ = 60.0;
    epochSeconds_ = 0.0;
    epochFrame_ = 0;
}

}  // namespace kestova::host
