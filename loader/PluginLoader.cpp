#include "PluginLoader.h"

#include <cstring>

#include "PluginFile.h"
#if defined(_WIN32)
#include "PeLoader.h"
#else
#include "ElfLoader.h"
#include "macho/Bundle.h"
#endif

namespace kestova::loader {

namespace {

#if defined(_WIN32)
constexpr const char* kHostPlugins = "64-bit Windows plug-ins";
#else
constexpr const char* kHostPlugins = "Linux plug-ins and Mac bundles";
#endif

Status loadsOnly(const char* what) {
    return Status::failed(std::string("is a ") + what + "; this host loads " + kHostPlugins);
}

// The loader of the file's format, or why this host has none for it.
Expected<std::unique_ptr<Library>> loadLibrary(PluginFile& file, const Resolver& bundleImports) {
#if defined(_WIN32)
    (void)bundleImports;  // no Mac bundle is loaded here
#endif
    switch (file.format()) {
#if defined(_WIN32)
        case PluginFormat::pe:
            return loadPe(file);
        case PluginFormat::elf:
            return loadsOnly("Linux plug-in");
        case PluginFormat::macho:
            return loadsOnly("Mac plug-in");
#else
        case PluginFormat::elf:
            return loadElf(file);
        case PluginFormat::macho:
            return macho::loadBundle(file, bundleImports);
        case PluginFormat::pe:
            return loadsOnly("Windows plug-in");
#endif
    }
    return Status::failed("is not a plug-in file (not a shared library)");
}

template <typename Function>
Expected<Function> findEntryPoint(const Library& library, const char* name) {
    Expected<void*> symbol = library.function(name);
    if (!symbol.ok()) {
        return symbol.status();
    }
    return reinterpret_cast<Function>(symbol.value());
}

}  // namespace

Plugin::Plugin() = default;

Status Plugin::findEntryPoints() {
    auto start = findEntryPoint<XPluginStart_f>(*library_, "XPluginStart");
    auto stop = findEntryPoint<XPluginStop_f>(*library_, "XPluginStop");
    auto enable = findEntryPoint<XPluginEnable_f>(*library_, "XPluginEnable");
    auto disable = findEntryPoint<XPluginDisable_f>(*library_, "XPluginDisable");
    auto receiveMessage =
        findEntryPoint<XPluginReceiveMessage_f>(*library_, "XPluginReceiveMessage");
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

Expected<std::unique_ptr<Plugin>> Plugin::load(const std::string& path,
                                               const Resolver& bundleImports) {
    Expected<PluginFile> file = PluginFile::open(path);
    if (!file.ok()) {
        return file.status();
    }
    Expected<std::unique_ptr<Library>> library = loadLibrary(file.value(), bundleImports);
    if (!library.ok()) {
        return library.status();
    }
    std::unique_ptr<Plugin> plugin(new Plugin());
    plugin->path_ = path;
    plugin->library_ = std::move(library.value());
    // On a missing entry point the destructor unloads the file.
    if (Status found = plugin->findEntryPoints(); !found.ok()) {
        return found;
    }
    return plugin;
}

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
    if (library_ == nullptr) {
        return {};
    }
    bool gone = library_->unload();
    library_.reset();
    if (!gone) {
        return Status::failed(
            "the plug-in stayed in the process after unloading, so it would not start afresh");
    }
    return {};
}

}  // namespace kestova::loader
