#include "WindowsImports.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cctype>

#include "Text.h"

namespace kestova::loader {

namespace {

bool sameName(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return i == a.size() && b[i] == '\0';
}

}  // namespace

Status providedByThisProcess(const PeImport& import) {
    HMODULE module = GetModuleHandleA(import.dll.c_str());
    HMODULE loadedHere = nullptr;
    if (module == nullptr && sameName(import.dll, "XPWidgets_64.dll")) {
        // Found as the plug-in's load would find it, and let go of again.
        module = loadedHere = LoadLibraryA(import.dll.c_str());
    }
    if (module == nullptr) {
        return {};
    }
    FARPROC found = import.ordinal ? GetProcAddress(module, MAKEINTRESOURCEA(*import.ordinal))
                                   : GetProcAddress(module, import.name.c_str());
    if (loadedHere != nullptr) {
        FreeLibrary(loadedHere);
    }
    if (found != nullptr) {
        return {};
    }
    std::string what = import.ordinal ? "ordinal " + std::to_string(*import.ordinal) + " of "
                                      : excerpt(import.name) + " from ";
    return Status::failed("needs " + what + excerpt(import.dll) +
                          ", which this host does not provide");
}

}  // namespace kestova::loader
