// What one flight-loop pass of the plug-in costs in the headless host, against the floor
// of the same host operations made with no plug-in. Figures are printed, never judged.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "BenchAircraft.h"
#include "Floor.h"
#include "PluginScenario.h"

namespace kestova::bench {
namespace {

constexpr int kRepetitions = 5;

// Runs `event` once per iteration on a fresh simulator with the writer in `state`.
template <typename Event>
void measure(benchmark::State& state, WriterState writer, Event event) {
    Expected<std::unique_ptr<PluginScenario>> scenario =
        PluginScenario::open(KESTOVA_PLUGIN_PATH, writer);
    if (!scenario.ok()) {
        state.SkipWithError(scenario.status().why().c_str());
        return;
    }
    for (auto _ : state) {
        if (!event(*scenario.value())) {
            state.SkipWithError("the host could not run the event");
            break;
        }
    }
    std::string errors = scenario.value()->hostErrors();
    if (!errors.empty()) {
        state.SkipWithError(("host errors: " + errors).c_str());
    }
}

void WriterOffPass(benchmark::State& state) {
    measure(state, WriterState::Off, [](PluginScenario& s) { return s.runPass(); });
}

void WriterOnPass(benchmark::State& state) {
    measure(state, WriterState::On, [](PluginScenario& s) { return s.runPass(); });
}

void ControlPanelRefresh(benchmark::State& state) {
    measure(state, WriterState::On, [](PluginScenario& s) { return s.refreshPanel(); });
}

void FloorPass(benchmark::State& state) {
    Expected<std::unique_ptr<Floor>> floor = Floor::open(KESTOVA_PLUGIN_PATH);
    if (!floor.ok()) {
        state.SkipWithError(floor.status().why().c_str());
        return;
    }
    for (auto _ : state) {
        floor.value()->runPass();
    }
}

BENCHMARK(WriterOffPass)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(WriterOnPass)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(ControlPanelRefresh)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(FloorPass)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

double toNanoseconds(double time, benchmark::TimeUnit unit) {
    switch (unit) {
        case benchmark::kSecond:
            return time * 1e9;
        case benchmark::kMillisecond:
            return time * 1e6;
        case benchmark::kMicrosecond:
            return time * 1e3;
        case benchmark::kNanosecond:
            break;
    }
    return time;
}

// The console report as usual, keeping each benchmark's median CPU time per iteration
// (or its only run's, without repetitions) for the ratios.
class MedianKeeper : public benchmark::ConsoleReporter {
  public:
    // Colours only on a terminal, so that a log or a pipe gets plain text.
    MedianKeeper() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!run.error_occurred && (single || median)) {
                nanoseconds_[run.run_name.function_name] =
                    toNanoseconds(run.GetAdjustedCPUTime(), run.time_unit);
            }
        }
    }

    const std::map<std::string, double>& nanoseconds() const { return nanoseconds_; }

  private:
    std::map<std::string, double> nanoseconds_;
};

void printRatios(const std::map<std::string, double>& nanoseconds) {
    auto floor = nanoseconds.find("FloorPass");
    std::printf("\nMedian CPU time per event, and its ratio to the floor (%s):\n",
                "12 host operations + 3 std::to_chars, no plug-in code");
    const char* names[] = {"WriterOffPass", "WriterOnPass", "ControlPanelRefresh", "FloorPass"};
    for (const char* name : names) {
        auto figure = nanoseconds.find(name);
        if (figure == nanoseconds.end()) {
            continue;
        }
        std::printf("  %-20s %9.1f ns", name, figure->second);
        if (floor != nanoseconds.end() && floor->second > 0.0) {
            std::printf("   %6.2f x floor", figure->second / floor->second);
        }
        std::printf("\n");
    }
}

// The floor is only a floor if it shows what the plug-in shows.
void printTexts() {
    std::string plugin;
    if (auto scenario = PluginScenario::open(KESTOVA_PLUGIN_PATH, WriterState::On); scenario.ok()) {
        plugin = shownTrimTexts();
    } else {
        plugin = "(" + scenario.status().why() + ")";
    }
    std::string own;
    if (auto floor = Floor::open(KESTOVA_PLUGIN_PATH); floor.ok()) {
        own = shownTrimTexts();
    } else {
        own = "(" + floor.status().why() + ")";
    }
    std::printf("Texts shown: plug-in %s, floor %s%s\n", plugin.c_str(), own.c_str(),
                plugin == own ? "" : "  (THEY DIFFER)");
    std::fflush(stdout);  // before the benchmark library's own report on stderr
}

}  // namespace
}  // namespace kestova::bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    kestova::bench::printTexts();
    kestova::bench::MedianKeeper reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    kestova::bench::printRatios(reporter.nanoseconds());
    return 0;
}
