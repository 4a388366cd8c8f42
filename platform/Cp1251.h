#pragma once
#include <string>
#include <string_view>

namespace platform {

// Windows-1251 bytes to UTF-8. Bijective on bytes: every byte maps to one
// code point (0x98, the one unassigned byte, maps to U+0098), so device
// bytes survive any round trip through UTF-8.
std::string Cp1251ToUtf8(std::string_view bytes);

// UTF-8 to Windows-1251 bytes. A character with no Windows-1251 form (or an
// invalid UTF-8 sequence) becomes '?'. U+0098 maps back to 0x98.
std::string Utf8ToCp1251(std::string_view utf8);

}  // namespace platform
