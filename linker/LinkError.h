// Why a link cannot be made: a fault in the object, an inputs mistake, or a kind of
// content this linker does not handle. The message names the place and the cause.
#pragma once

#include <stdexcept>
#include <string>

#include "LinkStatus.h"

namespace kestova::linker {

class LinkError : public std::runtime_error {
  public:
    explicit LinkError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kestova::linker
