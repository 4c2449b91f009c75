// The keys a pilot presses, by the names a scenario gives them, with what the keyboard sends
// for each: an ASCII code and a virtual key (XPLMDefs.h 192-224, ASCII control key codes,
// and 225-313, virtual key codes). A key with no ASCII code sends 0 there, as XPLMDefs.h
// says such keys do. Header only: the scenario reader checks the names without the host.
#pragma once

#include <cctype>
#include <optional>
#include <string>

namespace kestova::host {

struct PilotKey {
    char key = 0;   // the ASCII code, 0 for none
    char vkey = 0;  // the virtual key, XPLM_VK_...
    bool shift = false;
};

// XPLMDefs.h's virtual keys that the host's text field acts on or a pilot names.
enum VirtualKey : char {
    kVkBack = 0x08,
    kVkTab = 0x09,
    kVkReturn = 0x0D,
    kVkEscape = 0x1B,
    kVkSpace = 0x20,
    kVkEnd = 0x23,
    kVkHome = 0x24,
    kVkLeft = 0x25,
    kVkUp = 0x26,
    kVkRight = 0x27,
    kVkDown = 0x28,
    kVkDelete = 0x2E
};

// XPLMDefs.h's ASCII codes of the control keys (XPLM_KEY_DELETE is the backspace).
enum AsciiKey : char {
    kAsciiBackspace = 8,
    kAsciiTab = 9,
    kAsciiReturn = 13,
    kAsciiEscape = 27,
    kAsciiLeft = 28,
    kAsciiRight = 29,
    kAsciiUp = 30,
    kAsciiDown = 31
};

struct NamedKey {
    const char* name;
    char key;
    char vkey;
};

// The forward delete has no ASCII code in XPLMDefs.h, nor do home and end.
inline constexpr NamedKey kNamedKeys[] = {{"left", kAsciiLeft, kVkLeft},
                                          {"right", kAsciiRight, kVkRight},
                                          {"up", kAsciiUp, kVkUp},
                                          {"down", kAsciiDown, kVkDown},
                                          {"home", 0, kVkHome},
                                          {"end", 0, kVkEnd},
                                          {"backspace", kAsciiBackspace, kVkBack},
                                          {"delete", 0, kVkDelete},
                                          {"return", kAsciiReturn, kVkReturn},
                                          {"tab", kAsciiTab, kVkTab},
                                          {"escape", kAsciiEscape, kVkEscape},
                                          {"space", ' ', kVkSpace}};

// "left, right, ..., space": the names, for a message that lists them.
inline std::string keyNames() {
    std::string names;
    for (const NamedKey& named : kNamedKeys) {
        names += (names.empty() ? "" : ", ") + std::string(named.name);
    }
    return names;
}

// A character typed: its own code, and the virtual key XPLMDefs.h gives digits, letters
// and the space bar (the same codes as ASCII there); 0 for any other character.
inline PilotKey characterKey(char key) {
    char vkey = 0;
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z') || key == ' ') {
        vkey = key;
    } else if (key >= 'a' && key <= 'z') {
        vkey = static_cast<char>(key - 'a' + 'A');
    }
    return PilotKey{key, vkey, false};
}

// A key as a scenario names it: a name above in any case, "shift+" before one for the key
// with the shift key held, or a single character, typed as itself. Nothing for anything
// else.
inline std::optional<PilotKey> pilotKey(const std::string& word) {
    if (word.size() == 1) {
        return characterKey(word[0]);
    }
    std::string name;
    for (char c : word) {
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    bool shift = name.rfind("shift+", 0) == 0;
    if (shift) {
        name.erase(0, 6);
    }
    for (const NamedKey& named : kNamedKeys) {
        if (name == named.name) {
            return PilotKey{named.key, named.vkey, shift};
        }
    }
    return std::nullopt;
}

}  // namespace kestova::host
