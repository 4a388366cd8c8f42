#pragma once
// Numbers in the messages a user reads. Internal to the link.

#include <string>

namespace fdlink {

// A number as the user reads it: shortest general form, at most 15
// significant digits, with the locale's decimal separator.
std::string UserNumber(double v);

}  // namespace fdlink
