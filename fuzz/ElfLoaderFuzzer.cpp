// libFuzzer entry for the host's way into the system's loader: each input is a file, checked
// as a Linux plug-in for each processor the ELF checks know (x86, x86-64, ARM64: header,
// program headers, dynamic section, hash tables, symbols, relocations). One that begins as
// an ELF file is then loaded as the host loads a plug-in, for the processor it runs on:
// checked, tried in a child process, loaded with dlopen, its entry points looked up, and
// unloaded. Nothing of it runs but what the loader runs.
//
// Every input must end in a load or a refusal with a reason: a crash (of this process; the
// trial's child may crash, which is a refusal), a sanitizer report or a refusal without a
// reason is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "BundleImports.h"
#include "ElfFile.h"
#include "PluginLoader.h"

namespace {

using kestova::loader::elf::Machine;

// What became of the ELF inputs the host loaded, said when the run ends.
struct Tally {
    unsigned long loads = 0, checksRefused = 0, loaderRefused = 0, trialCaught = 0, loaded = 0;
    ~Tally() {
        if (loads > 0) {
            std::fprintf(stderr,
                         "fuzz: ELF loads: %lu, refused by the checks %lu, by the system's loader "
                         "%lu, by the trial load %lu; loaded %lu\n",
                         loads, checksRefused, loaderRefused, trialCaught, loaded);
        }
    }
} tally;

void count(const kestova::Status& loaded) {
    ++tally.loads;
    const std::string& why = loaded.why();
    if (loaded.ok()) {
        ++tally.loaded;
    } else if (why.rfind("cannot be loaded: a trial load", 0) == 0) {
        ++tally.trialCaught;
    } else if (why.rfind("cannot be loaded: ", 0) == 0 || why.rfind("needs ", 0) == 0 ||
               why.rfind("has no entry point", 0) == 0) {
        ++tally.loaderRefused;
    } else {
        ++tally.checksRefused;
    }
}

void refusedWithoutReason(const char* what) {
    std::fprintf(stderr, "fuzz: %s was refused without a reason\n", what);
    std::abort();
}

void check(const std::string& bytes) {
    for (Machine machine : {Machine::x86, Machine::x86_64, Machine::arm64}) {
        std::istringstream in(bytes);
        kestova::loader::FileBytes file(in, bytes.size());
        kestova::Status checked = kestova::loader::checkElfFor(file, machine);
        if (!checked.ok() && checked.why().empty()) {
            refusedWithoutReason("an ELF file");
        }
    }
}

// Loaded from a file of its own, named by descriptor: each input a new file to the loader,
// never one it has already mapped.
void load(const std::string& bytes) {
    int fd = memfd_create("elf-fuzz", 0);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        std::perror("fuzz: memfd");
        std::abort();
    }
    {
        auto plugin = kestova::loader::Plugin::load("/proc/self/fd/" + std::to_string(fd),
                                                    kestova::host::bundleImports());
        if (!plugin.ok() && plugin.status().why().empty()) {
            refusedWithoutReason("a plug-in");
        }
        count(plugin.status());
    }  // unloaded here
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    check(bytes);
    if (size >= 4 && std::memcmp(data,
                                 "\x7f"
                                 "ELF",
                                 4) == 0) {
        load(bytes);
    }
    return 0;
}
