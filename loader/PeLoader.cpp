#include "PeLoader.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "PeFile.h"
#include "WindowsImports.h"

namespace kestova::loader {

namespace {

std::string windowsPath(std::string path) {
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return path;
}

// LoadLibrary's failure in plain words: the usual causes by name, others with the
// system's own text.
std::string lastErrorReason() {
    DWORD code = GetLastError();
    switch (code) {
        case ERROR_BAD_EXE_FORMAT:
            return "is not a 64-bit Windows plug-in (the wrong format or processor)";
        case ERROR_MOD_NOT_FOUND:
            return "needs a DLL that cannot be found beside it or on this system";
        case ERROR_PROC_NOT_FOUND:
            return "needs an operation that its DLLs do not provide";
        default:
            break;
    }
    char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) {
        --length;
    }
    return "cannot be loaded: error " + std::to_string(code) +
           (length > 0 ? " (" + std::string(text, length) + ")" : "");
}

bool inCode(const void* address) {
    MEMORY_BASIC_INFORMATION memory{};
    if (VirtualQuery(address, &memory, sizeof memory) == 0 || memory.State != MEM_COMMIT) {
        return false;
    }
    return (memory.Protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                              PAGE_EXECUTE_WRITECOPY)) != 0;
}

bool stillLoaded(const std::string& path) {
    HMODULE library = nullptr;
    return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              windowsPath(path).c_str(), &library) != 0;
}

class Dll final : public Library {
  public:
    Dll(std::string path, HMODULE module) : path_(std::move(path)), module_(module) {}
    ~Dll() override { (void)unload(); }
    Dll(const Dll&) = delete;
    Dll& operator=(const Dll&) = delete;

    Expected<void*> function(std::string_view name) const override {
        void* found = reinterpret_cast<void*>(GetProcAddress(module_, std::string(name).c_str()));
        return entryPoint(name, found, inCode);
    }

    bool unload() override {
        if (module_ == nullptr) {
            return true;
        }
        FreeLibrary(module_);
        module_ = nullptr;
        return !stillLoaded(path_);
    }

  private:
    std::string path_;
    HMODULE module_;
};

}  // namespace

Expected<std::unique_ptr<Library>> loadPe(PluginFile& file) {
    {
        FileBytes bytes = file.bytes();
        if (Status checked = checkLoadablePe(bytes, providedByThisProcess); !checked.ok()) {
            return checked;
        }
    }
    file.close();
    HMODULE module = LoadLibraryA(windowsPath(file.path()).c_str());
    if (module == nullptr) {
        return Status::failed(lastErrorReason());
    }
    return std::unique_ptr<Library>(std::make_unique<Dll>(file.path(), module));
}

}  // namespace kestova::loader
