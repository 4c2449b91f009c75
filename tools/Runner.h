// kestova-host's adapter over the harness: plays a scenario's actions as the simulator and
// the pilot would, and tells the transcript what the plug-in did after each one.
#pragma once

#include <cstddef>
#include <string>

#include "Failure.h"
#include "Harness.h"
#include "Scenario.h"
#include "Transcript.h"

namespace kestova::tool {

// Frames per second until a scenario says otherwise: one frame per writer interval.
constexpr double kDefaultFrameRate = 100.0;

class Runner {
  public:
    // A fresh simulator whose Plugins menu holds `otherPlugins` other plug-ins' items,
    // numbered as `indices` says.
    Runner(std::string pluginPath, Transcript& transcript, int otherPlugins,
           host::MenuIndices indices);

    // Loads the plug-in, starts and enables it.
    Outcome load();
    // One action; `where` names it in messages ("demo.ksc:4: drag aileron 40").
    Outcome play(const Action& action, const std::string& where);
    // Disables and stops the plug-in if it runs, and unloads it.
    Outcome finish();

  private:
    Outcome loadAndStart(const std::string& where);
    Outcome startPlugin(const std::string& where);
    void stopPlugin();

    Outcome set(const Action& action);
    Outcome chooseMenu(const Action& action, const std::string& where);
    Outcome drag(const Action& action, const std::string& where);
    Outcome click(const Action& action, const std::string& where);
    Outcome move(const Action& action, const std::string& where);
    Outcome press(const Action& action, const std::string& where);
    Outcome type(const Action& action, const std::string& where);
    Outcome keys(const Action& action, const std::string& where);
    Outcome close(const std::string& where);
    Outcome frames(const Action& action, const std::string& where);
    // One frame, shown with what the plug-in did in it.
    Outcome frame(const std::string& where);
    // What a move that holds the mouse down runs between its drag messages: the pilot's
    // move so far (`held`, the line that says it), then a frame. A failure is kept in
    // `failed` and ends the move.
    bool heldFrame(const std::string& held, const std::string& where, Outcome* failed);
    Outcome rate(const Action& action);
    Outcome stop(const std::string& where);
    Outcome start(const std::string& where);
    Outcome reload(const std::string& where);
    Outcome disable(const std::string& where);
    Outcome enable(const std::string& where);

    // Marks the start of what the plug-in does next.
    void watch();
    // Shows what the plug-in did since watch() and what the simulator shows now.
    void report(int indent);
    // A host error raised since the last check, shown and turned into a failure.
    Outcome checkHost(int indent, const std::string& where);

    std::string pluginPath_;  // as the user gave it, for messages
    Transcript& transcript_;
    host::Harness harness_;
    std::size_t errorsSeen_ = 0;
};

}  // namespace kestova::tool
