#include "LoadProbe.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <tuple>
#include <vector>

#include "SharedObject.h"
#include "Text.h"

namespace kestova::loader {

namespace {

// How far the child got, one byte each, in this order; or kRefused and the loader's text.
constexpr char kLoaded = 'L', kLookedUp = 'S', kUnloaded = 'U', kRefused = 'F';

constexpr std::size_t kKeptErrorBytes = 4096;

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

[[noreturn]] void rehearse(const std::string& path, const std::vector<const char*>& entryPoints,
                           int verdict, int errors) {
    // A crash ends this process, whatever handlers the host (a sanitizer, a fuzzer) had
    // installed, and leaves no core file behind.
    for (int crash : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS}) {
        std::signal(crash, SIG_DFL);
    }
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    int nothing = open("/dev/null", O_RDWR);
    if (nothing >= 0) {
        dup2(nothing, STDIN_FILENO);
        dup2(nothing, STDOUT_FILENO);
    }
    dup2(errors, STDERR_FILENO);

    std::string refusal;
    void* library = openAsTheSimulator(path, refusal);
    if (library == nullptr) {
        writeAll(verdict, std::string(1, kRefused) + refusal);
        _exit(0);
    }
    writeAll(verdict, std::string(1, kLoaded));
    for (const char* name : entryPoints) {
        (void)dlsym(library, name);
    }
    writeAll(verdict, std::string(1, kLookedUp));
    dlclose(library);
    writeAll(verdict, std::string(1, kUnloaded));
    _exit(0);  // nothing of the host's (buffers, exit handlers) runs in the child
}

// What the child said and wrote, and how it ended.
struct Outcome {
    std::string verdict, errors;
    bool finished = false;  // false: stopped at the time limit
    int status = 0;         // waitpid's
};

void readInto(int fd, std::string& into, std::size_t limit, bool& open) {
    char buffer[1024];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    if (got <= 0) {
        open = false;
        return;
    }
    into.append(buffer, static_cast<std::size_t>(std::min<std::size_t>(
                            static_cast<std::size_t>(got), limit - std::min(limit, into.size()))));
}

Outcome watch(pid_t child, int verdict, int errors) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kLoadProbeSeconds);
    auto left = [&] {
        auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return static_cast<int>(std::max<std::int64_t>(0, rest.count()));
    };
    Outcome outcome;
    bool verdictOpen = true, errorsOpen = true;
    // Both pipes close when the child ends (or whatever it started lets go of them).
    while ((verdictOpen || errorsOpen) && left() > 0) {
        pollfd fds[2] = {{verdictOpen ? verdict : -1, POLLIN, 0},
                         {errorsOpen ? errors : -1, POLLIN, 0}};
        int ready = poll(fds, 2, left());
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready <= 0) {
            continue;
        }
        if (verdictOpen && fds[0].revents != 0) {
            readInto(verdict, outcome.verdict, kKeptErrorBytes, verdictOpen);
        }
        if (errorsOpen && fds[1].revents != 0) {
            readInto(errors, outcome.errors, kKeptErrorBytes, errorsOpen);
        }
    }
    while (true) {
        pid_t ended = waitpid(child, &outcome.status, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR)) {
            outcome.finished = ended == child;
            return outcome;
        }
        if (left() == 0) {
            kill(child, SIGKILL);
            while (waitpid(child, &outcome.status, 0) < 0 && errno == EINTR) {
            }
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A file as the system tells it apart: the same file, unchanged since.
using FileIdentity = std::tuple<dev_t, ino_t, off_t, time_t, long, time_t, long>;

std::optional<FileIdentity> identity(const std::string& path) {
    struct stat file {};
    if (stat(path.c_str(), &file) != 0) {
        return std::nullopt;
    }
    return FileIdentity{file.st_dev,         file.st_ino,          file.st_size,
                        file.st_mtim.tv_sec, file.st_mtim.tv_nsec, file.st_ctim.tv_sec,
                        file.st_ctim.tv_nsec};
}

// The files a trial already loaded in this process, unchanged since: a harness that loads
// the same plug-in for every test or every fuzzing input tries it once.
std::vector<FileIdentity>& triedFiles() {
    static std::vector<FileIdentity> tried;
    return tried;
}

std::string stage(const std::string& verdict) {
    if (verdict.find(kLookedUp) != std::string::npos) {
        return "unloading it";
    }
    if (verdict.find(kLoaded) != std::string::npos) {
        return "looking up its entry points";
    }
    return "loading it";
}

// The load tried in a child process, and what came of it.
Status tryInChild(const std::string& path, const std::vector<const char*>& entryPoints) {
    int verdict[2], errors[2];
    if (pipe2(verdict, O_CLOEXEC) != 0) {
        return Status::failed(std::string("cannot be tried in a child process: ") +
                              std::strerror(errno));
    }
    if (pipe2(errors, O_CLOEXEC) != 0) {
        int error = errno;
        close(verdict[0]);
        close(verdict[1]);
        return Status::failed(std::string("cannot be tried in a child process: ") +
                              std::strerror(error));
    }
    std::fflush(nullptr);  // so that nothing buffered is written twice
    pid_t child = fork();
    if (child == 0) {
        close(verdict[0]);
        close(errors[0]);
        rehearse(path, entryPoints, verdict[1], errors[1]);
    }
    int forkError = errno;
    close(verdict[1]);
    close(errors[1]);
    if (child < 0) {
        close(verdict[0]);
        close(errors[0]);
        return Status::failed(std::string("cannot be tried in a child process: ") +
                              std::strerror(forkError));
    }
    Outcome outcome = watch(child, verdict[0], errors[0]);
    close(verdict[0]);
    close(errors[0]);

    if (!outcome.verdict.empty() && outcome.verdict[0] == kRefused) {
        return Status::failed(plainLoaderReason(path, outcome.verdict.substr(1)));
    }
    if (outcome.verdict.find(kUnloaded) != std::string::npos) {
        return {};
    }
    const std::string prefix = "cannot be loaded: a trial load in a child process ";
    const std::string during = stage(outcome.verdict);
    if (!outcome.finished) {
        return Status::failed(prefix + "did not finish " + during + " within " +
                              std::to_string(kLoadProbeSeconds) + " s");
    }
    if (WIFSIGNALED(outcome.status)) {
        return Status::failed(prefix + "crashed while " + during + " (" +
                              strsignal(WTERMSIG(outcome.status)) + ")");
    }
    // The loader's own fatal errors are a line on stderr and exit 127.
    std::string said = outcome.errors.substr(0, outcome.errors.find('\n'));
    if (!said.empty()) {
        return Status::failed(prefix + "stopped while " + during + ": " + excerpt(said));
    }
    return Status::failed(prefix + "ended while " + during + " (exit " +
                          std::to_string(WEXITSTATUS(outcome.status)) + ")");
}

}  // namespace

Status probeLoad(const std::string& path, const std::vector<const char*>& entryPoints) {
    std::optional<FileIdentity> file = identity(path);
    std::vector<FileIdentity>& tried = triedFiles();
    if (file && std::find(tried.begin(), tried.end(), *file) != tried.end()) {
        return {};
    }
    Status probed = tryInChild(path, entryPoints);
    if (probed.ok() && file) {
        tried.push_back(*file);
    }
    return probed;
}

}  // namespace kestova::loader
