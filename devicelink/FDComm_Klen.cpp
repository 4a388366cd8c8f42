// The KLEN stream and the KLEN print request. The read does not use the
// modem command/answer exchange: after "SKLEN " the device answers with
// count lines and length-prefixed blocks instead of a status line, so the
// stream is parsed here with the byte and block reads of the serial link.

#include <exception>
#include <string>

#include "devicelink/FDCommUnit.h"
#include "devicelink/ModemFraming.h"
#include "platform/AsciiText.h"
#include "platform/Cp1251.h"
#include "platform/NumberText.h"

namespace {

using platform::kCR;
using platform::kLF;

// The head of the start answer, up to the CR after the first count, must
// arrive within this time of the end of the write.
constexpr int kStartWaitMs = 2000;
// A block must be complete within this time of its first read.
constexpr int kBlockWaitMs = 2000;
// Framing bytes and count-line bytes after a block.
constexpr int kNextByteWaitMs = 4000;
// The block, its framing and the next count line together.
constexpr int kBlockCallLimitMs = 10000;

// Reads and judges the count line into count; a refusal (negative or not a
// number, which reads as -1) is stored too and then fails with the line as
// the device sent it.
void ReadCount(TFDComm& link, std::int64_t t0, int waitMs, int limitMs, int& count) {
    // The line as a whole must end within limitMs of t0; each byte within
    // waitMs.
    std::string line;
    fdlink::ReadLineToCR(link, line, t0, waitMs, limitMs, "Fail read byte. Timeout!",
                         "Fail read data packet. Timeout!");
    fdlink::ExpectByte(link, kLF, "EOP1", waitMs);
    // A decimal integer that fits 32 bits, after any leading spaces, with
    // one sign allowed; anything else, out-of-range values included, is -1.
    std::int32_t value = 0;
    count = platform::ParseSigned32(platform::TrimLeadingSpaces(line), value) ? value : -1;
    if (count < 0) throw EDeviceError(platform::Cp1251ToUtf8(line), fdrDeviceError);
}

}  // namespace

bool TFDComm::StartKlenRead(const std::string& params, int& count) {
    LastError.clear();
    try {
        if (!Port->IsOpen()) throw EDeviceError("COM port is not active.", fdrInternal);

        // Byte for byte; AddFixedText turns a NUL into a blank. A line break
        // would end the request early and send the rest as a further
        // command; no parameter string holds one.
        fdlink::WriteRequestLine(*this, "SKLEN " + platform::Utf8ToCp1251(params));
        const std::int64_t t0 = Clock->NowMs();

        // Whatever the device sends before the opening CR is skipped, as
        // long as the CR comes in time.
        fdlink::SkipToCR(*this, t0, kStartWaitMs, kStartWaitMs, "Fail read SOP1.");
        fdlink::ExpectByte(*this, kLF, "SOP1", kStartWaitMs);
        ReadCount(*this, t0, kStartWaitMs, kStartWaitMs, count);
        return true;
    } catch (const std::exception& e) {
        LastError = std::string("Error reading device KLEN [A]:\r\n") + e.what();
        return false;
    }
}

bool TFDComm::GetKlenBlock(int& count, std::string& data) {
    std::string raw;
    bool ok = false;
    try {
        if (!Port->IsOpen()) throw EDeviceError("COM port is not active.", fdrInternal);
        const std::int64_t t0 = Clock->NowMs();
        // Read in chunks: the announced count is only a loop bound, never an
        // allocation size.
        if (!ReadDataBlock(raw, count, kBlockWaitMs)) {
            throw EDeviceError("Fail read byte [DATA]. Timeout!", fdrNoAnswer);
        }
        // The CR must be the very next byte after the block: anything else
        // means the block length and the stream are out of step.
        fdlink::ExpectByte(*this, kCR, "SOP1", kNextByteWaitMs);
        fdlink::ExpectByte(*this, kLF, "SOP1", kNextByteWaitMs);
        ReadCount(*this, t0, kNextByteWaitMs, kBlockCallLimitMs, count);
        ok = true;
    } catch (const std::exception& e) {
        LastError = std::string("Error reading device KLEN [B]:\r\n") + e.what();
    }
    try {
        // Bijective: the exact device bytes can be recovered for saving.
        data = platform::Cp1251ToUtf8(raw);
    } catch (const std::exception& e) {
        LastError = std::string("Error reading device KLEN [B]:\r\n") + e.what();
        return false;
    }
    return ok;
}

bool TFDComm::PrintKlen(const std::string& params) {
    std::string answer;
    return SendModemCommand("KLEN " + params, answer) == fdrOk;
}
