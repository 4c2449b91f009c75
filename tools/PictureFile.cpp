#include "PictureFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#define access _access
#define W_OK 2
#else
#include <unistd.h>
#endif

namespace kestova::tool {

namespace {

namespace fs = std::filesystem;

Status pictureFailure(const std::string& path, const std::string& reason) {
    return Status::failed(path + ": cannot write the picture: " + reason);
}

// A file cannot be made beside it: the folder is what cannot be written, so it is named.
Status folderFailure(const std::string& path, const fs::path& file, const std::string& reason) {
    std::string folder = file.parent_path().string();
    return Status::failed(path + ": cannot write the picture into the folder " +
                          (folder.empty() ? std::string(".") : folder) + ": " + reason);
}

// The most links a path may go through, as Linux counts them (its ELOOP limit).
constexpr int kMostLinks = 40;

// Where a link that leads to no file yet leads, through every link after it: the picture
// is written there, so that the link stays a link, as it does to an existing picture.
Expected<fs::path> linkedPlace(const std::string& userPath, fs::path place) {
    for (int links = 0; links < kMostLinks; ++links) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(place, error))) {
            return place;
        }
        fs::path next = fs::read_symlink(place, error);
        if (error) {
            return pictureFailure(userPath, error.message());
        }
        place = next.is_absolute() ? next : place.parent_path() / next;
    }
    return pictureFailure(userPath, "it is a loop of symbolic links");
}

std::string systemReason(int error) {
    return std::generic_category().message(error != 0 ? error : EIO);
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ignored;  // one of them missing: not the same
    return fs::equivalent(a, b, ignored);
}

struct Temporary {
    std::FILE* stream = nullptr;
    fs::path path;
};

// A new file beside `file`, in the same folder so that renaming it over `file` is one
// step, under a name no other file has. Its permissions are those the user's umask gives
// a new file.
Expected<Temporary> makeTemporary(const std::string& userPath, const fs::path& file) {
#if defined(_WIN32)
    const int process = _getpid();
#else
    const int process = static_cast<int>(getpid());
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate =
            file.parent_path() / ("." + file.filename().string() + ".kestova-" +
                                  std::to_string(process) + "-" + std::to_string(attempt));
#if defined(_WIN32)
        int descriptor = _open(candidate.string().c_str(),
                               _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        int descriptor = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
        if (descriptor < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return folderFailure(userPath, file, systemReason(errno));
        }
#if defined(_WIN32)
        std::FILE* stream = _fdopen(descriptor, "wb");
#else
        std::FILE* stream = fdopen(descriptor, "wb");
#endif
        if (stream == nullptr) {
            int error = errno;
#if defined(_WIN32)
            _close(descriptor);
#else
            close(descriptor);
#endif
            std::error_code ignored;
            fs::remove(candidate, ignored);
            return pictureFailure(userPath, systemReason(error));
        }
        return Temporary{stream, candidate};
    }
    return pictureFailure(userPath, systemReason(EEXIST));
}

// Writes and closes the stream; the system's reason when any of it failed.
Status writeAndClose(std::FILE* stream, const std::string& userPath, const std::string& content,
                     bool durable) {
    errno = 0;
    bool written = std::fwrite(content.data(), 1, content.size(), stream) == content.size() &&
                   std::fflush(stream) == 0;
#if !defined(_WIN32)
    // On disk before it is renamed into place: a crash then leaves the old picture or the
    // new one, never an empty file.
    if (written && durable) {
        written = fsync(fileno(stream)) == 0;
    }
#else
    (void)durable;
#endif
    int error = errno;
    if (std::fclose(stream) != 0 && written) {
        written = false;
        error = errno;
    }
    return written ? Status() : pictureFailure(userPath, systemReason(error));
}

}  // namespace

Expected<PictureTarget> checkPicture(const std::string& path, const std::string& plugin,
                                     const std::optional<std::string>& scenario) {
    if (sameFile(path, plugin)) {
        return pictureFailure(path, "it is the plug-in itself");
    }
    if (scenario && sameFile(path, *scenario)) {
        return pictureFailure(path, "it is the scenario itself");
    }
    PictureTarget target{path, path, false};
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    if (error == std::errc::too_many_symbolic_link_levels) {
        return pictureFailure(path, "it is a loop of symbolic links");
    }
    if (!fs::exists(status) && fs::is_symlink(fs::symlink_status(path, error))) {
        Expected<fs::path> place = linkedPlace(path, path);
        if (!place.ok()) {
            return place.status();
        }
        target.file = place.value().string();
    }
    if (fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status)) {
        // A device or a pipe: opening a pipe now would end what its reader reads.
        target.inPlace = true;
        if (access(path.c_str(), W_OK) != 0) {
            return pictureFailure(path, systemReason(errno));
        }
        return target;
    }
    if (fs::exists(status)) {
        // Opening for appending finds out whether it may be written and leaves it as it is.
        errno = 0;
        std::FILE* existing = std::fopen(path.c_str(), "ab");
        if (existing == nullptr) {
            return pictureFailure(path, systemReason(errno));
        }
        std::fclose(existing);
        // Through its links, so that they stay links to the new picture.
        fs::path real = fs::canonical(path, error);
        if (!error) {
            target.file = real.string();
        }
    }
    Expected<Temporary> trial = makeTemporary(path, target.file);
    if (!trial.ok()) {
        return trial.status();
    }
    std::fclose(trial.value().stream);
    fs::remove(trial.value().path, error);
    return target;
}

Status writePicture(const PictureTarget& target, const std::string& content) {
    if (target.inPlace) {
        errno = 0;
        std::FILE* stream = std::fopen(target.file.c_str(), "wb");
        if (stream == nullptr) {
            return pictureFailure(target.path, systemReason(errno));
        }
        return writeAndClose(stream, target.path, content, false);
    }
    Expected<Temporary> temporary = makeTemporary(target.path, target.file);
    if (!temporary.ok()) {
        return temporary.status();
    }
    const fs::path& written = temporary.value().path;
    std::error_code error;
    auto discard = [&](const Status& why) {
        std::error_code ignored;
        fs::remove(written, ignored);
        return why;
    };
    if (Status done = writeAndClose(temporary.value().stream, target.path, content, true);
        !done.ok()) {
        return discard(done);
    }
    // A picture that was there keeps its permissions.
    fs::file_status before = fs::status(target.file, error);
    if (!error && fs::is_regular_file(before)) {
        fs::permissions(written, before.permissions(), error);
    }
    fs::rename(written, target.file, error);
    if (error) {
        return discard(pictureFailure(target.path, error.message()));
    }
    return {};
}

}  // namespace kestova::tool
