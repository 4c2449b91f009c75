// The panel as the plug-in built it, drawn as an SVG picture from the host's widgets.
//
// Coordinates are the host's global ones: x where the widget is now, y negated (the host's
// y grows upward, SVG's downward). Each widget is a group carrying its handle, class, edges,
// whether it is shown and, when its class did not draw it, who did (data-painted), with a
// rect of class "bounds" at exactly its edges.
#pragma once

#include <string>

#include "Widgets.h"

namespace kestova::tool {

// Draws every live widget, in the order created, as the last frame that painted its window
// drew it: its class's look, or only its edges when its class did not draw it; hidden
// ones are drawn faded.
std::string drawPanel(const host::Widgets& widgets);

// How much bigger than one host unit a pixel of the picture is drawn.
constexpr int kPictureScale = 2;

}  // namespace kestova::tool
