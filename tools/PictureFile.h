// Where kestova-host's --svg picture goes, and how it is written there so that no input is
// lost to it:
//
//  - A path that names the plug-in or the scenario (the same file by device and inode,
//    through links and other names) is refused before anything runs.
//  - A link to a file is followed: the picture replaces what it leads to, and the link
//    stays. So is a link to no file yet: the picture is made where it leads (the shell's
//    `>` does the same), and a loop of links is refused.
//  - A regular file, or a new one, is written to a temporary file beside it and renamed
//    into place, so that a failed write leaves the old picture whole and a reader never
//    sees half of one; a file that was there keeps its permissions.
//  - Anything else that exists (a device such as /dev/stdout or /dev/full, a pipe) is
//    written in place, since renaming over it would replace the device with a file.
#pragma once

#include <optional>
#include <string>

#include "Status.h"

namespace kestova::tool {

struct PictureTarget {
    std::string path;  // as the user gave it, for messages
    std::string file;  // where the bytes go: the path, or what its links lead to
    bool inPlace = false;
};

// Finds out before the run whether the picture can be written, so that a long run does not
// end in a refusal: the target is no input, an existing file there may be written, and a
// temporary file can be made beside it. Leaves nothing behind.
Expected<PictureTarget> checkPicture(const std::string& path, const std::string& plugin,
                                     const std::optional<std::string>& scenario);

// Writes the picture; fails with the system's reason.
Status writePicture(const PictureTarget& target, const std::string& content);

}  // namespace kestova::tool
