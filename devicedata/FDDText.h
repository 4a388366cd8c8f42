#pragma once
// The text rules of the device data: a stored name or value is cut to its
// field's capacity in characters and trimmed like text a person typed.

#include <cstddef>
#include <string>

// The first maxChars characters of a UTF-8 text (a character is a code
// point; a malformed byte counts as one character).
std::string FDD_LeftChars(const std::string& text, std::size_t maxChars);
// The text without leading and trailing blanks and control characters
// (codes 0 to 32).
std::string FDD_Trim(const std::string& text);
