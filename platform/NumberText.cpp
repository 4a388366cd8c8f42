/*
 * Each public rule checks the form its text must have and then hands the digits to
 * std::from_chars, which also refuses values outside the target type; on any failure the caller's
 * value is left as it was.
 */
#include "platform/NumberText.h"

#include <charconv>
#include <system_error>

#include "platform/AsciiText.h"

namespace platform {

namespace {

bool AllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The whole text through from_chars: digits of the base, and an optional
// '-' for a signed type.
template <class Int>
bool WholeFromChars(std::string_view s, Int& value, int base) {
    if (s.empty()) return false;
    Int v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // Trailing bytes leave ptr short of the end, and overflow sets result_out_of_range, so "12a"
    // and "3000000000" both fail.
    if (ec != std::errc() || ptr != s.data() + s.size()) return false;
    value = v;
    return true;
}

bool FromChars32(std::string_view s, std::int32_t& value) { return WholeFromChars(s, value, 10); }

}  // namespace

// AllDigits runs first because from_chars alone would accept a leading '-'.
bool ParseDigits32(std::string_view s, std::int32_t& value) { return AllDigits(s) && FromChars32(s, value); }

bool ParseMinus32(std::string_view s, std::int32_t& value) { return FromChars32(s, value); }

bool ParseSigned32(std::string_view s, std::int32_t& value) {
    // A '+' is dropped and must be followed by digits alone; a '-' is the
    // minus rule's own.
    if (!s.empty() && s.front() == '+') return ParseDigits32(s.substr(1), value);
    // from_chars takes no '+', so "+7" is 7 here while "+-7" and "-+7" fail.
    return ParseMinus32(s, value);
}

std::string_view WithoutPadding(std::string_view s) {
    s = TrimBlanks(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    return s;
}

bool ParsePadded32(std::string_view s, std::int32_t& value) { return ParseMinus32(WithoutPadding(s), value); }

bool ParseHex32(std::string_view s, std::uint32_t& value) { return WholeFromChars(s, value, 16); }

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool IsWholeNotNegative(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (!AllDigits(s)) return false;
    // A minus sign is accepted only before zeros: "-000" passes, "-01" fails.
    return !negative || s.find_first_not_of('0') == std::string_view::npos;
}

std::int32_t Int32Or0(Int32Rule rule, std::string_view s) {
    std::int32_t v = 0;
    // For example, Int32Or0(ParseDigits32, "x5") is 0 and Int32Or0(ParsePadded32, " +42 ") is 42.
    return rule(s, v) ? v : 0;
}

}  // namespace platform
