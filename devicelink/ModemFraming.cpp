/*
 * Writes modem request lines and reads the framing of an answer byte by byte, turning a short
 * write, a missing, wrong or late byte into EDeviceError. The read helpers take the port's bytes
 * in sequence, each starting where the last one stopped, and share t0 so that one deadline covers
 * the whole answer. DrainAnswer empties the port after a refused answer.
 */
#include "devicelink/ModemFraming.h"

#include "devicelink/LinkFailures.h"
#include "platform/AsciiText.h"

namespace fdlink {

using platform::kCR;
using platform::kLF;

void WriteAll(TFDComm& link, const std::uint8_t* bytes, int total) {
    if (total <= 0) return;
    const int written = link.Port->Write(bytes, total);
    if (written < total) {
        throw EDeviceError("Error writing to COM! " + std::to_string(written) + "/" + std::to_string(total),
                           fdrInternal);
    }
}

void WriteRequestLine(TFDComm& link, const std::string& cmd) {
    if (cmd.find_first_of("\r\n") != std::string::npos) throw EDeviceError("Invalid command text.", fdrInternal);
    TCmdBuffer req;
    TFDComm::AddByte(kCR, req);
    TFDComm::AddByte(kLF, req);
    TFDComm::AddFixedText(cmd, static_cast<int>(cmd.size()), req, false);
    TFDComm::AddByte(kCR, req);
    TFDComm::AddByte(kLF, req);
    // The purge drops bytes left from an earlier answer before the request goes out, so they are
    // not read as its reply.
    link.Port->Purge();
    WriteAll(link, req.data(), static_cast<int>(req.size()));
}

void SkipToCR(TFDComm& link, std::int64_t t0, int waitMs, int limitMs, const char* lateText) {
    std::uint8_t b = 0;
    do {
        if (!link.ReadByteTimeout(b, waitMs)) {
            throw EDeviceError("GPRS Modem does not respond. Timeout!", fdrNoAnswer);
        }
        // The deadline is checked after each byte arrives, so a device that keeps sending bytes
        // other than CR still ends the wait once limitMs has passed since t0.
        if (link.Clock->NowMs() - t0 >= limitMs) throw EDeviceError(lateText, fdrNoAnswer);
    } while (b != kCR);
}

void ExpectByte(TFDComm& link, std::uint8_t expected, const std::string& name, int waitMs) {
    std::uint8_t b = 0;
    if (!link.ReadByteTimeout(b, waitMs)) throw EDeviceError("Fail read " + name, fdrNoAnswer);
    if (b != expected) {
        throw EDeviceError("Error in packet " + name + " [" + Hex2(expected) + "/" + Hex2(b) + "]", fdrNoAnswer);
    }
}

void ReadLineToCR(TFDComm& link, std::string& line, std::int64_t t0, int waitMs, int limitMs,
                  const char* noByteText, const char* lateText) {
    for (;;) {
        std::uint8_t b = 0;
        if (!link.ReadByteTimeout(b, waitMs)) throw EDeviceError(noByteText, fdrNoAnswer);
        if (link.Clock->NowMs() - t0 >= limitMs) throw EDeviceError(lateText, fdrNoAnswer);
        if (b == kCR) return;
        // Control bytes other than the closing CR, such as an LF, are dropped, so the line holds
        // only bytes of 0x20 and above.
        if (b >= 0x20) line.push_back(static_cast<char>(b));
    }
}

void DrainAnswer(TFDComm& link, std::int64_t t0) {
    try {
        std::uint8_t b = 0;
        while (link.Clock->NowMs() - t0 < 4000) {
            // A read that returns no byte ends the drain early; an exception from the port is
            // swallowed so the caller's own error stays the one reported.
            if (link.Port->Read(&b, 1) < 1) break;
        }
    } catch (...) {
    }
}

}  // namespace fdlink
