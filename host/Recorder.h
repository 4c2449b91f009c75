// The host's log of every SDK operation a plug-in makes, and of every misuse.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestova::host {

class Recorder {
  public:
    // Recording costs string formatting; benchmarks turn it off. Host errors are always kept.
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool enabled() const { return enabled_; }

    void record(std::string call);
    const std::vector<std::string>& calls() const { return calls_; }
    // Everything recorded since the last mark, for a test that cares about one step.
    std::vector<std::string> callsSinceMark() const;
    void mark() { mark_ = calls_.size(); }
    void clearCalls();

    void error(std::string message);
    const std::vector<std::string>& errors() const { return errors_; }

    // Stable names for plug-in pointers in the log: "fn1", "fn2", ... in order of first sight.
    std::string functionLabel(const void* function);
    // After unloading a plug-in its addresses mean nothing: a reloaded plug-in, wherever
    // the system maps it, is labelled from "fn1" again.
    void forgetFunctionLabels() { functionLabels_.clear(); }

    void reset();

  private:
    bool enabled_ = true;
    std::vector<std::string> calls_;
    std::size_t mark_ = 0;
    std::vector<std::string> errors_;
    std::map<const void*, std::string> functionLabels_;
};

// How values appear in the log: floats exactly (%.9g; NaN and the infinities spelt out the
// same on every C library), texts quoted with escapes.
std::string formatFloat(float value);
std::string quote(const char* text);
std::string pointerOrNull(const void* pointer);

}  // namespace kestova::host
