// The fuzzer's input format: a byte string read as a sequence of host events.
//
// Each event is one opcode byte followed by the operand bytes of its kind (a fixed layout
// per kind, see EventDecoder.cpp); a short tail reads as zeros. The encoder writes the same
// format, for the seed corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestova::fuzz {

enum class EventKind : std::uint8_t {
    Frames,          // a: frames to run, 1..8
    MenuCommand,     // a: MenuItemVariant; b: which byte or how long; c: the changed value
    CloseBox,        // the pilot pushes the panel's close box
    PushButton,      // a: 0..2 the pilot presses that axis's Zero Trim, 3 a raw message:
                     //    b: the button it starts at; c, x: param1 (see Simulator::param)
    Message,         // a: the panel widget (creation order); b, y: message number (see
                     //    Simulator::message); c, x: param1
    SetDataref,      // a: which of the six; b: odd value index, or raw bits in y
    TogglePath,      // a: which of the six paths becomes unknown, or known again, for the
                     //    plug-in's next start
    Drag,            // a: axis; y: position (the host keeps the slider in its range)
    Stop,            // disable and stop a started plug-in
    Start,           // start and enable a stopped one
    Unload,          // stop if started, then unload
    Load,            // load an unloaded plug-in, start and enable it
    EnableDisable,   // disable and enable again
    ReceiveMessage,  // x: from, y: message, c: param choice (null or raw x)
    FrameRate,       // a: index into the frame-rate table
    Disable,         // disable an enabled plug-in, which then gets no callback
    Enable,          // enable it again
    ScrollClick,     // a: axis; b: its left arrow, right arrow, left page or right page (b % 4);
                     //    c: clicks, 1..4 (c % 4 + 1)
    WindowMove,      // a: by the title bar (even) or the body; x: right (its low 32 bits), y: up
    Count
};

enum MenuItemVariant : std::uint8_t {
    kRealItemPicked,  // Plugins > Kestova > Control Panel, through the menus
    kRealItemRef,     // the handler with the item's own reference
    kCopyOfText,      // the same 14 bytes at another address
    kByteChanged,     // one of the 14 bytes (b % 14) changed
    kEndsEarly,       // only the first b % 13 characters, then the NUL
    kNullRef,
    kMenuItemVariants
};

struct Event {
    EventKind kind = EventKind::Frames;
    std::uint8_t a = 0, b = 0, c = 0;
    std::int64_t x = 0;
    std::int32_t y = 0;
};

// The events in the input, at most kMaxEvents of them.
std::vector<Event> decodeEvents(const std::uint8_t* data, std::size_t size);
// The bytes that decode to these events.
std::vector<std::uint8_t> encodeEvents(const std::vector<Event>& events);
std::string describe(const Event& event);

constexpr std::size_t kMaxEvents = 256;

// Values an aircraft may report: zeros of both signs, NaNs, infinities, denormals, the
// float extremes, values near the int range once scaled, and ordinary trims.
extern const float kOddValues[];
extern const std::size_t kOddValueCount;
// SetDataref's value: the table entry, or the raw bits in y when b is past the table.
float datarefValue(const Event& event);

extern const double kFrameRates[];
extern const std::size_t kFrameRateCount;

}  // namespace kestova::fuzz
