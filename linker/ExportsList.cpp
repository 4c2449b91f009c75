#include "ExportsList.h"

namespace kestova::linker {

Expected<std::vector<std::string>> readExportsList(const std::string& text) {
    std::vector<std::string> names;
    size_t start = 0;
    int number = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        ++number;
        std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        std::string name = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        if (name.find_first_of("*?[") != std::string::npos) {
            return Status::failed("line " + std::to_string(number) + ": " + name +
                                  " is a pattern; this linker takes plain names");
        }
        names.push_back(name);
    }
    return names;
}

}  // namespace kestova::linker
