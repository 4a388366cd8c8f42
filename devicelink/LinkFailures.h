#pragma once
// The small failure helpers of the link's topic files. Internal to the link:
// callers outside devicelink/ use TFDComm.

#include <cstdint>
#include <string>

#include "devicelink/FDCommUnit.h"

namespace fdlink {

// Sets LastError and gives false, for the one-line failure exits.
bool Fail(TFDComm& link, const std::string& text);

// The text of a record refused on its way to or from the device: the
// record's kind (the text ends in ": ") and number, then the reason on a
// line of its own.
std::string BadRecord(const char* kind, std::int32_t number, const std::string& reason);

// A byte as two upper-case hexadecimal digits.
std::string Hex2(std::uint8_t b);

}  // namespace fdlink
