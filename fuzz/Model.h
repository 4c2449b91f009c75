// A small model of the plug-in's behaviour: from what was seen before an event and what
// the host made of it, what must be seen after it.
//
// It follows the plug-in's state as the behaviour defines it (started, panel built, writer
// on, panel shown, which dataref handles the last start found) and predicts every field of
// the next Observation from it; then it compares. Besides: no host error, every text under
// 256 bytes, the loop always due 0.01 s after its last call.
#pragma once

#include <string>

#include "EventDecoder.h"
#include "Observation.h"
#include "Simulator.h"
#include "Status.h"

namespace kestova::fuzz {

class Model {
  public:
    // The plug-in as Simulator::begin leaves it: loaded, started and enabled.
    Status begin(const Simulator& simulator, const Observation& seen);
    // Done when the event did what the behaviour says, else failed with what differs.
    Status check(const Event& event, const EventEffect& outcome, const Observation& before,
                 const Observation& after, const Simulator& simulator);

  private:
    void started();
    void stopped();
    float trimRead(const Observation& seen, int axis) const;
    float effectiveMax(const Observation& seen, int axis) const;
    void zeroAxis(Observation& expected, int axis) const;
    Status pushButtonMessage(Observation& expected, const EventEffect& outcome);
    Status menuCommand(Observation& expected, const Event& event, const Observation& before,
                       const Observation& after, const Simulator& simulator);
    void writerPass(Observation& expected, const Observation& before) const;

    bool loaded_ = false;
    bool started_ = false;
    bool enabled_ = false;
    bool panelBuilt_ = false;
    bool writerOn_ = false;
    bool shown_ = false;
    bool pathKnown_[6] = {};
    bool handleKnown_[6] = {};  // which paths XPLMFindDataRef found at the last start
    std::size_t widgetsCreated_ = 0;
};

// The behaviour's conversions, as the model computes them (its texts are the reference
// texts of format::referenceText).
int trimToPosition(float trim, float effectiveMax);
float positionToTrim(int position, float effectiveMax);

}  // namespace kestova::fuzz
