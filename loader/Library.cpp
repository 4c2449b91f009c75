#include "Library.h"

#include <string>

namespace kestova::loader {

Expected<void*> entryPoint(std::string_view name, void* found, bool (*inCode)(const void*)) {
    if (found == nullptr) {
        return Status::failed("has no entry point " + std::string(name));
    }
    if (!inCode(found)) {
        return Status::failed("has its entry point " + std::string(name) + " outside its code");
    }
    return found;
}

}  // namespace kestova::loader
