#include "BundleImports.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <gnu/lib-names.h>
#endif

#include <cstdint>
#include <string>

#include "Host.h"
#include "XPlaneApi.h"

namespace kestova::host {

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
    named<&XPLMFindPluginsMenu>("XPLMFindPluginsMenu"),
    named<&XPLMAppendMenuItem>("XPLMAppendMenuItem"),
    named<&XPLMCreateMenu>("XPLMCreateMenu"),
    named<&XPLMDestroyMenu>("XPLMDestroyMenu"),
    named<&XPLMFindDataRef>("XPLMFindDataRef"),
    named<&XPLMGetDataf>("XPLMGetDataf"),
    named<&XPLMSetDataf>("XPLMSetDataf"),
    named<&XPLMRegisterFlightLoopCallback>("XPLMRegisterFlightLoopCallback"),
    named<&XPLMUnregisterFlightLoopCallback>("XPLMUnregisterFlightLoopCallback"),
    named<&XPCreateWidget>("XPCreateWidget"),
    named<&XPDestroyWidget>("XPDestroyWidget"),
    named<&XPShowWidget>("XPShowWidget"),
    named<&XPHideWidget>("XPHideWidget"),
    named<&XPIsWidgetVisible>("XPIsWidgetVisible"),
    named<&XPSetWidgetDescriptor>("XPSetWidgetDescriptor"),
    named<&XPSetWidgetProperty>("XPSetWidgetProperty"),
    named<&XPGetWidgetProperty>("XPGetWidgetProperty"),
    named<&XPAddWidgetCallback>("XPAddWidgetCallback"),
};

#if defined(__i386__)
void checkCallAlignment(const void* operation, const void* stackAtCall) {
    auto offBy = reinterpret_cast<std::uintptr_t>(stackAtCall) % 16;
    if (offBy == 0) {
        return;
    }
    for (const Named& sdk : kSdkOperations) {
        if (sdk.operation == operation) {
            host().recorder().error(std::string(sdk.name) +
                                    ": called with the stack off 16-byte alignment by " +
                                    std::to_string(offBy) + " bytes");
            return;
        }
    }
}
#endif

class HostImports final : public loader::Resolver {
  public:
    Expected<void*> programSymbol(std::string_view name) const override {
        return sdkOperation(name);
    }

    Expected<void*> libSystemSymbol(std::string_view name) const override {
#if defined(_WIN32)
        (void)name;
        return nullptr;  // the Windows host loads no Mac bundle
#else
        static void* library = dlopen(LIBC_SO, RTLD_NOW | RTLD_NOLOAD);
        if (library == nullptr) {
            return nullptr;
        }
        return dlsym(library, std::string(name).c_str());
#endif
    }
};

}  // namespace

const loader::Resolver& bundleImports() {
    static const HostImports imports;
    return imports;
}

void* sdkOperation(std::string_view name) {
    for (const Named& operation : kSdkOperations) {
        if (operation.name == name) {
            return operation.boundInBundles;
        }
    }
    return nullptr;
}

}  // namespace kestova::host
