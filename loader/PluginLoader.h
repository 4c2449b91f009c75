// Loads a built plug-in file as the simulator does and calls its five entry points.
#pragma once

#include <memory>
#include <string>

#include "Library.h"
#include "Resolver.h"
#include "Status.h"
#include "XPlaneApi.h"

namespace kestova::loader {

// The file is identified once (PluginFile.h) and loaded by the loader of its format: a
// Linux or Windows plug-in by the system's loader, a Mac bundle by our own, for the CPU
// this host runs.
class Plugin {
  public:
    // Loads the file and finds the entry points, or says why the file cannot be loaded or
    // lacks an entry point, in plain words about the file ("is a folder, not a plug-in
    // file"), without its path. A Mac bundle's imports bind to what `bundleImports` gives.
    static Expected<std::unique_ptr<Plugin>> load(const std::string& path,
                                                  const Resolver& bundleImports);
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

    // Unloads the file; fails when the system kept it in the process.
    Status unload();

  private:
    Plugin();
    // Finds the five entry points in the loaded file; the first missing one is the reason.
    Status findEntryPoints();

    std::string path_;
    std::unique_ptr<Library> library_;
    XPluginStart_f start_ = nullptr;
    XPluginStop_f stop_ = nullptr;
    XPluginEnable_f enable_ = nullptr;
    XPluginDisable_f disable_ = nullptr;
    XPluginReceiveMessage_f receiveMessage_ = nullptr;
    std::string name_, signature_, description_;
};

// The size of each identity buffer the simulator passes to XPluginStart.
constexpr int kIdentityBufferSize = 256;

}  // namespace kestova::loader
