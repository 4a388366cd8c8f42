/*
 * Collects the helpers the link's topic files share: setting the failure text, the byte-level
 * steps of the modem framing, number parsing and formatting, and the fiscal status check. The
 * framing steps chain in one exchange. WriteRequestLine purges the port and sends CR LF, the
 * command, CR LF. SkipToCR, ExpectByte and ReadLineToCR then read the answer, each byte bounded by
 * waitMs and the whole answer by limitMs counted from the caller's t0. Framing failures throw
 * EDeviceError, while Fail and CheckFiscalStatus report through LastError and a false result.
 */
#include "devicelink/FDCommHelpers.h"

#include <charconv>
#include <cmath>
#include <locale>
#include <system_error>

namespace fdlink {

namespace {
constexpr std::uint8_t kCR = 0x0D;
constexpr std::uint8_t kLF = 0x0A;
}  // namespace

bool Fail(TFDComm& link, const std::string& text) {
    link.LastError = text;
    return false;
}

std::string BadRecord(const char* kind, std::int32_t number, const std::string& reason) {
    return kind + std::to_string(number) + "\r\n" + reason;
}

std::string Hex2(std::uint8_t b) {
    static const char digits[] = "0123456789ABCDEF";
    // High nibble first: 0x3A gives "3" then "A", so "3A".
    return std::string{digits[b >> 4], digits[b & 0x0F]};
}

void WriteAll(TFDComm& link, const std::uint8_t* bytes, int total) {
    if (total <= 0) return;
    const int written = link.Port->Write(bytes, total);
    // A short write is not retried; the message names what went out, for example "3/10".
    if (written < total) {
        throw EDeviceError("Error writing to COM! " + std::to_string(written) + "/" + std::to_string(total),
                           fdrInternal);
    }
}

void WriteRequestLine(TFDComm& link, const std::string& cmd) {
    // Checked before the purge, so a refused command neither sends anything nor drops pending
    // input.
    if (cmd.find_first_of("\r\n") != std::string::npos) throw EDeviceError("Invalid command text.", fdrInternal);
    TCmdBuffer req;
    TFDComm::AddByte(kCR, req);
    TFDComm::AddByte(kLF, req);
    TFDComm::AddFixedText(cmd, static_cast<int>(cmd.size()), req, false);
    TFDComm::AddByte(kCR, req);
    TFDComm::AddByte(kLF, req);
    // Drops bytes left on the port before the request goes out, so the answer read next follows
    // this request.
    link.Port->Purge();
    WriteAll(link, req.data(), static_cast<int>(req.size()));
}

void SkipToCR(TFDComm& link, std::int64_t t0, int waitMs, int limitMs, const char* lateText) {
    std::uint8_t b = 0;
    do {
        if (!link.ReadByteTimeout(b, waitMs)) {
            throw EDeviceError("GPRS Modem does not respond. Timeout!", fdrNoAnswer);
        }
        // Checked after each byte, so bytes that keep arriving within waitMs still fail once
        // limitMs from t0 has passed.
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
        // Control bytes other than CR are dropped, so a leading LF never enters line; the CR ends
        // the line without being appended.
        if (b >= 0x20) line.push_back(static_cast<char>(b));
    }
}

std::string_view TrimBlanks(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool ParseInt32(std::string_view text, std::int32_t& value) {
    std::string_view s = TrimBlanks(text);
    // from_chars takes no '+', so it is stripped here: " +42 " trims to "+42" and parses as 42.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    std::int32_t v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Trailing text such as "12a" or a value beyond 32 bits gives false and leaves value
    // untouched.
    if (ec != std::errc() || ptr != s.data() + s.size()) return false;
    value = v;
    return true;
}

std::int32_t Int32Or0(std::string_view text) {
    std::int32_t v = 0;
    return ParseInt32(text, v) ? v : 0;
}

std::string UserNumber(double v) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    char buf[64];
    const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    std::string s = ec == std::errc() ? std::string(buf, ptr) : std::string("?");
    char point = '.';
    try {
        // Should the facet lookup throw, the '.' set above is kept.
        point = std::use_facet<std::numpunct<char>>(std::locale()).decimal_point();
    } catch (...) {
    }
    for (char& c : s) {
        if (c == '.') c = point;
    }
    return s;
}

bool CheckFiscalStatus(TFDComm& link, const std::string& status, std::int32_t& st) {
    if (!ParseInt32(status, st)) return Fail(link, "Invalid fiscal status! [" + status + "]");
    const char* fault = nullptr;
    // The first matching bit decides the text. Status 0 reports the register error, 9 (bits 0 and
    // 3) the full SD card, and 1 passes. st keeps the parsed bits even when false is returned.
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
