// The simulated fiscal part: binary frames, status letters, clock, model
// and line length, counters, fiscal state, the older journal, and the
// modem part's clock and register commands. Written from the frame layout
// alone: it shares no code with the device link.

#include "devicesim/SimBinary.h"

#include <charconv>

#include "platform/Cp1251.h"

namespace fdsim {

namespace {

constexpr std::uint8_t kStatus = 0x70;
constexpr std::uint8_t kBusy = 0x71;
constexpr std::uint8_t kPaperOut = 0x6F;
constexpr std::uint8_t kRamReset = 0x7E;
// Each Ecr/Fpr pair is the same question under the byte each device type uses; BuiltIn answers
// only the one that matches the device's type and stays silent on the other.
constexpr std::uint8_t kClockEcr = 0x53;
constexpr std::uint8_t kClockFpr = 0x3D;
constexpr std::uint8_t kInfoEcr = 0x50;
constexpr std::uint8_t kInfoFpr = 0x3C;
constexpr std::uint8_t kCountersEcr = 0x2C;
constexpr std::uint8_t kCountersFpr = 0x23;
constexpr std::uint8_t kFiscalState = 0x66;
constexpr std::uint8_t kJournal = 0x5A;

// The KLEN extent as this device writes it: count, blank, first and last
// document's date-time "dd.mm.yyyy hh:nn:ss", separated by ",".
constexpr const char* kKlenExtent = "125 01.03.2024 08:00:00,15.03.2024 18:30:00";

// Two 0xFF bytes, used as the "yes" or "accepted" mark in the clock and fiscal-state answers.
std::string FF2() { return std::string(2, static_cast<char>(0xFF)); }

// Refuses a byte with a nibble above 9: 0x25 gives 25, 0x2A fails.
bool FromBcd(unsigned char b, int& v) {
    if ((b >> 4) > 9 || (b & 0x0F) > 9) return false;
    v = (b >> 4) * 10 + (b & 0x0F);
    return true;
}

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2000 and 2024 are leap years, 2100 is not.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// 1 = Sunday .. 7 = Saturday.
int Weekday(int y, int m, int d) {
    // Days counted from 1 March of year 0 (the leap day comes last in such a
    // year); the offset makes 1 a Sunday.
    if (m < 3) {
        // January and February count as months 13 and 14 of the year before, so the leap day ends
        // the counted year and needs no special case.
        y -= 1;
        m += 12;
    }
    const long days = 365L * y + y / 4 - y / 100 + y / 400 + (153 * (m - 3) + 2) / 5 + d - 1;
    // For 1 March 2024 days is 739251, and (739251 + 3) % 7 + 1 = 6, a Friday.
    return static_cast<int>((days + 3) % 7) + 1;
}

bool ValidDateTime(int y, int mo, int d, int h, int mi, int s) {
    // The month is checked before DaysInMonth, whose table would otherwise be indexed outside its
    // 12 entries; the year itself is not limited, and a second of 60 is refused.
    return mo >= 1 && mo <= 12 && d >= 1 && d <= DaysInMonth(y, mo) && h >= 0 && h <= 23 && mi >= 0 &&
           mi <= 59 && s >= 0 && s <= 59;
}

bool TwoDigits(std::string_view s, std::size_t at, int& v) {
    // The size check comes first, so the digit reads never run past the end of the view.
    if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
    v = (s[at] - '0') * 10 + (s[at + 1] - '0');
    return true;
}

}  // namespace

std::string Be16(unsigned v) {
    // High byte first, low 16 bits only: 3000 gives 0x0B 0xB8.
    return std::string{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

std::string Be32(std::int32_t v) {
    // A negative value goes out in two's complement through the unsigned cast.
    const auto u = static_cast<std::uint32_t>(v);
    return std::string{static_cast<char>(u >> 24), static_cast<char>((u >> 16) & 0xFF),
                       static_cast<char>((u >> 8) & 0xFF), static_cast<char>(u & 0xFF)};
}

// Only &, < and > are replaced; quotes stay as they are, which element text allows.
std::string XmlEscape(std::string_view s) {
    std::string r;
    for (char c : s) {
        switch (c) {
            case '&': r += "&amp;"; break;
            case '<': r += "&lt;"; break;
            case '>': r += "&gt;"; break;
            default: r.push_back(c);
        }
    }
    return r;
}

std::string SimBinary::ToDeviceCodePage(std::string_view cp1251) {
    std::string r(cp1251);
    for (char& c : r) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes 0xC0 and above move down by 0x40, so 0xC0 becomes 0x80; every byte below 0xC0,
        // ASCII included, is kept.
        if (b >= 0xC0) c = static_cast<char>(b - 0x40);
    }
    return r;
}

SimBinary& SimBinary::Install(SimDevice& dev) {
    // The handlers registered below capture m by reference, so they rely on the module that
    // AddModule returned living as long as the device uses them.
    SimBinary& m = dev.AddModule<SimBinary>(dev);
    {
        std::lock_guard lk(m.mu_);
        for (const char* line : {"ЕКСПРЕС ООД", "КАСОВ БОН N 0000001", "Хляб           1.20 Б", "ОБЩА СУМА 1.20",
                                 "В БРОЙ 1.20", "ФИСКАЛЕН БОН"}) {
            // The sample journal is stored in Windows-1251, the form that ToDeviceCodePage in the
            // journal answer expects.
            m.journal_.push_back(platform::Utf8ToCp1251(line));
        }
    }
    FrameModule fm;
    fm.Measure = [&m](std::string_view b) { return m.Measure(b); };
    fm.Handle = [&m](SimContext& ctx, std::string_view f) { m.Handle(ctx, f); };
    dev.SetFrameModule(std::move(fm));

    dev.RegisterText("SET TIME ", [&m](SimContext& ctx) { m.SetTime(ctx); });
    dev.RegisterText("get zregs", [&m](SimContext& ctx) { ctx.ReplyData(m.ZRegsXml()); });
    dev.RegisterText("get xregs", [&m](SimContext& ctx) { ctx.ReplyData(m.XRegsXml()); });

    // The KLEN extent in this device's own date-time form, unless the
    // configuration chose another answer.
    const SimConfig defaults = SimConfig::Defaults(dev.TypeName());
    const auto def = defaults.info.find("KLEN");
    const auto cur = dev.Info("KLEN");
    // KLEN is replaced only when it is unset or still holds the type's default; a value the
    // configuration changed is kept.
    if (!cur || (def != defaults.info.end() && *cur == def->second)) dev.SetInfo("KLEN", kKlenExtent);
    return m;
}

void SimBinary::OnStop() {
    std::lock_guard lk(mu_);
    // Stopping clears only the counted fault injections; the status letter, paper, RAM reset and
    // configured answers stay for the next run.
    busyFrames_ = 0;
    badChecksum_ = 0;
    wrongCommand_ = 0;
    wrongFrameNo_ = 0;
}

// ---- configuration

void SimBinary::SetStatus(std::uint8_t letter, std::string data) {
    std::lock_guard lk(mu_);
    statusLetter_ = letter;
    statusData_ = std::move(data);
}
void SimBinary::SetRamReset(bool on) {
    std::lock_guard lk(mu_);
    ramReset_ = on;
}
bool SimBinary::RamReset() const {
    std::lock_guard lk(mu_);
    return ramReset_;
}
void SimBinary::SetPaperOut(bool on) {
    std::lock_guard lk(mu_);
    paperOut_ = on;
}
void SimBinary::SetBusyFrames(int n) {
    std::lock_guard lk(mu_);
    busyFrames_ = n;
}
int SimBinary::BusyFrames() const {
    std::lock_guard lk(mu_);
    return busyFrames_;
}
void SimBinary::SetAnswer(std::uint8_t cmd, std::optional<std::string> data) {
    std::lock_guard lk(mu_);
    // nullopt removes the fixed answer, so the command falls back to a SetCommand handler or the
    // built-in answer.
    if (data) {
        answers_[cmd] = *data;
    } else {
        answers_.erase(cmd);
    }
}
void SimBinary::SetClockAnswer(std::optional<std::string> data) {
    std::lock_guard lk(mu_);
    clockAnswer_ = std::move(data);
}
void SimBinary::SetLineLengthByte(std::optional<std::uint8_t> b) {
    std::lock_guard lk(mu_);
    lineLengthByte_ = b;
}
void SimBinary::SetCommand(std::uint8_t cmd, BinaryCommand fn) {
    std::lock_guard lk(mu_);
    // An empty function removes the handler instead of storing one that cannot be called.
    if (fn) {
        commands_[cmd] = std::move(fn);
    } else {
        commands_.erase(cmd);
    }
}
void SimBinary::SetFiscal(const Fiscal& f) {
    std::lock_guard lk(mu_);
    fiscal_ = f;
}
SimBinary::Fiscal SimBinary::GetFiscal() const {
    std::lock_guard lk(mu_);
    return fiscal_;
}
void SimBinary::SetZRegsXml(std::optional<std::string> xml) {
    std::lock_guard lk(mu_);
    zregsXml_ = std::move(xml);
}
void SimBinary::SetXRegsXml(std::optional<std::string> xml) {
    std::lock_guard lk(mu_);
    xregsXml_ = std::move(xml);
}
void SimBinary::SetJournal(std::vector<std::string> lines) {
    std::lock_guard lk(mu_);
    journal_ = std::move(lines);
}
std::optional<SimClock> SimBinary::Clock() const {
    std::lock_guard lk(mu_);
    return clock_;
}
int SimBinary::ClockSets() const {
    std::lock_guard lk(mu_);
    return clockSets_;
}
void SimBinary::SetTimeBusyMs(int ms) {
    std::lock_guard lk(mu_);
    setTimeBusyMs_ = ms;
}
void SimBinary::SetBadChecksum(int n) {
    std::lock_guard lk(mu_);
    badChecksum_ = n;
}
void SimBinary::SetWrongCommand(int n, std::uint8_t cmd) {
    std::lock_guard lk(mu_);
    wrongCommand_ = n;
    wrongCommandByte_ = cmd;
}
void SimBinary::SetWrongFrameNo(int n) {
    std::lock_guard lk(mu_);
    wrongFrameNo_ = n;
}

// ---- frames

long SimBinary::Measure(std::string_view buf) const {
    // Returns 0 while more bytes are needed, -1 when the second byte is not 0x55, else the whole
    // length: with no frame number and Len 3 that is 5 + 3 + 1 = 9 bytes, checksum included.
    if (buf.size() < 2) return 0;
    if (static_cast<unsigned char>(buf[1]) != 0x55) return -1;
    const std::size_t header = dev_.FramesHaveFrameNo() ? 6 : 5;  // AA 55 LogN [FrmN] Cmd Len
    if (buf.size() < header) return 0;
    const std::size_t total = header + static_cast<unsigned char>(buf[header - 1]) + 1;
    return buf.size() < total ? 0 : static_cast<long>(total);
}

void SimBinary::Handle(SimContext& ctx, std::string_view frame) {
    const bool hasFrameNo = dev_.FramesHaveFrameNo();
    const std::size_t header = hasFrameNo ? 6 : 5;  // AA 55 LogN [FrmN] Cmd Len
    // Anything shorter than the header plus the checksum byte is ignored.
    if (frame.size() < header + 1) return;
    unsigned sum = 0;
    for (std::size_t i = 2; i < frame.size(); ++i) sum += static_cast<unsigned char>(frame[i]);
    // The bytes from LogN through the checksum must add up to 0 modulo 256, which the sender's
    // checksum byte arranges.
    if (sum % 256 != 0) return;  // a damaged frame is not answered
    const auto logN = static_cast<unsigned char>(frame[2]);
    // A frame for another logical number is dropped without an answer.
    if (logN != dev_.LogicalNumber()) return;
    std::uint8_t frameNo = hasFrameNo ? static_cast<unsigned char>(frame[3]) : 0;
    const auto cmd = static_cast<std::uint8_t>(frame[header - 2]);
    const std::string_view payload = frame.substr(header, static_cast<unsigned char>(frame[header - 1]));

    std::uint8_t answerCmd = cmd;
    const std::optional<std::string> data = Answer(cmd, payload, answerCmd);
    // A command without an answer, or data over 255 bytes that would not fit the one-byte Len,
    // sends nothing.
    if (!data || data->size() > 255) return;

    bool badChecksum = false;
    {
        std::lock_guard lk(mu_);
        // Each injected fault counter is used up by one answered frame; frames that get no answer
        // leave them, and several faults can fall on the same frame.
        if (wrongCommand_ > 0) {
            --wrongCommand_;
            answerCmd = wrongCommandByte_;
        }
        if (wrongFrameNo_ > 0) {
            --wrongFrameNo_;
            ++frameNo;
        }
        if (badChecksum_ > 0) {
            --badChecksum_;
            badChecksum = true;
        }
    }

    std::string out{static_cast<char>(0xAA), static_cast<char>(0x55), static_cast<char>(logN)};
    if (hasFrameNo) out.push_back(static_cast<char>(frameNo));
    out.push_back(static_cast<char>(answerCmd));
    out.push_back(static_cast<char>(data->size()));
    out += *data;
    unsigned s = 0;
    for (std::size_t i = 2; i < out.size(); ++i) s += static_cast<unsigned char>(out[i]);
    // For a sum of 0x1F3, s % 256 is 0xF3 and the checksum 0x0D; the outer % 256 makes a sum of 0
    // give 0 instead of 256.
    auto csum = static_cast<unsigned char>((256 - s % 256) % 256);
    // XOR with 0x5A always changes the byte, so the receiver's sum check is sure to fail.
    if (badChecksum) csum = static_cast<unsigned char>(csum ^ 0x5A);
    out.push_back(static_cast<char>(csum));
    ctx.Write(out);
}

std::optional<std::string> SimBinary::Answer(std::uint8_t cmd, std::string_view payload, std::uint8_t& answerCmd) {
    BinaryCommand extra;
    {
        std::lock_guard lk(mu_);
        // Busy comes before every command, the status question included, and each frame uses one
        // count.
        if (busyFrames_ > 0) {
            --busyFrames_;
            answerCmd = kBusy;
            return std::string();
        }
        // The status question answers paper out first, then RAM reset, then the configured letter
        // and data.
        if (cmd == kStatus) {
            if (paperOut_) {
                answerCmd = kPaperOut;
                return std::string(1, '\x01');  // "End of paper"
            }
            if (ramReset_) {
                answerCmd = kRamReset;
                return std::string();
            }
            answerCmd = statusLetter_;
            return statusData_;
        }
        // With paper out every other command gets the paper letter with no data, before any fixed
        // answer.
        if (paperOut_) {
            answerCmd = kPaperOut;
            return std::string();
        }
        const auto fixed = answers_.find(cmd);
        // Fixed answers win over SetCommand handlers, which win over the built-in answers.
        if (fixed != answers_.end()) return fixed->second;
        const auto it = commands_.find(cmd);
        if (it != commands_.end()) extra = it->second;
    }
    // The handler is copied out and called after the lock is released, so it runs without mu_
    // held; BuiltIn takes the lock itself.
    if (extra) return extra(cmd, payload);
    return BuiltIn(cmd, payload);
}

std::uint8_t SimBinary::LineLength() const {
    // Called with mu_ held.
    if (lineLengthByte_) return *lineLengthByte_;
    // 32 on type 1 and 48 otherwise; LINESIZE replaces it only when it is a whole number from 1 to
    // 127 with nothing after it, so "40" is taken but "40x" and "200" are not.
    const bool ecr = dev_.TypeNumber() == 1;
    int n = ecr ? 32 : 48;
    if (const auto v = dev_.Info("LINESIZE")) {
        int parsed = 0;
        const auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), parsed);
        if (ec == std::errc() && p == v->data() + v->size() && parsed > 0 && parsed < 0x80) n = parsed;
    }
    // The ECR sets the high bit: its PLU names are 18 characters long.
    return static_cast<std::uint8_t>(ecr ? (0x80 | n) : n);
}

std::optional<std::string> SimBinary::BuiltIn(std::uint8_t cmd, std::string_view payload) {
    const int type = dev_.TypeNumber();
    const bool ecr = type == 1;
    std::lock_guard lk(mu_);
    // Without a MOD value the model text depends on the device type; it follows the fixed bytes of
    // the info answers.
    const std::string model = dev_.Info("MOD").value_or(ecr ? "ECR-SIM 32" : "FP-SIM 48");
    switch (cmd) {
        case kClockEcr:
        case kClockFpr:
            // A clock command of the other device type gets no answer.
            if ((cmd == kClockEcr) != ecr) return std::nullopt;
            return ClockAnswer(payload);
        case kInfoEcr:
            if (!ecr) return std::nullopt;
            // 10 departments (stored plus 1) and 8 cashiers.
            return std::string{0x00, 0x00, 0x00, static_cast<char>(LineLength()), 11, 8, 0x00, 0x00} + model;
        case kInfoFpr:
            if (ecr) {
                // The ECR answers with its PLU table size at 10.
                return std::string(10, '\0') + Be16(3000);
            }
            // Three zero bytes, the line-length byte, then the model text.
            return std::string{0x00, 0x00, 0x00, static_cast<char>(LineLength())} + model;
        case kCountersEcr:
            if (!ecr) return std::nullopt;
            // The document counter sits in bytes 4-5 of the eight-byte answer.
            return std::string(4, '\0') + Be16(fiscal_.documents) + std::string(2, '\0');
        case kCountersFpr: {
            if (ecr) return std::nullopt;
            std::string r(50, '\0');
            // The document counter sits in bytes 26-27 of the 50-byte answer.
            r.replace(26, 2, Be16(fiscal_.documents));
            return r;
        }
        case kFiscalState: {
            // Bytes 0-1 FF, 2-3 FF when fiscalised, 4-5 Z count, 6-7 FF, 8-11 zero, 12-15 total
            // and 18-21 VAT in hundredths, then zeros up to 32 bytes.
            std::string r = FF2() + (fiscal_.fiscalized ? FF2() : std::string(2, '\0')) + Be16(fiscal_.zReports) +
                            FF2() + std::string(4, '\0') + Be32(fiscal_.totalCents) + std::string(2, '\0') +
                            Be32(fiscal_.vatCents);
            r.resize(32, '\0');
            return r;
        }
        case kJournal: {
            // Only type 1 answers, and only to exactly a two-byte offset.
            if (!ecr || payload.size() != 2) return std::nullopt;
            const unsigned offset = static_cast<unsigned char>(payload[0]) * 256u + static_cast<unsigned char>(payload[1]);
            const unsigned len = LineLength() & 0x7F;
            const unsigned record = len + 2;  // the line and its CR LF
            const unsigned size = static_cast<unsigned>(journal_.size()) * record;
            const unsigned index = offset / record;
            std::string line = index < journal_.size() ? journal_[index] : std::string();
            // Past the end of the journal the answer is a blank line; every line is padded with
            // blanks or cut to exactly len.
            line.resize(len, ' ');
            return Be16(index) + Be16(size) + std::string(1, '\0') + ToDeviceCodePage(line);
        }
        default:
            return std::nullopt;
    }
}

std::string SimBinary::ClockAnswer(std::string_view payload) {
    // Called with mu_ held.
    const std::string accepted = FF2();
    const std::string refused(2, '\0');
    // The payload is day, month, year, weekday, minute, hour; all but the weekday are BCD.
    bool ok = payload.size() == 6;
    int day = 0, month = 0, year = 0, minute = 0, hour = 0;
    // The weekday byte is read only when the length is right, so a short payload is never indexed
    // past its end.
    const int weekday = ok ? static_cast<unsigned char>(payload[3]) : 0;
    ok = ok && FromBcd(static_cast<unsigned char>(payload[0]), day) &&
         FromBcd(static_cast<unsigned char>(payload[1]), month) &&
         FromBcd(static_cast<unsigned char>(payload[2]), year) &&
         FromBcd(static_cast<unsigned char>(payload[4]), minute) &&
         FromBcd(static_cast<unsigned char>(payload[5]), hour);
    // This device checks the weekday against the date.
    ok = ok && ValidDateTime(2000 + year, month, day, hour, minute, 0) && weekday == Weekday(2000 + year, month, day);
    // A configured clock answer replaces the verdict, but the clock is set only when the date was
    // valid and that answer is the accepted one.
    const std::string answer = clockAnswer_ ? *clockAnswer_ : (ok ? accepted : refused);
    if (ok && answer == accepted) {
        clock_ = SimClock{2000 + year, month, day, hour, minute, 0, weekday, std::string(payload)};
        ++clockSets_;
        // A successful clock set clears the RAM reset, as SET TIME does.
        ramReset_ = false;
    }
    return answer;
}

// ---- modem part

void SimBinary::SetTime(SimContext& ctx) {
    // "yy/mm/dd,hh:nn:ss+00"
    const std::string_view a = ctx.Args();
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // For example "24/03/15,18:30:00+00": exactly 20 characters, a valid date and time, and a
    // "+00" ending.
    const bool ok = a.size() == 20 && TwoDigits(a, 0, y) && a[2] == '/' && TwoDigits(a, 3, mo) && a[5] == '/' &&
                    TwoDigits(a, 6, d) && a[8] == ',' && TwoDigits(a, 9, h) && a[11] == ':' &&
                    TwoDigits(a, 12, mi) && a[14] == ':' && TwoDigits(a, 15, s) && a.substr(17) == "+00" &&
                    ValidDateTime(2000 + y, mo, d, h, mi, s);
    if (!ok) {
        ctx.ReplyStatus("ERROR 4: Invalid date or time");
        return;
    }
    int busyMs = 0;
    {
        std::lock_guard lk(mu_);
        // The text protocol carries no weekday, so it is stored as 0.
        clock_ = SimClock{2000 + y, mo, d, h, mi, s, 0, std::string(a)};
        ++clockSets_;
        ramReset_ = false;
        busyMs = setTimeBusyMs_;
    }
    // The device is busy for a moment while it applies the time.
    if (busyMs > 0) dev_.SetBusyFor(busyMs);
    // The reply goes out after the busy time is set, so the next command meets the busy device.
    ctx.ReplyStatus("OK");
}

std::string SimBinary::ZRegsXml() const {
    std::lock_guard lk(mu_);
    // A configured document replaces the built one entirely, unescaped.
    if (zregsXml_) return *zregsXml_;
    const Fiscal& f = fiscal_;
    // Each field text is escaped before it goes between its tags, so a configured value cannot add
    // elements of its own.
    return "<zregs><status>" + XmlEscape(f.zStatus) + "</status><zc>" + XmlEscape(f.zCount) + "</zc><ZR><cnt>" +
           XmlEscape(f.zDocs) + "</cnt><total>" + XmlEscape(f.total) + "</total><tvat>" + XmlEscape(f.tvat) +
           "</tvat></ZR></zregs>";
}

std::string SimBinary::XRegsXml() const {
    std::lock_guard lk(mu_);
    if (xregsXml_) return *xregsXml_;
    // Only the document count comes from the fiscal state; status 1 and total "0.00" are fixed.
    return "<xregs><status>1</status><XR><cnt>" + XmlEscape(fiscal_.xDocs) + "</cnt><total>0.00</total></XR></xregs>";
}

}  // namespace fdsim
