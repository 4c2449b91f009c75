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
#include "Library.h"
#include "PluginFile.h"
#include "Resolver.h"
#include "Status.h"

namespace kestova::loader::macho {

class Bundle final : public loader::Library {
  public:
    // Failed, with the reason in plain words, when the file cannot be loaded as the Mac
    // would refuse it, or the loader cannot do what it needs. Its imports bind to the
    // bundle itself, to what the loader gives of libSystem (LibSystem.h), and to what
    // `imports` gives.
    static Expected<std::unique_ptr<Bundle>> load(const std::string& path, const Resolver& imports);
    ~Bundle() override;
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    // A function the bundle exports, by its C name (as dlsym finds "XPluginStart" as
    // _XPluginStart); failed, with the reason, when it has none or it is not code.
    Expected<void*> function(std::string_view name) const override;

    // Unmaps the image; true when it is gone from the process.
    bool unload() override;

  private:
    Bundle() = default;
    struct Loaded;
    std::unique_ptr<Loaded> loaded_;
};

// The loader of a Mac plug-in, for the CPU this host runs: the file identified as Mach-O
// loaded as a Bundle.
Expected<std::unique_ptr<loader::Library>> loadBundle(PluginFile& file, const Resolver& imports);

// Everything a load does with the file's bytes but running its code: parses and checks
// it for the CPU, resolves its imports, and, when the CPU is this host's, maps it,
// applies its fixups and unmaps it again. For the fuzzer; failed with the reason.
Status inspectBundle(const std::uint8_t* data, std::size_t size, Cpu cpu, const Resolver& imports);

}  // namespace kestova::loader::macho
