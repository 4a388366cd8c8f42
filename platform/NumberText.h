#pragma once
// Whole numbers read from text, decimal or hex, one rule per form of text.
// Each rule says what it accepts; none depends on the locale, and each
// refuses what does not fill the whole text it is given.

#include <cstdint>
#include <string_view>

namespace platform {

// Digits only: one or more of '0'..'9', nothing else, within 32 bits (so
// never negative). For a length or code the device writes as bare digits,
// where a sign or a blank means the line is not what it should be.
bool ParseDigits32(std::string_view s, std::int32_t& value);

// Minus or digits: an optional '-' and one or more digits, within 32 bits.
// For a field written in one fixed machine form (a record field, a value of
// a device file): a '+' or a blank there is not that form.
bool ParseMinus32(std::string_view s, std::int32_t& value);

// Sign or digits: an optional '+' or '-' and one or more digits, within 32
// bits. For a number that may carry either sign: a KLEN count line, a file
// a person may have edited.
bool ParseSigned32(std::string_view s, std::int32_t& value);

// A padded number: outer blanks (TrimBlanks: space, tab, CR, LF) and then
// one leading '+' dropped. For values inside device XML answers, which may
// be padded; the rest is read by the minus rule, so "+-5" is -5.
std::string_view WithoutPadding(std::string_view s);
// ParseMinus32 of WithoutPadding(s).
bool ParsePadded32(std::string_view s, std::int32_t& value);

// No range: an optional '+' or '-' and one or more digits of any length,
// not below zero ("-0" is zero). For a digit string that goes out digit by
// digit (a password), where its length is no number's size.
bool IsWholeNotNegative(std::string_view s);

// Hex digits: one or more of '0'..'9', 'A'..'F' or 'a'..'f', no prefix, no
// sign, within 32 bits. For a flag field written as a bit mask.
bool ParseHex32(std::string_view s, std::uint32_t& value);
// One hex digit's value: 0..15 for '0'..'9', 'A'..'F' or 'a'..'f', -1 for
// any other byte. For text read digit by digit.
int HexDigitValue(char c);

using Int32Rule = bool (*)(std::string_view, std::int32_t&);
// The value under rule, or 0 when the text breaks it. For a field where a
// missing or broken number simply reads as none.
std::int32_t Int32Or0(Int32Rule rule, std::string_view s);

}  // namespace platform
