#include "Cpu.h"

#include "Hex.h"
#include "macho/MachOFormat.h"

namespace kestova::loader::macho {

using namespace kestova::macho;

Cpu hostCpu() {
#if defined(__x86_64__)
    return Cpu::x86_64;
#elif defined(__i386__)
    return Cpu::i386;
#elif defined(__aarch64__)
    return Cpu::arm64;
#else
#error "the Mach-O loader runs bundles for x86-64, i386 and arm64 hosts only"
#endif
}

const char* cpuName(Cpu cpu) {
    switch (cpu) {
        case Cpu::i386:
            return "i386";
        case Cpu::x86_64:
            return "x86_64";
        case Cpu::arm64:
            return "arm64";
    }
    return "?";
}

std::uint32_t cpuType(Cpu cpu) {
    switch (cpu) {
        case Cpu::i386:
            return kCpuTypeX86;
        case Cpu::x86_64:
            return kCpuTypeX86_64;
        case Cpu::arm64:
            return kCpuTypeArm64;
    }
    return 0;
}

unsigned pointerSize(Cpu cpu) {
    return cpu == Cpu::i386 ? 4 : 8;
}

std::optional<Cpu> cpuOfType(std::uint32_t type) {
    for (Cpu cpu : {Cpu::i386, Cpu::x86_64, Cpu::arm64}) {
        if (cpuType(cpu) == type) {
            return cpu;
        }
    }
    return std::nullopt;
}

std::string cpuTypeName(std::uint32_t type) {
    if (std::optional<Cpu> cpu = cpuOfType(type)) {
        return cpuName(*cpu);
    }
    switch (type) {
        case kCpuTypeArm:
            return "arm";
        case kCpuTypePowerPc:
            return "ppc";
        case kCpuTypePowerPc64:
            return "ppc64";
        default:
            break;
    }
    return "CPU type " + hex(type);
}

}  // namespace kestova::loader::macho
