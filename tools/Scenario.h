// Scenario files: what a simulator and a pilot do to a plug-in, one action a line.
//
//   set PATH VALUE     the simulator sets a dataref
//   menu LABEL/LABEL   the pilot chooses a menu item, from the Plugins menu down
//   drag ROW POSITION [over FRAMES frames]
//                      the pilot drags a row's scroll bar, the mouse held through FRAMES frames
//   arrow ROW left|right [CLICKS], page ROW left|right [CLICKS]
//                      the pilot clicks an arrow of a row's scroll bar, or its page area
//   move title|body DX DY [over FRAMES frames]
//                      the pilot drags the panel by its title bar or its body
//   press ROW          the pilot presses a row's push button
//   close              the pilot pushes the panel's close box
//   frames COUNT       the simulator runs that many frames
//   rate FPS           frames per second from now on
//   stop, start, reload
//   disable, enable    XPluginDisable, XPluginEnable
//   type ROW TEXT      the pilot types into a row's text field
//   keys KEY...        the pilot presses keys, to the widget with the keyboard focus
//   other-plugins N    before every action: the simulator's Plugins menu holds N other
//                      plug-ins' items when the plug-in loads
//   menu-indices shared|sandboxed
//                      before every action: how the Plugins menu numbers the plug-in's items
//
// A '#' at the start of a line or after a blank begins a comment.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "MenuIndices.h"
#include "PilotKeys.h"
#include "Status.h"

namespace kestova::tool {

enum class ActionKind {
    Set,
    Menu,
    Drag,
    Arrow,
    Page,
    Move,
    Press,
    Type,
    Keys,
    Close,
    Frames,
    Rate,
    Stop,
    Start,
    Reload,
    Disable,
    Enable
};

struct Action {
    ActionKind kind = ActionKind::Close;
    int line = 0;      // 1-based, in the scenario text
    std::string text;  // the line as written, without its comment and outer blanks
    // set: the dataref path; menu: the labels; drag, arrow, page, press, type: the row
    std::string subject;
    std::string typed;                 // type: the text; keys: the keys as named, one blank between
    float value = 0.0f;                // set
    int count = 0;                     // drag: the position; arrow, page: clicks; frames: how many
    int held = 0;                      // drag, move: the frames the mouse is held down through
    bool right = false;                // arrow, page: the right end's
    bool body = false;                 // move: by the body rather than the title bar
    int dx = 0, dy = 0;                // move
    std::vector<host::PilotKey> keys;  // keys
    double rate = 0.0;                 // rate: frames per second
};

struct Scenario {
    std::string name;                 // how messages name it, usually the file's path
    std::optional<int> otherPlugins;  // as the scenario sets it, else the host's default
    std::optional<host::MenuIndices> menuIndices;  // likewise
    std::vector<Action> actions;
};

// The scenario, or the first line that does not parse: "name:line: what was expected".
Expected<Scenario> parseScenario(const std::string& name, const std::string& text);
// The same, read from a stream (a file, a pipe, a device) as far as the limits below allow.
Expected<Scenario> parseScenario(const std::string& name, std::istream& in);

// A scenario is read whole before anything runs: beyond these it is refused rather than
// read on, so that a file without end (/dev/zero) or a runaway generator cannot exhaust
// memory. A line's length counts its bytes without the newline.
constexpr std::size_t kMaxScenarioBytes = std::size_t{1} << 20;  // 1 MiB
constexpr std::size_t kMaxLineBytes = std::size_t{64} << 10;     // 64 KiB

// Limits a scenario line must keep to.
constexpr int kMaxFrames = 100000;
constexpr int kMaxClicks = 1000;
constexpr int kMaxOtherPlugins = 20;
// Frames a second, as a simulator runs: a frame lasts from a second down to a millisecond.
// Beyond them a frame's time means nothing to a flight loop: a rate of 1e-300 puts the clock
// past every float, one of 4.9e-324 makes it infinite.
constexpr double kMinFrameRate = 1.0;
constexpr double kMaxFrameRate = 1000.0;

// The demo: the road of one slider movement, Zero Trim, the close box, reopening.
extern const char* const kDemoScenarioName;
extern const char* const kDemoScenarioText;

}  // namespace kestova::tool
