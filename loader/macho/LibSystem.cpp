#include "LibSystem.h"

#include <sys/random.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "OldReleases.h"

namespace kestova::loader::macho {

namespace {

template <typename Function>
void* address(Function* function) {
    return reinterpret_cast<void*>(function);
}

// The Mac's libc guards stack frames with __stack_chk_guard, an array of words of which
// the compiled code reads the first; ours is filled with fresh random bits per process.
std::uintptr_t* stackGuard() {
    static std::uintptr_t guard[8];
    static bool filled = [] {
        if (getrandom(guard, sizeof guard, 0) != static_cast<ssize_t>(sizeof guard)) {
            std::fputs("kestova host: no random bytes for the Mac bundle's stack guard\n", stderr);
            std::abort();
        }
        return true;
    }();
    (void)filled;
    return guard;
}

[[noreturn]] void stackCheckFailed() {
    std::fputs("kestova host: the Mac bundle's stack protector found a stack frame overwritten\n",
               stderr);
    std::abort();
}

[[noreturn]] void stubBinderReached() {
    std::fputs(
        "kestova host: the Mac bundle called dyld_stub_binder, but every lazy pointer "
        "was bound at load: its stubs or lazy pointers are damaged\n",
        stderr);
    std::abort();
}

// C functions that take variable arguments: the Mac arm64 convention passes those on the
// stack, where Linux's C library reads them from registers.
constexpr std::string_view kVariadicFunctions[] = {
    "printf",   "fprintf",   "sprintf",    "snprintf", "dprintf", "asprintf", "scanf",
    "fscanf",   "sscanf",    "syslog",     "open",     "openat",  "fcntl",    "ioctl",
    "execl",    "execle",    "execlp",     "err",      "errx",    "warn",     "warnx",
    "printf_l", "sprintf_l", "snprintf_l", "fprintf_l"};

bool isVariadic(std::string_view name) {
    for (std::string_view variadic : kVariadicFunctions) {
        if (name == variadic) {
            return true;
        }
    }
    return false;
}

// C names carry a leading underscore on the Mac; anything else is no C name.
std::optional<std::string_view> cName(std::string_view name) {
    if (name.size() < 2 || name[0] != '_') {
        return std::nullopt;
    }
    return name.substr(1);
}

}  // namespace

void* loaderSymbol(std::string_view name) {
    if (name == "___stack_chk_guard") {
        return stackGuard();
    }
    if (name == "___stack_chk_fail") {
        return address(&stackCheckFailed);
    }
    if (name == "dyld_stub_binder") {
        return address(&stubBinderReached);
    }
    return nullptr;
}

std::uint32_t libSystemSince(std::string_view name) {
    // The stack protector's came with Libc-498, Mac OS X 10.5 (sys/OpenBSD/
    // stack_protector.c.patch; 10.4's Libc-391 has only __guard and
    // __stack_smash_handler); dyld_stub_binder with dyld-132, 10.6 (src/dyld_stub_binder.s).
    if (name == "___stack_chk_guard" || name == "___stack_chk_fail") {
        return kMacOS10_5;
    }
    if (name == "dyld_stub_binder") {
        return kMacOS10_6;
    }
    return 0;
}

Expected<void*> programSymbol(const Resolver& resolver, std::string_view name) {
    std::optional<std::string_view> c = cName(name);
    if (!c) {
        return nullptr;
    }
    return resolver.programSymbol(*c);
}

Expected<void*> libSystemSymbol(const Resolver& resolver, std::string_view name, Cpu cpu) {
    std::optional<std::string_view> c = cName(name);
    if (!c) {
        return nullptr;
    }
    Expected<void*> symbol = resolver.libSystemSymbol(*c);
    if (symbol.ok() && symbol.value() != nullptr && cpu == Cpu::arm64 && isVariadic(*c)) {
        return Status::failed(
            "a C function of variable arguments, which the Mac arm64 convention passes "
            "on the stack and this host's C library reads from registers");
    }
    return symbol;
}

}  // namespace kestova::loader::macho
