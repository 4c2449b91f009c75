#include "Transcript.h"

#include <cinttypes>

#include "Bits.h"
#include "Recorder.h"

namespace kestova::tool {

namespace {

// "XPLMGetDataf 3, XPLMSetDataf 3": each operation once, in the order first called.
std::string summary(const std::vector<std::string>& calls) {
    std::vector<std::pair<std::string, int>> counts;
    for (const std::string& call : calls) {
        std::string operation = call.substr(0, call.find('('));
        auto known = counts.begin();
        while (known != counts.end() && known->first != operation) {
            ++known;
        }
        if (known == counts.end()) {
            counts.emplace_back(operation, 1);
        } else {
            ++known->second;
        }
    }
    std::string text;
    for (const auto& [operation, count] : counts) {
        text += (text.empty() ? "" : ", ") + operation + " " + std::to_string(count);
    }
    return text;
}

}  // namespace

std::string exactFloat(float value) {
    std::uint32_t bits = bitsOf(value);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08" PRIx32, bits);
    // The host's float text spells NaN and the infinities out itself, for every C library.
    return host::formatFloat(value) + " (" + hex + ")";
}

std::string shortDouble(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

Transcript::Transcript(std::FILE* out, bool everyCall) : out_(out), everyCall_(everyCall) {}

void Transcript::line(int indent, const std::string& text) {
    std::string indented(static_cast<std::size_t>(indent), ' ');
    indented += text;
    indented += '\n';
    std::fputs(indented.c_str(), out_);
}

void Transcript::step(const std::string& title) {
    std::fputs("\n", out_);
    line(0, "== " + title);
}

void Transcript::activity(int indent, const std::vector<host::Callback>& callbacks,
                          const std::vector<std::string>& calls,
                          const std::vector<host::DatarefWrite>& writes) {
    if (everyCall_ && !callbacks.empty()) {
        line(indent, "called by the host: " + std::to_string(callbacks.size()));
        for (const host::Callback& callback : callbacks) {
            line(indent + 2, callback.call + " -> " + callback.result);
        }
    } else if (!everyCall_) {
        // The messages the step sent the plug-in's callbacks, each with what they answered,
        // the same one in a row counted rather than repeated; a frame's flight loops show in
        // its pass count and its loops' schedules instead.
        std::string messages;
        std::string last;
        int repeats = 0;
        auto flush = [&] {
            if (repeats > 0) {
                messages += (messages.empty() ? "" : ", ") + last +
                            (repeats > 1 ? " (" + std::to_string(repeats) + " times)" : "");
            }
        };
        for (const host::Callback& callback : callbacks) {
            if (callback.kind != host::Callback::Kind::WidgetMessage) {
                continue;
            }
            std::string answered = callback.what + " -> " + callback.result;
            if (answered != last) {
                flush();
                last = answered;
                repeats = 0;
            }
            ++repeats;
        }
        flush();
        if (!messages.empty()) {
            line(indent, "messages: " + messages);
        }
    }
    if (calls.empty()) {
        line(indent, "calls: none");
    } else if (everyCall_) {
        line(indent, "calls: " + std::to_string(calls.size()));
        for (const std::string& call : calls) {
            line(indent + 2, call);
        }
    } else {
        line(indent, "calls: " + summary(calls));
    }
    for (const host::DatarefWrite& write : writes) {
        line(indent, (write.applied ? "wrote " : "ignored, read-only: ") + write.path + " = " +
                         exactFloat(write.value));
    }
}

void Transcript::state(int indent, const Snapshot& now) {
    if (!shown_ || shown_->menus != now.menus) {
        line(indent, "menus: " + now.menus);
    }
    if (!shown_ || shown_->flightLoops != now.flightLoops) {
        line(indent, "flight loops: " + now.flightLoops);
    }
    if (!shown_ || shown_->panel != now.panel) {
        if (now.panel.size() == 1 && now.panel.front() == "none") {
            line(indent, "panel: none");
        } else {
            line(indent, "panel:");
            for (const std::string& panelLine : now.panel) {
                line(indent + 2, panelLine);
            }
        }
    }
    shown_ = now;
}

void Transcript::flush() {
    std::fflush(out_);
}

}  // namespace kestova::tool
