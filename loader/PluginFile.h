// What a path given as a plug-in holds, told once, before any loader sees it: the file
// opened and its format known from its first bytes, or, for a file that cannot be a plug-in
// of any format, why not in plain words rather than a loader's own text. Which formats this
// host loads, and how, is for the loaders (PluginLoader.h).
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "FileBytes.h"
#include "Status.h"

namespace kestova::loader {

enum class PluginFormat {
    elf,   // a Linux plug-in
    pe,    // a Windows plug-in
    macho  // a Mac plug-in: a Mach-O or universal file
};

class PluginFile {
  public:
    // The file at `path`, open, when it is a regular file that begins as a shared library
    // or a Mac bundle does; else failed with why it cannot be loaded ("is a folder, not a
    // plug-in file").
    static Expected<PluginFile> open(const std::string& path);

    const std::string& path() const { return path_; }
    PluginFormat format() const { return format_; }
    // Its bytes, for its format's checks.
    FileBytes bytes() { return FileBytes(in_, size_); }
    // Lets go of the file, before a system loader opens it itself.
    void close() { in_.close(); }

  private:
    PluginFile(std::string path, PluginFormat format, std::ifstream in, std::uint64_t size)
        : path_(std::move(path)), format_(format), in_(std::move(in)), size_(size) {}

    std::string path_;
    PluginFormat format_;
    std::ifstream in_;
    std::uint64_t size_;
};

}  // namespace kestova::loader
