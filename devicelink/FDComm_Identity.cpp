// The read-only questions asked of a connected device (type, serial numbers,
// versions, model and print-line length, counters, fiscal state, the older
// journal, the KLEN extent) and setting its clock, over both protocols.

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "devicelink/FDCommUnit.h"
#include "devicelink/FiscalStatus.h"
#include "devicelink/LinkFailures.h"
#include "platform/AsciiText.h"
#include "platform/Cp1251.h"
#include "platform/NumberText.h"

namespace {

constexpr const char* kUnsupported = "Unsupported device type!";
constexpr const char* kBadFormat = "Unexpected format of device answer.";

constexpr std::uint8_t kCmdInfoEcr = 0x50;       // 'P': model, line length (type 1)
constexpr std::uint8_t kCmdInfoFpr = 0x3C;       // '<': model, line length (types 2, 3)
constexpr std::uint8_t kCmdClockEcr = 0x53;      // 'S' (type 1)
constexpr std::uint8_t kCmdClockFpr = 0x3D;      // '=' (types 2, 3)
constexpr std::uint8_t kCmdCountersEcr = 0x2C;   // ',' (type 1)
constexpr std::uint8_t kCmdCountersFpr = 0x23;   // '#' (types 2, 3)
constexpr std::uint8_t kCmdJournal = 0x5A;       // 'Z' (type 1)
constexpr std::uint8_t kCmdFiscalState = 0x66;   // 'f' (types 1, 2, 3)

using fdlink::Fail;
using platform::Int32Or0;
using platform::ParsePadded32;
using platform::TrimBlanks;

// A decimal number with "." as the separator, whatever the locale: the
// device writes its totals that way.
bool ParseDecimalDot(std::string_view text, double& value) {
    // The padding is stripped first, so text holding only padding fails, and so does any failed
    // parse, which leaves value unchanged.
    const std::string_view s = platform::WithoutPadding(text);
    if (s.empty()) return false;
    double v = 0;
    // The fixed format refuses exponent forms such as "1e3", and the whole trimmed text must be
    // consumed, so "12.5x" fails, as do infinities; "12.50" gives 12.5.
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// The value is first brought into 0..99, negatives included, and then the tens go in the high
// nibble: 2024 becomes 24 and then 0x24, and -3 becomes 97 and then 0x97.
std::uint8_t Bcd(int value) {
    const int v = ((value % 100) + 100) % 100;
    return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10));
}

// The value is reduced to 0..99 the same way as in Bcd, so 2024 gives "24" and 7 gives "07".
std::string TwoDigits(int value) {
    const int v = ((value % 100) + 100) % 100;
    return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

// 1 = Sunday .. 7 = Saturday, from the proleptic Gregorian calendar.
int DayOfWeek(int y, int m, int d) {
    // Per-month offsets for the weekday sum. Tracing 1 Jan 2024: y becomes 2023, the sum is
    // 2023+505-20+5+0+1=2514, and 2514%7=1, so the result is 2 (Monday).
    static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // A month outside 1..12 would index past the table, so it yields Sunday instead.
    if (m < 1 || m > 12) return 1;
    // January and February are counted in the previous year, so a leap day falls at the end of the
    // counted year.
    if (m < 3) y -= 1;
    int w = (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7;
    // C++ keeps the sign of a negative dividend, so negative years need this shift into 0..6.
    if (w < 0) w += 7;
    return w + 1;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1..12 here; ParseKlenDateTime checks the month before calling.
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Reads 1 to maxDigits decimal digits at pos.
bool ReadField(std::string_view s, std::size_t& pos, int maxDigits, int& value) {
    const std::size_t start = pos;
    int v = 0;
    // Reading stops at maxDigits, so "123.04" with maxDigits 2 takes "12" and then fails on the
    // separator check at '3'.
    while (pos < s.size() && pos - start < static_cast<std::size_t>(maxDigits) && s[pos] >= '0' && s[pos] <= '9') {
        v = v * 10 + (s[pos] - '0');
        ++pos;
    }
    if (pos == start) return false;
    value = v;
    return true;
}

// Reads one of the accepted separators at pos; the first one read fixes
// the separator for the rest of the date (or time).
bool ReadSeparator(std::string_view s, std::size_t& pos, char a, char b, char& fixed) {
    if (pos >= s.size()) return false;
    const char c = s[pos];
    // With '.' fixed by the first separator, "01.02:2024" fails at ':'.
    if (fixed != 0 ? c != fixed : (c != a && c != b)) return false;
    fixed = c;
    ++pos;
    return true;
}

// The device's date-time, "dd.mm.yyyy hh:nn:ss": day, month and year, then
// hours, minutes and seconds. One-digit fields, a two-digit year (20yy),
// missing seconds and a date without a time are accepted as well, and so
// are ":" between the date's parts and "." between the time's parts, which
// older firmware writes.
bool ParseKlenDateTime(std::string_view text, platform::LocalDateTime& dt) {
    const std::string_view s = TrimBlanks(text);
    std::size_t pos = 0;
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    char dateSep = 0, timeSep = 0;
    if (!ReadField(s, pos, 2, day) || !ReadSeparator(s, pos, '.', ':', dateSep)) return false;
    if (!ReadField(s, pos, 2, month) || !ReadSeparator(s, pos, '.', ':', dateSep)) return false;
    const std::size_t yearStart = pos;
    if (!ReadField(s, pos, 4, year)) return false;
    const std::size_t yearDigits = pos - yearStart;
    // Only two or four year digits pass: "24" becomes 2024, while one or three digits are refused.
    if (yearDigits == 2) {
        year += 2000;
    } else if (yearDigits != 4) {
        return false;
    }
    // A string that ends after the year is a date alone, with the time left at 00:00:00.
    if (pos < s.size()) {
        if (s[pos] != ' ') return false;
        while (pos < s.size() && s[pos] == ' ') ++pos;
        if (!ReadField(s, pos, 2, hour) || !ReadSeparator(s, pos, ':', '.', timeSep)) return false;
        if (!ReadField(s, pos, 2, minute)) return false;
        if (pos < s.size()) {
            if (!ReadSeparator(s, pos, ':', '.', timeSep) || !ReadField(s, pos, 2, second)) return false;
        }
        // Anything left after the seconds, trailing blanks included, rejects the whole string.
        if (pos != s.size()) return false;
    }
    // The month range is tested before DaysInMonth indexes its table; "29.02.2023" fails here and
    // "29.02.2024" passes.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
    // No field can be negative, because ReadField reads digits only.
    if (hour > 23 || minute > 59 || second > 59) return false;
    // The reset leaves every field not set below at its default.
    dt = platform::LocalDateTime{};
    dt.year = year;
    dt.month = month;
    dt.day = day;
    dt.hour = hour;
    dt.minute = minute;
    dt.second = second;
    dt.dayOfWeek = DayOfWeek(year, month, day);
    return true;
}

}  // namespace

bool TFDComm::ReadDeviceType() {
    // A failed query leaves the type unknown and returns false; an answer that matches no name
    // also leaves it unknown but returns true.
    DeviceType = fdtUnknown;
    std::string answer;
    if (SendModemCommand("INFO TYPE", answer) != fdrOk) return false;
    // Exact and case-sensitive: any other answer is a device we do not serve.
    if (answer == "ECR") {
        DeviceType = fdtECR;
    } else if (answer == "FPR" || answer == "FPR8") {
        DeviceType = fdtFPR;
    } else if (answer == "FUVAS") {
        DeviceType = fdtFUVAS;
    } else if (answer == "ETR") {
        DeviceType = fdtETR;
    } else if (answer == "FTR") {
        DeviceType = fdtFTR;
    }
    return true;
}

std::uint8_t TFDComm::GetDeviceClass() const {
    switch (DeviceType) {
        case fdtECR:
        case fdtETR: return fdcCashRegister;
        case fdtFPR:
        case fdtFTR: return fdcPrinter;
        case fdtFuel: return fdcFuel;
        case fdtNone4: return fdcNoText;
        case fdtFUVAS: return fdcSelfService;
        default: return fdcUnknown;
    }
}

// Each of these puts the modem's answer text in s and succeeds only when the command returns
// fdrOk.
bool TFDComm::ReadFDSerial(std::string& s) { return SendModemCommand("INFO FDIN", s) == fdrOk; }
bool TFDComm::ReadFMNumber(std::string& s) { return SendModemCommand("INFO FMIN", s) == fdrOk; }
bool TFDComm::ReadModemSerial(std::string& s) { return SendModemCommand("INFO SN", s) == fdrOk; }
bool TFDComm::ReadModemModel(std::string& s) { return SendModemCommand("INFO HW", s) == fdrOk; }
bool TFDComm::ReadModemVersion(std::string& s) { return SendModemCommand("VER", s) == fdrOk; }
bool TFDComm::ReadSimIMSI(std::string& s) { return SendModemCommand("INFO IMSI", s) == fdrOk; }
bool TFDComm::ReadSimICCID(std::string& s) { return SendModemCommand("INFO ICCID", s) == fdrOk; }

bool TFDComm::ReadDeviceInfo(std::uint8_t devType, std::string& model, std::uint8_t& lineLength) {
    model.clear();
    lineLength = 0;
    switch (devType) {
        case fdtECR: {
            TCmdBuffer data;
            if (!SendFDCommand(kCmdInfoEcr, devType, data)) return false;
            // Nine bytes cover the length byte at index 3 and a model text starting at index 8.
            if (data.size() < 9) return Fail(*this, "Invalid device answer!");
            // Above 0x80 the high bit is a flag; 0x80 itself is a length.
            std::uint8_t len = data[3];
            // For example, 0xA8 gives 0x28 (40), while 0x80 stays 128.
            if (len > 0x80) len = static_cast<std::uint8_t>(len - 0x80);
            lineLength = len;
            std::string raw;
            GetPrintable(data, 8, 0, raw);
            model = platform::Cp1251ToUtf8(raw);
            return true;
        }
        case fdtFPR:
        case fdtFuel: {
            TCmdBuffer data;
            if (!SendFDCommand(kCmdInfoFpr, devType, data)) return false;
            if (data.size() < 5) return Fail(*this, "Invalid device answer!");
            // In this answer the length byte at index 3 is taken as it is, and the model text
            // starts at index 4.
            lineLength = data[3];
            std::string raw;
            GetPrintable(data, 4, 0, raw);
            model = platform::Cp1251ToUtf8(raw);
            return true;
        }
        case fdtFUVAS: {
            // The result is kept aside so that lineLength is set even when the model query fails.
            const bool ok = SendModemCommand("INFO MOD", model) == fdrOk;
            // This kind of device always prints 48 characters a line.
            lineLength = 48;
            return ok;
        }
        case fdtETR:
        case fdtFTR: {
            std::string answer;
            if (SendModemCommand("INFO LINESIZE", answer) != fdrOk) return false;
            // A non-numeric answer reads as 0, and only the low byte is kept: "300" becomes 44.
            lineLength = static_cast<std::uint8_t>(static_cast<std::uint32_t>(Int32Or0(ParsePadded32, answer)) & 0xFF);
            return SendModemCommand("INFO MOD", model) == fdrOk;
        }
        default:
            return Fail(*this, kUnsupported);
    }
}

bool TFDComm::SetDateTime(std::uint8_t devType, const platform::LocalDateTime& dt) {
    if (IsBinaryDeviceType(devType)) {
        TCmdBuffer data;
        // The byte order is day, month, year, weekday, minute, hour, with no seconds. 2024-03-05
        // 14:07 is sent as 05 03 24 03 07 14, the weekday 3 being Tuesday.
        AddByte(Bcd(dt.day), data);
        AddByte(Bcd(dt.month), data);
        AddByte(Bcd(dt.year), data);
        AddByte(static_cast<std::uint8_t>(DayOfWeek(dt.year, dt.month, dt.day)), data);
        AddByte(Bcd(dt.minute), data);
        AddByte(Bcd(dt.hour), data);
        const std::uint8_t cmd = devType == fdtECR ? kCmdClockEcr : kCmdClockFpr;
        if (!SendFDCommand(cmd, devType, data)) return false;
        // The answer must be exactly two bytes, and the device accepts only when both are 0xFF.
        if (data.size() != 2) return Fail(*this, kBadFormat);
        if (data[0] != 0xFF || data[1] != 0xFF) return Fail(*this, "The command is rejected by fiscal device.");
        return true;
    }
    if (IsTextDeviceType(devType)) return SetModemTime(dt);
    return Fail(*this, kUnsupported);
}

bool TFDComm::SetModemTime(const platform::LocalDateTime& dt) {
    std::string failure;
    // The year is cut to two digits; 2024-03-05 14:07:09 becomes "SET TIME 24/03/05,14:07:09+00".
    try {
        // Fixed separators: the device reads them whatever our locale is.
        const std::string cmd = "SET TIME " + TwoDigits(dt.year) + "/" + TwoDigits(dt.month) + "/" +
                                TwoDigits(dt.day) + "," + TwoDigits(dt.hour) + ":" + TwoDigits(dt.minute) + ":" +
                                TwoDigits(dt.second) + "+00";
        std::string answer;
        if (SendModemCommand(cmd, answer) != fdrOk) {
            failure = "[SET TIME] " + LastError;
        } else if (WaitModemReady(60) != fdrOk) {
            failure = "[WAIT] " + LastError;
        }
    } catch (const std::exception& e) {
        // An exception from building or sending the command becomes the failure text instead of
        // leaving the method.
        failure = e.what();
    }
    if (failure.empty()) return true;
    return Fail(*this, "Fail set device clock!\r\n" + failure);
}

bool TFDComm::ReadDocumentCount(std::uint8_t devType, std::int32_t& count) {
    count = 0;
    switch (devType) {
        case fdtECR:
        case fdtFPR:
        case fdtFuel: {
            TCmdBuffer data;
            const bool ecr = devType == fdtECR;
            if (!SendFDCommand(ecr ? kCmdCountersEcr : kCmdCountersFpr, devType, data)) return false;
            // The ECR answer needs 7 bytes (a two-byte count at index 4); the others need 49 (a
            // two-byte count at index 26).
            const std::size_t minSize = ecr ? 7 : 49;
            if (data.size() < minSize) return Fail(*this, kBadFormat);
            count = static_cast<std::int32_t>(GetNumber(data, ecr ? 4 : 26, 2));
            return true;
        }
        case fdtFUVAS:
        case fdtETR:
        case fdtFTR: {
            std::string value;
            // On text devices the count is the Z-register count plus the X-register count. If the
            // second query fails, count still holds the Z value.
            if (!ExecXCmd("get zregs", {"ZR", "cnt"}, value)) return false;
            count = Int32Or0(ParsePadded32, value);
            if (!ExecXCmd("get xregs", {"XR", "cnt"}, value)) return false;
            // Wraps like the device's own 32-bit counter rather than overflow.
            count = static_cast<std::int32_t>(static_cast<std::uint32_t>(count) +
                                              static_cast<std::uint32_t>(Int32Or0(ParsePadded32, value)));
            return true;
        }
        default:
            return Fail(*this, kUnsupported);
    }
}

bool TFDComm::ReadJournalLine(std::uint8_t devType, std::uint16_t offset, TFD_JournalLine& line) {
    if (devType != fdtECR) return Fail(*this, kUnsupported);
    TCmdBuffer data;
    // The offset goes out as a two-byte number, and the same buffer then receives the answer.
    AddNumber(offset, 2, data);
    if (!SendFDCommand(kCmdJournal, devType, data)) return false;
    if (data.size() < 7) return Fail(*this, kBadFormat);
    // Word0 comes from bytes 0..1 and Size from bytes 2..3; the text runs from byte 5 to the end,
    // so byte 4 is skipped.
    line.Word0 = static_cast<std::uint16_t>(GetNumber(data, 0, 2));
    line.Offset = offset;
    line.Size = static_cast<std::uint16_t>(GetNumber(data, 2, 2));
    std::string raw;
    GetText(data, 5, static_cast<int>(data.size()) - 5, true, raw);
    // The cap is 255 Windows-1251 bytes, so the UTF-8 text may be longer than that.
    if (raw.size() > 255) raw.resize(255);
    line.Text = platform::Cp1251ToUtf8(raw);
    return true;
}

bool TFDComm::ReadFiscalState(std::uint8_t devType, TFD_FiscalState& state) {
    if (IsBinaryDeviceType(devType)) {
        TCmdBuffer data;
        if (!SendFDCommand(kCmdFiscalState, devType, data)) return false;
        if (data.size() < 32) return Fail(*this, "Answer from ECR is too short.");
        // A two-byte field reads as true only when it equals 0xFFFF.
        const auto both = [&](int i) { return GetNumber(data, i, 2) == 0xFFFF; };
        state.Flag0 = both(0);
        state.Fiscalized = both(2);
        state.ZReportCount = static_cast<std::uint16_t>(GetNumber(data, 4, 2));
        state.Flag3 = both(6);
        // Four signed bytes in hundredths of a unit: 123456 gives 1234.56.
        state.Total = static_cast<std::int32_t>(GetNumber(data, 12, 4)) / 100.0;
        state.TotalVat = static_cast<std::int32_t>(GetNumber(data, 18, 4)) / 100.0;
        return true;
    }
    if (!IsTextDeviceType(devType)) return Fail(*this, kUnsupported);

    TXmlDoc doc;
    if (!SendModemXml("get zregs", doc)) return Fail(*this, "Read zRegs fail: " + LastError);
    // The text protocol has nothing for these two flags, so they are always true for these
    // devices.
    state.Flag0 = true;
    state.Flag3 = true;
    std::string status;
    if (!ReadXmlValue(doc.get(), {"status"}, status)) return false;
    std::int32_t st = 0;
    if (!fdlink::CheckFiscalStatus(*this, status, st)) return false;
    // Status bit 2 set means not fiscalized: 4 gives false and 0 gives true.
    state.Fiscalized = (st & 4) == 0;

    std::string value;
    if (!ReadXmlValue(doc.get(), {"zc"}, value)) return false;
    // Only the low 16 bits fit the field, so 70000 becomes 4464.
    state.ZReportCount = static_cast<std::uint16_t>(static_cast<std::uint32_t>(Int32Or0(ParsePadded32, value)) & 0xFFFF);
    double total = 0;
    if (!ReadXmlValue(doc.get(), {"ZR", "total"}, value)) return false;
    // A missing node fails the whole read, but a total that is not a number is stored as 0.
    state.Total = ParseDecimalDot(value, total) ? total : 0.0;
    if (!ReadXmlValue(doc.get(), {"ZR", "tvat"}, value)) return false;
    // total is cleared so that a failed VAT parse cannot inherit the previous total.
    total = 0;
    state.TotalVat = ParseDecimalDot(value, total) ? total : 0.0;
    return true;
}

bool TFDComm::GetKlenInfo(std::int32_t& count, platform::LocalDateTime& first, platform::LocalDateTime& last) {
    // Both are cleared first, so a count of zero or less, or an early failure, leaves them at
    // their defaults.
    first = platform::LocalDateTime{};
    last = platform::LocalDateTime{};
    std::string answer;
    if (SendModemCommand("INFO KLEN", answer) != fdrOk) return false;

    // "count first,last", each date-time "dd.mm.yyyy hh:nn:ss".
    std::string token;
    // The split is at the first blank only. In "12 01.02.2024 10:00:00,03.02.2024 11:30:00" the
    // token is "12", and the rest, blanks inside the dates included, is split at the comma.
    CutToken(answer, " ", token);
    std::int32_t n = 0;
    if (!ParsePadded32(token, n)) {
        return Fail(*this, "Fail decode INFO KLEN : '" + token + "' is not a valid integer value");
    }
    count = n;
    if (count > 0) {
        for (platform::LocalDateTime* dt : {&first, &last}) {
            CutToken(answer, ",", token);
            const std::string piece(TrimBlanks(token));
            // Only the date that failed to parse is reset, so when the last one fails the first
            // keeps its parsed value.
            if (!ParseKlenDateTime(piece, *dt)) {
                *dt = platform::LocalDateTime{};
                return Fail(*this, "Fail decode INFO KLEN : '" + piece + "' is not a valid date and time");
            }
        }
    }
    return true;
}
