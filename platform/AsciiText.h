#pragma once
// Text rules that look at ASCII characters only: the line-break bytes, the
// trims (each named by what it removes) and comparison that ignores the case
// of the Latin letters. A byte of 0x80 and above is never touched or
// compared loosely, so every rule gives the same result on UTF-8 text as on
// its Windows-1251 form.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The bytes that end a line on the wire and in the files we write.
inline constexpr std::uint8_t kCR = 0x0D;
inline constexpr std::uint8_t kLF = 0x0A;
inline constexpr std::string_view kCRLF = "\r\n";

// Outer spaces (0x20) only. For text where any other byte, a control byte
// included, is content a writer must give back as it was read.
std::string_view TrimSpaces(std::string_view s);
// Leading spaces (0x20) only. For a line that may be indented but where
// whatever follows the value is part of it.
std::string_view TrimLeadingSpaces(std::string_view s);
// Outer spaces, tabs, CRs and LFs. For a value in a device answer, which may
// be padded or carry the line's end; any other control byte stays and makes
// the value what it is not.
std::string_view TrimBlanks(std::string_view s);
// Outer bytes 0x00 to 0x20: spaces and every control character. For text a
// person typed or stored, where nothing invisible at its ends means anything.
std::string_view TrimControls(std::string_view s);

// 'a'..'z' as 'A'..'Z'; every other byte as it is.
char UpperAscii(char c);
// UpperAscii of each byte. For a key kept once for all its spellings.
std::string UpperAscii(std::string_view s);
// Equal when the case of Latin letters is ignored. For names and keywords
// the device or a file may write in either case.
bool SameTextNoCase(std::string_view a, std::string_view b);
// s begins with prefix when the case of Latin letters is ignored.
bool StartsWithTextNoCase(std::string_view s, std::string_view prefix);

}  // namespace platform
