// Texts as the host and its tools compare and show them: labels a pilot names, and what
// an error message quotes of what a user wrote.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kestova {

// Without blanks at either end.
std::string trimmed(const std::string& text);

// The parts of a text between the separators, empty ones included: a menu path's labels.
std::vector<std::string> splitOn(const std::string& text, char separator);

// Whether a label a pilot names ("control panel") is the one shown (" Control Panel"):
// letters in any case, blanks at either end ignored.
bool sameLabel(const std::string& named, const std::string& shown);
// The one form of every label that is the same to a pilot: sameLabel(a, b) exactly when
// labelKey(a) == labelKey(b). For looking labels up without comparing them one by one.
std::string labelKey(const std::string& label);

// What an error shows of a user's text: invisible characters (control bytes, byte-order
// marks, zero-width and other blank-looking code points, bytes that are no UTF-8) as
// escapes, and no more than kExcerptLength characters, ended with "…" when cut, so that
// a megabyte line is never echoed whole.
std::string excerpt(const std::string& text);
// The same in double quotes, with quotes and backslashes inside escaped.
std::string quotedExcerpt(const std::string& text);
// The whole text with its invisible characters as excerpt() shows them: a file name, or a
// message, on one line and with no raw control byte for the terminal.
std::string visible(const std::string& text);

constexpr std::size_t kExcerptLength = 60;

// A heap block of exactly `size` bytes holding these, so that reading past it is an
// overrun the address sanitizer reports: a menu item's text as odd callers pass it.
std::unique_ptr<char[]> exactCopy(const char* bytes, std::size_t size);

}  // namespace kestova
