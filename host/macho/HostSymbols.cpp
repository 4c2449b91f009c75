#include "HostSymbols.h"

#include <dlfcn.h>
#include <gnu/lib-names.h>
#include <sys/random.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "XPlaneApi.h"

namespace kestova::host::macho {

namespace {

struct Named {
    std::string_view name;
    void* address;
};

template <typename Function>
void* address(Function* function) {
    return reinterpret_cast<void*>(function);
}

const Named kSdkOperations[] = {
    {"_XPLMFindPluginsMenu", address(&XPLMFindPluginsMenu)},
    {"_XPLMAppendMenuItem", address(&XPLMAppendMenuItem)},
    {"_XPLMCreateMenu", address(&XPLMCreateMenu)},
    {"_XPLMDestroyMenu", address(&XPLMDestroyMenu)},
    {"_XPLMFindDataRef", address(&XPLMFindDataRef)},
    {"_XPLMGetDataf", address(&XPLMGetDataf)},
    {"_XPLMSetDataf", address(&XPLMSetDataf)},
    {"_XPLMRegisterFlightLoopCallback", address(&XPLMRegisterFlightLoopCallback)},
    {"_XPLMUnregisterFlightLoopCallback", address(&XPLMUnregisterFlightLoopCallback)},
    {"_XPCreateWidget", address(&XPCreateWidget)},
    {"_XPDestroyWidget", address(&XPDestroyWidget)},
    {"_XPShowWidget", address(&XPShowWidget)},
    {"_XPHideWidget", address(&XPHideWidget)},
    {"_XPIsWidgetVisible", address(&XPIsWidgetVisible)},
    {"_XPSetWidgetDescriptor", address(&XPSetWidgetDescriptor)},
    {"_XPSetWidgetProperty", address(&XPSetWidgetProperty)},
    {"_XPGetWidgetProperty", address(&XPGetWidgetProperty)},
    {"_XPAddWidgetCallback", address(&XPAddWidgetCallback)},
};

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

void* cLibrary() {
    static void* library = dlopen(LIBC_SO, RTLD_NOW | RTLD_NOLOAD);
    return library;
}

}  // namespace

void* sdkOperation(std::string_view name) {
    for (const Named& operation : kSdkOperations) {
        if (operation.name == name) {
            return operation.address;
        }
    }
    return nullptr;
}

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

Expected<void*> cLibrarySymbol(std::string_view name, Cpu cpu) {
    // C names carry a leading underscore on the Mac; anything else is no C function.
    void* library = cLibrary();
    if (name.size() < 2 || name[0] != '_' || library == nullptr) {
        return nullptr;
    }
    std::string cName(name.substr(1));
    void* symbol = dlsym(library, cName.c_str());
    if (symbol != nullptr && cpu == Cpu::arm64 && isVariadic(cName)) {
        return Status::failed(
            "a C function of variable arguments, which the Mac arm64 convention passes "
            "on the stack and this host's C library reads from registers");
    }
    return symbol;
}

}  // namespace kestova::host::macho
