#include "SharedObject.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdint>

#include "Text.h"

namespace kestova::loader {

namespace {

// Whether an executable segment of a loaded object holds the address.
bool inCode(const void* address) {
    struct Search {
        std::uintptr_t address;
        bool found;
    } search{reinterpret_cast<std::uintptr_t>(address), false};
    dl_iterate_phdr(
        [](dl_phdr_info* object, std::size_t, void* data) {
            auto* wanted = static_cast<Search*>(data);
            for (int i = 0; i < object->dlpi_phnum; ++i) {
                const auto& segment = object->dlpi_phdr[i];
                std::uintptr_t start = object->dlpi_addr + segment.p_vaddr;
                if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0 &&
                    wanted->address >= start && wanted->address - start < segment.p_memsz) {
                    wanted->found = true;
                    return 1;
                }
            }
            return 0;
        },
        &search);
    return search.found;
}

bool stillLoaded(const std::string& path) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) {
        return false;
    }
    dlclose(library);
    return true;
}

class SharedObject final : public Library {
  public:
    SharedObject(std::string path, void* handle) : path_(std::move(path)), handle_(handle) {}
    ~SharedObject() override { (void)unload(); }
    SharedObject(const SharedObject&) = delete;
    SharedObject& operator=(const SharedObject&) = delete;

    Expected<void*> function(std::string_view name) const override {
        return entryPoint(name, dlsym(handle_, std::string(name).c_str()), inCode);
    }

    bool unload() override {
        if (handle_ == nullptr) {
            return true;
        }
        dlclose(handle_);
        handle_ = nullptr;
        return !stillLoaded(path_);
    }

  private:
    std::string path_;
    void* handle_;
};

}  // namespace

void* openAsTheSimulator(const std::string& path, std::string& refusal) {
    // RTLD_LOCAL as the simulator: the plug-in's own symbols stay its own, and the SDK
    // symbols resolve from the host process.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        refusal = reason == nullptr ? "unknown error" : reason;
    }
    return handle;
}

Expected<std::unique_ptr<Library>> openSharedObject(const std::string& path) {
    std::string refusal;
    void* handle = openAsTheSimulator(path, refusal);
    if (handle == nullptr) {
        return Status::failed(plainLoaderReason(path, refusal));
    }
    return std::unique_ptr<Library>(std::make_unique<SharedObject>(path, handle));
}

std::string plainLoaderReason(const std::string& path, const std::string& loaderText) {
    std::string text = loaderText;
    // dlerror() begins with the path; the caller names it once already.
    if (text.compare(0, path.size() + 2, path + ": ") == 0) {
        text.erase(0, path.size() + 2);
    }
    const std::string undefined = "undefined symbol: ";
    auto at = text.find(undefined);
    if (at != std::string::npos) {
        std::string symbol = text.substr(at + undefined.size());
        symbol = symbol.substr(0, symbol.find_first_of(" \t("));
        // A damaged file's name may hold any byte: shown escaped, on one line.
        return "needs " + excerpt(symbol) + ", which this host does not provide";
    }
    const std::string noLibrary = ": cannot open shared object file: No such file or directory";
    at = text.find(noLibrary);
    if (at != std::string::npos) {
        return "needs the library " + excerpt(text.substr(0, at)) +
               ", which this system does not have";
    }
    return "cannot be loaded: " + text;
}

}  // namespace kestova::loader
