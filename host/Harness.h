// Flies one built plug-in in this process's host, for everyone who does: the suites,
// kestova-host, the fuzzer, the benchmark and the trim-text check are thin adapters over
// it that keep their own reporting (assertions, transcripts, model checks, timings).
//
// It joins the two halves of the host: the loader (loader/), which loads the plug-in file
// and binds a Mac bundle's imports to what this host hands it (BundleImports.h), and the
// simulator the plug-in then flies in (Host.h).
//
// It owns the plug-in's lifecycle as the simulator drives it (load, start, enable,
// disable, stop, unload, reload) and the pilot's moves on its panel (choose a menu path,
// drag, click a scroll bar, move the window, press, type, keys, close, frames); each says
// why it cannot happen when it cannot.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Host.h"
#include "Panel.h"
#include "PluginLoader.h"
#include "Status.h"

namespace kestova::host {

// How a move that drags the mouse spans frames: `frames` frames run while the button is
// held, each between two drag messages. `frame` runs one, told where the move has got to,
// and answers false to let go there; without it the harness runs the frame itself.
template <typename Progress>
struct MovePace {
    int frames = 0;
    std::function<bool(const Progress& soFar)> frame;
};

class Harness {
  public:
    explicit Harness(std::string pluginPath);
    // Stops and unloads whatever is still there, as the simulator does when it quits.
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // The process's one host, the one the plug-in's SDK calls reach.
    Host& host() const { return kestova::host::host(); }
    const std::string& pluginPath() const { return pluginPath_; }

    // A fresh simulator (see Host::reset); a plug-in still loaded is unloaded first.
    void resetSimulator(int otherPlugins = kDefaultOtherPlugins,
                        MenuIndices indices = MenuIndices::Shared);

    // The lifecycle. A failed load says why in plain words about the file, without its
    // path, for the caller to name it as its user gave it.
    Status load();
    // XPluginStart, then XPluginEnable when it returned 1; each must return 1.
    Status start();
    // XPluginEnable of a disabled plug-in, which stays disabled unless it returns 1.
    Status enable();
    // XPluginDisable of an enabled plug-in. Until it is enabled again the host calls
    // nothing of it: its flight loops wait, its menu items and its panel cannot be used.
    Status disable();
    // XPluginDisable, unless it is disabled already, then XPluginStop. Whatever the plug-in
    // made and did not give back is then a host error.
    Status stop();
    // Stops a running plug-in first. Fails when the system kept the library in the process,
    // so that a load would not start afresh; the plug-in counts as unloaded either way.
    Status unload();
    // Stop, unload, load and start: fresh plug-in state in the same simulator.
    Status reload();

    bool loaded() const { return plugin_ != nullptr; }
    bool running() const { return running_; }
    // Started and its last XPluginEnable returned 1, with no XPluginDisable since.
    bool enabled() const { return enabled_; }
    // The loaded plug-in, or null.
    loader::Plugin* plugin() const { return plugin_.get(); }

    // What XPluginStart returned at the last start, and XPluginEnable last (nothing when
    // the start failed).
    struct StartResults {
        int started = 0;
        std::optional<int> enabled;
    };
    const StartResults& lastStart() const { return lastStart_; }

    // The pilot's moves. A row is named by its caption, a menu item by its labels from the
    // Plugins menu down, in any case and with blanks at either end ignored. None can reach
    // a disabled plug-in.
    Status choose(const std::string& menuPath);
    // Where a drag left the slider: its position before and after (the toolkit keeps it
    // within the scroll bar's range). A missing row is said before a disabled plug-in.
    struct SliderMove {
        std::intptr_t from = 0;
        std::intptr_t to = 0;
    };
    template <typename Progress>
    using Pace = MovePace<Progress>;
    Expected<SliderMove> drag(const std::string& rowName, int position) {
        return drag(rowName, position, Pace<SliderMove>());
    }
    Expected<SliderMove> drag(const std::string& rowName, int position,
                              const Pace<SliderMove>& pace);
    // `clicks` clicks on one part of the row's scroll bar: an arrow or the page area.
    Expected<SliderMove> click(const std::string& rowName, BarPart part, int clicks);
    // Where a drag left the panel's window: its top left corner before and after.
    struct WindowMove {
        int fromLeft = 0, fromTop = 0;
        int toLeft = 0, toTop = 0;
    };
    Expected<WindowMove> move(WindowGrab grab, int dx, int dy) {
        return move(grab, dx, dy, Pace<WindowMove>());
    }
    Expected<WindowMove> move(WindowGrab grab, int dx, int dy, const Pace<WindowMove>& pace);
    Status press(const std::string& rowName);
    Status type(const std::string& rowName, const std::string& text);
    // Keys pressed one after the other, to the widget with the keyboard focus (the simulator
    // when none has it).
    Status keys(const std::vector<PilotKey>& keys);
    Status close();
    // One simulator frame (Host::runFrame): how many flight loops ran.
    int runFrame();

    // The panel as the pilot finds it: its newest live window, and a row by name.
    Widget* panel() const;
    Expected<PanelRow> row(const std::string& name) const;

    // The host errors so far, one a line; empty when there are none.
    std::string hostErrorLines() const;

  private:
    // Why the pilot cannot act on the plug-in now, if so.
    Status whyNoMoves() const;
    // Holds the host's calls into the plug-in while it is not enabled.
    void holdUnlessEnabled();
    // Why a move on the panel cannot happen when there is no panel window.
    Status noPanel() const;
    // One part of a row ("scroll bar"), or why the panel has none.
    Expected<Widget*> part(const std::string& rowName, Widget* PanelRow::*which,
                           const char* kind) const;
    // A move of the row's scroll bar by what `act` does to it (told where the slider was),
    // and where it took the slider; why there is no bar to move, or what `act` says with
    // `cannot` before it.
    Expected<SliderMove> moveSlider(
        const std::string& rowName, const char* cannot,
        const std::function<Status(Widget& bar, std::intptr_t from)>& act);
    // What a drag runs between its drag messages: the caller's frame, or a plain one.
    template <typename Progress>
    DragPace paceOf(const Pace<Progress>& pace, const std::function<Progress()>& soFar);

    std::string pluginPath_;
    std::unique_ptr<loader::Plugin> plugin_;
    bool running_ = false;
    bool enabled_ = false;
    StartResults lastStart_;
};

}  // namespace kestova::host
