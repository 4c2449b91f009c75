// kestova-host's exit statuses, documented in the README: the one place that numbers them,
// from the kind of failure that ended the run.
#pragma once

#include "Failure.h"

namespace kestova::tool {

enum class ExitStatus : int {
    Ok = 0,
    Usage = 1,
    PluginLoad = 2,
    Scenario = 3,
    ActionImpossible = 4,
    HostError = 5,
    Output = 6,
};

constexpr ExitStatus exitStatusFor(FailureKind kind) {
    switch (kind) {
        case FailureKind::Usage:
            return ExitStatus::Usage;
        case FailureKind::PluginLoad:
            return ExitStatus::PluginLoad;
        case FailureKind::Scenario:
            return ExitStatus::Scenario;
        case FailureKind::ActionImpossible:
            return ExitStatus::ActionImpossible;
        case FailureKind::HostError:
            return ExitStatus::HostError;
        case FailureKind::Output:
            return ExitStatus::Output;
    }
    return ExitStatus::Usage;  // not reached: every kind is above
}

}  // namespace kestova::tool
