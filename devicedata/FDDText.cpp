/*
 * Cuts UTF-8 text to a count of code points and trims it.
 */
#include "devicedata/FDDText.h"

#include "platform/AsciiText.h"

std::string FDD_LeftChars(const std::string& text, std::size_t maxChars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A continuation byte belongs to the character before it.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80 && i > 0) continue;
        // "héllo" with maxChars 2 gives "hé", keeping both bytes of é together.
        if (chars == maxChars) return text.substr(0, i);
        ++chars;
    }
    return text;
}

std::string FDD_Trim(const std::string& text) { return std::string(platform::TrimControls(text)); }
