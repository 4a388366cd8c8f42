// The simulated device's programming data. Written from the record layouts
// alone: it shares no code with the device link.

#include "devicesim/SimProgData.h"

#include <algorithm>
#include <string>

#include "devicesim/SimBinary.h"
#include "devicesim/SimFiles.h"
#include "platform/Cp1251.h"

namespace fdsim {

namespace {

// Command codes served by this module. Each ECR write code is its read code plus 0x30, while the
// printer payment write uses 0x2B.
constexpr std::uint8_t kAdvLines = 0x11;
constexpr std::uint8_t kBoolParams = 0x13;
constexpr std::uint8_t kPlu = 0x16;
constexpr std::uint8_t kDepOrLines = 0x17;
constexpr std::uint8_t kCashier = 0x1A;
constexpr std::uint8_t kPayments = 0x1B;
constexpr std::uint8_t kPrinterPayWrite = 0x2B;
constexpr std::uint8_t kBoolParamsWrite = 0x43;
constexpr std::uint8_t kPluWrite = 0x46;
constexpr std::uint8_t kDepWrite = 0x47;
constexpr std::uint8_t kCashierWrite = 0x4A;
constexpr std::uint8_t kEcrPayWrite = 0x4B;

// Exact payload sizes of the department and cashier write commands. The department and cashier
// reads answer records of the same length.
constexpr std::size_t kDepRecord = 30;
constexpr std::size_t kCashierRecord = 20;

std::string W(const char* utf8) { return platform::Utf8ToCp1251(utf8); }

unsigned U8(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }
// Big-endian: bytes 0x01 0x2C give 300.
unsigned Get16(std::string_view s, std::size_t i) { return U8(s, i) * 256u + U8(s, i + 1); }
// Big-endian and signed: FF FF FF FF gives -1.
std::int32_t Get32(std::string_view s, std::size_t i) {
    return static_cast<std::int32_t>((U8(s, i) << 24) | (U8(s, i + 1) << 16) | (U8(s, i + 2) << 8) | U8(s, i + 3));
}

// Pads with spaces or cuts to width; in Windows-1251 one byte is one character.
std::string Fixed(std::string s, std::size_t width) {
    s.resize(width, ' ');
    return s;
}

// The device code page to Windows-1251: bytes of 0x80 and above raised by
// 0x40 (modulo 256).
std::string FromDevice(std::string_view bytes) {
    std::string r(bytes);
    for (char& c : r) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80) c = static_cast<char>((b + 0x40) & 0xFF);
    }
    return r;
}

// The width is applied in Windows-1251 before SimBinary converts the field to the device code
// page.
std::string ToDevice(const std::string& cp1251, std::size_t width) {
    return SimBinary::ToDeviceCodePage(Fixed(cp1251, width));
}

// Strips trailing spaces only, which undoes the padding of fixed-width fields before the text goes
// into XML.
std::string RTrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// A text field of a device-file record line.
std::string Esc(std::string_view s) {
    std::string r;
    for (char c : s) {
        switch (c) {
            case '\n': r += "^xa;"; break;
            case '\r': r += "^xd;"; break;
            case ',': r += "^x2c;"; break;
            case '<': r += "^lt;"; break;
            case '>': r += "^gt;"; break;
            case '&': r += "^amp;"; break;
            default: r.push_back(c);
        }
    }
    return r;
}

// Three CR LF lines. PayRecord(2, name, "1.000", "00000002") gives "pay,2,<name>", "rate,1.000"
// and "flg,00000002".
std::string PayRecord(int n, const std::string& name, const char* rate, const char* flags) {
    return "pay," + std::to_string(n) + "," + Esc(name) + "\r\nrate," + rate + "\r\nflg," + flags + "\r\n";
}

// The factory payment names the device keeps in its second payment file.
const char* const kFactoryPays[11] = {"ЛЕВА", "С ЧЕК", "ТАЛОНИ", "ВЪНШНИ ТАЛОНИ", "АМБАЛАЖ", "ВЪТРЕШНО ОБСЛУЖВАНЕ",
                                      "ПОВРЕДИ", "КРЕДИТНИ/ДЕБИТНИ КАР", "БАНКОВИ ТРАНСФЕРИ", "НЗОК", "РЕЗЕРВ."};

}  // namespace

// Default model: ten header lines with their attribute bytes, eight printer payment names, four
// ECR payments each with the value 100, two set boolean words, and one stored department pair,
// cashier and PLU. Numbers absent from the maps are answered with defaults by Command.
SimProgData::SimProgData(SimDevice& dev) : dev_(dev) {
    const char* const header[10] = {"ЕКСПРЕС ООД",     "гр. София",        "ул. Витоша 1",     "ЕИК 123456789",
                                    "",                "",                 "БЛАГОДАРИМ ВИ!",   "ЗАПОВЯДАЙТЕ ПАК",
                                    "",                ""};
    const std::uint8_t attrs[10] = {0x92, 0x80, 0x80, 0x80, 0xFF, 0xFF, 0x04, 0x08, 0xFF, 0xFF};
    for (int i = 0; i < 10; ++i) lines_[static_cast<std::size_t>(i)] = {W(header[i]), attrs[i]};

    printerPays_ = {W("В БРОЙ"), W("С ЧЕК"), W("ТАЛОНИ"), W("В.ТАЛОНИ"), W("АМБАЛАЖ"), W("ОБСЛУЖВАНЕ"), W("ПОВРЕДИ"),
                    W("КАРТИ")};
    ecrPays_ = {W("В БРОЙ"), W("ЧЕК"), W("ТАЛОН"), W("КАРТА")};
    ecrPayValues_ = {100, 100, 100, 100};
    boolParams_[0] = 0xFFFF;
    boolParams_[3] = 0xFFFF;

    departments_[1] = SimDepartment{1, 0, 0, 1, W("ХРАНИ"), 1, 0};
    departments_[2] = SimDepartment{2, 150, 1, 0, W("НАПИТКИ"), 1, 0x01};
    cashiers_[1] = SimCashier{1, W("ИВАН"), {0x12, 0x34, 0x00, 0x00}};
    plus_[1] = SimPlu{1, 120, 0, 1, W("ХЛЯБ"), 0, 1, 0};
}

// SimBinary must already be installed, because Module<SimBinary>() is called here. Every code is
// routed to Command, and the lambdas hold m by reference.
SimProgData& SimProgData::Install(SimDevice& dev) {
    SimProgData& m = dev.AddModule<SimProgData>(dev);
    SimBinary& bin = dev.Module<SimBinary>();
    for (std::uint8_t cmd : {kAdvLines, kBoolParams, kPlu, kDepOrLines, kCashier, kPayments, kPrinterPayWrite,
                             kBoolParamsWrite, kPluWrite, kDepWrite, kCashierWrite, kEcrPayWrite}) {
        bin.SetCommand(cmd, [&m](std::uint8_t c, std::string_view payload) { return m.Command(c, payload); });
    }
    return m;
}

// Type number 1 selects the ECR layouts; any other type gets the printer layouts.
bool SimProgData::IsEcr() const { return dev_.TypeNumber() == 1; }

// The caller must hold mu_. A positive lineLength_ overrides the default width of 24 for an ECR
// and 36 for a printer.
int SimProgData::LineLengthLocked() const {
    if (lineLength_ > 0) return lineLength_;
    return IsEcr() ? 24 : 36;
}

// Each record is one attribute byte plus the text at line width, so eight ECR lines make 8 * 25 =
// 200 bytes. first + count must stay within lines_.
std::string SimProgData::HeaderRecords(int first, int count) const {
    const auto len = static_cast<std::size_t>(LineLengthLocked());
    std::string r;
    for (int i = first; i < first + count; ++i) {
        const SimHeaderLine& l = lines_[static_cast<std::size_t>(i)];
        r.push_back(static_cast<char>(l.attr));
        r += ToDevice(l.text, len);
    }
    return r;
}

// IsEcr is evaluated before mu_ is taken. nullopt means refused, with refused_ incremented, or an
// unhandled code; an empty string means an accepted write or a read of a number outside the valid
// range.
std::optional<std::string> SimProgData::Command(std::uint8_t cmd, std::string_view p) {
    const bool ecr = IsEcr();
    std::lock_guard lk(mu_);
    const auto refuse = [this]() -> std::optional<std::string> {
        ++refused_;
        return std::nullopt;
    };
    switch (cmd) {
        case kAdvLines:
            return ecr ? HeaderRecords(0, 8) : HeaderRecords(0, 6);

        case kDepOrLines: {
            // On a printer this code reads the last four header lines, and any payload refuses it.
            if (!ecr) return p.empty() ? std::optional<std::string>(HeaderRecords(6, 4)) : refuse();
            if (p.size() != 2) return refuse();
            const int no = static_cast<int>(Get16(p, 0));
            // A number outside the range is answered empty rather than refused, and refused_ does
            // not count it.
            if (no < 1 || no > kDepartments) return std::string();  // no such department
            SimDepartment d;
            d.number = static_cast<std::uint16_t>(no);
            // A valid number with no stored entry is answered with default fields and the
            // requested number.
            if (auto it = departments_.find(no); it != departments_.end()) d = it->second;
            // A 30-byte record: number, price, group, VAT, 4 zero bytes, a 12-character name, pay
            // type, flags and 4 zero bytes, the same layout that kDepWrite reads.
            return Be16(d.number) + Be32(d.price) + static_cast<char>(d.groupByte) + static_cast<char>(d.vatByte) +
                   std::string(4, '\0') + ToDevice(d.name, 12) + static_cast<char>(d.payType) +
                   static_cast<char>(d.flags) + std::string(4, '\0');
        }
        case kDepWrite: {
            if (!ecr || p.size() != kDepRecord) return refuse();
            SimDepartment d;
            d.number = static_cast<std::uint16_t>(Get16(p, 0));
            if (d.number < 1 || d.number > kDepartments) return refuse();
            d.price = Get32(p, 2);
            d.groupByte = static_cast<std::uint8_t>(U8(p, 6));
            d.vatByte = static_cast<std::uint8_t>(U8(p, 7));
            // The name occupies bytes 12..23 and keeps its padding; bytes 8..11 and 26..29 are not
            // read.
            d.name = FromDevice(p.substr(12, 12));
            d.payType = static_cast<std::uint8_t>(U8(p, 24));
            d.flags = static_cast<std::uint8_t>(U8(p, 25));
            departments_[d.number] = d;
            return std::string();
        }

        case kCashier: {
            if (!ecr || p.size() != 2) return refuse();
            const int no = static_cast<int>(Get16(p, 0));
            if (no < 1 || no > kCashiers) return std::string();
            SimCashier c;
            c.number = static_cast<std::uint16_t>(no);
            if (auto it = cashiers_.find(no); it != cashiers_.end()) c = it->second;
            // 2 + 12 + 4 + 2 = 20 bytes, the same layout as kCashierWrite.
            std::string r = Be16(c.number) + ToDevice(c.name, 12);
            for (std::uint8_t b : c.password) r.push_back(static_cast<char>(b));
            return r + std::string(2, '\0');
        }
        case kCashierWrite: {
            if (!ecr || p.size() != kCashierRecord) return refuse();
            SimCashier c;
            c.number = static_cast<std::uint16_t>(Get16(p, 0));
            if (c.number < 1 || c.number > kCashiers) return refuse();
            c.name = FromDevice(p.substr(2, 12));
            // Password bytes 14..17 are stored as they are; bytes 18..19 are not read.
            for (std::size_t k = 0; k < 4; ++k) c.password[k] = static_cast<std::uint8_t>(U8(p, 14 + k));
            cashiers_[c.number] = c;
            return std::string();
        }

        case kPlu: {
            if (!ecr || p.size() != 2) return refuse();
            const int no = static_cast<int>(Get16(p, 0));
            if (no < 1 || no > kPlus) return std::string();
            SimPlu u;
            u.number = static_cast<std::uint16_t>(no);
            if (auto it = plus_.find(no); it != plus_.end()) u = it->second;
            // The read record is 23 + width bytes, so widths 12 and 18 give the same 35 and 41
            // bytes that kPluWrite accepts.
            const auto w = static_cast<std::size_t>(pluNameWidth_);
            return Be16(u.number) + Be32(u.price) + std::string(4, '\0') + static_cast<char>(u.groupByte) +
                   static_cast<char>(u.vatByte) + std::string(4, '\0') + ToDevice(u.name, w) +
                   static_cast<char>(u.payTypeByte) + static_cast<char>(u.department) + static_cast<char>(u.flags) +
                   std::string(4, '\0');
        }
        case kPluWrite: {
            // The record is 35 bytes with 12-character names, 41 with 18.
            if (!ecr || (p.size() != 35 && p.size() != 41)) return refuse();
            // 35 bytes give a width of 12 and 41 give 18. Bytes 6..9 and 12..15 are not read; the
            // name starts at 16, followed by pay type, department and flags, and the last 4 bytes
            // are not read.
            const std::size_t w = p.size() - 23;
            SimPlu u;
            u.number = static_cast<std::uint16_t>(Get16(p, 0));
            if (u.number < 1 || u.number > kPlus) return refuse();
            u.price = Get32(p, 2);
            u.groupByte = static_cast<std::uint8_t>(U8(p, 10));
            u.vatByte = static_cast<std::uint8_t>(U8(p, 11));
            u.name = FromDevice(p.substr(16, w));
            u.payTypeByte = static_cast<std::uint8_t>(U8(p, 16 + w));
            u.department = static_cast<std::uint8_t>(U8(p, 17 + w));
            u.flags = static_cast<std::uint8_t>(U8(p, 18 + w));
            plus_[u.number] = u;
            return std::string();
        }

        case kPayments: {
            // Four big-endian values followed by four 6-byte names, 32 bytes in all, the same
            // layout kEcrPayWrite takes.
            if (ecr) {
                std::string r;
                for (std::uint16_t v : ecrPayValues_) r += Be16(v);
                for (const std::string& n : ecrPays_) r += ToDevice(n, 6);
                return r;
            }
            std::string r;
            // Names only, each printerPayWidth_ wide; their number follows printerPays_, which
            // holds eight by default.
            for (const std::string& n : printerPays_) r += ToDevice(n, static_cast<std::size_t>(printerPayWidth_));
            return r;
        }
        case kEcrPayWrite: {
            // Values sit at offsets 0, 2, 4 and 6, and names at 8, 14, 20 and 26.
            if (!ecr || p.size() != 32) return refuse();
            for (std::size_t i = 0; i < 4; ++i) {
                ecrPayValues_[i] = static_cast<std::uint16_t>(Get16(p, 2 * i));
                ecrPays_[i] = FromDevice(p.substr(8 + 6 * i, 6));
            }
            return std::string();
        }
        case kPrinterPayWrite: {
            const std::size_t w = static_cast<std::size_t>(printerPayWidth_);
            // The payload must be exactly names × width, for example 80 bytes for eight names of
            // width 10.
            if (ecr || p.size() != printerPays_.size() * w) return refuse();
            for (std::size_t i = 0; i < printerPays_.size(); ++i) printerPays_[i] = FromDevice(p.substr(i * w, w));
            return std::string();
        }

        case kBoolParams: {
            // The ECR answer is the 16 words as 32 big-endian bytes.
            if (!ecr) return refuse();
            std::string r;
            for (std::uint16_t v : boolParams_) r += Be16(v);
            return r;
        }
        case kBoolParamsWrite: {
            if (!ecr || p.size() != 32) return refuse();
            for (std::size_t i = 0; i < 16; ++i) boolParams_[i] = static_cast<std::uint16_t>(Get16(p, 2 * i));
            return std::string();
        }
        // Unhandled codes return nullopt without increasing refused_.
        default:
            return std::nullopt;
    }
}

// ---- model access

void SimProgData::SetHeaderLine(int index, const std::string& cp1251, std::uint8_t attr) {
    std::lock_guard lk(mu_);
    // at() throws std::out_of_range for an index past the header lines.
    lines_.at(static_cast<std::size_t>(index)) = {cp1251, attr};
}
SimHeaderLine SimProgData::HeaderLine(int index) const {
    std::lock_guard lk(mu_);
    return lines_.at(static_cast<std::size_t>(index));
}
// A value of 0 or less returns to the default width for the device type.
void SimProgData::SetHeaderLineLength(int n) {
    std::lock_guard lk(mu_);
    lineLength_ = n;
}
int SimProgData::HeaderLineLength() const {
    std::lock_guard lk(mu_);
    return LineLengthLocked();
}

// Names and width change together, because both the read answer and the accepted write size depend
// on them.
void SimProgData::SetPrinterPayments(std::vector<std::string> cp1251Names, int width) {
    std::lock_guard lk(mu_);
    printerPays_ = std::move(cp1251Names);
    printerPayWidth_ = width;
}
std::vector<std::string> SimProgData::PrinterPayments() const {
    std::lock_guard lk(mu_);
    return printerPays_;
}
int SimProgData::PrinterPaymentWidth() const {
    std::lock_guard lk(mu_);
    return printerPayWidth_;
}
std::array<std::string, 4> SimProgData::EcrPayments() const {
    std::lock_guard lk(mu_);
    return ecrPays_;
}
std::array<std::uint16_t, 4> SimProgData::EcrPaymentValues() const {
    std::lock_guard lk(mu_);
    return ecrPayValues_;
}
void SimProgData::SetEcrPayment(int index, const std::string& cp1251) {
    std::lock_guard lk(mu_);
    ecrPays_.at(static_cast<std::size_t>(index)) = cp1251;
}

std::array<std::uint16_t, 16> SimProgData::BoolParams() const {
    std::lock_guard lk(mu_);
    return boolParams_;
}
void SimProgData::SetBoolParams(const std::array<std::uint16_t, 16>& words) {
    std::lock_guard lk(mu_);
    boolParams_ = words;
}

// Returns only stored entries; Command supplies defaults for numbers that are missing.
std::optional<SimDepartment> SimProgData::Department(int no) const {
    std::lock_guard lk(mu_);
    if (auto it = departments_.find(no); it != departments_.end()) return it->second;
    return std::nullopt;
}
void SimProgData::SetDepartment(const SimDepartment& d) {
    std::lock_guard lk(mu_);
    departments_[d.number] = d;
}
std::optional<SimCashier> SimProgData::Cashier(int no) const {
    std::lock_guard lk(mu_);
    if (auto it = cashiers_.find(no); it != cashiers_.end()) return it->second;
    return std::nullopt;
}
void SimProgData::SetCashier(const SimCashier& c) {
    std::lock_guard lk(mu_);
    cashiers_[c.number] = c;
}
std::optional<SimPlu> SimProgData::Plu(int no) const {
    std::lock_guard lk(mu_);
    if (auto it = plus_.find(no); it != plus_.end()) return it->second;
    return std::nullopt;
}
void SimProgData::SetPlu(const SimPlu& p) {
    std::lock_guard lk(mu_);
    plus_[p.number] = p;
}
// Affects only the read answer; writes accept both 35- and 41-byte records whatever this width is.
void SimProgData::SetPluNameWidth(int w) {
    std::lock_guard lk(mu_);
    pluNameWidth_ = w;
}
// Counts every refuse() in Command, reads with a wrong payload included.
int SimProgData::RefusedWrites() const {
    std::lock_guard lk(mu_);
    return refused_;
}

// ---- the text device types

void SimProgData::SetXRegsLines(const std::vector<std::string>& cp1251Lines, const std::string& status) {
    // Builds <xregs> with a status, one <rN> element per line from r0, and an <XR> block with the
    // count taken from the fiscal xDocs and a total of "0.00", then hands the XML to SimBinary.
    SimBinary& bin = dev_.Module<SimBinary>();
    std::string xml = "<xregs><status>" + XmlEscape(status) + "</status>";
    for (std::size_t i = 0; i < cp1251Lines.size(); ++i) {
        const std::string tag = "r" + std::to_string(i);
        xml += "<" + tag + ">" + XmlEscape(cp1251Lines[i]) + "</" + tag + ">";
    }
    xml += "<XR><cnt>" + XmlEscape(bin.GetFiscal().xDocs) + "</cnt><total>0.00</total></XR></xregs>";
    bin.SetXRegsXml(xml);
}

// The blanking loops run before the specific records are set, so only the chosen numbers hold
// data. mu_ is taken only while the header lines are read.
void SimProgData::FillDeviceFiles() {
    SimFiles& files = dev_.Module<SimFiles>();

    // Payment types: the user named 1, 2 and 5; the rest keep the factory
    // record of the second file.
    for (int n = 1; n <= 11; ++n) {
        const std::string key = std::to_string(n);
        files.SetValue("/fd0/4/pay2", key, PayRecord(n, W(kFactoryPays[n - 1]), "1.000", "00000000"));
        // Every key from 1 to 11 is first emptied in "pay", then keys 1, 2 and 5 are set, while
        // "pay2" keeps a factory record for each key.
        files.SetValue("/fd0/4/pay", key, "");
    }
    files.SetValue("/fd0/4/pay", "1", PayRecord(1, W("В БРОЙ"), "1.000", "00000000"));
    files.SetValue("/fd0/4/pay", "2", PayRecord(2, W("КАРТА"), "1.000", "00000002"));
    files.SetValue("/fd0/4/pay", "5", PayRecord(5, W("ЕВРО"), "1.956", "00000004"));

    // Departments: three in use, the rest vacant.
    for (int n = 1; n <= 100; ++n) files.SetValue("/fd0/4/dep", std::to_string(n), "");
    files.SetValue("/fd0/4/dep", "1", W("dep,1,ХРАНИ\r\nprc,0,2\r\nflg,0008,0\r\n"));
    files.SetValue("/fd0/4/dep", "2", W("dep,2,НАПИТКИ\r\nprc,1.5,1\r\nflg,0021,1\r\n"));
    files.SetValue("/fd0/4/dep", "3", W("dep,3,ЦИГАРИ\r\nprc,6.4,4\r\nflg,0000,0,,12\r\n"));

    for (int n = 1; n <= 30; ++n) files.SetValue("/fd0/4/oper", std::to_string(n), "");
    files.SetValue("/fd0/4/oper", "1", W("oper,1,ИВАН\r\npass,1234\r\nflg,0001\r\n"));
    files.SetValue("/fd0/4/oper", "2", W("oper,2,МАРИЯ\r\npass,0000\r\nflg,000F\r\n"));

    files.SetValue("/sd0/db0", "1", W("plu,1,ХЛЯБ\r\nbar,3800000000017\r\nprc,1.2,2\r\ndep,1,1\r\nflg,0000,0\r\n"));
    files.SetValue("/sd0/db0", "2", W("plu,2,МЛЯКО 1л\r\nbar,\r\nprc,2.35,2\r\ndep,1,2,ДОП\r\nflg,0021,1,5,\r\n"));
    // The name holds a comma in the ^x2c; form that Esc would produce.
    files.SetValue("/sd0/db0", "17", W("plu,17,Хляб^x2c; бял\r\nbar,111,222\r\nprc,1.2,2\r\ndep,3,1\r\nflg,0021,0\r\n"));

    files.SetValue("/sd0/db2", "1",
                   W("client,1,,ЕКСПРЕС ООД\r\neik,123456789\r\nadr,гр. София,ул. Витоша 1\r\nmol,Иван Петров\r\n"));
    files.SetValue("/sd0/db2", "9", W("client,9,X,ТЕСТ ЕООД\r\neik,987654321\r\nadr,,\r\nmol,\r\n"));

    files.SetValue2("/fd0/2/audit", "vname", W("АВТОМАТ"));

    std::vector<std::string> lines;
    // The declaration names windows-1251 because the row texts are Windows-1251 bytes.
    std::string rows = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><ROWS>";
    {
        std::lock_guard lk(mu_);
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            // Fully blank header lines become empty elements.
            const std::string text = RTrim(lines_[i].text);
            rows += "<ROW" + std::to_string(i) + ">" + XmlEscape(text) + "</ROW" + std::to_string(i) + ">";
            if (i < 4) lines.push_back(text);
        }
    }
    rows += "</ROWS>";
    files.SetValue("n_snd", "ROWS", rows);
    // Called after mu_ is released; it reaches SimBinary rather than this module's mu_.
    SetXRegsLines(lines);
}

}  // namespace fdsim
