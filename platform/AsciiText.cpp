/*
 * Trims return views into the caller's text, narrowed from one or both ends by a per-byte test;
 * the case rules map only 'a'..'z' and compare byte by byte.
 */
#include "platform/AsciiText.h"

namespace platform {

namespace {

template <class Drop>
std::string_view TrimEnds(std::string_view s, Drop drop) {
    while (!s.empty() && drop(s.front())) s.remove_prefix(1);
    while (!s.empty() && drop(s.back())) s.remove_suffix(1);
    // Drops from the front first, then from the back; a text made only of dropped bytes ends as an
    // empty view.
    return s;
}

}  // namespace

std::string_view TrimSpaces(std::string_view s) {
    return TrimEnds(s, [](char c) { return c == ' '; });
}

std::string_view TrimLeadingSpaces(std::string_view s) {
    const std::size_t i = s.find_first_not_of(' ');
    // A text of spaces only, or an empty one, gives an empty view.
    return i == std::string_view::npos ? std::string_view() : s.substr(i);
}

std::string_view TrimBlanks(std::string_view s) {
    return TrimEnds(s, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

std::string_view TrimControls(std::string_view s) {
    // The cast keeps bytes 0x80 and above, which are negative as a signed char, from counting as
    // controls.
    return TrimEnds(s, [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = UpperAscii(c);
    return r;
}

bool SameTextNoCase(std::string_view a, std::string_view b) {
    // The size check first makes this an exact match rather than a prefix test.
    return a.size() == b.size() && StartsWithTextNoCase(a, b);
}

bool StartsWithTextNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (UpperAscii(s[i]) != UpperAscii(prefix[i])) return false;
    }
    return true;
}

}  // namespace platform
