// kestova-host's exit statuses, documented in the README.
#pragma once

#include <optional>
#include <string>

namespace kestova::tool {

enum class ExitStatus : int {
    Ok = 0,
    Usage = 1,             // the command line is wrong
    PluginLoad = 2,        // no such file, not a loadable plug-in, an entry point missing,
                           // or the plug-in refused to start or enable
    Scenario = 3,          // the scenario cannot be read, or a line does not parse
    ActionImpossible = 4,  // no such menu item or row, a hidden widget, stop when stopped...
    HostError = 5,         // the plug-in misused the host (a stale handle, a double destroy...)
    Output = 6,            // the picture cannot be written
};

// Why a run ends early: the status and the one line for stderr.
struct Failure {
    ExitStatus status = ExitStatus::Ok;
    std::string message;
};

using Outcome = std::optional<Failure>;

}  // namespace kestova::tool
