// Loads a built plug-in file as the simulator does and calls its five entry points.
#pragma once

#include <memory>
#include <string>

#include "Status.h"
#include "XPlaneApi.h"

namespace kestova::host {

namespace macho {
class Bundle;
}

// A Linux or Windows plug-in is loaded by the system's loader; a Mac bundle (any file
// that is Mach-O) by the host's own, for the CPU this host runs.
class Plugin {
  public:
    // Loads the file and finds the entry points, or says why the file cannot be loaded or
    // lacks an entry point, in plain words about the file ("is a folder, not a plug-in
    // file"), without its path.
    static Expected<std::unique_ptr<Plugin>> load(const std::string& path);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Calls XPluginStart with three 256-byte buffers and keeps the texts it wrote.
    int start();
    void stop();
    int enable();
    void disable();
    void receiveMessage(XPLMPluginID from, int message, void* param);

    const std::string& name() const { return name_; }
    const std::string& signature() const { return signature_; }
    const std::string& description() const { return description_; }
    const std::string& path() const { return path_; }

    // Unloads the library; fails when the system kept it in the process.
    Status unload();

  private:
    Plugin();
    // Finds the five entry points in the loaded library or bundle; the first missing one
    // is the reason.
    template <typename Loaded>
    Status findEntryPoints(const Loaded& loaded);

    std::string path_;
    void* library_ = nullptr;
#if !defined(_WIN32)
    static Expected<std::unique_ptr<Plugin>> loadBundle(const std::string& path);
    std::unique_ptr<macho::Bundle> bundle_;
#endif
    XPluginStart_f start_ = nullptr;
    XPluginStop_f stop_ = nullptr;
    XPluginEnable_f enable_ = nullptr;
    XPluginDisable_f disable_ = nullptr;
    XPluginReceiveMessage_f receiveMessage_ = nullptr;
    std::string name_, signature_, description_;
};

// The size of each identity buffer the simulator passes to XPluginStart.
constexpr int kIdentityBufferSize = 256;

}  // namespace kestova::host
