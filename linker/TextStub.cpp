#include "TextStub.h"

#include <vector>

namespace kestova::linker {

namespace {

struct Line {
    int number = 0;  // of its first line in the file
    size_t indent = 0;
    bool listItem = false;  // began with "- "
    std::string key;
    std::string value;
};

std::string trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string withoutComment(const std::string& line) {
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\'') {
            quoted = !quoted;
        } else if (line[i] == '#' && !quoted) {
            return line.substr(0, i);
        }
    }
    return line;
}

// "key: value" lines, a flow list "[ a, b,\n c ]" joined into one.
Expected<std::vector<Line>> logicalLines(const std::string& text) {
    std::vector<Line> lines;
    std::string pending;
    int pendingNumber = 0;
    int number = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        ++number;
        std::string line = withoutComment(text.substr(start, end - start));
        start = end + 1;
        if (pending.empty()) {
            if (trim(line).empty() || trim(line) == "---" || trim(line).rfind("--- ", 0) == 0 ||
                trim(line) == "...") {
                continue;
            }
            pendingNumber = number;
        }
        pending += line;
        if (pending.find('[') != std::string::npos && pending.find(']') == std::string::npos) {
            continue;  // the list goes on
        }
        Line logical;
        logical.number = pendingNumber;
        logical.indent = pending.find_first_not_of(' ');
        std::string rest = pending.substr(logical.indent);
        if (rest.rfind("- ", 0) == 0) {
            logical.listItem = true;
            logical.indent += 2;
            rest = rest.substr(2);
        }
        size_t colon = rest.find(':');
        if (colon == std::string::npos) {
            return Status::failed("line " + std::to_string(pendingNumber) +
                                  ": expected 'key: value'");
        }
        logical.key = trim(rest.substr(0, colon));
        logical.value = trim(rest.substr(colon + 1));
        lines.push_back(logical);
        pending.clear();
    }
    if (!pending.empty()) {
        return Status::failed("line " + std::to_string(pendingNumber) + ": the list is not closed");
    }
    return lines;
}

Expected<std::vector<std::string>> flowList(const Line& line) {
    const std::string& value = line.value;
    if (value.size() < 2 || value.front() != '[' || value.back() != ']') {
        return Status::failed("line " + std::to_string(line.number) + ": " + line.key +
                              " should be a list in [ ]");
    }
    std::vector<std::string> items;
    std::string inner = value.substr(1, value.size() - 2);
    size_t start = 0;
    while (start <= inner.size()) {
        size_t comma = inner.find(',', start);
        if (comma == std::string::npos) {
            comma = inner.size();
        }
        std::string item = trim(inner.substr(start, comma - start));
        if (!item.empty()) {
            items.push_back(item);
        }
        start = comma + 1;
    }
    return items;
}

std::string unquoted(const std::string& value) {
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

Expected<uint32_t> packedVersion(const Line& line) {
    uint32_t parts[3] = {0, 0, 0};
    size_t part = 0;
    bool digits = false;
    for (char c : unquoted(line.value)) {
        if (c >= '0' && c <= '9' && parts[part] < 0x10000) {
            parts[part] = parts[part] * 10 + static_cast<uint32_t>(c - '0');
            digits = true;
        } else if (c == '.' && digits && part < 2) {
            ++part;
            digits = false;
        } else {
            digits = false;
            break;
        }
    }
    if (!digits || parts[0] > 0xFFFF || parts[1] > 0xFF || parts[2] > 0xFF) {
        return Status::failed("line " + std::to_string(line.number) + ": " + line.key +
                              " is not a version (x.y.z)");
    }
    return parts[0] << 16 | parts[1] << 8 | parts[2];
}

bool lists(const std::vector<std::string>& items, const std::string& wanted) {
    for (const std::string& item : items) {
        if (item == wanted) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Whether the line's list names the target, or why the line holds no list.
Expected<bool> listsTarget(const Line& line, const std::string& target) {
    Expected<std::vector<std::string>> items = flowList(line);
    if (!items.ok()) {
        return items.status();
    }
    return lists(items.value(), target);
}

Expected<DylibInterface> readTextStub(const std::string& text, const std::string& target) {
    Expected<std::vector<Line>> lines = logicalLines(text);
    if (!lines.ok()) {
        return lines.status();
    }
    DylibInterface dylib;
    dylib.compatibilityVersion = 1 << 16;
    bool forTarget = false;
    bool inExports = false;
    bool exportBlockForTarget = false;
    for (const Line& line : lines.value()) {
        std::string where = "line " + std::to_string(line.number) + ": ";
        if (line.indent == 0) {
            inExports = false;
            if (line.key == "tbd-version") {
                if (line.value != "4") {
                    return Status::failed(where + "tbd-version " + line.value +
                                          "; this reads version 4");
                }
            } else if (line.key == "targets") {
                Expected<bool> listed = listsTarget(line, target);
                if (!listed.ok()) {
                    return listed.status();
                }
                forTarget = listed.value();
            } else if (line.key == "install-name") {
                dylib.installName = unquoted(line.value);
            } else if (line.key == "current-version") {
                Expected<uint32_t> version = packedVersion(line);
                if (!version.ok()) {
                    return version.status();
                }
                dylib.currentVersion = version.value();
            } else if (line.key == "compatibility-version") {
                Expected<uint32_t> version = packedVersion(line);
                if (!version.ok()) {
                    return version.status();
                }
                dylib.compatibilityVersion = version.value();
            } else if (line.key == "exports" && line.value.empty()) {
                inExports = true;
            } else {
                return Status::failed(where + "'" + line.key + "' is not read by this linker");
            }
        } else if (inExports && line.listItem && line.key == "targets") {
            Expected<bool> listed = listsTarget(line, target);
            if (!listed.ok()) {
                return listed.status();
            }
            exportBlockForTarget = listed.value();
        } else if (inExports && !line.listItem && line.key == "symbols") {
            if (exportBlockForTarget) {
                Expected<std::vector<std::string>> symbols = flowList(line);
                if (!symbols.ok()) {
                    return symbols.status();
                }
                dylib.symbols.insert(symbols.value().begin(), symbols.value().end());
            }
        } else {
            return Status::failed(where + "'" + line.key + "' is not read by this linker");
        }
    }
    if (!forTarget) {
        return Status::failed("does not list the target " + target);
    }
    if (dylib.installName.empty()) {
        return Status::failed("has no install-name");
    }
    return dylib;
}

}  // namespace kestova::linker
