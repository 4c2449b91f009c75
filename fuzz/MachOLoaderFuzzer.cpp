// libFuzzer entry for the host's Mach-O loader: each input is a file, read as a bundle for
// each CPU the loader knows (fat header, Mach-O header, load commands, segments, sections,
// code signature, dyld-info opcodes or classic relocations, exports, imports). For this
// host's CPU it is also mapped, fixed up and unmapped again; its code never runs.
//
// Every input must end in a load or a refusal with a reason: a crash, a sanitizer report
// or a refusal without a reason is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BundleImports.h"
#include "macho/Bundle.h"

using kestova::loader::macho::Cpu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (Cpu cpu : {Cpu::i386, Cpu::x86_64, Cpu::arm64}) {
        kestova::Status inspected =
            kestova::loader::macho::inspectBundle(data, size, cpu, kestova::host::bundleImports());
        if (!inspected.ok() && inspected.why().empty()) {
            std::fprintf(stderr, "fuzz: the loader refused a %s bundle without a reason\n",
                         kestova::loader::macho::cpuName(cpu));
            std::abort();
        }
    }
    return 0;
}
