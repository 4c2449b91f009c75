#include "PluginLoader.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>

#include "LoadProbe.h"
#include "macho/Bundle.h"
#endif

#include <cstdint>
#include <cstring>

#include "PluginFile.h"

namespace kestova::host {

namespace {

#if defined(_WIN32)

// LoadLibrary as the simulator does. The plug-in's imports resolve to the host's own
// XPLM_64.dll, already loaded by this program, and XPWidgets_64.dll, found beside it.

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

Expected<void*> openLibrary(const std::string& path) {
    HMODULE library = LoadLibraryA(windowsPath(path).c_str());
    if (library == nullptr) {
        return Status::failed(lastErrorReason());
    }
    return reinterpret_cast<void*>(library);
}

void* findSymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool inCode(const void* address) {
    MEMORY_BASIC_INFORMATION memory{};
    if (VirtualQuery(address, &memory, sizeof memory) == 0 || memory.State != MEM_COMMIT) {
        return false;
    }
    return (memory.Protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                              PAGE_EXECUTE_WRITECOPY)) != 0;
}

void closeLibrary(void* library) {
    FreeLibrary(static_cast<HMODULE>(library));
}

bool stillLoaded(const std::string& path) {
    HMODULE library = nullptr;
    return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              windowsPath(path).c_str(), &library) != 0;
}

#else

Expected<void*> openLibrary(const std::string& path) {
    // Tried first in a child process, where a crash of the system's loader ends the child.
    if (Status probed = probeLoad(path, {"XPluginStart", "XPluginStop", "XPluginEnable",
                                         "XPluginDisable", "XPluginReceiveMessage"});
        !probed.ok()) {
        return probed;
    }
    // RTLD_LOCAL as the simulator: the plug-in's own symbols stay its own, and the SDK
    // symbols resolve from the host process.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        return Status::failed(
            plainLoaderReason(path, reason == nullptr ? "unknown error" : reason));
    }
    return library;
}

void* findSymbol(void* library, const char* name) {
    return dlsym(library, name);
}

// Whether an executable segment of a loaded object holds the address.
bool inCode(const void* address) {
    struct Search {
        std::uintptr_t address;
        bool found;
    } search{reinterpret_cast<std::uintptr_t>(address), false};
    dl_iterate_phdr(
        [](dl_phdr_info* object, std::size_t, void* data) {
            auto* wanted = static_cast<Search*>(data);
            for (int i = 0; i < object->dlpi_phnum; ++i) {
                const auto& segment = object->dlpi_phdr[i];
                std::uintptr_t start = object->dlpi_addr + segment.p_vaddr;
                if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0 &&
                    wanted->address >= start && wanted->address - start < segment.p_memsz) {
                    wanted->found = true;
                    return 1;
                }
            }
            return 0;
        },
        &search);
    return search.found;
}

void closeLibrary(void* library) {
    dlclose(library);
}

bool stillLoaded(const std::string& path) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) {
        return false;
    }
    dlclose(library);
    return true;
}

#endif

Expected<void*> entrySymbol(void* library, const char* name) {
    void* symbol = findSymbol(library, name);
    if (symbol == nullptr) {
        return Status::failed(std::string("has no entry point ") + name);
    }
    // A damaged symbol or export can name any address: one outside code is never called.
    if (!inCode(symbol)) {
        return Status::failed(std::string("has its entry point ") + name + " outside its code");
    }
    return symbol;
}

#if !defined(_WIN32)
Expected<void*> entrySymbol(const macho::Bundle& bundle, const char* name) {
    return bundle.function(name);
}
#endif

template <typename Function, typename Loaded>
Expected<Function> findEntryPoint(const Loaded& loaded, const char* name) {
    Expected<void*> symbol = entrySymbol(loaded, name);
    if (!symbol.ok()) {
        return symbol.status();
    }
    return reinterpret_cast<Function>(symbol.value());
}

}  // namespace

Plugin::Plugin() = default;

template <typename Loaded>
Status Plugin::findEntryPoints(const Loaded& loaded) {
    auto start = findEntryPoint<XPluginStart_f>(loaded, "XPluginStart");
    auto stop = findEntryPoint<XPluginStop_f>(loaded, "XPluginStop");
    auto enable = findEntryPoint<XPluginEnable_f>(loaded, "XPluginEnable");
    auto disable = findEntryPoint<XPluginDisable_f>(loaded, "XPluginDisable");
    auto receiveMessage = findEntryPoint<XPluginReceiveMessage_f>(loaded, "XPluginReceiveMessage");
    for (const Status& found : {start.status(), stop.status(), enable.status(), disable.status(),
                                receiveMessage.status()}) {
        if (!found.ok()) {
            return found;
        }
    }
    start_ = start.value();
    stop_ = stop.value();
    enable_ = enable.value();
    disable_ = disable.value();
    receiveMessage_ = receiveMessage.value();
    return {};
}

Expected<std::unique_ptr<Plugin>> Plugin::load(const std::string& path) {
    if (Status loadable = checkLoadable(path); !loadable.ok()) {
        return loadable;
    }
#if !defined(_WIN32)
    if (macho::looksLikeMachO(path)) {
        return loadBundle(path);
    }
#endif
    Expected<void*> library = openLibrary(path);
    if (!library.ok()) {
        return library.status();
    }
    std::unique_ptr<Plugin> plugin(new Plugin());
    plugin->path_ = path;
    plugin->library_ = library.value();
    // On a missing entry point the destructor unloads the file.
    if (Status found = plugin->findEntryPoints(plugin->library_); !found.ok()) {
        return found;
    }
    return plugin;
}

#if !defined(_WIN32)
Expected<std::unique_ptr<Plugin>> Plugin::loadBundle(const std::string& path) {
    Expected<std::unique_ptr<macho::Bundle>> bundle = macho::Bundle::load(path);
    if (!bundle.ok()) {
        return bundle.status();
    }
    std::unique_ptr<Plugin> plugin(new Plugin());
    plugin->path_ = path;
    plugin->bundle_ = std::move(bundle.value());
    // On a missing entry point the destructor unloads the bundle.
    if (Status found = plugin->findEntryPoints(*plugin->bundle_); !found.ok()) {
        return found;
    }
    return plugin;
}
#endif

Plugin::~Plugin() {
    (void)unload();
}

int Plugin::start() {
    char name[kIdentityBufferSize];
    char signature[kIdentityBufferSize];
    char description[kIdentityBufferSize];
    // Filled with a non-zero byte so that a text left unterminated shows as such.
    std::memset(name, '#', sizeof name);
    std::memset(signature, '#', sizeof signature);
    std::memset(description, '#', sizeof description);
    int result = start_(name, signature, description);
    name_.assign(name, strnlen(name, sizeof name));
    signature_.assign(signature, strnlen(signature, sizeof signature));
    description_.assign(description, strnlen(description, sizeof description));
    return result;
}

void Plugin::stop() {
    stop_();
}
int Plugin::enable() {
    return enable_();
}
void Plugin::disable() {
    disable_();
}
void Plugin::receiveMessage(XPLMPluginID from, int message, void* param) {
    receiveMessage_(from, message, param);
}

Status Plugin::unload() {
#if !defined(_WIN32)
    if (bundle_ != nullptr) {
        bool gone = bundle_->unload();
        bundle_.reset();
        if (!gone) {
            return Status::failed(
                "the plug-in stayed in the process after unloading, so it would not start afresh");
        }
        return {};
    }
#endif
    if (library_ == nullptr) {
        return {};
    }
    closeLibrary(library_);
    library_ = nullptr;
    if (stillLoaded(path_)) {
        return Status::failed(
            "the plug-in stayed in the process after unloading, so it would not start afresh");
    }
    return {};
}

}  // namespace kestova::host
