/*
 * Turns the "status" text of a register XML document into a number and refuses it, with the reason
 * in LastError through Fail, when the text is no number or its bits report a fiscal fault.
 */
#include "devicelink/FiscalStatus.h"

#include "devicelink/LinkFailures.h"
#include "platform/NumberText.h"

namespace fdlink {

bool CheckFiscalStatus(TFDComm& link, const std::string& status, std::int32_t& st) {
    if (!platform::ParsePadded32(status, st)) return Fail(link, "Invalid fiscal status! [" + status + "]");
    const char* fault = nullptr;
    // The bits are tested in this order and only the first fault is named: bit 0 must be set, so
    // status 5 passes (bit 2 is not tested) while 9 reports a full SD card.
    if ((st & 1) == 0) {
        fault = "Fiscal error! Error in registers! (Status: ";
    } else if (st & 2) {
        fault = "Fiscal error! Fail read registers! (Status: ";
    } else if (st & 8) {
        fault = "Fiscal error! Fiscal SD card is full! (Status: ";
    } else if (st & 16) {
        fault = "Fiscal error! No connection with NRA! (Status: ";
    } else if (st & 32) {
        fault = "Fiscal error! Invalid time! (Status: ";
    }
    if (fault != nullptr) return Fail(link, fault + status + ")");
    return true;
}

}  // namespace fdlink
