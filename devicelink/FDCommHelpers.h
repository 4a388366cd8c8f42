#pragma once
// Small pieces the link's topic files share: the byte-level steps of the
// modem framing (the same on a command answer, a PUT confirmation and the
// KLEN stream), the number forms of device answers and user messages, and
// the fiscal status check of the register documents. Internal to the link:
// callers outside devicelink/ use TFDComm.

#include <cstdint>
#include <string>
#include <string_view>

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

// ---- modem framing (every failure throws EDeviceError) ----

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

// ---- numbers ----

// Blanks, tabs, CR and LF removed at both ends.
std::string_view TrimBlanks(std::string_view s);
// A decimal integer (optional sign) filling the whole text apart from outer
// blanks, within 32 bits.
bool ParseInt32(std::string_view text, std::int32_t& value);
std::int32_t Int32Or0(std::string_view text);
// A number as the user reads it: shortest general form, at most 15
// significant digits, with the locale's decimal separator.
std::string UserNumber(double v);

// ---- register documents ----

// Judges the "status" value of the register XML documents: false with the
// reason in LastError when it is no number or reports a fault; else st
// holds its bits.
bool CheckFiscalStatus(TFDComm& link, const std::string& status, std::int32_t& st);

}  // namespace fdlink
