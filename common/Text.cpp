#include "Text.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace kestova {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Code points that show as nothing, or as a plain blank, and so hide in a message.
bool isInvisible(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0xa0) || c == 0xad || c == 0x34f || c == 0x61c ||
           c == 0x115f || c == 0x1160 || c == 0x17b4 || c == 0x17b5 || c == 0x180e ||
           (c >= 0x2000 && c <= 0x200f) || (c >= 0x2028 && c <= 0x202f) ||
           (c >= 0x205f && c <= 0x206f) || c == 0x3000 || c == 0x3164 || c == 0xfeff ||
           c == 0xffa0 || (c >= 0xfff9 && c <= 0xfffb);
}

// The UTF-8 sequence at text[i], or 0 bytes when there is no valid one.
std::size_t decode(const std::string& text, std::size_t i, char32_t* codePoint) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char first = byte(i);
    std::size_t length = first < 0x80                    ? 1
                         : first >= 0xc2 && first < 0xe0 ? 2
                         : first >= 0xe0 && first < 0xf0 ? 3
                         : first >= 0xf0 && first < 0xf5 ? 4
                                                         : 0;
    if (length == 0 || i + length > text.size()) {
        return 0;
    }
    char32_t value = length == 1 ? first : first & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (byte(i + k) & 0x3f);
    }
    // Overlong forms, surrogates and values beyond Unicode are no valid UTF-8.
    static const char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || (value >= 0xd800 && value <= 0xdfff) || value > 0x10ffff) {
        return 0;
    }
    *codePoint = value;
    return length;
}

std::string escaped(const char* format, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string trimmed(const std::string& text) {
    std::size_t first = 0;
    while (first < text.size() && isBlank(text[first])) {
        ++first;
    }
    std::size_t last = text.size();
    while (last > first && isBlank(text[last - 1])) {
        --last;
    }
    return text.substr(first, last - first);
}

std::vector<std::string> splitOn(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (true) {
        auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) {
            return parts;
        }
        start = at + 1;
    }
}

std::unique_ptr<char[]> exactCopy(const char* bytes, std::size_t size) {
    std::unique_ptr<char[]> copy(new char[size]);
    std::memcpy(copy.get(), bytes, size);
    return copy;
}

bool sameLabel(const std::string& named, const std::string& shown) {
    std::string a = trimmed(named);
    std::string b = trimmed(shown);
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string labelKey(const std::string& label) {
    std::string key = trimmed(label);
    for (char& c : key) {
        c = lower(c);
    }
    return key;
}

namespace {

std::string excerptOf(const std::string& text, bool quoting, std::size_t limit) {
    // Each shown character is one piece: itself, or its escape, so that a cut never
    // splits a character or an escape.
    std::vector<std::string> pieces;
    std::size_t i = 0;
    std::size_t shown = 0;
    bool cut = false;
    while (i < text.size()) {
        std::string piece;
        char32_t codePoint = 0;
        std::size_t length = decode(text, i, &codePoint);
        if (length == 0) {
            piece = escaped("\\x%02x", static_cast<unsigned char>(text[i]));
            length = 1;
        } else if (codePoint < 0x80 && isInvisible(codePoint)) {
            piece = escaped("\\x%02x", static_cast<unsigned>(codePoint));
        } else if (isInvisible(codePoint)) {
            piece = escaped("\\u{%04X}", static_cast<unsigned>(codePoint));
        } else if (quoting && (codePoint == '"' || codePoint == '\\')) {
            piece = std::string("\\") + text[i];
        } else {
            piece = text.substr(i, length);
        }
        std::size_t width = piece.size() == length ? 1 : piece.size();
        if (shown + width > limit) {
            cut = true;
            break;
        }
        pieces.push_back(piece);
        shown += width;
        i += length;
    }
    std::string shownText;
    for (const std::string& piece : pieces) {
        shownText += piece;
    }
    return cut ? shownText + "…" : shownText;
}

}  // namespace

std::string excerpt(const std::string& text) {
    return excerptOf(text, false, kExcerptLength);
}

std::string quotedExcerpt(const std::string& text) {
    return "\"" + excerptOf(text, true, kExcerptLength) + "\"";
}

std::string visible(const std::string& text) {
    return excerptOf(text, false, std::string::npos);
}

}  // namespace kestova
