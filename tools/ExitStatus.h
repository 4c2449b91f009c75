// kestova-host's exit statuses, documented in tools/README.md: the one place that numbers
// them, from the kind of failure that ended the run. A run that ends well exits with 0.
#pragma once

#include "Failure.h"

namespace kestova::tool {

constexpr int exitStatusFor(FailureKind kind) {
    switch (kind) {
        case FailureKind::Usage:
            return 1;
        case FailureKind::PluginLoad:
            return 2;
        case FailureKind::Scenario:
            return 3;
        case FailureKind::ActionImpossible:
            return 4;
        case FailureKind::HostError:
            return 5;
        case FailureKind::Output:
            return 6;
    }
    return 1;  // not reached: every kind is above
}

}  // namespace kestova::tool
