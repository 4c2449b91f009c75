// Finds the parts of a panel the way a pilot sees them: a row is a caption with the text
// field and push button beside it and the scroll bar just under it.
#pragma once

#include <optional>
#include <string>

#include "Widgets.h"

namespace kestova::host {

struct PanelRow {
    Widget* caption = nullptr;
    Widget* field = nullptr;
    Widget* button = nullptr;
    Widget* scrollBar = nullptr;
};

// The newest live root main window, if any.
Widget* findMainWindow(Widgets& widgets);

// The row whose caption reads `name`, ignoring case and surrounding blanks ("aileron"
// finds " Aileron"). Only live widgets count; a part the row lacks stays null.
std::optional<PanelRow> findRow(Widgets& widgets, const std::string& name);

}  // namespace kestova::host
