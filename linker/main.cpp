// kestova-ld-i386: links the 32-bit Mac plug-in's object into KestovaMac.xpl.
//
//   kestova-ld-i386 -o BUNDLE --exports EXPORTS --libsystem LIBSYSTEM.tbd OBJECT
//
// Exit status 0 when the bundle is written, 1 with one line on stderr otherwise.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "ExportsList.h"
#include "LinkError.h"
#include "Linker.h"
#include "TextStub.h"

namespace {

constexpr const char* kUsage =
    "usage: kestova-ld-i386 -o BUNDLE --exports EXPORTS --libsystem LIBSYSTEM.tbd OBJECT";

struct Failure {
    std::string message;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw Failure{path + ": cannot be read"};
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename Read>
auto readInput(const std::string& path, Read read) {
    try {
        return read(readFile(path));
    } catch (const kestova::linker::LinkError& error) {
        throw Failure{path + ": " + error.what()};
    }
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

int run(int argc, char** argv) {
    std::string output, exports, libSystem, object;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 == argc) {
                throw Failure{argument + " needs a file name; " + kUsage};
            }
            into = argv[++i];
        };
        if (argument == "-o") {
            value(output);
        } else if (argument == "--exports") {
            value(exports);
        } else if (argument == "--libsystem") {
            value(libSystem);
        } else if (!argument.empty() && argument[0] == '-') {
            throw Failure{"unknown option " + argument + "; " + kUsage};
        } else if (object.empty()) {
            object = argument;
        } else {
            throw Failure{std::string("one object only; ") + kUsage};
        }
    }
    if (output.empty() || exports.empty() || libSystem.empty() || object.empty()) {
        throw Failure{kUsage};
    }

    kestova::linker::LinkInputs inputs;
    inputs.exports = readInput(exports, kestova::linker::readExportsList);
    inputs.libSystem = readInput(libSystem, [](const std::string& text) {
        return kestova::linker::readTextStub(text, "i386-macos");
    });
    std::string bytes = readFile(object);
    inputs.object.assign(bytes.begin(), bytes.end());
    std::vector<uint8_t> bundle;
    try {
        bundle = kestova::linker::linkBundle(inputs);
    } catch (const kestova::linker::LinkError& error) {
        throw Failure{object + ": " + error.what()};
    }

    // Written whole or not at all: a failed link leaves no half bundle behind.
    std::string partial = output + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bundle.data()),
                  static_cast<std::streamsize>(bundle.size()));
        if (!out.flush()) {
            std::remove(partial.c_str());
            throw Failure{output + ": cannot be written"};
        }
    }
    if (std::rename(partial.c_str(), output.c_str()) != 0) {
        std::remove(partial.c_str());
        throw Failure{output + ": cannot be written"};
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const Failure& failure) {
        std::cerr << "kestova-ld-i386: " << printable(failure.message) << "\n";
        return 1;
    }
}
