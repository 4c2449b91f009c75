// Writes the seed corpus: a few event sequences that reach every corner of the behaviour,
// for the fuzzer to start from. Usage: kestova_fuzz_corpus DIRECTORY
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "EventDecoder.h"

namespace {

using kestova::fuzz::Event;
using kestova::fuzz::EventKind;
namespace fz = kestova::fuzz;

Event event(EventKind kind, std::uint8_t a = 0, std::uint8_t b = 0, std::uint8_t c = 0,
            std::int64_t x = 0, std::int32_t y = 0) {
    Event e;
    e.kind = kind;
    e.a = a;
    e.b = b;
    e.c = c;
    e.x = x;
    e.y = y;
    return e;
}

Event frames(int count) {
    return event(EventKind::Frames, static_cast<std::uint8_t>(count - 1));
}
Event command(std::uint8_t variant, std::uint8_t b = 0, std::uint8_t c = 0) {
    return event(EventKind::MenuCommand, variant, b, c);
}
Event drag(std::uint8_t axis, std::int32_t position) {
    return event(EventKind::Drag, axis, 0, 0, 0, position);
}
Event press(std::uint8_t axis) {
    return event(EventKind::PushButton, axis);
}
// The index of a value in the odd-value table.
std::uint8_t odd(float value) {
    for (std::size_t i = 0; i < fz::kOddValueCount; ++i) {
        if (std::memcmp(&fz::kOddValues[i], &value, sizeof value) == 0) {
            return static_cast<std::uint8_t>(i);
        }
    }
    std::fprintf(stderr, "no odd value %g\n", static_cast<double>(value));
    std::exit(1);
}
Event set(std::uint8_t dataref, float value) {
    return event(EventKind::SetDataref, dataref, odd(value));
}
Event setBits(std::uint8_t dataref, std::uint32_t bits) {
    return event(EventKind::SetDataref, dataref, 0xff, 0, 0, static_cast<std::int32_t>(bits));
}
Event just(EventKind kind) {
    return event(kind);
}

constexpr std::uint8_t kAileronMax = 3, kElevatorMax = 4, kRudderMax = 5;

struct Seed {
    const char* name;
    std::vector<Event> events;
};

std::vector<Seed> seeds() {
    std::vector<Seed> all;
    all.push_back(
        {"open-drag-write",
         {command(fz::kRealItemPicked), drag(0, 40), drag(1, -73), drag(2, 100), frames(3)}});
    all.push_back({"close-and-reopen",
                   {command(fz::kRealItemPicked), drag(0, 53), frames(1), just(EventKind::CloseBox),
                    set(0, 0.123f), set(1, -0.1f), frames(4), command(fz::kRealItemRef), frames(2),
                    just(EventKind::CloseBox), just(EventKind::CloseBox), frames(1)}});
    all.push_back({"zero-trim",
                   {command(fz::kRealItemPicked), drag(0, 30), drag(1, -40), drag(2, 50), frames(1),
                    press(1), press(0), press(2), frames(2)}});
    std::vector<Event> strange = {command(fz::kCopyOfText), just(EventKind::CloseBox)};
    for (std::uint8_t i = 0; i < 14; ++i) {
        strange.push_back(command(fz::kByteChanged, i, 0));
    }
    for (std::uint8_t length = 0; length < 13; ++length) {
        strange.push_back(command(fz::kEndsEarly, length));
    }
    strange.push_back(command(fz::kNullRef));
    strange.push_back(frames(2));
    all.push_back({"strange-items", strange});
    all.push_back(
        {"odd-maxima",
         {set(kAileronMax, std::numeric_limits<float>::quiet_NaN()), set(kElevatorMax, INFINITY),
          set(kRudderMax, -0.0f), command(fz::kRealItemPicked), drag(0, 40), drag(1, -40),
          drag(2, 100), frames(1), set(kAileronMax, 1e-40f), set(kElevatorMax, -FLT_MAX),
          set(kRudderMax, FLT_MAX), frames(1), set(kAileronMax, -INFINITY),
          setBits(kElevatorMax, 0x7fc01234u),
          set(kRudderMax, std::numeric_limits<float>::denorm_min()), frames(1),
          command(fz::kRealItemRef), frames(1)}});
    all.push_back(
        {"odd-trims",
         {set(0, std::numeric_limits<float>::quiet_NaN()), set(1, 1e30f), set(2, -INFINITY),
          command(fz::kRealItemPicked), set(0, FLT_MAX), set(1, -2147483648.0f),
          set(2, 21474838.0f), set(kAileronMax, 1e-30f), command(fz::kRealItemPicked), frames(1),
          set(0, -FLT_MAX), command(fz::kRealItemRef), frames(1)}});
    all.push_back({"unknown-paths",
                   {event(EventKind::TogglePath, 0),
                    event(EventKind::TogglePath, 4),
                    just(EventKind::Stop),
                    just(EventKind::Start),
                    set(0, 0.3f),
                    set(4, 0.2f),
                    command(fz::kRealItemPicked),
                    drag(0, 100),
                    drag(1, 50),
                    frames(2),
                    press(0),
                    press(1),
                    command(fz::kRealItemPicked),
                    frames(1),
                    event(EventKind::TogglePath, 0),
                    event(EventKind::TogglePath, 4),
                    just(EventKind::Stop),
                    just(EventKind::Start),
                    command(fz::kRealItemPicked),
                    frames(1)}});
    all.push_back({"lifecycle",
                   {command(fz::kRealItemPicked),
                    frames(1),
                    just(EventKind::Stop),
                    frames(2),
                    just(EventKind::Start),
                    frames(1),
                    command(fz::kRealItemPicked),
                    just(EventKind::CloseBox),
                    just(EventKind::Stop),
                    just(EventKind::Start),
                    just(EventKind::Stop),
                    just(EventKind::Unload),
                    just(EventKind::Load),
                    command(fz::kRealItemPicked),
                    drag(2, -37),
                    frames(1),
                    just(EventKind::EnableDisable),
                    just(EventKind::Unload),
                    just(EventKind::Load),
                    frames(1)}});
    all.push_back(
        {"messages",
         {command(fz::kRealItemPicked), drag(1, 60), frames(1),
          event(EventKind::PushButton, 3, 0, 1), event(EventKind::PushButton, 3, 2, 5),
          event(EventKind::PushButton, 3, 1, 6), event(EventKind::PushButton, 3, 0, 3),
          event(EventKind::PushButton, 3, 0, 7, -1), event(EventKind::Message, 7, 2, 0),
          event(EventKind::Message, 13, 7, 7, 42, 1199), event(EventKind::Message, 2, 3, 4),
          event(EventKind::Message, 0, 1, 2), event(EventKind::Message, 9, 0, 0), frames(1),
          event(EventKind::ReceiveMessage, 0, 0, 1, 7, 102), command(fz::kRealItemPicked),
          frames(1)}});
    all.push_back(
        {"disabled",
         {command(fz::kRealItemPicked), drag(0, 40), frames(1), just(EventKind::Disable), frames(3),
          set(0, 0.1f), command(fz::kRealItemPicked), drag(1, 20), press(0),
          just(EventKind::CloseBox), event(EventKind::Message, 0, 0, 0), just(EventKind::Disable),
          just(EventKind::Enable), frames(2), just(EventKind::Disable), just(EventKind::Stop),
          just(EventKind::Start), just(EventKind::Enable), frames(1)}});
    all.push_back(
        {"frame-rates",
         {command(fz::kRealItemPicked), drag(0, -100), event(EventKind::FrameRate, 5), frames(8),
          event(EventKind::FrameRate, 4), frames(5), event(EventKind::FrameRate, 1), frames(3)}});
    all.push_back(
        {"clicks-and-moves",
         {command(fz::kRealItemPicked), drag(0, 98), event(EventKind::ScrollClick, 0, 1, 3),
          event(EventKind::ScrollClick, 1, 2, 1), event(EventKind::ScrollClick, 2, 3, 3), frames(1),
          event(EventKind::WindowMove, 0, 0, 0, 120, -45), event(EventKind::ScrollClick, 0, 0, 2),
          drag(1, -100), event(EventKind::ScrollClick, 1, 2, 0),
          event(EventKind::WindowMove, 1, 0, 0, -3000, 4000), press(2), frames(1),
          event(EventKind::WindowMove, 0, 0, 0, 0x7fffffff, 0x7fffffff), drag(2, 50),
          event(EventKind::ScrollClick, 2, 3, 3), just(EventKind::CloseBox), frames(1)}});
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    for (const Seed& seed : seeds()) {
        std::vector<std::uint8_t> bytes = fz::encodeEvents(seed.events);
        if (fz::decodeEvents(bytes.data(), bytes.size()).size() != seed.events.size()) {
            std::fprintf(stderr, "%s does not read back\n", seed.name);
            return 1;
        }
        std::ofstream out(std::string(argv[1]) + "/" + seed.name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", seed.name);
            return 1;
        }
    }
    return 0;
}
