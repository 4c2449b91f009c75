// The panel as the plug-in built it, drawn as an SVG picture from the host's widgets.
//
// Coordinates are the host's global ones: x as created, y negated (the host's y grows
// upward, SVG's downward). Each widget is a group carrying its handle, class, edges and
// whether it is shown, with a rect of class "bounds" at exactly its edges.
#pragma once

#include <string>

#include "Widgets.h"

namespace kestova::tool {

// Draws every live widget, in the order created; hidden ones are drawn faded.
std::string drawPanel(const host::Widgets& widgets);

// How much bigger than one host unit a pixel of the picture is drawn.
constexpr int kPictureScale = 2;

}  // namespace kestova::tool
