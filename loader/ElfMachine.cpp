#include "ElfMachine.h"

#include <algorithm>
#include <iterator>

namespace kestova::loader::elf {

namespace {

struct TypeEffect {
    unsigned type;
    RelocationEffect effect;
};

using K = RelocationEffect;

// elf.h's R_X86_64_* values.
constexpr TypeEffect kX86_64[] = {
    {0, {K::None, 0}},           // NONE
    {1, {K::Write, 8}},          // 64
    {2, {K::Write, 4}},          // PC32
    {5, {K::Copy, 0}},           // COPY
    {6, {K::Write, 8}},          // GLOB_DAT
    {7, {K::Write, 8}},          // JUMP_SLOT
    {8, {K::Write, 8}},          // RELATIVE
    {10, {K::Write, 4}},         // 32
    {16, {K::Write, 8, true}},   // DTPMOD64
    {17, {K::Write, 8, true}},   // DTPOFF64
    {18, {K::Write, 8, true}},   // TPOFF64
    {32, {K::Write, 4}},         // SIZE32
    {33, {K::Write, 8}},         // SIZE64
    {36, {K::Write, 16, true}},  // TLSDESC
    {37, {K::Indirect, 8}},      // IRELATIVE
    {38, {K::Write, 8}},         // RELATIVE64
};

// R_386_*
constexpr TypeEffect kX86[] = {
    {0, {K::None, 0}},          // NONE
    {1, {K::Write, 4}},         // 32
    {2, {K::Write, 4}},         // PC32
    {5, {K::Copy, 0}},          // COPY
    {6, {K::Write, 4}},         // GLOB_DAT
    {7, {K::Write, 4}},         // JMP_SLOT
    {8, {K::Write, 4}},         // RELATIVE
    {14, {K::Write, 4, true}},  // TLS_TPOFF
    {35, {K::Write, 4, true}},  // TLS_DTPMOD32
    {36, {K::Write, 4, true}},  // TLS_DTPOFF32
    {37, {K::Write, 4, true}},  // TLS_TPOFF32
    {38, {K::Write, 4}},        // SIZE32
    {41, {K::Write, 8, true}},  // TLS_DESC
    {42, {K::Indirect, 4}},     // IRELATIVE
};

// R_AARCH64_*
constexpr TypeEffect kArm64[] = {
    {0, {K::None, 0}},             // NONE
    {257, {K::Write, 8}},          // ABS64
    {258, {K::Write, 8}},          // ABS32
    {1024, {K::Copy, 0}},          // COPY
    {1025, {K::Write, 8}},         // GLOB_DAT
    {1026, {K::Write, 8}},         // JUMP_SLOT
    {1027, {K::Write, 8}},         // RELATIVE
    {1028, {K::Write, 8, true}},   // TLS_DTPMOD
    {1029, {K::Write, 8, true}},   // TLS_DTPREL
    {1030, {K::Write, 8, true}},   // TLS_TPREL
    {1031, {K::Write, 16, true}},  // TLSDESC
    {1032, {K::Indirect, 8}},      // IRELATIVE
};

constexpr MachineRules kRules[] = {
    {Machine::x86, "x86", 3, kElf32, true, true, 8},
    {Machine::x86_64, "x86-64", 62, kElf64, false, true, 32},
    {Machine::arm64, "ARM64", 183, kElf64, false, true, 32},
};

template <std::size_t N>
std::optional<RelocationEffect> find(const TypeEffect (&table)[N], unsigned type) {
    auto found = std::find_if(std::begin(table), std::end(table),
                              [type](const TypeEffect& entry) { return entry.type == type; });
    if (found == std::end(table)) {
        return std::nullopt;
    }
    return found->effect;
}

}  // namespace

std::optional<RelocationEffect> MachineRules::effect(unsigned type) const {
    switch (machine) {
        case Machine::x86:
            return find(kX86, type);
        case Machine::x86_64:
            return find(kX86_64, type);
        case Machine::arm64:
            return find(kArm64, type);
    }
    return std::nullopt;
}

bool MachineRules::relative(unsigned type) const {
    switch (machine) {
        case Machine::x86:
            return type == 8;  // R_386_RELATIVE
        case Machine::x86_64:
            return type == 8 || type == 38;  // R_X86_64_RELATIVE, R_X86_64_RELATIVE64
        case Machine::arm64:
            return type == 1027;  // R_AARCH64_RELATIVE
    }
    return false;
}

const MachineRules& rulesFor(Machine machine) {
    return *std::find_if(std::begin(kRules), std::end(kRules),
                         [machine](const MachineRules& rules) { return rules.machine == machine; });
}

const MachineRules* hostRules() {
#if defined(__x86_64__) || defined(_M_X64)
    return &rulesFor(Machine::x86_64);
#elif defined(__i386__) || defined(_M_IX86)
    return &rulesFor(Machine::x86);
#elif defined(__aarch64__)
    return &rulesFor(Machine::arm64);
#else
    return nullptr;
#endif
}

const char* machineName(unsigned elfMachine) {
    for (const MachineRules& rules : kRules) {
        if (rules.elfMachine == elfMachine) {
            return rules.name;
        }
    }
    return elfMachine == 40 ? "ARM" : "another processor";  // EM_ARM, 32-bit
}

}  // namespace kestova::loader::elf
