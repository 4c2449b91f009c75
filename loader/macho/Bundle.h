// A Mac plug-in bundle loaded into this process as the Mac's dynamic loader loads it: its
// slice for this CPU mapped, every rebase and bind applied (lazy ones too, at once), its
// exports found by name. Nothing of its own runs at load: a bundle with initialisers is
// refused. Unloading unmaps it, so a bundle loaded again starts from its file's state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Cpu.h"
#include "Status.h"

namespace kestova::host::macho {

// True when the file begins as a Mach-O or universal file does.
bool looksLikeMachO(const std::string& path);

class Bundle {
  public:
    // Failed, with the reason in plain words, when the file cannot be loaded as the Mac
    // would refuse it, or the loader cannot do what it needs.
    static Expected<std::unique_ptr<Bundle>> load(const std::string& path);
    ~Bundle();
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    // A function the bundle exports, by its C name (as dlsym finds "XPluginStart" as
    // _XPluginStart); failed, with the reason, when it has none or it is not code.
    Expected<void*> function(std::string_view name) const;

    // Unmaps the image; true when it is gone from the process.
    bool unload();

  private:
    Bundle() = default;
    struct Loaded;
    std::unique_ptr<Loaded> loaded_;
};

// Everything a load does with the file's bytes but running its code: parses and checks
// it for the CPU, resolves its imports, and, when the CPU is this host's, maps it,
// applies its fixups and unmaps it again. For the fuzzer; failed with the reason.
Status inspectBundle(const std::uint8_t* data, std::size_t size, Cpu cpu);

}  // namespace kestova::host::macho
