// kestova-host's adapter over the harness: plays a scenario's actions as the simulator and
// the pilot would, and tells the transcript what the plug-in did after each one.
#pragma once

#include <cstddef>
#include <string>

#include "ExitStatus.h"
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
    Status load();
    // One action; `where` names it in messages ("demo.ksc:4: drag aileron 40").
    Status play(const Action& action, const std::string& where);
    // Disables and stops the plug-in if it runs, and unloads it.
    Status finish();

  private:
    Status loadAndStart(const std::string& where);
    Status startPlugin(const std::string& where);
    void stopPlugin();

    Status set(const Action& action);
    Status chooseMenu(const Action& action, const std::string& where);
    Status drag(const Action& action, const std::string& where);
    Status press(const Action& action, const std::string& where);
    Status type(const Action& action, const std::string& where);
    Status close(const std::string& where);
    Status frames(const Action& action, const std::string& where);
    Status rate(const Action& action);
    Status stop(const std::string& where);
    Status start(const std::string& where);
    Status reload(const std::string& where);
    Status disable(const std::string& where);
    Status enable(const std::string& where);

    // Marks the start of what the plug-in does next.
    void watch();
    // Shows what the plug-in did since watch() and what the simulator shows now.
    void report(int indent);
    // A host error raised since the last check, shown and turned into a failure.
    Status checkHost(int indent, const std::string& where);

    std::string pluginPath_;  // as the user gave it, for messages
    Transcript& transcript_;
    host::Harness harness_;
    std::size_t errorsSeen_ = 0;
};

}  // namespace kestova::tool
