#pragma once
// The byte-level steps of the modem framing, the same on a command answer,
// a PUT confirmation and the KLEN stream. Every failure throws EDeviceError.
// Internal to the link: callers outside devicelink/ use TFDComm.

#include <cstdint>
#include <string>

#include "devicelink/FDCommUnit.h"

namespace fdlink {

// Writes all the bytes (nothing for none); a short write throws code 5
// naming how many went out.
void WriteAll(TFDComm& link, const std::uint8_t* bytes, int total);
// The request line CR LF, cmd, CR LF after a purge of the port. cmd is the
// Windows-1251 command; one holding CR or LF would let its rest be taken
// for a further command and is refused (code 5) before anything is sent.
void WriteRequestLine(TFDComm& link, const std::string& cmd);
// Skips whatever comes before the opening CR of an answer. Each byte is
// waited for waitMs; the CR must come within limitMs of t0 (lateText).
void SkipToCR(TFDComm& link, std::int64_t t0, int waitMs, int limitMs, const char* lateText);
// The next byte must be expected: "Fail read <name>" when none comes within
// waitMs, "Error in packet <name> [EE/GG]" when another one does (code 4).
void ExpectByte(TFDComm& link, std::uint8_t expected, const std::string& name, int waitMs);
// Appends the bytes of 0x20 and above up to the line's CR. Each byte within
// waitMs (noByteText), the whole line within limitMs of t0 (lateText).
void ReadLineToCR(TFDComm& link, std::string& line, std::int64_t t0, int waitMs, int limitMs,
                  const char* noByteText, const char* lateText);
// Discards the rest of a refused answer, until 4 s after t0 or until the
// port stays quiet, so that it cannot be taken for the answer to the next
// command. Never throws.
void DrainAnswer(TFDComm& link, std::int64_t t0);

}  // namespace fdlink
