// The names a bundle exports, one a line, as ld64's -exported_symbols_list reads them:
// blank lines and lines beginning with '#' are skipped. Wildcards are not supported.
#pragma once

#include <string>
#include <vector>

#include "LinkStatus.h"

namespace kestova::linker {

Expected<std::vector<std::string>> readExportsList(const std::string& text);

}  // namespace kestova::linker
