// The host's log of every SDK operation a plug-in makes and every dataref it writes, and
// of every misuse.
//
// The log holds one step: a new step (mark) forgets the one before, so that a run of any
// length holds no more than its current step. A test or tool that wants everything since
// the host was reset asks for the whole record.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestova::host {

// One value a plug-in wrote through a dataref handle: the exact bits, which the call
// log's text cannot carry for every NaN.
struct DatarefWrite {
    std::string path;
    float value = 0.0f;
    bool applied = true;  // false: the dataref is read-only and the simulator ignored it
};

// One time the host called into the plug-in: a widget message to one of its callbacks, or
// one of its flight loops.
struct Callback {
    enum class Kind { WidgetMessage, FlightLoop };
    Kind kind = Kind::WidgetMessage;
    std::string what;    // "mouse down", "flight loop"
    std::string call;    // "fn3(8 mouse down, w1, ptr, 0)"
    std::string result;  // "0", "0.00999999978"
};

class Recorder {
  public:
    // Recording costs string formatting; benchmarks turn it off. Host errors are always kept.
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool enabled() const { return enabled_; }

    // Keep every call and write since the last reset instead of only the current step's.
    void keepWholeRecord(bool keep) { keepWhole_ = keep; }

    void record(std::string call);
    void recordWrite(const std::string& path, float value, bool applied = true);
    // A call into the plug-in is recorded when it begins, so that whatever it causes comes
    // after it in the record, and given its result when it returns.
    std::size_t beginCallback(Callback callback);
    void endCallback(std::size_t index, std::string result);

    // The record kept: the current step's, or everything since the reset when the whole
    // record is kept.
    const std::vector<std::string>& calls() const { return calls_; }
    // What the plug-in did since the current step began.
    std::vector<std::string> callsSinceMark() const;
    std::vector<DatarefWrite> writesSinceMark() const;
    std::vector<Callback> callbacksSinceMark() const;
    // Begins a new step.
    void mark();

    void error(std::string message);
    const std::vector<std::string>& errors() const { return errors_; }

    // Stable names for plug-in pointers in the log: "fn1", "fn2", ... in order of first sight.
    std::string functionLabel(const void* function);
    // After unloading a plug-in its addresses mean nothing: a reloaded plug-in, wherever
    // the system maps it, is labelled from "fn1" again.
    void forgetFunctionLabels() { functionLabels_.clear(); }

    // Forgets everything and records the current step only, as after construction.
    void reset();

  private:
    void forgetTheStep();

    bool enabled_ = true;
    bool keepWhole_ = false;
    std::vector<std::string> calls_;
    std::vector<DatarefWrite> writes_;
    std::vector<Callback> callbacks_;
    std::size_t callsMark_ = 0;
    std::size_t writesMark_ = 0;
    std::size_t callbacksMark_ = 0;
    std::vector<std::string> errors_;
    std::map<const void*, std::string> functionLabels_;
};

// How values appear in the log: floats exactly (%.9g; NaN and the infinities spelt out the
// same on every C library), texts quoted with escapes.
std::string formatFloat(float value);
std::string quote(const char* text);
std::string pointerOrNull(const void* pointer);

}  // namespace kestova::host
