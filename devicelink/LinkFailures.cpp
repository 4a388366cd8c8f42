/*
 * Helpers that set LastError, word a refused record and print a byte as hexadecimal.
 */
#include "devicelink/LinkFailures.h"

namespace fdlink {

bool Fail(TFDComm& link, const std::string& text) {
    link.LastError = text;
    return false;
}

std::string BadRecord(const char* kind, std::int32_t number, const std::string& reason) {
    // For kind "PLU: " and number 7 the text is "PLU: 7", CR LF, then the reason.
    return kind + std::to_string(number) + "\r\n" + reason;
}

std::string Hex2(std::uint8_t b) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string{digits[b >> 4], digits[b & 0x0F]};
}

}  // namespace fdlink
