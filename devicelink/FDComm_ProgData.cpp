// The device's programming data: header and footer lines, payment types,
// yes/no parameters, departments, cashiers, PLUs and customers, read into
// and written from the records of FDRecords.h, over the binary frames of the
// fiscal part (device types 1 to 3) or the device files and text commands of
// the modem part (types 5 to 7).
//
// Binary requests are built from an empty payload; texts are fixed-width in
// the device code page, answers decoded back. Money on the wire is a signed
// 32-bit count of hundredths.

#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>

#include "devicelink/FDCommUnit.h"
#include "devicelink/FiscalStatus.h"
#include "devicelink/LinkFailures.h"
#include "devicelink/UserNumber.h"
#include "platform/Cp1251.h"
#include "platform/NumberText.h"

namespace {

// The texts for a function a device type does not offer. Two spellings of
// the same meaning exist on purpose: callers and saved logs match them.
constexpr const char* kUnsupported = "Unsupported device type!";
constexpr const char* kPrinterNo = "Фискалния принтер не поддържа тази функция";
constexpr const char* kFuvasNo = "ФУВАС не поддържа тази функция!";
constexpr const char* kDeviceNo = "Устройството не поддържа тази функция";
constexpr const char* kDeviceNoAlt = "Устроиството не поддържа тази функция";

constexpr const char* kTooShort = "Answer from ECR is too short.";

constexpr const char* kPrinterFormat = "Unexpected format of printer answer.";
constexpr const char* kFuvasDepNo = "Невалиден номер на департамент за ФУВАС!";

// Binary commands.
constexpr std::uint8_t kCmdAdvLines = 0x11;     // header lines 1-8 (ECR) or 1-6 (printer)
constexpr std::uint8_t kCmdAdvLines2 = 0x17;    // header lines 7-10 (printer), department (ECR)
constexpr std::uint8_t kCmdDepartment = 0x17;
constexpr std::uint8_t kCmdBoolParams = 0x13;
constexpr std::uint8_t kCmdPlu = 0x16;
constexpr std::uint8_t kCmdCashier = 0x1A;
constexpr std::uint8_t kCmdPayments = 0x1B;
constexpr std::uint8_t kCmdPrinterPayWrite = 0x2B;  // '+'
constexpr std::uint8_t kCmdFprInfo = 0x3C;          // '<': PLU count at 10 on the ECR
constexpr std::uint8_t kCmdBoolParamsWrite = 0x43;  // 'C'
constexpr std::uint8_t kCmdPluWrite = 0x46;         // 'F'
constexpr std::uint8_t kCmdDepartmentWrite = 0x47;  // 'G'
constexpr std::uint8_t kCmdCashierWrite = 0x4A;     // 'J'
constexpr std::uint8_t kCmdEcrPayWrite = 0x4B;      // 'K'
constexpr std::uint8_t kCmdEcrInfo = 0x50;          // 'P': counts and PLU name width

constexpr std::size_t kDepartmentRecord = 30;
constexpr std::size_t kCashierMinAnswer = 12;
constexpr int kEcrPayCount = 4;
constexpr int kEcrPayNameLen = 6;
constexpr int kTextPayCount = 11;
constexpr int kTextPayNameLen = 20;

// Device files of the text device types.
constexpr const char* kPayFile = "/fd0/4/pay";
constexpr const char* kPayFile2 = "/fd0/4/pay2";
constexpr const char* kDepFile = "/fd0/4/dep";
constexpr const char* kOperFile = "/fd0/4/oper";
constexpr const char* kAuditFile = "/fd0/2/audit";
constexpr const char* kPluFile = "/sd0/db0";
constexpr const char* kCustomerFile = "/sd0/db2";

// Wrapping texts of a record that its writer rejected.
constexpr const char* kBadPayment = "Невалидни данни за плащане: ";
constexpr const char* kBadDepartment = "Невалиден данни за департамент: ";
constexpr const char* kBadCashier = "Невалиден данни за касиер: ";
constexpr const char* kBadPlu = "Невалиден данни за артикул: ";
constexpr const char* kBadCustomer = "Невалиден данни за клиент: ";

using fdlink::BadRecord;
using fdlink::Fail;
using fdlink::UserNumber;
using platform::Int32Or0;
using platform::ParsePadded32;

// Whole hundredths of an amount, rounded to the nearest with a tie going to
// the even one. False when the amount is no number or its hundredths do not
// fit the signed 32-bit wire field.
bool ToHundredths(double amount, std::int32_t& hundredths) {
    if (!std::isfinite(amount)) return false;
    const double x = amount * 100.0;
    if (!std::isfinite(x)) return false;
    double r = std::floor(x);
    const double frac = x - r;
    if (frac > 0.5 || (frac == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
    if (r < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
        r > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return false;
    }
    hundredths = static_cast<std::int32_t>(r);
    return true;
}

double FromHundredths(std::uint32_t wire) { return static_cast<std::int32_t>(wire) / 100.0; }

// The first n characters of a UTF-8 text, counted in its Windows-1251 form
// (one byte a character, as the device counts them).
std::string FirstChars(const std::string& utf8, std::size_t n) {
    std::string cp = platform::Utf8ToCp1251(utf8);
    if (cp.size() > n) cp.resize(n);
    return platform::Cp1251ToUtf8(cp);
}

// A text put into a device-file path must not add path levels: a bar code
// list or a company identifier is one path segment.
bool HasPathSeparator(const std::string& s) {
    return s.find('/') != std::string::npos || s.find('\\') != std::string::npos;
}

// Writes a record's text under its number in a device file; format gives
// the text and throws what the record's writer refuses.
template <class Format>
bool PutRecord(TFDComm& link, const std::string& path, const char* kind, std::int32_t number, Format format) {
    std::string text;
    try {
        text = format();
    } catch (const std::exception& e) {
        return Fail(link, BadRecord(kind, number, e.what()));
    }
    return link.PutFileValue(path, std::to_string(number), text);
}

// The path of a record's device file, with the one extra level the device
// files it under as well (a bar code list, a company identifier). That text
// must be a single path segment.
bool RecordPath(TFDComm& link, const char* file, const std::string& segment, const char* kind,
                std::int32_t number, const char* what, std::string& path) {
    path = file;
    if (segment.empty()) return true;
    if (HasPathSeparator(segment)) {
        return Fail(link, BadRecord(kind, number, std::string(what) + " holds a path separator"));
    }
    path += segment + "/";
    return true;
}

// Reads record no from a device file and parses it.
template <class Record>
bool GetRecord(TFDComm& link, const char* file, std::int32_t no, Record& rec,
               bool (TFDComm::*parse)(std::int32_t, const std::string&, Record&)) {
    std::string value;
    if (!link.GetFileValue(file, std::to_string(no), value)) return false;
    return (link.*parse)(no, value, rec);
}

// A binary command whose answer must hold at least minSize bytes.
bool SendForAnswer(TFDComm& link, std::uint8_t cmd, std::uint8_t devType, TCmdBuffer& data, std::size_t minSize) {
    if (!link.SendFDCommand(cmd, devType, data)) return false;
    if (data.size() < minSize) return Fail(link, kTooShort);
    return true;
}

// The payment-type count of a printer's payment-name answer: 8 names when it
// has more than 80 bytes, else 4; its length must divide evenly.
bool PrinterPayLayout(std::size_t length, std::uint8_t& count, std::uint8_t& nameLen) {
    count = length > 80 ? 8 : 4;
    if (length % count != 0) return false;
    nameLen = static_cast<std::uint8_t>(length / count);
    return true;
}

}  // namespace

// ---- flag maps ----

std::uint8_t TFDComm::AdvFlagsFromDevice(std::uint8_t attr) {
    // A whole byte of ones is the device's "no attributes set" marker.
    if (attr == 0xFF) return 0x01;
    std::uint8_t f = 0;
    if (attr & 0x02) f |= 0x10;
    if (attr & 0x04) f |= 0x04;
    if (attr & 0x08) f |= 0x08;
    if (attr & 0x10) f |= 0x02;
    if (attr & 0x80) f |= 0x01;
    return f;
}

namespace {
// Department and PLU flags: a bit of the binary device's byte and the record
// flag it stands for. One table for both directions keeps them inverse.
struct DepFlagBit {
    std::uint8_t device;
    std::uint16_t record;
};
constexpr DepFlagBit kDepFlagBits[] = {{0x01, 0x001}, {0x02, 0x020}, {0x04, 0x002}, {0x10, 0x004}};
}  // namespace

std::uint16_t TFDComm::DepFlagsFromDevice(std::uint8_t flags) {
    std::uint16_t f = 0;
    for (const DepFlagBit& b : kDepFlagBits) {
        if (flags & b.device) f |= b.record;
    }
    return f;
}

std::uint8_t TFDComm::DepFlagsToDevice(std::uint16_t flags) {
    std::uint8_t d = 0;
    for (const DepFlagBit& b : kDepFlagBits) {
        if (flags & b.record) d |= b.device;
    }
    return d;
}

// ---- header and footer lines ----

bool TFDComm::ReadAdvLines(std::uint8_t devType, TFD_AdvLines& lines) {
    // Record i of an answer: the attribute byte, then lineLen characters.
    const auto takeRecords = [&](const TCmdBuffer& data, int first, int count) {
        const int recordLen = lines.LineLen + 1;
        for (int i = 0; i < count; ++i) {
            const int at = i * recordLen;
            lines.Flags[static_cast<std::size_t>(first + i)] = AdvFlagsFromDevice(data[static_cast<std::size_t>(at)]);
            lines.Lines[static_cast<std::size_t>(first + i)] = GetTextUtf8(data, at + 1, lines.LineLen, true);
        }
    };

    switch (devType) {
        case fdtECR: {
            lines.Count = 8;
            TCmdBuffer data;
            if (!SendFDCommand(kCmdAdvLines, devType, data)) return false;
            if (data.size() % 8 != 0) return Fail(*this, "Answer from ECR is not correct. Lines count must be 8.");
            // Eight records of an attribute byte and the line's characters
            // (none when the line length is 0); an empty answer holds no
            // record and would make the line length wrap around.
            if (data.empty()) return Fail(*this, kTooShort);
            lines.LineLen = static_cast<std::uint8_t>(data.size() / 8 - 1);
            takeRecords(data, 0, 8);
            return true;
        }
        case fdtFPR:
        case fdtFuel: {
            lines.Count = 10;
            TCmdBuffer data;
            if (!SendFDCommand(kCmdAdvLines, devType, data)) return false;
            if (data.size() < 186 || data.size() % 6 != 0) return Fail(*this, kPrinterFormat);
            lines.LineLen = static_cast<std::uint8_t>(data.size() / 6 - 1);
            takeRecords(data, 0, 6);

            ClearCmdBuffer(data);
            if (!SendFDCommand(kCmdAdvLines2, devType, data)) return false;
            if (data.size() < 124 || data.size() % 4 != 0 || data.size() / 4 - 1 != lines.LineLen) {
                return Fail(*this, kPrinterFormat);
            }
            takeRecords(data, 6, 4);
            return true;
        }
        case fdtFUVAS:
        case fdtETR:
        case fdtFTR: {
            std::string answer;
            if (SendModemCommand("INFO LINESIZE", answer) != fdrOk) {
                return Fail(*this, "Read Line Length fail: " + LastError);
            }
            lines.LineLen = static_cast<std::uint8_t>(static_cast<std::uint32_t>(Int32Or0(ParsePadded32, answer)) & 0xFF);

            TXmlDoc doc;  // released on every way out
            if (!SendModemXml("get xregs", doc)) return Fail(*this, "Read xRegs fail: " + LastError);
            std::string status;
            if (!ReadXmlValue(doc.get(), {"status"}, status)) return false;
            std::int32_t st = 0;
            if (!fdlink::CheckFiscalStatus(*this, status, st)) return false;

            const std::string timeText = LastError;
            lines.Count = 0;
            for (;;) {
                std::string value;
                if (!ReadXmlValue(doc.get(), {"r" + std::to_string(lines.Count)}, value)) break;
                if (lines.Count == 10) break;
                ++lines.Count;
                lines.Lines[lines.Count - 1u] = value;
                lines.Flags[lines.Count - 1u] = 0x01;
            }
            if (lines.Count == 0) return Fail(*this, "No lines found in xRegs");
            // The missing element that ended the walk is no failure.
            LastError = timeText;
            return true;
        }
        default:
            return Fail(*this, kUnsupported);
    }
}

// ---- payment types ----

bool TFDComm::ReadPayments(std::uint8_t devType, TFD_Payments& pay) {
    pay.IsFileBased = 0;
    const auto binaryNames = [&](const TCmdBuffer& data, int first) {
        for (int i = 0; i < pay.Count; ++i) {
            const auto k = static_cast<std::size_t>(i);
            pay.Names[k] = GetTextUtf8(data, first + i * pay.NameLen, pay.NameLen, true);
            pay.Rates[k] = 1.0;
            pay.Flags[k] = 0;
            pay.FromPayFile[k] = 0;
        }
    };

    switch (devType) {
        case fdtECR: {
            TCmdBuffer data;
            if (!SendForAnswer(*this, kCmdPayments, devType, data, 32)) return false;
            pay.Count = kEcrPayCount;
            pay.NameLen = kEcrPayNameLen;
            // Bytes 0-7 are four values the names follow.
            binaryNames(data, 8);
            return true;
        }
        case fdtFPR:
        case fdtFuel: {
            TCmdBuffer data;
            if (!SendFDCommand(kCmdPayments, devType, data)) return false;
            std::uint8_t count = 0, nameLen = 0;
            const bool even = PrinterPayLayout(data.size(), count, nameLen);
            pay.Count = count;
            if (!even) return Fail(*this, kPrinterFormat);
            pay.NameLen = nameLen;
            binaryNames(data, 0);
            return true;
        }
        case fdtFUVAS:
            return Fail(*this, kFuvasNo);
        case fdtETR:
        case fdtFTR: {
            pay.IsFileBased = 1;
            pay.Count = kTextPayCount;
            pay.NameLen = kTextPayNameLen;
            for (int n = 1; n <= kTextPayCount; ++n) {
                const auto k = static_cast<std::size_t>(n - 1);
                const std::string key = std::to_string(n);
                std::string value;
                if (!GetFileValue(kPayFile, key, value)) return false;
                if (value.empty()) {
                    // Not set by the user: the device's factory record.
                    if (!GetFileValue(kPayFile2, key, value)) return false;
                } else {
                    pay.FromPayFile[k] = 1;
                }
                TFD_Payment p;
                if (!ParsePayment(n, value, p)) return false;
                pay.Names[k] = p.Name;
                pay.Rates[k] = p.Rate;
                pay.Flags[k] = p.Flags;
            }
            return true;
        }
        default:
            return Fail(*this, kUnsupported);
    }
}

bool TFDComm::WritePayments(std::uint8_t devType, TFD_Payments pay) {
    switch (devType) {
        case fdtECR: {
            // This device has exactly four names of six characters.
            pay.Count = kEcrPayCount;
            pay.NameLen = kEcrPayNameLen;
            TCmdBuffer data;
            for (int i = 0; i < kEcrPayCount; ++i) AddNumber(100, 2, data);
            for (int i = 0; i < kEcrPayCount; ++i) {
                AddFixedTextUtf8(pay.Names[static_cast<std::size_t>(i)], pay.NameLen, data, true);
            }
            return SendFDCommand(kCmdEcrPayWrite, devType, data);
        }
        case fdtFPR:
        case fdtFuel: {
            // The device's own layout decides how many names of what width.
            TCmdBuffer data;
            if (!SendFDCommand(kCmdPayments, devType, data)) return false;
            std::uint8_t count = 0, nameLen = 0;
            const bool even = PrinterPayLayout(data.size(), count, nameLen);
            pay.Count = count;
            if (!even) return Fail(*this, kPrinterFormat);
            pay.NameLen = nameLen;
            ClearCmdBuffer(data);
            for (int i = 0; i < pay.Count; ++i) {
                AddFixedTextUtf8(pay.Names[static_cast<std::size_t>(i)], pay.NameLen, data, true);
            }
            return SendFDCommand(kCmdPrinterPayWrite, DeviceType, data);
        }
        case fdtFUVAS:
            return Fail(*this, kFuvasNo);
        case fdtETR:
        case fdtFTR: {
            // The count indexes the record's arrays: refuse one they cannot
            // hold before touching them.
            if (pay.Count < 1 || pay.Count > pay.Names.size()) {
                return Fail(*this, "Невалиден брой плащания: " + std::to_string(pay.Count));
            }
            // Every payment is tried; the first failure is the one reported,
            // and the block counts as written only when every one was.
            std::string firstFailure;
            bool allWritten = true;
            const auto failed = [&](const std::string& text) {
                if (allWritten) firstFailure = text;
                allWritten = false;
            };
            for (int n = 1; n <= pay.Count; ++n) {
                const auto k = static_cast<std::size_t>(n - 1);
                TFD_Payment p;
                p.Form = pay.IsFileBased;
                p.Number = n;
                p.Name = FirstChars(pay.Names[k], pay.NameLen);
                p.Rate = pay.Rates[k];
                p.Flags = pay.Flags[k];
                std::string text;
                try {
                    text = FormatPayment(p);
                } catch (const std::exception& e) {
                    failed(BadRecord(kBadPayment, n, e.what()));
                    continue;
                }
                if (!PutFileValue(kPayFile, std::to_string(n), text)) failed(LastError);
            }
            if (!allWritten) LastError = firstFailure;
            return allWritten;
        }
        default:
            return Fail(*this, kUnsupported);
    }
}

// ---- yes/no parameters ----

bool TFDComm::ReadBoolParams(std::uint8_t devType, TBoolParams& params) {
    switch (devType) {
        case fdtECR: {
            TCmdBuffer data;
            if (!SendForAnswer(*this, kCmdBoolParams, DeviceType, data, 32)) return false;
            // A set parameter is a word whose first byte is FF.
            for (std::size_t i = 0; i < params.size(); ++i) params[i] = data[2 * i] == 0xFF;
            return true;
        }
        case fdtFPR:
        case fdtFuel: return Fail(*this, kPrinterNo);
        case fdtFUVAS: return Fail(*this, kFuvasNo);
        default: return Fail(*this, kUnsupported);
    }
}

bool TFDComm::WriteBoolParams(std::uint8_t devType, const TBoolParams& params) {
    switch (devType) {
        case fdtECR: {
            TCmdBuffer data;
            for (bool p : params) AddBool16(p, data);
            return SendFDCommand(kCmdBoolParamsWrite, devType, data);
        }
        case fdtFPR:
        case fdtFuel: return Fail(*this, kPrinterNo);
        case fdtFUVAS: return Fail(*this, kFuvasNo);
        default: return Fail(*this, kUnsupported);
    }
}

// ---- departments ----

bool TFDComm::GetDepartmentCount(std::uint8_t devType, std::uint16_t& count) {
    switch (devType) {
        case fdtECR: {
            TCmdBuffer data;
            if (!SendForAnswer(*this, kCmdEcrInfo, devType, data, 5)) return false;
            // The device stores the count plus one; a 0 there means none,
            // not a count that wrapped round.
            count = data[4] == 0 ? 0 : static_cast<std::uint16_t>(data[4] - 1);
            return true;
        }
        case fdtFUVAS: count = 1; return true;
        case fdtETR: count = 100; return true;
        case fdtFPR:
        case fdtFuel: return Fail(*this, kPrinterNo);
        default: return Fail(*this, kUnsupported);
    }
}

bool TFDComm::ReadDepartment(std::uint8_t devType, std::uint16_t no, TFD_Department& dep) {
    dep.Form = 0;
    switch (devType) {
        case fdtECR: {
            TCmdBuffer data;
            AddNumber(no, 2, data);
            if (!SendFDCommand(kCmdDepartment, devType, data)) return false;
            dep.Extra1.clear();
            dep.Extra2.clear();
            if (data.size() < kDepartmentRecord) return Fail(*this, kTooShort);
            dep.Number = static_cast<std::int32_t>(GetNumber(data, 0, 2));
            dep.Price = FromHundredths(GetNumber(data, 2, 4));
            dep.Group = data[6] + 1;
            dep.TaxGroup = data[7] + 1;
            dep.Name = GetTextUtf8(data, 12, 12, true);
            dep.PayType = data[24];  // kept as 1 to 4 on this device
            dep.Flags = DepFlagsFromDevice(data[25]);
            return true;
        }
        case fdtFUVAS: {
            if (no != 1) return Fail(*this, kFuvasDepNo);
            // The single department has only a name; the rest is fixed.
            std::string name;
            if (GetFileValue2(kAuditFile, "vname", name)) dep.Name = name;
            dep.Number = 1;
            dep.Price = 0;
            dep.Group = 1;
            dep.TaxGroup = 2;
            dep.PayType = 1;
            dep.Flags = 0;
            return true;
        }
        case fdtETR:
            return GetRecord(*this, kDepFile, no, dep, &TFDComm::ParseDepartment);
        case fdtFPR:
        case fdtFuel: return Fail(*this, kPrinterNo);
        default: return Fail(*this, kUnsupported);
    }
}

bool TFDComm::WriteDepartment(std::uint8_t devType, TFD_Department dep) {
    switch (devType) {
        case fdtECR: {
            // Values this device cannot hold fall back to its defaults.
            if (dep.Group < 1 || dep.Group > 10) dep.Group = 1;
            if (dep.TaxGroup < 1 || dep.TaxGroup > 8) dep.TaxGroup = 2;
            if (dep.PayType < 1 || dep.PayType > 4) dep.PayType = 1;
            std::int32_t price = 0;
            if (!ToHundredths(dep.Price, price)) {
                return Fail(*this,
                            BadRecord(kBadDepartment, dep.Number, "Invalid DEP price: " + UserNumber(dep.Price)));
            }
            TCmdBuffer data;
            AddNumber(static_cast<std::uint32_t>(dep.Number), 2, data);
            AddNumber(static_cast<std::uint32_t>(price), 4, data);
            AddByte(static_cast<std::uint8_t>(dep.Group - 1), data);
            AddByte(static_cast<std::uint8_t>(dep.TaxGroup - 1), data);
            AddNumber(0, 4, data);
            AddFixedTextUtf8(dep.Name, 12, data, true);
            AddByte(static_cast<std::uint8_t>(dep.PayType), data);
            AddByte(DepFlagsToDevice(dep.Flags), data);
            AddNumber(0, 4, data);
            return SendFDCommand(kCmdDepartmentWrite, devType, data);
        }
        case fdtFUVAS:
            if (dep.Number != 1) return Fail(*this, kFuvasDepNo);
            return PutFileValue2(kAuditFile, "vname", dep.Name);
        case fdtETR:
            // "" for a vacant department.
            return PutRecord(*this, kDepFile, kBadDepartment, dep.Number, [&] { return FormatDepartment(dep); });
        case fdtFPR:
        case fdtFuel: return Fail(*this, kPrinterNo);
        default: return Fail(*this, kUnsupported);
    }
}

// ---- cashiers ----

bool TFDComm::GetCashierCount(std::uint8_t devType, std::uint16_t& count) {
    switch (devType) {
        case fdtECR: {
            TCmdBuffer data;
            if (!SendForAnswer(*this, kCmdEcrInfo, devType, data, 6)) return false;
            count = data[5];
            return true;
        }
        case fdtETR: count = 30; return true;
        case fdtFPR:
        case fdtFuel:
        case fdtFUVAS: return Fail(*this, kDeviceNo);
        default: return Fail(*this, kUnsupported);
    }
}

bool TFDComm::ReadCashier(std::uint8_t devType, std::uint16_t no, TFD_Cashier& cashier) {
    switch (devType) {
        case fdtECR: {
            TCmdBuffer data;
            AddNumber(no, 2, data);
            if (!SendForAnswer(*this, kCmdCashier, devType, data, kCashierMinAnswer)) return false;
            cashier.Number = static_cast<std::int32_t>(GetNumber(data, 0, 2));
            cashier.Name = GetTextUtf8(data, 2, 12, true);
            // Eight BCD digits: each byte's hexadecimal form is two of them.
            std::string password;
            GetHex(data, 14, 4, password);
            cashier.Password = password;
            return true;
        }
        case fdtETR:
            return GetRecord(*this, kOperFile, no, cashier, &TFDComm::ParseCashier);
        case fdtFPR:
        case fdtFuel:
        case fdtFUVAS: return Fail(*this, kDeviceNo);
        default: return Fail(*this, kUnsupported);
    }
}

bool TFDComm::WriteCashier(std::uint8_t devType, TFD_Cashier cashier) {
    switch (devType) {
        case fdtECR: {
            // The password must be a whole decimal number of 0 or more, of
            // any length (only its first eight characters reach the BCD
            // field, a sign going out as the digit 0); the text keeps the
            // password out of every message.
            const std::string& pw = cashier.Password;
            if (!platform::IsWholeNotNegative(pw)) {
                return Fail(*this, "Невалидна парола за касиер! Трябва да е цифри!");
            }
            std::string digits = pw;
            if (digits.size() < 8) digits.append(8 - digits.size(), '0');
            const auto digit = [&](std::size_t i) {
                const char c = digits[i];
                return c >= '0' && c <= '9' ? c - '0' : 0;
            };
            TCmdBuffer data;
            AddNumber(static_cast<std::uint32_t>(cashier.Number), 2, data);
            AddFixedTextUtf8(cashier.Name, 12, data, true);
            for (std::size_t k = 0; k < 4; ++k) {
                AddByte(static_cast<std::uint8_t>(digit(2 * k) * 16 + digit(2 * k + 1)), data);
            }
            AddNumber(0, 2, data);
            return SendFDCommand(kCmdCashierWrite, devType, data);
        }
        case fdtETR:
            // "" for a vacant cashier.
            return PutRecord(*this, kOperFile, kBadCashier, cashier.Number, [&] { return FormatCashier(cashier); });
        case fdtFPR:
        case fdtFuel:
        case fdtFUVAS: return Fail(*this, kDeviceNo);
        default: return Fail(*this, kUnsupported);
    }
}

// ---- PLUs ----

bool TFDComm::GetPluNameLength(std::uint8_t devType, std::uint16_t& len) {
    switch (devType) {
        case fdtECR: {
            TCmdBuffer data;
            if (!SendForAnswer(*this, kCmdEcrInfo, devType, data, 5)) return false;
            // The high bit of the line-length byte marks the long names.
            len = data[3] > 0x80 ? 18 : 12;
            return true;
        }
        case fdtETR: len = 20; return true;
        case fdtFPR:
        case fdtFuel:
        case fdtFTR: return Fail(*this, kPrinterNo);
        case fdtFUVAS: return Fail(*this, kFuvasNo);
        default: return Fail(*this, kUnsupported);
    }
}

bool TFDComm::GetPluCount(std::uint8_t devType, std::uint16_t& count) {
    switch (devType) {
        case fdtECR: {
            TCmdBuffer data;
            if (!SendForAnswer(*this, kCmdFprInfo, devType, data, 12)) return false;
            count = static_cast<std::uint16_t>(GetNumber(data, 10, 2));
            return true;
        }
        case fdtETR: count = 29999; return true;
        case fdtFPR:
        case fdtFuel:
        case fdtFTR: return Fail(*this, kPrinterNo);
        case fdtFUVAS: return Fail(*this, kFuvasNo);
        default: return Fail(*this, kUnsupported);
    }
}

bool TFDComm::ReadPlu(std::uint8_t devType, std::int32_t no, TFD_PLU& plu) {
    plu.Form = 0;
    switch (devType) {
        case fdtECR: {
            TCmdBuffer data;
            AddNumber(static_cast<std::uint32_t>(no), 2, data);
            if (!SendFDCommand(kCmdPlu, devType, data)) return false;
            plu.Barcodes.clear();
            plu.DepExtra.clear();
            plu.Extra1.clear();
            plu.Extra2.clear();
            // The answer's length tells the name width: 41 bytes or more
            // for 18 characters, 35 or more for 12.
            int w = 0;
            if (data.size() >= 41) {
                w = 18;
            } else if (data.size() >= 35) {
                w = 12;
            } else {
                return Fail(*this, kTooShort);
            }
            const auto at = [&](int i) { return data[static_cast<std::size_t>(i)]; };
            plu.Number = static_cast<std::int32_t>(GetNumber(data, 0, 2));
            plu.Price = FromHundredths(GetNumber(data, 2, 4));
            plu.Group = at(10) + 1;
            plu.TaxGroup = at(11) + 1;
            plu.Name = GetTextUtf8(data, 16, w, true);
            plu.PayType = at(16 + w) + 1;
            plu.Department = at(17 + w);
            plu.Flags = DepFlagsFromDevice(at(18 + w));
            return true;
        }
        case fdtETR:
            return GetRecord(*this, kPluFile, no, plu, &TFDComm::ParsePlu);
        case fdtFPR:
        case fdtFuel:
        case fdtFUVAS:
        case fdtFTR: return Fail(*this, kDeviceNo);
        default: return Fail(*this, kUnsupported);
    }
}

bool TFDComm::WritePlu(std::uint8_t devType, TFD_PLU plu, std::uint8_t nameLen) {
    switch (devType) {
        case fdtECR: {
            // Values this device cannot hold fall back to its defaults.
            if (plu.Group < 1 || plu.Group > 10) plu.Group = 1;
            if (plu.Department < 1 || plu.Department > 9) plu.Department = 1;
            if (plu.TaxGroup < 1 || plu.TaxGroup > 8) plu.TaxGroup = 2;
            if (plu.PayType < 1 || plu.PayType > 4) plu.PayType = 1;
            std::int32_t price = 0;
            if (!ToHundredths(plu.Price, price)) {
                return Fail(*this, BadRecord(kBadPlu, plu.Number, "Invalid PLU price: " + UserNumber(plu.Price)));
            }
            TCmdBuffer data;
            AddNumber(static_cast<std::uint32_t>(plu.Number), 2, data);
            AddNumber(static_cast<std::uint32_t>(price), 4, data);
            AddNumber(0, 4, data);
            AddByte(static_cast<std::uint8_t>(plu.Group - 1), data);
            AddByte(static_cast<std::uint8_t>(plu.TaxGroup - 1), data);
            AddNumber(0, 4, data);
            AddFixedTextUtf8(plu.Name, nameLen, data, true);
            AddByte(static_cast<std::uint8_t>(plu.PayType - 1), data);
            AddByte(static_cast<std::uint8_t>(plu.Department), data);
            AddByte(DepFlagsToDevice(plu.Flags), data);
            AddNumber(0, 4, data);
            return SendFDCommand(kCmdPluWrite, devType, data);
        }
        case fdtETR: {
            // The device files the article under its bar codes as well.
            std::string path;
            if (!RecordPath(*this, kPluFile, plu.Barcodes, kBadPlu, plu.Number, "Plu barcodes list", path)) {
                return false;
            }
            return PutRecord(*this, path, kBadPlu, plu.Number, [&] { return FormatPlu(plu); });
        }
        case fdtFPR:
        case fdtFuel: return Fail(*this, kPrinterNo);
        case fdtFUVAS: return Fail(*this, kFuvasNo);
        default: return Fail(*this, kUnsupported);
    }
}

// ---- customers ----

bool TFDComm::GetCustomerNameLength(std::uint8_t devType, std::uint16_t& len) {
    switch (devType) {
        case fdtECR: len = 20; return true;
        case fdtETR:
        case fdtFTR: len = 50; return true;
        case fdtFPR:
        case fdtFuel:
        case fdtFUVAS: return Fail(*this, kDeviceNoAlt);
        default: return Fail(*this, kUnsupported);
    }
}

bool TFDComm::GetCustomerCount(std::uint8_t devType, std::uint16_t& count) {
    switch (devType) {
        case fdtETR: count = 40000; return true;
        case fdtECR:
        case fdtFPR:
        case fdtFuel:
        case fdtFUVAS:
        case fdtFTR: return Fail(*this, kDeviceNoAlt);
        default: return Fail(*this, kUnsupported);
    }
}

bool TFDComm::ReadCustomer(std::uint8_t devType, std::int32_t no, TFD_Customer& cust) {
    cust.Form = 0;
    switch (devType) {
        case fdtETR:
        case fdtFTR:
            return GetRecord(*this, kCustomerFile, no, cust, &TFDComm::ParseCustomer);
        case fdtECR:
        case fdtFPR:
        case fdtFuel:
        case fdtFUVAS: return Fail(*this, kDeviceNo);
        default: return Fail(*this, kUnsupported);
    }
}

bool TFDComm::WriteCustomer(std::uint8_t devType, TFD_Customer cust) {
    switch (devType) {
        case fdtETR: {
            // The device files the customer under its identifier too.
            std::string path;
            if (!RecordPath(*this, kCustomerFile, cust.EIK, kBadCustomer, cust.Number, "CUST eik", path)) {
                return false;
            }
            return PutRecord(*this, path, kBadCustomer, cust.Number, [&] { return FormatCustomer(cust); });
        }
        case fdtECR:
        case fdtFPR:
        case fdtFuel:
        case fdtFUVAS:
        case fdtFTR: return Fail(*this, kDeviceNo);
        default: return Fail(*this, kUnsupported);
    }
}
