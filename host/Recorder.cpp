#include "Recorder.h"

#include <cmath>
#include <cstdio>

namespace kestova::host {

void Recorder::record(std::string call) {
    if (enabled_) {
        calls_.push_back(std::move(call));
    }
}

void Recorder::recordWrite(const std::string& path, float value, bool applied) {
    if (enabled_) {
        writes_.push_back(DatarefWrite{path, value, applied});
    }
}

std::size_t Recorder::beginCallback(Callback callback) {
    if (!enabled_) {
        return 0;
    }
    callbacks_.push_back(std::move(callback));
    return callbacks_.size() - 1;
}

void Recorder::endCallback(std::size_t index, std::string result) {
    if (enabled_ && index < callbacks_.size()) {
        callbacks_[index].result = std::move(result);
    }
}

std::vector<std::string> Recorder::callsSinceMark() const {
    return {calls_.begin() + static_cast<std::ptrdiff_t>(callsMark_), calls_.end()};
}

std::vector<DatarefWrite> Recorder::writesSinceMark() const {
    return {writes_.begin() + static_cast<std::ptrdiff_t>(writesMark_), writes_.end()};
}

std::vector<Callback> Recorder::callbacksSinceMark() const {
    return {callbacks_.begin() + static_cast<std::ptrdiff_t>(callbacksMark_), callbacks_.end()};
}

void Recorder::mark() {
    if (keepWhole_) {
        callsMark_ = calls_.size();
        writesMark_ = writes_.size();
        callbacksMark_ = callbacks_.size();
        return;
    }
    forgetTheStep();
}

void Recorder::forgetTheStep() {
    // clear() keeps the vectors' capacity: a long run reuses one step's worth of memory.
    calls_.clear();
    writes_.clear();
    callbacks_.clear();
    callsMark_ = 0;
    writesMark_ = 0;
    callbacksMark_ = 0;
}

void Recorder::error(std::string message) {
    errors_.push_back(std::move(message));
}

std::string Recorder::functionLabel(const void* function) {
    if (function == nullptr) {
        return "null";
    }
    auto [it, inserted] = functionLabels_.try_emplace(function);
    if (inserted) {
        it->second = "fn" + std::to_string(functionLabels_.size());
    }
    return it->second;
}

void Recorder::reset() {
    keepWhole_ = false;
    forgetTheStep();
    errors_.clear();
    functionLabels_.clear();
}

std::string formatFloat(float value) {
    if (std::isnan(value)) {
        return std::signbit(value) ? "-nan" : "nan";
    }
    if (std::isinf(value)) {
        return value < 0.0f ? "-inf" : "inf";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

std::string quote(const char* text) {
    if (text == nullptr) {
        return "null";
    }
    std::string quoted = "\"";
    for (const char* c = text; *c != '\0'; ++c) {
        unsigned char byte = static_cast<unsigned char>(*c);
        if (byte == '"' || byte == '\\') {
            quoted += '\\';
            quoted += *c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            quoted += escaped;
        } else {
            quoted += *c;
        }
    }
    return quoted + "\"";
}

std::string pointerOrNull(const void* pointer) {
    return pointer == nullptr ? "null" : "ptr";
}

}  // namespace kestova::host
