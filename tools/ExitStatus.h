// kestova-host's exit statuses, documented in the README, and its failures: the host's
// Status, coded with the exit status the run ends with.
#pragma once

#include <string>
#include <utility>

#include "Status.h"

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

inline Status failure(ExitStatus status, std::string message) {
    return Status::failed(std::move(message)).withCode(static_cast<int>(status));
}

// A failure of the host's, said of where it happened and coded for the tool.
inline Status failure(ExitStatus status, const Status& cause, const std::string& where) {
    return cause.within(where).withCode(static_cast<int>(status));
}

}  // namespace kestova::tool
