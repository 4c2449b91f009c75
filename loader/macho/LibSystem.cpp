#include "HostSymbols.h"

#include <dlfcn.h>
#include <gnu/lib-names.h>
#include <sys/random.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Host.h"
#include "XPlaneApi.h"

namespace kestova::host::macho {

namespace {

template <typename Function>
void* address(Function* function) {
    return reinterpret_cast<void*>(function);
}

#if defined(__i386__)
void checkCallAlignment(const void* operation, const void* stackAtCall);

// Mac i386 code keeps the stack 16-byte aligned at every call, and this host's 32-bit code
// assumes the same of its callers; a bundle that broke it would run here until some aligned
// SSE spill faulted, far from the cause. So a bundle's SDK names are bound to these, which
// note a misaligned call as a host error and go on. The caller's stack pointer before its
// call is this frame's CFA, whatever frame the compiler builds here. Clang's i386 Darwin
// code keeps the alignment it was entered with, so a host that called into the plug-in
// misaligned shows up here too.
template <auto operation>
struct AlignmentChecked;

template <typename Result, typename... Arguments, Result (*operation)(Arguments...)>
struct AlignmentChecked<operation> {
    static Result call(Arguments... arguments) {
        checkCallAlignment(address(operation), __builtin_dwarf_cfa());
        return operation(arguments...);
    }
};
#endif

struct Named {
    std::string_view name;
    void* operation;
    void* boundInBundles;  // what a Mac bundle's import of the name is bound to
};

template <auto operation>
Named named(std::string_view name) {
#if defined(__i386__)
    return {name, address(operation), address(&AlignmentChecked<operation>::call)};
#else
    return {name, address(operation), address(operation)};
#endif
}

const Named kSdkOperations[] = {
    named<&XPLMFindPluginsMenu>("_XPLMFindPluginsMenu"),
    named<&XPLMAppendMenuItem>("_XPLMAppendMenuItem"),
    named<&XPLMCreateMenu>("_XPLMCreateMenu"),
    named<&XPLMDestroyMenu>("_XPLMDestroyMenu"),
    named<&XPLMFindDataRef>("_XPLMFindDataRef"),
    named<&XPLMGetDataf>("_XPLMGetDataf"),
    named<&XPLMSetDataf>("_XPLMSetDataf"),
    named<&XPLMRegisterFlightLoopCallback>("_XPLMRegisterFlightLoopCallback"),
    named<&XPLMUnregisterFlightLoopCallback>("_XPLMUnregisterFlightLoopCallback"),
    named<&XPCreateWidget>("_XPCreateWidget"),
    named<&XPDestroyWidget>("_XPDestroyWidget"),
    named<&XPShowWidget>("_XPShowWidget"),
    named<&XPHideWidget>("_XPHideWidget"),
    named<&XPIsWidgetVisible>("_XPIsWidgetVisible"),
    named<&XPSetWidgetDescriptor>("_XPSetWidgetDescriptor"),
    named<&XPSetWidgetProperty>("_XPSetWidgetProperty"),
    named<&XPGetWidgetProperty>("_XPGetWidgetProperty"),
    named<&XPAddWidgetCallback>("_XPAddWidgetCallback"),
};

#if defined(__i386__)
void checkCallAlignment(const void* operation, const void* stackAtCall) {
    auto offBy = reinterpret_cast<std::uintptr_t>(stackAtCall) % 16;
    if (offBy == 0) {
        return;
    }
    for (const Named& sdk : kSdkOperations) {
        if (sdk.operation == operation) {
            host().recorder().error(std::string(sdk.name.substr(1)) +
                                    ": called with the stack off 16-byte alignment by " +
                                    std::to_string(offBy) + " bytes");
            return;
        }
    }
}
#endif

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
            return operation.boundInBundles;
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

std::uint32_t libSystemSince(std::string_view name) {
    // The stack protector's came with Libc-498, Mac OS X 10.5 (sys/OpenBSD/
    // stack_protector.c.patch; 10.4's Libc-391 has only __guard and
    // __stack_smash_handler); dyld_stub_binder with dyld-132, 10.6 (src/dyld_stub_binder.s).
    if (name == "___stack_chk_guard" || name == "___stack_chk_fail") {
        return 10 << 16 | 5 << 8;
    }
    if (name == "dyld_stub_binder") {
        return 10 << 16 | 6 << 8;
    }
    return 0;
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
