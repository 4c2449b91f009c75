// What can end a kestova-host run, and how its steps say so: an Outcome is done, or failed
// with the reason for the user and the kind of failure, from which main() alone takes the
// exit status (ExitStatus.h).
#pragma once

#include <string>
#include <utility>

#include "Status.h"

namespace kestova::tool {

enum class FailureKind {
    Usage,             // the command line is wrong
    PluginLoad,        // no such file, not a loadable plug-in, an entry point missing, or the
                       // plug-in refused to start or enable
    Scenario,          // the scenario cannot be read, or a line does not parse
    ActionImpossible,  // no such menu item or row, a hidden widget, stop when stopped...
    HostError,         // the plug-in misused the host (a stale handle, a double destroy...)
    Output,            // the picture cannot be written
};

class [[nodiscard]] Outcome {
  public:
    // Done.
    Outcome() = default;
    Outcome(FailureKind kind, Status status) : kind_(kind), status_(std::move(status)) {}

    bool ok() const { return status_.ok(); }
    // Only when failed.
    FailureKind kind() const { return kind_; }
    const Status& status() const { return status_; }

  private:
    FailureKind kind_ = FailureKind::Usage;
    Status status_;
};

inline Outcome failure(FailureKind kind, std::string message) {
    return {kind, Status::failed(std::move(message))};
}

// A failure of the host's, said of where it happened.
inline Outcome failure(FailureKind kind, const Status& cause, const std::string& where) {
    return {kind, cause.within(where)};
}

}  // namespace kestova::tool
