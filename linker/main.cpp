// kestova-ld-i386: links the 32-bit Mac plug-in's object into KestovaMac.xpl.
//
//   kestova-ld-i386 -o BUNDLE --exports EXPORTS --libsystem LIBSYSTEM.tbd
//                   [--macosx-version-min VERSION] OBJECT
//
// The bundle is for the Mac OS X the object is built for, or the later VERSION.
// Exit status 0 when the bundle is written, 1 with one line on stderr otherwise.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "ExportsList.h"
#include "LinkStatus.h"
#include "Linker.h"
#include "TextStub.h"

namespace {

using kestova::Expected;
using kestova::Status;

constexpr const char* kUsage =
    "usage: kestova-ld-i386 -o BUNDLE --exports EXPORTS --libsystem LIBSYSTEM.tbd "
    "[--macosx-version-min VERSION] OBJECT";

struct Arguments {
    std::string output, exports, libSystem, object;
    std::optional<std::string> minimumMacOS;
};

// "10.6" or "10.4.11", packed as Mach-O packs it.
Expected<kestova::linker::MacVersion> parseVersion(const std::string& text) {
    uint32_t parts[3] = {0, 0, 0};
    const uint32_t limits[3] = {0xFFFF, 0xFF, 0xFF};
    size_t part = 0;
    size_t digits = 0;
    for (char c : text) {
        if (c == '.' && digits > 0 && part < 2) {
            ++part;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 5) {
            parts[part] = parts[part] * 10 + static_cast<uint32_t>(c - '0');
            ++digits;
        } else {
            digits = 0;
            break;
        }
    }
    if (digits == 0 || part == 0 || parts[0] > limits[0] || parts[1] > limits[1] ||
        parts[2] > limits[2]) {
        return Status::failed("--macosx-version-min " + text +
                              " is not a version such as 10.4 or 10.6.8; " + kUsage);
    }
    return kestova::linker::MacVersion{parts[0] << 16 | parts[1] << 8 | parts[2]};
}

Expected<Arguments> parseArguments(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        std::string* value = nullptr;
        if (argument == "-o") {
            value = &arguments.output;
        } else if (argument == "--exports") {
            value = &arguments.exports;
        } else if (argument == "--libsystem") {
            value = &arguments.libSystem;
        } else if (argument == "--macosx-version-min") {
            value = &arguments.minimumMacOS.emplace();
        } else if (!argument.empty() && argument[0] == '-') {
            return Status::failed("unknown option " + argument + "; " + kUsage);
        } else if (arguments.object.empty()) {
            arguments.object = argument;
        } else {
            return Status::failed(std::string("one object only; ") + kUsage);
        }
        if (value != nullptr) {
            if (i + 1 == argc) {
                return Status::failed(argument + " needs a file name; " + kUsage);
            }
            *value = argv[++i];
        }
    }
    if (arguments.output.empty() || arguments.exports.empty() || arguments.libSystem.empty() ||
        arguments.object.empty()) {
        return Status::failed(kUsage);
    }
    return arguments;
}

// Read through stdio: a file stream that fails to read (a folder opens, then every read
// fails) throws std::ios_failure from inside the library, which this linker, built
// without exceptions, could only die of.
Expected<std::string> readFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return Status::failed(path + ": cannot be read (" + std::strerror(errno) + ")");
    }
    std::string text;
    char buffer[1 << 16];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
    }
    int error = std::ferror(file) != 0 ? errno : 0;
    std::fclose(file);
    if (error != 0) {
        return Status::failed(path + ": cannot be read (" + std::strerror(error) + ")");
    }
    return text;
}

// An input file read by `read`, whose failures are said of the file.
template <typename Read>
auto readInput(const std::string& path, Read read) -> decltype(read(std::string())) {
    Expected<std::string> text = readFile(path);
    if (!text.ok()) {
        return text.status();
    }
    auto value = read(text.value());
    if (!value.ok()) {
        return value.status().within(path);
    }
    return value;
}

// Written whole or not at all: a failed link leaves no half bundle behind. Created with mode
// 0777 less the umask, as Apple's linker creates every output but an object file
// (ld64's OutputFile::writeOutputFile), so that the bundle is as executable as one it links.
Status writeWhole(const std::string& output, const std::vector<uint8_t>& bundle) {
    std::string partial = output + ".partial";
    // A leftover partial file would keep its own mode: open must create the file afresh.
    ::unlink(partial.c_str());
    int file = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0777);
    if (file < 0) {
        return Status::failed(output + ": cannot be written (" + std::strerror(errno) + ")");
    }
    const uint8_t* next = bundle.data();
    std::size_t left = bundle.size();
    int error = 0;
    while (left > 0 && error == 0) {
        ssize_t written = ::write(file, next, left);
        if (written < 0 && errno != EINTR) {
            error = errno;
        } else if (written > 0) {
            next += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    if (::close(file) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && std::rename(partial.c_str(), output.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(partial.c_str());
        return Status::failed(output + ": cannot be written (" + std::strerror(error) + ")");
    }
    return {};
}

Status run(int argc, char** argv) {
    Expected<Arguments> arguments = parseArguments(argc, argv);
    if (!arguments.ok()) {
        return arguments.status();
    }
    const Arguments& paths = arguments.value();

    kestova::linker::LinkInputs inputs;
    Expected<std::vector<std::string>> exports =
        readInput(paths.exports, kestova::linker::readExportsList);
    if (!exports.ok()) {
        return exports.status();
    }
    inputs.exports = std::move(exports.value());
    Expected<kestova::linker::DylibInterface> libSystem = readInput(
        paths.libSystem,
        [](const std::string& text) { return kestova::linker::readTextStub(text, "i386-macos"); });
    if (!libSystem.ok()) {
        return libSystem.status();
    }
    inputs.libSystem = std::move(libSystem.value());
    if (paths.minimumMacOS) {
        Expected<kestova::linker::MacVersion> version = parseVersion(*paths.minimumMacOS);
        if (!version.ok()) {
            return version.status();
        }
        inputs.minimumMacOS = version.value();
    }
    Expected<std::string> bytes = readFile(paths.object);
    if (!bytes.ok()) {
        return bytes.status();
    }
    inputs.object.assign(bytes.value().begin(), bytes.value().end());
    Expected<std::vector<uint8_t>> bundle = kestova::linker::linkBundle(inputs);
    if (!bundle.ok()) {
        return bundle.status().within(paths.object);
    }
    return writeWhole(paths.output, bundle.value());
}

// Names read from a corrupt object may hold any bytes: the message shows them escaped.
std::string printable(const std::string& message) {
    std::string text;
    for (unsigned char c : message) {
        if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    Status status = run(argc, argv);
    if (!status.ok()) {
        std::cerr << "kestova-ld-i386: " << printable(status.why()) << "\n";
        return 1;
    }
    return 0;
}
