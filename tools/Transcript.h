// The transcript on stdout: for each step, what the plug-in did to the simulator and what
// the simulator then shows. Byte for byte the same for the same plug-in and scenario, on
// every run and every platform: no addresses, no locale, no platform's float texts.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Recorder.h"
#include "Snapshot.h"

namespace kestova::tool {

class Transcript {
  public:
    // everyCall: list each SDK call as the host recorded it, not only how many of each.
    Transcript(std::FILE* out, bool everyCall);

    void line(int indent, const std::string& text);
    // Starts a step: a blank line and "== title".
    void step(const std::string& title);
    // What the host called in the plug-in (widget messages; with everyCall flight loops
    // too), then the plug-in's SDK calls and the datarefs it wrote, with exact values.
    void activity(int indent, const std::vector<host::Callback>& callbacks,
                  const std::vector<std::string>& calls,
                  const std::vector<host::DatarefWrite>& writes);
    // The parts of the snapshot that differ from the last one shown.
    void state(int indent, const Snapshot& now);
    void flush();

  private:
    std::FILE* out_;
    bool everyCall_;
    std::optional<Snapshot> shown_;
};

// A float exactly: "%.9g" and its bits, "0.0799999982 (0x3da3d70a)".
std::string exactFloat(float value);

// A double as "%.9g", e.g. the simulated clock's seconds.
std::string shortDouble(double value);

}  // namespace kestova::tool
