#pragma once
// The fiscal status check of the register XML documents. Internal to the
// link: callers outside devicelink/ use TFDComm.

#include <cstdint>
#include <string>

#include "devicelink/FDCommUnit.h"

namespace fdlink {

// Judges the "status" value of the register XML documents: false with the
// reason in LastError when it is no number or reports a fault; else st
// holds its bits.
bool CheckFiscalStatus(TFDComm& link, const std::string& status, std::int32_t& st);

}  // namespace fdlink
