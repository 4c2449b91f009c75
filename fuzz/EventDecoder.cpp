#include "EventDecoder.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace kestova::fuzz {

namespace {

// Which operand fields follow the opcode, in this order: a, b, c (one byte each), x (eight
// bytes), y (four bytes), all little-endian.
enum Field : unsigned { kA = 1, kB = 2, kC = 4, kX = 8, kY = 16 };

unsigned layout(EventKind kind) {
    switch (kind) {
        case EventKind::Frames:
        case EventKind::TogglePath:
        case EventKind::FrameRate:
            return kA;
        case EventKind::MenuCommand:
            return kA | kB | kC;
        case EventKind::PushButton:
            return kA | kB | kC | kX;
        case EventKind::Message:
            return kA | kB | kC | kX | kY;
        case EventKind::SetDataref:
            return kA | kB | kY;
        case EventKind::Drag:
            return kA | kY;
        case EventKind::ScrollClick:
            return kA | kB | kC;
        case EventKind::WindowMove:
            return kA | kX | kY;
        case EventKind::ReceiveMessage:
            return kC | kX | kY;
        default:
            return 0;
    }
}

// Brings a's value into its kind's range; a value already in range stays as it is, so that
// encoding what was decoded gives the same bytes back.
std::uint8_t normaliseA(EventKind kind, std::uint8_t a) {
    switch (kind) {
        case EventKind::Frames:
            return a % 8;
        case EventKind::MenuCommand:
            return a % kMenuItemVariants;
        case EventKind::PushButton:
            return a % 4;
        case EventKind::Message:
            return a % 14;
        case EventKind::SetDataref:
        case EventKind::TogglePath:
            return a % 6;
        case EventKind::Drag:
        case EventKind::ScrollClick:
            return a % 3;
        case EventKind::WindowMove:
            return a % 2;
        case EventKind::FrameRate:
            return static_cast<std::uint8_t>(a % kFrameRateCount);
        default:
            return a;
    }
}

class Reader {
  public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool atEnd() const { return position_ >= size_; }
    std::uint64_t read(std::size_t bytes) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            std::uint64_t byte = position_ < size_ ? data_[position_] : 0;
            ++position_;
            value |= byte << (8 * i);
        }
        return value;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

void write(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

float fromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

const char* const kKindNames[] = {"Frames",        "MenuCommand",    "CloseBox",   "PushButton",
                                  "Message",       "SetDataref",     "TogglePath", "Drag",
                                  "Stop",          "Start",          "Unload",     "Load",
                                  "EnableDisable", "ReceiveMessage", "FrameRate",  "Disable",
                                  "Enable",        "ScrollClick",    "WindowMove"};
static_assert(sizeof kKindNames / sizeof kKindNames[0] ==
              static_cast<std::size_t>(EventKind::Count));

}  // namespace

const float kOddValues[] = {
    0.0f,
    -0.0f,
    std::numeric_limits<float>::quiet_NaN(),
    -std::numeric_limits<float>::quiet_NaN(),
    std::numeric_limits<float>::signaling_NaN(),
    INFINITY,
    -INFINITY,
    FLT_MAX,
    -FLT_MAX,
    FLT_MIN,
    -FLT_MIN,
    std::numeric_limits<float>::denorm_min(),
    -std::numeric_limits<float>::denorm_min(),
    1e-40f,
    -1e-40f,
    1e-30f,
    -1e-30f,
    FLT_EPSILON,
    0.25f,
    0.5f,
    0.3f,
    0.2f,
    0.1f,
    0.123f,
    0.13249999f,
    -0.1f,
    -0.2f,
    -0.25f,
    -0.5f,
    1.0f,
    -1.0f,
    100.0f,
    21474836.0f,
    21474838.0f,
    2147483648.0f,
    -2147483648.0f,
    1e30f,
    -1e30f,
};
const std::size_t kOddValueCount = sizeof kOddValues / sizeof kOddValues[0];

const double kFrameRates[] = {60.0, 30.0, 100.0, 120.0, 200.0, 1000.0, 20.0};
const std::size_t kFrameRateCount = sizeof kFrameRates / sizeof kFrameRates[0];

float datarefValue(const Event& event) {
    return event.b < kOddValueCount ? kOddValues[event.b]
                                    : fromBits(static_cast<std::uint32_t>(event.y));
}

std::vector<Event> decodeEvents(const std::uint8_t* data, std::size_t size) {
    std::vector<Event> events;
    Reader reader(data, size);
    while (!reader.atEnd() && events.size() < kMaxEvents) {
        Event event;
        event.kind =
            static_cast<EventKind>(reader.read(1) % static_cast<std::uint64_t>(EventKind::Count));
        unsigned fields = layout(event.kind);
        if (fields & kA) {
            event.a = normaliseA(event.kind, static_cast<std::uint8_t>(reader.read(1)));
        }
        if (fields & kB) {
            event.b = static_cast<std::uint8_t>(reader.read(1));
        }
        if (fields & kC) {
            event.c = static_cast<std::uint8_t>(reader.read(1));
        }
        if (fields & kX) {
            event.x = static_cast<std::int64_t>(reader.read(8));
        }
        if (fields & kY) {
            event.y = static_cast<std::int32_t>(static_cast<std::uint32_t>(reader.read(4)));
        }
        events.push_back(event);
    }
    return events;
}

std::vector<std::uint8_t> encodeEvents(const std::vector<Event>& events) {
    std::vector<std::uint8_t> out;
    for (const Event& event : events) {
        out.push_back(static_cast<std::uint8_t>(event.kind));
        unsigned fields = layout(event.kind);
        if (fields & kA) {
            out.push_back(event.a);
        }
        if (fields & kB) {
            out.push_back(event.b);
        }
        if (fields & kC) {
            out.push_back(event.c);
        }
        if (fields & kX) {
            write(out, static_cast<std::uint64_t>(event.x), 8);
        }
        if (fields & kY) {
            write(out, static_cast<std::uint32_t>(event.y), 4);
        }
    }
    return out;
}

std::string describe(const Event& event) {
    std::string text = kKindNames[static_cast<std::size_t>(event.kind)];
    unsigned fields = layout(event.kind);
    text += "(";
    if (fields & kA) {
        text += "a=" + std::to_string(event.a) + " ";
    }
    if (fields & kB) {
        text += "b=" + std::to_string(event.b) + " ";
    }
    if (fields & kC) {
        text += "c=" + std::to_string(event.c) + " ";
    }
    if (fields & kX) {
        text += "x=" + std::to_string(event.x) + " ";
    }
    if (fields & kY) {
        text += "y=" + std::to_string(event.y) + " ";
    }
    if (text.back() == ' ') {
        text.pop_back();
    }
    return text + ")";
}

}  // namespace kestova::fuzz
