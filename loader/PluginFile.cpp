#include "PluginFile.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "ElfFile.h"
#include "PeFile.h"
#include "Text.h"
#if defined(_WIN32)
#include "WindowsImports.h"
#endif

namespace kestova::host {

namespace {

// The first bytes of the file: enough for every header field looked at below.
using Head = std::array<unsigned char, 64>;

std::uint32_t little32(const Head& head, std::size_t at) {
    return static_cast<std::uint32_t>(head[at]) | static_cast<std::uint32_t>(head[at + 1]) << 8 |
           static_cast<std::uint32_t>(head[at + 2]) << 16 |
           static_cast<std::uint32_t>(head[at + 3]) << 24;
}

std::uint32_t big32(const Head& head, std::size_t at) {
    return static_cast<std::uint32_t>(head[at]) << 24 |
           static_cast<std::uint32_t>(head[at + 1]) << 16 |
           static_cast<std::uint32_t>(head[at + 2]) << 8 | static_cast<std::uint32_t>(head[at + 3]);
}

bool isMachO(const Head& head) {
    std::uint32_t magic = little32(head, 0);
    return magic == 0xfeedface || magic == 0xfeedfacf || big32(head, 0) == 0xcafebabe;
}

#if defined(_WIN32)
constexpr const char* kHostPlugins = "64-bit Windows plug-ins";
#else
constexpr const char* kHostPlugins = "Linux plug-ins and Mac bundles";
#endif

std::string loadsOnly() {
    return std::string("; this host loads ") + kHostPlugins;
}

}  // namespace

Status checkLoadable(const std::string& path) {
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        return Status::failed("no such file");
    }
    if (error == std::errc::too_many_symbolic_link_levels) {
        return Status::failed("is a loop of symbolic links, not a plug-in file");
    }
    if (status.type() == std::filesystem::file_type::directory) {
        return Status::failed("is a folder, not a plug-in file");
    }
    if (error || status.type() != std::filesystem::file_type::regular) {
        return Status::failed("is not a regular file");
    }
    std::uint64_t size = std::filesystem::file_size(path, error);
    if (error) {
        return Status::failed("cannot be read: " + error.message());
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Status::failed("cannot be read: " + std::generic_category().message(errno));
    }
    Head head{};
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    if (in.gcount() < 20) {
        return Status::failed("is not a plug-in file (too short for a shared library)");
    }
    if (head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
#if defined(_WIN32)
        return Status::failed("is a Linux plug-in" + loadsOnly());
#else
        FileBytes file(in, size);
        return checkLoadableElf(file);
#endif
    }
    if (head[0] == 'M' && head[1] == 'Z') {
#if defined(_WIN32)
        FileBytes file(in, size);
        return checkLoadablePe(file, providedByThisProcess);
#else
        return Status::failed("is a Windows plug-in" + loadsOnly());
#endif
    }
    if (isMachO(head)) {
#if defined(_WIN32)
        return Status::failed("is a Mac plug-in" + loadsOnly());
#else
        return {};  // the host's own Mach-O loader says the rest
#endif
    }
    return Status::failed("is not a plug-in file (not a shared library)");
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

}  // namespace kestova::host
