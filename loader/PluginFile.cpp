#include "PluginFile.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

namespace kestova::loader {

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

std::optional<PluginFormat> formatOf(const Head& head) {
    if (head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
        return PluginFormat::elf;
    }
    if (head[0] == 'M' && head[1] == 'Z') {
        return PluginFormat::pe;
    }
    std::uint32_t magic = little32(head, 0);
    if (magic == 0xfeedface || magic == 0xfeedfacf || big32(head, 0) == 0xcafebabe) {
        return PluginFormat::macho;
    }
    return std::nullopt;
}

}  // namespace

Expected<PluginFile> PluginFile::open(const std::string& path) {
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
    std::optional<PluginFormat> format = formatOf(head);
    if (!format) {
        return Status::failed("is not a plug-in file (not a shared library)");
    }
    return PluginFile(path, *format, std::move(in), size);
}

}  // namespace kestova::loader
