// The text records of the device files: the escapes of text fields, the five
// parsers and writers, the flag maps and the default payment names.
//
// A record is a sequence of lines "key,field,field..." separated by CR LF.
// Every rule here touches only ASCII characters (the separators, the escape
// names, the digits), so it gives the same result on the UTF-8 text as on its
// Windows-1251 form; the checks that count characters or look for control
// bytes work on the Windows-1251 form.

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "devicelink/FDCommUnit.h"
#include "devicelink/LinkFailures.h"
#include "devicelink/UserNumber.h"
#include "platform/AsciiText.h"
#include "platform/Cp1251.h"
#include "platform/NumberText.h"

namespace {

using platform::kCRLF;
using platform::ParseHex32;
using platform::ParseMinus32;
using platform::SameTextNoCase;
using platform::TrimControls;

// The largest price or rate the writers send. The binary wire and the
// device-data file carry an amount as signed 32-bit hundredths; a text
// record must not hold what no other form of the same data can.
constexpr double kMaxWireAmount = 21474836.47;

const std::array<const char*, 11> kDefaultPaymentNames = {
    "ЛЕВА",
    "С ЧЕК",
    "ТАЛОНИ",
    "ВЪНШНИ ТАЛОНИ",
    "АМБАЛАЖ",
    "ВЪТРЕШНО ОБСЛУЖВАНЕ",
    "ПОВРЕДИ",
    "КРЕДИТНИ/ДЕБИТНИ КАР",
    "БАНКОВИ ТРАНСФЕРИ",
    "НЗОК",
    "РЕЗЕРВ.",
};

// A whole field as a decimal real with "." for decimals, whatever the
// locale. Not-a-number and infinities are no prices or rates.
bool ParseReal(std::string_view s, double& value) {
    if (s.empty()) return false;
    double v = 0.0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

std::string Hex(std::uint32_t v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, static_cast<unsigned>(v));
    return buf;
}

std::string Fixed3(double v) {
    char buf[64];
    const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    if (ec != std::errc()) return "0.000";
    std::string s(buf, ptr);
    if (s == "-0.000") s = "0.000";
    return s;
}

// "0.###": at most three decimals, no trailing zeros.
std::string PriceText(double v) {
    std::string s = Fixed3(v);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    if (s == "-0") s = "0";
    return s;
}

// "0.000".
std::string RateText(double v) { return Fixed3(v); }

using fdlink::UserNumber;

bool PriceInRange(double v) { return std::isfinite(v) && v >= 0.0 && v <= kMaxWireAmount; }

// A rate the device can take: positive once written with three decimals.
bool RateInRange(double v) {
    return std::isfinite(v) && v > 0.0 && v <= kMaxWireAmount && RateText(v) != "0.000";
}

// The reader's rule for the extra fields of a "flg" line: empty, or a
// decimal real of 0 or more.
bool ExtraIsValid(const std::string& s) {
    if (s.empty()) return true;
    double v = 0.0;
    return ParseReal(s, v) && v >= 0.0;
}

std::size_t Cp1251Length(const std::string& utf8) { return platform::Utf8ToCp1251(utf8).size(); }

bool HasControlByte(const std::string& utf8) {
    for (unsigned char c : platform::Utf8ToCp1251(utf8)) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// The writers' rule for the extra fields of a "flg" line: they go out as
// they are (the reader empties what is no number), so they may hold any
// text but what would break the line: a field separator or a control byte.
bool ExtraFitsTheLine(const std::string& s) { return s.find(',') == std::string::npos && !HasControlByte(s); }

// One line of a record: its key and the fields after it.
struct RecordLine {
    std::string key;
    std::string rest;                 // everything after "key,"
    std::vector<std::string> fields;  // rest cut at every ","

    // Fields missing at the end of a line read as empty values.
    const std::string& Field(std::size_t i) const {
        static const std::string empty;
        return i < fields.size() ? fields[i] : empty;
    }
    bool Is(std::string_view k) const { return SameTextNoCase(key, k); }
};

std::vector<RecordLine> SplitRecord(const std::string& text) {
    std::vector<RecordLine> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(kCRLF, pos);
        std::string_view line = std::string_view(text).substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + kCRLF.size();
        if (line.empty()) continue;
        RecordLine r;
        const std::size_t comma = line.find(',');
        r.key = std::string(line.substr(0, comma));
        if (comma != std::string_view::npos) {
            r.rest = std::string(line.substr(comma + 1));
            std::size_t f = 0;
            for (;;) {
                const std::size_t c = r.rest.find(',', f);
                r.fields.push_back(r.rest.substr(f, c == std::string::npos ? std::string::npos : c - f));
                if (c == std::string::npos) break;
                f = c + 1;
            }
        }
        lines.push_back(std::move(r));
    }
    return lines;
}

// The "flg" line of a department or a PLU: flags, payment type, two extras.
// Only the flags can fail.
bool ReadItemFlagLine(const RecordLine& l, std::uint16_t& flags, std::int32_t& payType, std::string& extra1,
                      std::string& extra2) {
    std::uint32_t f = 0;
    if (!ParseHex32(l.Field(0), f)) return false;
    flags = TFDComm::ItemFlagsFromText(f);
    std::int32_t p = 0;
    if (!ParseMinus32(l.Field(1), p) || p == INT32_MAX) p = 0;
    payType = p + 1;
    extra1 = l.Field(2);
    extra2 = l.Field(3);
    if (!ExtraIsValid(extra1)) extra1.clear();
    if (!ExtraIsValid(extra2)) extra2.clear();
    return true;
}

std::string ItemFlagLine(std::uint16_t flags, std::int32_t payType, const std::string& extra1,
                         const std::string& extra2) {
    std::string s = "flg," + Hex(TFDComm::ItemFlagsToText(flags), 4) + "," + std::to_string(payType - 1);
    if (!extra1.empty() || !extra2.empty()) s += "," + extra1 + "," + extra2;
    return s + "\r\n";
}

[[noreturn]] void Reject(const std::string& message) { throw EAbort(message); }

}  // namespace

const char* FD_DefaultPaymentName(int number) {
    if (number < 1 || number > static_cast<int>(kDefaultPaymentNames.size())) return "";
    return kDefaultPaymentNames[static_cast<std::size_t>(number - 1)];
}

// ---- escapes ----

std::string TFDComm::EscapeText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\n': out += "^xa;"; break;
            case '\r': out += "^xd;"; break;
            case ',': out += "^x2c;"; break;
            case '<': out += "^lt;"; break;
            case '>': out += "^gt;"; break;
            case '&': out += "^amp;"; break;
            default: out.push_back(c); break;
        }
    }
    return out;
}

std::string TFDComm::UnescapeText(const std::string& text) {
    static const std::array<std::pair<std::string_view, char>, 6> names = {{
        {"xa", '\n'}, {"xd", '\r'}, {"x2c", ','}, {"lt", '<'}, {"gt", '>'}, {"amp", '&'},
    }};
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '^') {
            const std::size_t semi = text.find(';', i + 1);
            if (semi != std::string::npos && semi > i + 1) {
                const std::string_view name = std::string_view(text).substr(i + 1, semi - i - 1);
                bool found = false;
                for (const auto& [n, ch] : names) {
                    if (SameTextNoCase(name, n)) {
                        out.push_back(ch);
                        found = true;
                        break;
                    }
                }
                if (found) {
                    i = semi + 1;
                    continue;
                }
            }
        }
        // Not an escape: the character passes, and reading goes on right
        // after it (so a "^" inside an unknown name can still start one).
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

// ---- flag maps ----

std::uint8_t TFDComm::CashierFlagsFromText(std::uint32_t flags) { return static_cast<std::uint8_t>(flags & 0x0F); }
std::uint8_t TFDComm::CashierFlagsToText(std::uint32_t flags) { return static_cast<std::uint8_t>(flags & 0x0F); }
std::uint16_t TFDComm::ItemFlagsFromText(std::uint32_t flags) { return static_cast<std::uint16_t>(flags & 0x1FF); }
std::uint16_t TFDComm::ItemFlagsToText(std::uint32_t flags) { return static_cast<std::uint16_t>(flags & 0x1FF); }

// In the text form the first two payment flag bits trade places.
std::uint8_t TFDComm::PayFlagsToText(std::uint32_t flags) {
    return static_cast<std::uint8_t>(((flags & 0x02) ? 0x01 : 0) | ((flags & 0x01) ? 0x02 : 0) | (flags & 0x04));
}
std::uint8_t TFDComm::PayFlagsFromText(std::uint32_t flags) {
    return static_cast<std::uint8_t>(((flags & 0x01) ? 0x02 : 0) | ((flags & 0x02) ? 0x01 : 0) | (flags & 0x04));
}

// ---- parsers ----
//
// Each starts from a clean record, so that nothing of a record parsed
// before into the same variable survives where the device's text lacks a
// line.

namespace {

// Sets LastError for a failed field and gives false.
bool ParseFailure(TFDComm& link, const char* wrap, std::int32_t no, const char* inner) {
    return fdlink::Fail(link, fdlink::BadRecord(wrap, no, inner));
}

}  // namespace

bool TFDComm::ParseCashier(std::int32_t no, const std::string& text, TFD_Cashier& cashier) {
    static const char* const wrap = "Невалиден данни от ФУ за касиер: ";
    cashier = TFD_Cashier{};
    cashier.Form = 1;
    cashier.Number = no;
    for (const RecordLine& l : SplitRecord(text)) {
        if (l.Is("oper")) {
            if (!ParseMinus32(l.Field(0), cashier.Number)) return ParseFailure(*this, wrap, no, "[oper] Invalid OPR number.");
            cashier.Name = UnescapeText(l.Field(1));
        } else if (l.Is("pass")) {
            cashier.Password = UnescapeText(l.Field(0));
        } else if (l.Is("flg")) {
            std::uint32_t f = 0;
            if (!ParseHex32(l.Field(0), f)) return ParseFailure(*this, wrap, no, "[flg] Invalid OPR flags.");
            cashier.Flags = CashierFlagsFromText(f);
        }
    }
    return true;
}

bool TFDComm::ParseDepartment(std::int32_t no, const std::string& text, TFD_Department& dep) {
    static const char* const wrap = "Невалиден данни от ФУ за департамент: ";
    dep = TFD_Department{};
    dep.Form = 1;
    dep.Number = no;
    dep.Group = 1;
    dep.TaxGroup = 2;
    dep.PayType = 1;
    dep.Flags = 0x008;
    for (const RecordLine& l : SplitRecord(text)) {
        if (l.Is("dep")) {
            if (!ParseMinus32(l.Field(0), dep.Number)) return ParseFailure(*this, wrap, no, "[dep] Invalid DEP number.");
            dep.Name = UnescapeText(l.Field(1));
        } else if (l.Is("prc")) {
            if (!ParseReal(l.Field(0), dep.Price)) return ParseFailure(*this, wrap, no, "[prc] Invalid DEP price.");
            if (!ParseMinus32(l.Field(1), dep.TaxGroup)) return ParseFailure(*this, wrap, no, "[prc] Invalid DEP taxgrp.");
        } else if (l.Is("flg")) {
            if (!ReadItemFlagLine(l, dep.Flags, dep.PayType, dep.Extra1, dep.Extra2)) {
                return ParseFailure(*this, wrap, no, "[flg] Invalid DEP flags.");
            }
        }
    }
    return true;
}

bool TFDComm::ParsePayment(std::int32_t no, const std::string& text, TFD_Payment& pay) {
    static const char* const wrap = "Невалиден данни от ФУ за плащане: ";
    pay = TFD_Payment{};
    pay.Form = 1;
    pay.Number = no;
    pay.Name = FD_DefaultPaymentName(no);
    pay.Rate = 1.0;
    for (const RecordLine& l : SplitRecord(text)) {
        if (l.Is("pay")) {
            if (!ParseMinus32(l.Field(0), pay.Number)) return ParseFailure(*this, wrap, no, "[pay] Invalid PAY number.");
            pay.Name = UnescapeText(l.Field(1));
        } else if (l.Is("rate")) {
            if (!ParseReal(l.Field(0), pay.Rate)) return ParseFailure(*this, wrap, no, "[rate] Invalid PAY rate.");
        } else if (l.Is("flg")) {
            std::uint32_t f = 0;
            if (!ParseHex32(l.Field(0), f)) return ParseFailure(*this, wrap, no, "[flg] Invalid PAY flags.");
            pay.Flags = PayFlagsFromText(f);
        }
    }
    if (pay.Number != no) return ParseFailure(*this, wrap, no, "Payment number mismatch");
    return true;
}

bool TFDComm::ParsePlu(std::int32_t no, const std::string& text, TFD_PLU& plu) {
    static const char* const wrap = "Невалиден данни от ФУ за артикул: ";
    plu = TFD_PLU{};
    plu.Form = 1;
    for (const RecordLine& l : SplitRecord(text)) {
        if (l.Is("plu")) {
            if (!ParseMinus32(l.Field(0), plu.Number)) return ParseFailure(*this, wrap, no, "[plu] Invalid PLU number.");
            plu.Name = UnescapeText(l.Field(1));
        } else if (l.Is("bar")) {
            plu.Barcodes = l.rest;
        } else if (l.Is("prc")) {
            if (!ParseReal(l.Field(0), plu.Price)) return ParseFailure(*this, wrap, no, "[prc] Invalid PLU price.");
            if (!ParseMinus32(l.Field(1), plu.TaxGroup)) return ParseFailure(*this, wrap, no, "[prc] Invalid PLU taxgrp.");
        } else if (l.Is("dep")) {
            if (!ParseMinus32(l.Field(0), plu.Department)) {
                return ParseFailure(*this, wrap, no, "[dep] Invalid PLU dapartment.");
            }
            if (!ParseMinus32(l.Field(1), plu.Group)) return ParseFailure(*this, wrap, no, "[dep] Invalid PLU plugroup.");
            plu.DepExtra = UnescapeText(l.Field(2));
        } else if (l.Is("flg")) {
            if (!ReadItemFlagLine(l, plu.Flags, plu.PayType, plu.Extra1, plu.Extra2)) {
                return ParseFailure(*this, wrap, no, "[flg] Invalid PLU flags.");
            }
        }
        // "pro" and unknown keys are passed over.
    }
    return true;
}

bool TFDComm::ParseCustomer(std::int32_t no, const std::string& text, TFD_Customer& cust) {
    static const char* const wrap = "Невалиден данни от ФУ за клиент: ";
    cust = TFD_Customer{};
    cust.Form = 1;
    for (const RecordLine& l : SplitRecord(text)) {
        if (l.Is("client")) {
            if (!ParseMinus32(l.Field(0), cust.Number)) {
                return ParseFailure(*this, wrap, no, "[client] Invalid CLI number.");
            }
            cust.Extra = UnescapeText(l.Field(1));
            cust.Name = UnescapeText(l.Field(2));
        } else if (l.Is("eik")) {
            cust.EIK = UnescapeText(l.Field(0));
        } else if (l.Is("adr")) {
            cust.Address1 = UnescapeText(l.Field(0));
            cust.Address2 = UnescapeText(l.Field(1));
        } else if (l.Is("mol")) {
            cust.MOL = UnescapeText(l.Field(0));
        }
    }
    return true;
}

// ---- writers ----

std::string TFDComm::FormatCashier(const TFD_Cashier& c) {
    if (TrimControls(c.Name).empty() && TrimControls(c.Password).empty()) return {};
    if (c.Number < 1 || c.Number > 30) Reject("Invalid OPR number: " + std::to_string(c.Number));
    std::string s;
    s += "oper," + std::to_string(c.Number) + "," + EscapeText(c.Name) + "\r\n";
    s += "pass," + EscapeText(c.Password) + "\r\n";
    s += "flg," + Hex(CashierFlagsToText(c.Flags), 4) + "\r\n";
    return s;
}

std::string TFDComm::FormatDepartment(const TFD_Department& d) {
    if (TrimControls(d.Name).empty() && d.Price == 0.0 && d.Flags == 0x008) return {};
    if (d.Number < 1 || d.Number > 100) Reject("Invalid DEP number: " + std::to_string(d.Number));
    if (!PriceInRange(d.Price)) Reject("Invalid DEP price: " + UserNumber(d.Price));
    if (d.Group < 1 || d.Group > 30) Reject("Invalid DEP group: " + std::to_string(d.Group));
    if (d.TaxGroup < 1 || d.TaxGroup > 8) Reject("Invalid DEP Tax group: " + std::to_string(d.TaxGroup));
    if (d.PayType < 1 || d.PayType > 11) Reject("Invalid DEP Pay type: " + std::to_string(d.PayType));
    // The extras go out raw: a comma would shift the fields, a line break
    // start a line of its own.
    if (!ExtraFitsTheLine(d.Extra1)) Reject("Invalid DEP Extra1: " + d.Extra1);
    if (!ExtraFitsTheLine(d.Extra2)) Reject("Invalid DEP Extra2: " + d.Extra2);
    std::string s;
    s += "dep," + std::to_string(d.Number) + "," + EscapeText(d.Name) + "\r\n";
    s += "prc," + PriceText(d.Price) + "," + std::to_string(d.TaxGroup) + "\r\n";
    s += ItemFlagLine(d.Flags, d.PayType, d.Extra1, d.Extra2);
    return s;
}

std::string TFDComm::FormatPayment(const TFD_Payment& p) {
    if (p.Number < 1 || p.Number > 11) Reject("Invalid PAY number: " + std::to_string(p.Number));
    if (!RateInRange(p.Rate)) Reject("Invalid PAY rate: " + UserNumber(p.Rate));
    std::string s;
    s += "pay," + std::to_string(p.Number) + "," + EscapeText(p.Name) + "\r\n";
    s += "rate," + RateText(p.Rate) + "\r\n";
    s += "flg," + Hex(PayFlagsToText(p.Flags), 8) + "\r\n";
    return s;
}

std::string TFDComm::FormatPlu(const TFD_PLU& p) {
    if (p.Number < 1 || p.Number > 29999) Reject("Invalid PLU number: " + std::to_string(p.Number));
    if (!PriceInRange(p.Price)) Reject("Invalid PLU price: " + UserNumber(p.Price));
    if (p.Group < 1 || p.Group > 30) Reject("Invalid PLU group: " + std::to_string(p.Group));
    if (p.Department < 1 || p.Department > 100) Reject("Invalid PLU Department: " + std::to_string(p.Department));
    if (p.TaxGroup < 1 || p.TaxGroup > 8) Reject("Invalid PLU Tax group: " + std::to_string(p.TaxGroup));
    if (p.PayType < 1 || p.PayType > 11) Reject("Invalid PLU Pay type: " + std::to_string(p.PayType));
    if (Cp1251Length(p.Barcodes) > 500) Reject("Plu barcodes list too long");
    // The bar codes go out raw, in the record and in the file path: a line
    // break would end the "bar" line or the command early.
    if (HasControlByte(p.Barcodes)) Reject("Plu barcodes list holds a control character");
    if (!ExtraFitsTheLine(p.Extra1)) Reject("Invalid PLU Extra1: " + p.Extra1);
    if (!ExtraFitsTheLine(p.Extra2)) Reject("Invalid PLU Extra2: " + p.Extra2);
    std::string s;
    s += "plu," + std::to_string(p.Number) + "," + EscapeText(p.Name) + "\r\n";
    s += "bar," + p.Barcodes + "\r\n";
    s += "prc," + PriceText(p.Price) + "," + std::to_string(p.TaxGroup) + "\r\n";
    s += "dep," + std::to_string(p.Department) + "," + std::to_string(p.Group);
    // Escaped, as the reader unescapes it: a comma or line break in it must
    // not add fields or lines. An extra that is all blanks is no extra: a
    // separator without a field after it would read back as none and write
    // a different line the next time.
    // Outer spaces removed, and nothing else: a control byte is a character
    // of an escaped text like any other (a line break goes out escaped), so
    // what the reader took from a device the writer gives back.
    const std::string depExtra(platform::TrimSpaces(p.DepExtra));
    if (!depExtra.empty()) s += "," + EscapeText(depExtra);
    s += "\r\n";
    s += ItemFlagLine(p.Flags, p.PayType, p.Extra1, p.Extra2);
    return s;
}

std::string TFDComm::FormatCustomer(const TFD_Customer& c) {
    if (c.Number < 1 || c.Number > 40000) Reject("Invalid CUST number: " + std::to_string(c.Number));
    if (TrimControls(c.Name).empty()) Reject("Invalid CUST name.");
    if (TrimControls(c.EIK).empty()) Reject("Invalid CUST eik");
    std::string s;
    s += "client," + std::to_string(c.Number) + "," + EscapeText(c.Extra) + "," + EscapeText(c.Name) + "\r\n";
    s += "eik," + EscapeText(c.EIK) + "\r\n";
    s += "adr," + EscapeText(c.Address1) + "," + EscapeText(c.Address2) + "\r\n";
    s += "mol," + EscapeText(c.MOL) + "\r\n";
    return s;
}
