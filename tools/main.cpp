// kestova-host: flies a built plug-in in the headless host without the simulator.
//
//   kestova-host PLUGIN.xpl [SCENARIO] [--svg FILE] [--calls]
//
// Plays the scenario (the built-in demo without one), prints the transcript on stdout and,
// with --svg, draws the panel as it stands at the scenario's end.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "ExitStatus.h"
#include "Host.h"
#include "PanelSvg.h"
#include "PictureFile.h"
#include "Runner.h"
#include "Scenario.h"
#include "Text.h"
#include "Transcript.h"

namespace kestova::tool {
namespace {

constexpr const char* kUsage = "usage: kestova-host PLUGIN.xpl [SCENARIO] [--svg FILE] [--calls]";

struct Options {
    std::string plugin;
    std::optional<std::string> scenario;
    std::optional<std::string> svg;
    bool everyCall = false;
    bool help = false;
};

Expected<Options> parseArguments(const std::vector<std::string>& arguments) {
    Options options;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--calls") {
            options.everyCall = true;
        } else if (argument == "--svg") {
            // An empty name is no file: caught here, before anything runs.
            if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
                return Status::failed("--svg needs a file name; " + std::string(kUsage));
            }
            if (options.svg) {
                return Status::failed("--svg given twice: the picture goes to one file; " +
                                      std::string(kUsage));
            }
            options.svg = arguments[++i];
        } else if (argument.size() > 1 && argument[0] == '-') {
            return Status::failed("unknown option " + argument + "; " + std::string(kUsage));
        } else {
            files.push_back(argument);
        }
    }
    if (options.help) {
        return options;
    }
    if (files.empty() || files.size() > 2) {
        return Status::failed(files.empty() ? "no plug-in given; " + std::string(kUsage)
                                            : "too many arguments; " + std::string(kUsage));
    }
    options.plugin = files[0];
    if (files.size() == 2) {
        options.scenario = files[1];
    }
    return options;
}

Expected<Scenario> readScenario(const Options& options) {
    if (!options.scenario) {
        return parseScenario(kDemoScenarioName, kDemoScenarioText);
    }
    const std::string& path = *options.scenario;
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        return Status::failed(path + ": no such scenario file");
    }
    if (error == std::errc::too_many_symbolic_link_levels) {
        return Status::failed(path + ": is a loop of symbolic links, not a scenario file");
    }
    if (error) {
        return Status::failed(path + ": cannot read the scenario file: " + error.message());
    }
    if (status.type() == std::filesystem::file_type::directory) {
        return Status::failed(path + ": is a folder, not a scenario file");
    }
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Status::failed(path + ": cannot read the scenario file: " +
                              std::generic_category().message(errno != 0 ? errno : EIO));
    }
    return parseScenario(path, in);
}

// One line on stderr, whatever the message carries (a file name with a newline or any
// control byte in it included, shown as its escape); the exit status of its kind.
int fail(FailureKind kind, const Status& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "kestova-host: %s\n", visible(failure.why()).c_str());
    return exitStatusFor(kind);
}

int fail(const Outcome& outcome) {
    return fail(outcome.kind(), outcome.status());
}

int run(const std::vector<std::string>& arguments) {
    Expected<Options> parsedOptions = parseArguments(arguments);
    if (!parsedOptions.ok()) {
        return fail(FailureKind::Usage, parsedOptions.status());
    }
    const Options& options = parsedOptions.value();
    if (options.help) {
        std::printf(
            "%s\n\nRuns SCENARIO (the built-in demo without one) against the plug-in in "
            "the headless host\nand prints the transcript. --svg draws the panel at the "
            "end, --calls lists every SDK call.\n",
            kUsage);
        return 0;
    }
    Expected<Scenario> read = readScenario(options);
    if (!read.ok()) {
        return fail(FailureKind::Scenario, read.status());
    }
    const Scenario& scenario = read.value();
    std::optional<PictureTarget> picture;
    if (options.svg) {
        Expected<PictureTarget> checked =
            checkPicture(*options.svg, options.plugin, options.scenario);
        if (!checked.ok()) {
            return fail(FailureKind::Output, checked.status());
        }
        picture = checked.value();
    }

    Transcript transcript(stdout, options.everyCall);
    transcript.line(0, "kestova-host transcript");
    transcript.line(
        0, "scenario: " + visible(std::filesystem::path(scenario.name).filename().string()) +
               (options.scenario ? "" : " (built in)"));
    transcript.line(0, "frame rate: " + shortDouble(kDefaultFrameRate) + " per second");
    int otherPlugins = scenario.otherPlugins.value_or(host::kDefaultOtherPlugins);
    transcript.line(0, "other plug-ins in the Plugins menu: " + std::to_string(otherPlugins));
    host::MenuIndices indices = scenario.menuIndices.value_or(host::MenuIndices::Shared);
    transcript.line(0, std::string("menu indices: ") +
                           (indices == host::MenuIndices::Shared ? "shared" : "sandboxed"));

    Runner runner(options.plugin, transcript, otherPlugins, indices);
    if (Outcome loaded = runner.load(); !loaded.ok()) {
        return fail(loaded);
    }
    for (const Action& action : scenario.actions) {
        std::string where =
            scenario.name + ":" + std::to_string(action.line) + ": " + excerpt(action.text);
        if (Outcome played = runner.play(action, where); !played.ok()) {
            return fail(played);
        }
    }
    // Drawn before the plug-in is stopped, which takes its panel away. A picture that cannot
    // be written still lets the plug-in end as the simulator would end it.
    Status drawn;
    if (picture) {
        drawn = writePicture(*picture, drawPanel(host::host().widgets()));
    }
    Outcome finished = runner.finish();
    if (!drawn.ok()) {
        return fail(FailureKind::Output, drawn);
    }
    if (!finished.ok()) {
        return fail(finished);
    }
    return 0;
}

}  // namespace
}  // namespace kestova::tool

int main(int argc, char** argv) {
#if defined(_WIN32)
    // "\n" stays "\n": transcripts compare byte for byte across platforms.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return kestova::tool::run(arguments);
}
