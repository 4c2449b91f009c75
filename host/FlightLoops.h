// Flight-loop callbacks on a simulated clock that advances one frame at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "XPlaneApi.h"

namespace kestova::host {

class Recorder;

struct FlightLoop {
    XPLMFlightLoop_f callback = nullptr;
    void* refcon = nullptr;
    bool scheduled = false;
    double due = 0.0;  // seconds on the simulated clock
    std::int64_t dueFrame = 0;
    bool dueInFrames = false;
    double lastCall = 0.0;
    std::int64_t calls = 0;
    // What decides the next call: the interval it was registered with, then what each
    // call returned (seconds if positive, frames if negative, 0 for none).
    float interval = 0.0f;
};

// How a loop's interval schedules it, as the transcript shows it: "every 0.00999999978 s",
// "every 2 frames", "paused".
std::string describeInterval(float interval);

class FlightLoops {
  public:
    explicit FlightLoops(Recorder& recorder);

    void setFrameRate(double framesPerSecond);
    double frameRate() const { return framesPerSecond_; }
    double now() const;
    std::int64_t frame() const { return frame_; }

    // The SDK side. A positive interval is seconds from now, a negative one frames, 0 leaves
    // the callback registered but not scheduled. Registering the same callback and
    // reference twice, or unregistering one that is not registered, is a host error; so is
    // a callback unregistering itself (XPLMProcessing.h: not from inside it), which still
    // takes it away.
    void registerLoop(XPLMFlightLoop_f callback, float interval, void* refcon);
    void unregisterLoop(XPLMFlightLoop_f callback, void* refcon);

    // Advances the clock by one frame and calls every callback that has come due; returns
    // how many were called. Without `callDue` nothing is called: a loop that comes due
    // keeps waiting, and is called at the first frame that calls again.
    int runFrame(bool callDue = true);

    const std::vector<FlightLoop>& loops() const { return loops_; }
    void clear();

  private:
    void schedule(FlightLoop& loop, float interval);
    FlightLoop* findLoop(XPLMFlightLoop_f callback, void* refcon);

    Recorder& recorder_;
    std::vector<FlightLoop> loops_;
    const FlightLoop* running_ = nullptr;  // the one being called, while it runs
    std::vector<FlightLoop> due_;          // reused by every frame, so that a frame needs no heap
    double framesPerSecond_ = 60.0;
    std::int64_t frame_ = 0;
    // The clock restarts from zero on a frame-rate change so that time stays frame × period.
    double epochSeconds_ = 0.0;
    std::int64_t epochFrame_ = 0;
};

}  // namespace kestova::host
