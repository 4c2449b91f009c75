#include "OldReleases.h"

#include "Hex.h"
#include "macho/MachOFormat.h"

namespace kestova::loader::macho {

using namespace kestova::macho;

namespace {

// The load commands marked LC_REQ_DYLD each release's dyld knows, the rest refused in
// ImageLoaderMachO::parseLoadCmds: dyld-46.16 src/ImageLoaderMachO.cpp 984-989,
// dyld-97.1 1160-1167.
bool knownBefore10_6(std::uint32_t command, PackedVersion release) {
    if (command == kLcLoadWeakDylib) {
        return true;
    }
    return release >= kMacOS10_5 && (command == kLcRpath || command == kLcReexportDylib);
}

std::string commandName(std::uint32_t command) {
    switch (command) {
        case kLcDyldInfoOnly:
            return "LC_DYLD_INFO_ONLY (" + hex(command) + ")";
        case kLcLoadUpwardDylib:
            return "LC_LOAD_UPWARD_DYLIB (" + hex(command) + ")";
        case kLcRpath:
            return "LC_RPATH (" + hex(command) + ")";
        default:
            return hex(command);
    }
}

}  // namespace

PackedVersion oldestReleaseBefore10_6(const Image& image) {
    if (image.cpu != Cpu::i386 || image.minimumOs >= kMacOS10_6) {
        return 0;
    }
    // Intel Macs began with 10.4.4, so an image for an older release is one for 10.4.
    return image.minimumOs >= kMacOS10_5 ? kMacOS10_5 : kMacOS10_4;
}

std::string versionText(PackedVersion version) {
    std::string text = std::to_string(version >> 16) + "." + std::to_string((version >> 8) & 0xff);
    if ((version & 0xff) != 0) {
        text += "." + std::to_string(version & 0xff);
    }
    return text;
}

std::string releaseName(PackedVersion release) {
    return "Mac OS X " + versionText(release);
}

Status checkOldReleaseCommands(const Image& image) {
    PackedVersion release = oldestReleaseBefore10_6(image);
    if (release == 0) {
        return {};
    }
    for (std::uint32_t command : image.commands) {
        if ((command & kLoadCommandRequired) != 0 && !knownBefore10_6(command, release)) {
            std::string claim = image.minimumOs == 0
                                    ? "it names no release (LC_VERSION_MIN_MACOSX), so every "
                                      "one from 10.4 must load it"
                                    : "it says it is for " + releaseName(image.minimumOs) +
                                          " (LC_VERSION_MIN_MACOSX)";
            return Status::failed("has load command " + commandName(command) +
                                  ", which the dyld of " + releaseName(release) +
                                  " does not know and refuses (\"unknown required load "
                                  "command\"); " +
                                  claim);
        }
    }
    return {};
}

}  // namespace kestova::loader::macho
