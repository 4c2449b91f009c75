#include "Scenario.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>
#include <sstream>
#include <system_error>

#include "Text.h"

namespace kestova::tool {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// A '#' begins a comment at the start of a line or after a blank, so that a label or a
// path may still contain one.
std::string withoutComment(const std::string& line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || isBlank(line[i - 1]))) {
            return line.substr(0, i);
        }
    }
    return line;
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> found;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) {
            ++i;
        }
        std::size_t start = i;
        while (i < text.size() && !isBlank(text[i])) {
            ++i;
        }
        if (i > start) {
            found.push_back(text.substr(start, i - start));
        }
    }
    return found;
}

// A user's text as a message shows it: escaped and cut short.
std::string quoted(const std::string& text) {
    return quotedExcerpt(text);
}

// The whole word as a number of type T, or nothing. from_chars reads the same on every
// platform and in every locale.
template <typename T>
std::optional<T> number(const std::string& word, std::errc* failure = nullptr) {
    T value{};
    const char* end = word.data() + word.size();
    auto [stop, error] = std::from_chars(word.data(), end, value);
    if (failure != nullptr) {
        *failure = error;
    }
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// Whether a word is a number, whole or not, written with digits ("40", "-3.5", ".5"): not
// a word that happens to read as one ("nan", "inf").
bool isNumber(const std::string& word) {
    std::size_t digit = word[0] == '-' || word[0] == '+' || word[0] == '.' ? 1 : 0;
    return digit < word.size() && std::isdigit(static_cast<unsigned char>(word[digit])) &&
           number<double>(word[0] == '+' ? word.substr(1) : word).has_value();
}

// The text without its last `count` words and the blanks around them.
std::string withoutLastWords(const std::string& text, std::size_t count) {
    std::size_t end = text.size();
    for (std::size_t word = 0; word < count; ++word) {
        while (end > 0 && isBlank(text[end - 1])) {
            --end;
        }
        while (end > 0 && !isBlank(text[end - 1])) {
            --end;
        }
    }
    return trimmed(text.substr(0, end));
}

class LineParser {
  public:
    LineParser(int line, std::string text) : text_(std::move(text)), words_(words(text_)) {
        action_.line = line;
        action_.text = text_;
    }

    // The action, or why the line is not one.
    Expected<Action> parse() {
        const std::string& keyword = words_[0];
        if (keyword == "set") {
            return set();
        }
        if (keyword == "menu") {
            return menu();
        }
        if (keyword == "drag") {
            return drag();
        }
        if (keyword == "arrow" || keyword == "page") {
            return click(keyword == "arrow" ? ActionKind::Arrow : ActionKind::Page);
        }
        if (keyword == "move") {
            return move();
        }
        if (keyword == "keys") {
            return keys();
        }
        if (keyword == "press") {
            return press();
        }
        if (keyword == "type") {
            return type();
        }
        if (keyword == "frames") {
            return frames();
        }
        if (keyword == "rate") {
            return rate();
        }
        if (keyword == "close") {
            return bare(ActionKind::Close);
        }
        if (keyword == "stop") {
            return bare(ActionKind::Stop);
        }
        if (keyword == "start") {
            return bare(ActionKind::Start);
        }
        if (keyword == "reload") {
            return bare(ActionKind::Reload);
        }
        if (keyword == "disable") {
            return bare(ActionKind::Disable);
        }
        if (keyword == "enable") {
            return bare(ActionKind::Enable);
        }
        return Status::failed(
            "unknown action " + quoted(keyword) +
            "; expected set, menu, drag, arrow, page, move, press, type, keys, close, frames, "
            "rate, stop, start, reload, disable, enable, other-plugins or menu-indices");
    }

  private:
    // Everything after the keyword.
    std::string rest() const { return trimmed(text_.substr(words_[0].size())); }
    // What the line gave after the keyword, for a message that says what it expected:
    // ", got "aileron\x0b40"", with invisible characters shown.
    std::string got() const {
        std::string given = rest();
        return given.empty() ? std::string() : ", got " + quoted(given);
    }

    Expected<Action> set() {
        if (words_.size() != 3) {
            return Status::failed(
                "set: expected a dataref path and a value, e.g. "
                "\"set sim/aircraft/controls/acf_max_trim_ailn 0.2\"" +
                got());
        }
        std::errc failure{};
        std::optional<float> value = number<float>(words_[2], &failure);
        if (!value) {
            return Status::failed(
                failure == std::errc::result_out_of_range
                    ? "set: the value " + quoted(words_[2]) + " is beyond a float's range"
                    : "set: expected a number for the value, e.g. 0.2, -0.25, 1e-3, nan or "
                      "inf, got " +
                          quoted(words_[2]));
        }
        action_.kind = ActionKind::Set;
        action_.subject = words_[1];
        action_.value = *value;
        return action_;
    }

    Expected<Action> menu() {
        std::string path = rest();
        if (path.empty()) {
            return Status::failed(
                "menu: expected a menu path, e.g. \"menu Kestova/Control Panel\"");
        }
        for (const std::string& label : splitOn(path, '/')) {
            if (trimmed(label).empty()) {
                return Status::failed("menu: empty label in " + quoted(path) +
                                      "; expected labels separated by '/'");
            }
        }
        action_.kind = ActionKind::Menu;
        action_.subject = path;
        return action_;
    }

    // A trailing "over N frames": how many frames the mouse is held down through, taken off
    // the line for what comes before it. Nothing when the line does not end so.
    Status heldFrames(const char* example) {
        std::size_t n = words_.size();
        if (n >= 3 && words_[n - 2] == "over") {
            return Status::failed(words_[0] + ": expected \"over N frames\", e.g. \"" + example +
                                  "\", got " + quoted(words_[n - 2] + " " + words_[n - 1]));
        }
        if (n < 4 || words_[n - 3] != "over" ||
            (words_[n - 1] != "frames" && words_[n - 1] != "frame")) {
            return {};
        }
        std::optional<int> frames = number<int>(words_[n - 2]);
        if (!frames || *frames < 0 || *frames > kMaxFrames) {
            return Status::failed(words_[0] +
                                  ": expected how many frames the mouse is held "
                                  "down through, 0 to " +
                                  std::to_string(kMaxFrames) + ", e.g. \"" + example + "\", got " +
                                  quoted(words_[n - 2]));
        }
        action_.held = *frames;
        text_ = withoutLastWords(text_, 3);
        words_.resize(n - 3);
        return {};
    }

    Expected<Action> drag() {
        if (Status held = heldFrames("drag aileron 40 over 5 frames"); !held.ok()) {
            return held;
        }
        if (words_.size() < 3) {
            return Status::failed(
                "drag: expected a row and a slider position, e.g. \"drag aileron 40\"" + got());
        }
        const std::string& last = words_.back();
        std::errc failure{};
        std::optional<int> position = number<int>(last, &failure);
        if (!position) {
            return Status::failed(
                failure == std::errc::result_out_of_range
                    ? "drag: the slider position " + quoted(last) +
                          " is out of range; expected a whole number from " +
                          std::to_string(std::numeric_limits<int>::min()) + " to " +
                          std::to_string(std::numeric_limits<int>::max())
                    : "drag: expected a slider position, a whole number such as 40 or -37, got " +
                          quoted(last));
        }
        // A row's name does not end in a number: "drag aileron 40 50" is two positions.
        const std::string& beforeLast = words_[words_.size() - 2];
        if (words_.size() > 3 && isNumber(beforeLast)) {
            return Status::failed("drag: expected one slider position after the row, got " +
                                  quoted(beforeLast + " " + last));
        }
        std::string both = rest();
        action_.kind = ActionKind::Drag;
        action_.subject = trimmed(both.substr(0, both.size() - last.size()));
        action_.count = *position;
        return action_;
    }

    // "arrow ROW left|right [CLICKS]", "page ROW left|right [CLICKS]".
    Expected<Action> click(ActionKind kind) {
        const std::string& keyword = words_[0];
        std::string example = keyword + " aileron right";
        std::size_t sideAt = words_.size() - 1;
        int clicks = 1;
        if (words_.size() >= 4 && isNumber(words_.back())) {
            std::optional<int> given = number<int>(words_.back());
            if (!given || *given < 1 || *given > kMaxClicks) {
                return Status::failed(keyword + ": expected a number of clicks from 1 to " +
                                      std::to_string(kMaxClicks) + ", e.g. \"" + example +
                                      " 3\", got " + quoted(words_.back()));
            }
            clicks = *given;
            --sideAt;
        }
        const std::string& side = words_.size() >= 3 ? words_[sideAt] : words_.back();
        if (words_.size() < 3 || (side != "left" && side != "right")) {
            return Status::failed(keyword +
                                  ": expected a row and the end of its scroll bar, "
                                  "left or right, e.g. \"" +
                                  example + "\"" + got());
        }
        action_.kind = kind;
        action_.subject = withoutLastWords(rest(), words_.size() - sideAt);
        action_.right = side == "right";
        action_.count = clicks;
        return action_;
    }

    // "move title|body DX DY [over N frames]".
    Expected<Action> move() {
        const char* example = "move title 40 -20";
        if (Status held = heldFrames("move title 40 -20 over 5 frames"); !held.ok()) {
            return held;
        }
        if (words_.size() != 4 || (words_[1] != "title" && words_[1] != "body")) {
            return Status::failed(
                "move: expected title or body, where the pilot takes the panel, and how far "
                "to drag it right and up, e.g. \"" +
                std::string(example) + "\"" + got());
        }
        std::optional<int> dx = number<int>(words_[2]);
        std::optional<int> dy = number<int>(words_[3]);
        if (!dx || !dy) {
            return Status::failed("move: expected whole numbers for how far right and up, e.g. \"" +
                                  std::string(example) + "\", got " +
                                  quoted(words_[2] + " " + words_[3]));
        }
        action_.kind = ActionKind::Move;
        action_.body = words_[1] == "body";
        action_.dx = *dx;
        action_.dy = *dy;
        return action_;
    }

    Expected<Action> keys() {
        if (words_.size() < 2) {
            return Status::failed("keys: expected keys to press, e.g. \"keys left backspace 5\"");
        }
        for (std::size_t i = 1; i < words_.size(); ++i) {
            std::optional<host::PilotKey> key = host::pilotKey(words_[i]);
            if (!key) {
                return Status::failed("keys: unknown key " + quoted(words_[i]) +
                                      "; expected a character, or " + host::keyNames() +
                                      ", each may be shift+ one of them");
            }
            action_.keys.push_back(*key);
            action_.typed += (i > 1 ? " " : "") + words_[i];
        }
        action_.kind = ActionKind::Keys;
        return action_;
    }

    Expected<Action> press() {
        std::string row = rest();
        if (row.empty()) {
            return Status::failed("press: expected a row, e.g. \"press elevator\"");
        }
        action_.kind = ActionKind::Press;
        action_.subject = row;
        return action_;
    }

    Expected<Action> type() {
        if (words_.size() < 3) {
            return Status::failed(
                "type: expected a row and the text to type, e.g. \"type aileron 0.9\"" + got());
        }
        std::string afterRow = rest().substr(words_[1].size());
        action_.kind = ActionKind::Type;
        action_.subject = words_[1];
        action_.typed = trimmed(afterRow);
        return action_;
    }

    Expected<Action> frames() {
        std::optional<int> count = words_.size() == 2 ? number<int>(words_[1]) : std::nullopt;
        if (!count || *count < 1 || *count > kMaxFrames) {
            return Status::failed("frames: expected a number of frames from 1 to " +
                                  std::to_string(kMaxFrames) + ", e.g. \"frames 3\"" + got());
        }
        action_.kind = ActionKind::Frames;
        action_.count = *count;
        return action_;
    }

    Expected<Action> rate() {
        std::optional<double> perSecond =
            words_.size() == 2 ? number<double>(words_[1]) : std::nullopt;
        // Written as a test that NaN fails too.
        if (!perSecond || !(*perSecond >= kMinFrameRate && *perSecond <= kMaxFrameRate)) {
            return Status::failed(
                "rate: expected frames per second, a number from 1 to 1000, e.g. \"rate 100\"" +
                got());
        }
        action_.kind = ActionKind::Rate;
        action_.rate = *perSecond;
        return action_;
    }

    Expected<Action> bare(ActionKind kind) {
        if (words_.size() != 1) {
            return Status::failed(words_[0] + ": expected nothing after " + quoted(words_[0]) +
                                  ", got " + quoted(rest()));
        }
        action_.kind = kind;
        return action_;
    }

    std::string text_;
    std::vector<std::string> words_;
    Action action_;
};

// "other-plugins N": the simulator the plug-in loads into, so only before every action.
Status otherPlugins(const std::string& line, Scenario& scenario) {
    std::vector<std::string> found = words(line);
    std::optional<int> count = found.size() == 2 ? number<int>(found[1]) : std::nullopt;
    if (!count || *count < 0 || *count > kMaxOtherPlugins) {
        return Status::failed(
            "other-plugins: expected how many other plug-ins' items the Plugins menu holds, 0 "
            "to " +
            std::to_string(kMaxOtherPlugins) + ", e.g. \"other-plugins 0\"" +
            (found.size() > 1 ? ", got " + quoted(trimmed(line.substr(found[0].size()))) : ""));
    }
    if (!scenario.actions.empty() || scenario.otherPlugins) {
        return Status::failed(
            "other-plugins: only once and before every action: the simulator has its other "
            "plug-ins before this one loads");
    }
    scenario.otherPlugins = *count;
    return {};
}

// "menu-indices shared|sandboxed": the simulator the plug-in loads into, so only before
// every action.
Status menuIndices(const std::string& line, Scenario& scenario) {
    std::vector<std::string> found = words(line);
    std::optional<host::MenuIndices> indices;
    if (found.size() == 2 && found[1] == "shared") {
        indices = host::MenuIndices::Shared;
    } else if (found.size() == 2 && found[1] == "sandboxed") {
        indices = host::MenuIndices::Sandboxed;
    }
    if (!indices) {
        return Status::failed(
            "menu-indices: expected shared (each item's index counts every plug-in's items) or "
            "sandboxed (a plug-in's first item is 0)" +
            (found.size() > 1 ? ", got " + quoted(trimmed(line.substr(found[0].size()))) : ""));
    }
    if (!scenario.actions.empty() || scenario.menuIndices) {
        return Status::failed(
            "menu-indices: only once and before every action: the simulator numbers its menus "
            "one way from the start");
    }
    scenario.menuIndices = indices;
    return {};
}

// One line of the scenario, without its newline: an action, a setting, or nothing (a blank
// or a comment).
Status addLine(Scenario& scenario, int lineNumber, std::string line) {
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();  // a file written on Windows
    }
    std::string content = trimmed(withoutComment(line));
    if (content.empty()) {
        return {};
    }
    const std::string keyword = words(content)[0];
    if (keyword == "other-plugins") {
        return otherPlugins(content, scenario);
    }
    if (keyword == "menu-indices") {
        return menuIndices(content, scenario);
    }
    Expected<Action> action = LineParser(lineNumber, content).parse();
    if (!action.ok()) {
        return action.status();
    }
    scenario.actions.push_back(action.value());
    return {};
}

std::string bytes(std::size_t count) {
    return std::to_string(count) + " bytes";
}

}  // namespace

Expected<Scenario> parseScenario(const std::string& name, std::istream& in) {
    Scenario scenario;
    scenario.name = name;
    int lineNumber = 1;
    // Every error names the file and the line it is on.
    auto onLine = [&](const Status& why) {
        return why.within(name + ":" + std::to_string(lineNumber));
    };
    std::string line;
    auto endLine = [&]() {
        // A byte-order mark, as some Windows editors save UTF-8, is no part of the first line.
        const std::string byteOrderMark = "\xEF\xBB\xBF";
        if (lineNumber == 1 && line.compare(0, byteOrderMark.size(), byteOrderMark) == 0) {
            line.erase(0, byteOrderMark.size());
        }
        Status added = addLine(scenario, lineNumber, std::move(line));
        line.clear();
        return added;
    };
    // Read in pieces, so that neither a file without end (/dev/zero) nor one without a
    // newline is ever held whole.
    std::vector<char> buffer(std::size_t{64} << 10);
    std::size_t total = 0;
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        std::size_t got = static_cast<std::size_t>(in.gcount());
        total += got;
        if (total > kMaxScenarioBytes) {
            return Status::failed(name + ": longer than " + bytes(kMaxScenarioBytes) +
                                  ", the most a scenario may hold");
        }
        const char* next = buffer.data();
        const char* end = next + got;
        while (next < end) {
            const char* newline = static_cast<const char*>(std::memchr(next, '\n', end - next));
            const char* stop = newline == nullptr ? end : newline;
            if (std::memchr(next, '\0', stop - next) != nullptr) {
                return onLine(Status::failed("a NUL byte; expected a text file"));
            }
            line.append(next, stop);
            if (line.size() > kMaxLineBytes) {
                return onLine(Status::failed("a line longer than " + bytes(kMaxLineBytes) +
                                             "; expected one action a line"));
            }
            if (newline == nullptr) {
                break;  // the line goes on in the next piece
            }
            next = newline + 1;
            if (Status added = endLine(); !added.ok()) {
                return onLine(added);
            }
            ++lineNumber;
        }
    }
    if (in.bad()) {
        return Status::failed(name + ": cannot read the scenario file");
    }
    if (!line.empty()) {  // the last line, without a newline
        if (Status added = endLine(); !added.ok()) {
            return onLine(added);
        }
    }
    return scenario;
}

Expected<Scenario> parseScenario(const std::string& name, const std::string& text) {
    std::istringstream in(text);
    return parseScenario(name, in);
}

}  // namespace kestova::tool
