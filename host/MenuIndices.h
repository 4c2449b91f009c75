// How XPLMAppendMenuItem numbers a plug-in's items in a menu other plug-ins also fill.
#pragma once

namespace kestova::host {

enum class MenuIndices {
    // Each item counts every item before it, whoever appended it.
    Shared,
    // Each plug-in counts only its own items: its first is 0 whatever stands before it, as
    // XPLMMenus.h says of today's simulator ("sandboxed").
    Sandboxed
};

}  // namespace kestova::host
