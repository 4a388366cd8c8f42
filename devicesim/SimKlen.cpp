/*
 * Simulates the device's electronic control tape: a list of tape lines, the SKLEN stream answer
 * and the KLEN print request. Parse turns a parameter string into a KlenSelection, whose Matches
 * filters tape lines. HandleRead gathers the matching lines, cuts them into fixed-size blocks and
 * writes count lines and blocks through Streamer, which applies pacing and the stall, drop,
 * missing-CR and NUL faults. Settings, faults, the tape pointer and the request log share mu_;
 * handlers copy what they need under it and stream without holding it. GenerateTape builds the
 * default tape from calendar arithmetic and fixed item and type tables.
 */
#include "devicesim/SimKlen.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "platform/Cp1251.h"

namespace fdsim {

namespace {

using SteadyClock = std::chrono::steady_clock;

// ---- calendar arithmetic for the generated tape (proleptic Gregorian)

std::int64_t DaysFromCivil(int y, int m, int d) {
    // Counts days from 1970-01-01 by treating March as the first month, so the leap day falls last
    // in the year, and by counting 400-year eras of 146097 days; 1970-01-01 gives 0. For example,
    // 2024-03-01 gives era 5, yoe 24, doy 0 and doe 8766, so 730485 + 8766 - 719468 = 19783.
    y -= m <= 2;
    // Floor division, so that years before 0 land in the era below instead of rounding toward
    // zero.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Month index counted from March (March 0 to February 11); (153*mp+2)/5 is the number of days
    // before that month in the 31/30 pattern, so March 1 gives 0.
    const unsigned doy = (153u * static_cast<unsigned>(m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil. Tracing 19783: z becomes 739251, era 5, doe 8766, yoe 24, doy 0, mp 0,
// which gives day 1, month 3 and year 24 + 2000 = 2024.
void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

// Flattens the date to seconds since 1970, adds the offset and splits the total back into days and
// a time of day.
KlenDateTime AddSeconds(const KlenDateTime& t, std::int64_t seconds) {
    std::int64_t total = DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second +
                         seconds;
    std::int64_t days = total / 86400;
    std::int64_t rest = total % 86400;
    // % truncates toward zero, so a total before 1970 leaves a negative rest; borrowing one day
    // keeps rest within 0..86399. For example, a total of -1 gives day -1 and rest 86399, which is
    // 23:59:59 on 1969-12-31.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    KlenDateTime r;
    CivilFromDays(days, r.year, r.month, r.day);
    r.hour = static_cast<int>(rest / 3600);
    r.minute = static_cast<int>(rest / 60 % 60);
    r.second = static_cast<int>(rest % 60);
    return r;
}

// m must be 1..12, because it indexes kDays directly; TakeDateTime checks the month before it
// calls this.
int DaysInMonth(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule: 2024 and 2000 give 29, while 1900 gives 28.
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return kDays[m - 1];
}

// ---- parameter parsing

bool TakeDigits(std::string_view& s, std::size_t n, int& v) {
    // Reads exactly n decimal digits. The view is advanced only on success; on failure v may
    // already hold a partial value.
    if (s.size() < n) return false;
    v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    s.remove_prefix(n);
    return true;
}

// Consumes one expected character, or leaves s untouched and returns false.
bool TakeChar(std::string_view& s, char c) {
    if (s.empty() || s[0] != c) return false;
    s.remove_prefix(1);
    return true;
}

// Accepts only the fixed form yyyy-mm-ddThh:nn:ss, with every separator in place and no
// surrounding space. On failure s may be partly consumed, and Parse then discards the whole
// request.
bool TakeDateTime(std::string_view& s, KlenDateTime& t) {
    if (!TakeDigits(s, 4, t.year) || !TakeChar(s, '-') || !TakeDigits(s, 2, t.month) || !TakeChar(s, '-') ||
        !TakeDigits(s, 2, t.day) || !TakeChar(s, 'T') || !TakeDigits(s, 2, t.hour) || !TakeChar(s, ':') ||
        !TakeDigits(s, 2, t.minute) || !TakeChar(s, ':') || !TakeDigits(s, 2, t.second)) {
        return false;
    }
    // The month test comes before DaysInMonth, so kDays is never indexed out of range.
    // "2023-02-29T00:00:00" fails here because February 2023 has 28 days.
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= DaysInMonth(t.year, t.month) && t.hour <= 23 &&
           t.minute <= 59 && t.second <= 59;
}

// A plain decimal number of a signed 32-bit range, no sign.
bool TakeNumber(std::string_view& s, std::int64_t& v) {
    // Allows at most 10 digits, so from_chars into int64 cannot overflow, and the explicit bound
    // then rejects "2147483648". An 11-digit "00000000001" is refused even though its value is 1.
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    if (n == 0 || n > 10) return false;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + n, v);
    if (ec != std::errc() || ptr != s.data() + n || v > 2147483647) return false;
    s.remove_prefix(n);
    return true;
}

// Exact whole-string match; "01 4" carries its space and is accepted only when it is all that is
// left of the parameters.
bool IsDocTypeCode(std::string_view code) {
    static const std::string_view kCodes[] = {"01", "Z0", "021", "022", "08", "02", "01 4"};
    return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

// Left-pads with zeros up to width and never truncates: Digits(7, 2) gives "07", while
// Digits(12345, 4) gives "12345".
std::string Digits(std::int64_t v, int width) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, res.ptr);
    if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
    return s;
}

// Formats cents as units and two decimals, for example 1234 as "12.34" and 95 as "0.95".
std::string Money(std::int64_t cents) {
    return Digits(cents / 100, 1) + "." + Digits(cents % 100, 2);
}

// Fills the gap between the two texts so that the line is width characters wide.
std::string PadBetween(const std::string& left, const std::string& right, std::size_t width) {
    // Width in characters; the texts are UTF-8 here, so count code points.
    auto chars = [](const std::string& s) {
        std::size_t n = 0;
        for (unsigned char c : s)
            if ((c & 0xC0) != 0x80) ++n;
        return n;
    };
    // Counts code points by skipping UTF-8 continuation bytes. For example, "ОБЩА СУМА" is 18
    // bytes but 9 characters, and with "12.34" the line gets 40 - 14 = 26 spaces.
    const std::size_t used = chars(left) + chars(right);
    // Too long a pair still gets one separating space, so the line then exceeds width.
    return left + std::string(used < width ? width - used : 1, ' ') + right;
}

// ---- the stream writer

class Streamer {
public:
    // A baud of zero or less falls back to 115200. start_ is taken at construction, so pacing is
    // measured from the start of this stream.
    Streamer(SimContext& ctx, const KlenFaults& f, bool paced, int baud)
        : ctx_(ctx), f_(f), paced_(paced), baud_(baud > 0 ? baud : 115200), start_(SteadyClock::now()) {}

    bool Send(std::string_view bytes) {
        // Unpaced output goes out in a single write.
        if (!paced_) return ctx_.Write(bytes);
        // At the line's speed: 10 bits a byte, in small slices, so a reader
        // sees the bytes trickle in as from a real port.
        constexpr std::size_t kSlice = 64;
        while (!bytes.empty()) {
            const std::size_t n = std::min(kSlice, bytes.size());
            if (!ctx_.Write(bytes.substr(0, n))) return false;
            bytes.remove_prefix(n);
            wire_ += static_cast<std::int64_t>(n);
            // The deadline for the bytes written so far is wire_ * 10 bits / baud seconds, in
            // microseconds. For example, 64 bytes at 115200 is due 5555 µs after start_.
            const auto due = start_ + std::chrono::microseconds(wire_ * 10'000'000 / baud_);
            // Truncated to whole milliseconds, so a lag under 1 ms is not slept; when the writes
            // themselves are slower than the line, no sleep happens.
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - SteadyClock::now());
            if (wait.count() > 0 && !ctx_.Sleep(static_cast<int>(wait.count()))) return false;
        }
        return true;
    }

    // The count line before block `index` (0-based); the closing "0" takes
    // the number after the last block.
    bool Count(std::size_t size, int index) {
        // Every count line starts with CR LF except the one after block missingCrAfterBlock, which
        // starts with LF alone. The closing "0" line uses index = number of blocks, so naming the
        // last block affects the closing line.
        std::string head = index == 0 ? "\r\n" : (f_.missingCrAfterBlock == index - 1 ? "\n" : "\r\n");
        head += Digits(static_cast<std::int64_t>(size), 1);
        head += "\r\n";
        return Send(head);
    }

    // The block bytes, with the stall and drop faults at their offsets.
    // False: stop the stream (dropped or the client is gone).
    bool Block(std::string_view block) {
        // Offsets run across the whole stream: [first, sent_) is this block's span, and sent_
        // moves forward before the send.
        const std::int64_t first = sent_;
        sent_ += static_cast<std::int64_t>(block.size());
        auto inside = [&](std::int64_t at) -> std::optional<std::size_t> {
            if (at < first || at >= sent_) return std::nullopt;
            return static_cast<std::size_t>(at - first);
        };
        // The default offsets of -1 never fall inside a span, because first is never negative.
        const auto stall = inside(f_.stallAtByte);
        const auto drop = inside(f_.dropAtByte);
        std::size_t pos = 0;
        // The stall applies only if it comes before any drop in this block. With a stall at 10 and
        // a drop at 5, only bytes 0..4 are sent, with no pause.
        if (stall && !(drop && *drop <= *stall)) {
            if (!Send(block.substr(0, *stall)) || !ctx_.Sleep(f_.stallMs)) return false;
            pos = *stall;
        }
        // The partial send's result is ignored, because the block answers false either way and the
        // caller stops the stream.
        if (drop) {
            // The line went dead: what came before the drop is all there is.
            Send(block.substr(pos, *drop - pos));
            return false;
        }
        return Send(block.substr(pos));
    }

private:
    SimContext& ctx_;
    // A reference to HandleRead's local copy of the faults, which lives for as long as this
    // Streamer.
    const KlenFaults& f_;
    bool paced_;
    std::int64_t baud_;
    SteadyClock::time_point start_;
    // Bytes written while paced, count lines included; unlike sent_, it drives the timing rather
    // than the fault offsets.
    std::int64_t wire_ = 0;
    std::int64_t sent_ = 0;  // block bytes sent so far
};

}  // namespace

// ---------------------------------------------------------------- selection

bool KlenSelection::Matches(const KlenLine& line) const {
    // Ranges are inclusive at both ends. Dates compare with KlenDateTime's defaulted <=>, field by
    // field from year to second. A range with from after to matches nothing.
    switch (range) {
    case Range::Dates:
        if (line.at < from || to < line.at) return false;
        break;
    case Range::Documents:
        if (line.docNo < first || line.docNo > last) return false;
        break;
    case Range::ZReports:
        if (line.zNo < first || line.zNo > last) return false;
        break;
    }
    // An empty docType matches every type; "01 4" is narrowed to lines of type "01".
    if (docType.empty()) return true;
    // The structured sales view is drawn from the fiscal receipts.
    return line.docType == (docType == "01 4" ? std::string("01") : docType);
}

// Chooses the form by shape: at least 11 characters with '-' at index 4 and 'T' at index 10 mean a
// date range, and anything else is a number range. Both forms need a space after the second value,
// then either nothing or a code.
std::optional<KlenSelection> SimKlen::Parse(std::string_view s, bool newType) {
    KlenSelection sel;
    if (s.size() >= 11 && s[4] == '-' && s[10] == 'T') {
        sel.range = KlenSelection::Range::Dates;
        if (!TakeDateTime(s, sel.from) || !TakeChar(s, ' ') || !TakeDateTime(s, sel.to) || !TakeChar(s, ' ')) {
            return std::nullopt;
        }
    } else {
        // Number ranges exist on the new-type firmware only.
        if (!newType) return std::nullopt;
        // Number ranges accept from greater than to; such a selection then matches no line.
        if (!TakeNumber(s, sel.first) || !TakeChar(s, ' ') || !TakeNumber(s, sel.last) || !TakeChar(s, ' ')) {
            return std::nullopt;
        }
        // "B" follows the space directly, and a code may follow it: "1 20 B" selects Z reports, "1
        // 20 01" selects receipts 1..20, and "1 20 B01" selects receipts by Z number.
        sel.range = TakeChar(s, 'B') ? KlenSelection::Range::ZReports : KlenSelection::Range::Documents;
    }
    if (s.empty()) return sel;
    // On old-type firmware any text after the range refuses the request.
    if (!newType || !IsDocTypeCode(s)) return std::nullopt;
    sel.docType = std::string(s);
    return sel;
}

// The first part is ignored, and characters other than digits and dots are skipped. "1.1809.9.9"
// is old; "2.1810.0.0", "1.1811" and "1.1810" are new, since missing parts count as 0. An empty
// version is old.
bool SimKlen::IsNewTypeVersion(std::string_view version) {
    // Numeric parts, missing ones 0; new when parts 2-4 are not below 1810.0.0.
    std::int64_t parts[4] = {0, 0, 0, 0};
    int i = 0;
    for (char c : version) {
        if (c == '.') {
            if (++i == 4) break;
        } else if (c >= '0' && c <= '9' && parts[i] < 1'000'000'000) {
            parts[i] = parts[i] * 10 + (c - '0');
        }
    }
    const std::int64_t threshold[3] = {1810, 0, 0};
    for (int k = 0; k < 3; ++k) {
        // Lexicographic comparison: the first part that differs from 1810.0.0 decides, and
        // equality counts as new.
        if (parts[k + 1] != threshold[k]) return parts[k + 1] > threshold[k];
    }
    return true;
}

// Appends CR LF after every line, the last one included, which matches the text HandleRead streams
// before it is cut into blocks.
std::string SimKlen::Join(const std::vector<KlenLine>& lines) {
    std::string out;
    for (const KlenLine& l : lines) {
        out += l.text;
        out += "\r\n";
    }
    return out;
}

std::vector<KlenLine> SimKlen::Select(const KlenSelection& sel) const {
    std::vector<KlenLine> out;
    // Works on a snapshot, so a concurrent SetTape cannot change the vector while it is being
    // iterated.
    const auto tape = Tape();
    for (const KlenLine& l : *tape)
        if (sel.Matches(l)) out.push_back(l);
    return out;
}

// ---------------------------------------------------------------- tape

std::vector<KlenLine> SimKlen::GenerateTape(const KlenTapeOptions& opts) {
    // Deterministic: the same options always give the same lines. Each document yields several
    // lines that share its time, numbers and type. The last document is cut short so that exactly
    // opts.lines lines come out, and a count of zero or less yields an empty tape.
    static const char* const kItems[] = {
        "Хляб бял 650г",         "Мляко прясно 3%",     "Сирене краве кг", "Кафе еспресо",
        "Вода минерална 0.5л",   "Баничка със сирене",  "Ябълки Айдаред",  "Шоколад «Светлина»",
        "Бира 'Загорка' 0.5л",   "Кисело мляко 2%",     "Луканка – 200г",  "Чай билков",
    };
    static const char* const kTypes[] = {"01", "01", "01", "021", "01", "01", "08", "01", "022", "02", "01"};
    std::vector<KlenLine> out;
    if (opts.lines <= 0) return out;
    out.reserve(static_cast<std::size_t>(opts.lines));
    // A docsPerZ of zero or less becomes 1, which makes every document a Z report.
    const int docsPerZ = std::max(1, opts.docsPerZ);
    std::int32_t docNo = opts.firstDocNo;
    std::int32_t zNo = opts.firstZNo;
    int docsInPeriod = 0;
    int seq = 0;
    const std::size_t limit = static_cast<std::size_t>(opts.lines);

    while (out.size() < limit) {
        // The document that completes a period is the Z report. With docsPerZ 20, documents at
        // docsInPeriod 0..18 are ordinary and the 20th becomes "Z0".
        const bool zReport = docsInPeriod + 1 >= docsPerZ;
        // The type cycle follows seq, so a Z report replaces whatever type would have fallen in
        // that slot, and the cycle goes on after it.
        const std::string type = zReport ? "Z0" : kTypes[seq % (sizeof kTypes / sizeof kTypes[0])];
        // With the defaults (start 2024-03-01 08:00:00, 420 s apart), seq 3 falls at 08:21:00. The
        // product is formed in int64, so large seq values do not overflow int.
        const KlenDateTime at = AddSeconds(opts.first, static_cast<std::int64_t>(seq) * opts.secondsPerDoc);
        const std::string stamp = Digits(at.day, 2) + "." + Digits(at.month, 2) + "." + Digits(at.year, 4) + " " +
                                  Digits(at.hour, 2) + ":" + Digits(at.minute, 2) + ":" + Digits(at.second, 2);

        std::vector<std::string> text;  // UTF-8 here, Windows-1251 on the tape
        text.push_back("         ДЕМО ЕООД – СОФИЯ");
        text.push_back("ЕИК: 203456789  ЗДДС №: BG203456789");
        text.push_back("ОПЕРАТОР: 1 Иван Петров");
        if (type == "01") {
            std::int64_t total = 0;
            // A receipt has 1..6 items. For docNo 1 there are 2 items costing 132 and 245 cents, a
            // total of "3.77", a payment of "8.77" and change of "5.00".
            const int items = 1 + (docNo % 6);
            for (int k = 0; k < items; ++k) {
                const std::int64_t price = 95 + ((docNo * 37 + k * 113) % 2400);
                total += price;
                text.push_back(PadBetween(kItems[(docNo + k) % 12], Money(price) + " Б", 40));
            }
            text.push_back(PadBetween("ОБЩА СУМА", Money(total), 40));
            text.push_back(PadBetween("В БРОЙ", Money(total + 500), 40));
            text.push_back(PadBetween("РЕСТО", Money(500), 40));
            // Every fifth document number adds one more line to the receipt.
            if (docNo % 5 == 0) text.push_back("Код на отстъпка: \xC2\x98" + Digits(docNo, 4));  // byte 0x98
        } else if (type == "021" || type == "022") {
            text.push_back(type == "021" ? "СЛУЖЕБНО ВЪВЕДЕНИ" : "СЛУЖЕБНО ИЗВЕДЕНИ");
            text.push_back(PadBetween("СУМА", Money(1000 + docNo), 40));
        } else if (type == "08") {
            text.push_back("X-ОТЧЕТ");
            text.push_back(PadBetween("ОБОРОТ Б", Money(docNo * 91), 40));
        } else if (type == "02") {
            text.push_back("СПРАВКА ПО ОПЕРАТОРИ");
            text.push_back("Оператор 1: Иван Петров");
        } else {
            text.push_back("ДНЕВЕН ФИНАНСОВ ОТЧЕТ С НУЛИРАНЕ");
            text.push_back("Z-ОТЧЕТ № " + Digits(zNo, 4));
            text.push_back(PadBetween("ОБОРОТ", Money(docNo * 173), 40));
        }
        // Closing lines shared by every type: the document number padded to 7 digits, and the
        // stamp in dd.mm.yyyy hh:nn:ss form.
        text.push_back("№ " + Digits(docNo, 7) + "   " + stamp);
        text.push_back(type == "01" ? "ФИСКАЛЕН БОН" : "СЛУЖЕБЕН БОН");
        text.push_back("DT448967  02448967");

        // Stops mid-document when the limit is reached, so the final document may lack its closing
        // lines.
        for (const std::string& t : text) {
            if (out.size() >= limit) break;
            out.push_back(KlenLine{at, docNo, zNo, type, platform::Utf8ToCp1251(t)});
        }
        // Counters move once per document, not per line; zNo increases only after the Z report, so
        // the Z report carries the number of the period it closes.
        ++docNo;
        ++seq;
        if (zReport) {
            ++zNo;
            docsInPeriod = 0;
        } else {
            ++docsInPeriod;
        }
    }
    return out;
}

// ---------------------------------------------------------------- module

SimKlen::SimKlen(SimDevice& dev) : dev_(dev) {
    // Both commands are routed to this module's handlers.
    dev_.RegisterText("SKLEN ", [this](SimContext& ctx) { HandleRead(ctx); });
    dev_.RegisterText("KLEN ", [this](SimContext& ctx) { HandlePrint(ctx); });
}

// The new vector is built outside the lock and only the pointer swap is locked; readers holding
// the old pointer keep a consistent old tape.
void SimKlen::SetTape(std::vector<KlenLine> lines) {
    auto p = std::make_shared<const std::vector<KlenLine>>(std::move(lines));
    std::lock_guard lk(mu_);
    tape_ = std::move(p);
}

// Generation runs under the lock, so concurrent first calls build a single tape. The caller gets a
// shared snapshot that stays valid after a later SetTape.
std::shared_ptr<const std::vector<KlenLine>> SimKlen::Tape() const {
    std::lock_guard lk(mu_);
    // The default tape is made on first use: most devices never stream.
    if (!tape_) tape_ = std::make_shared<const std::vector<KlenLine>>(GenerateTape());
    return tape_;
}

// Counts documents as runs of equal docNo in tape order, so an injected tape that repeats a number
// non-consecutively counts it twice. An empty tape gives "0".
std::string SimKlen::InfoKlenText() const {
    const auto tape = Tape();
    if (tape->empty()) return "0";
    std::int64_t docs = 0;
    std::int32_t lastDoc = 0;
    for (std::size_t i = 0; i < tape->size(); ++i) {
        if (i == 0 || (*tape)[i].docNo != lastDoc) ++docs;
        lastDoc = (*tape)[i].docNo;
    }
    // Uses colons inside the date and dots inside the time, unlike the tape's own stamps.
    auto fmt = [](const KlenDateTime& t) {
        return Digits(t.day, 2) + ":" + Digits(t.month, 2) + ":" + Digits(t.year, 4) + " " + Digits(t.hour, 2) +
               "." + Digits(t.minute, 2) + "." + Digits(t.second, 2);
    };
    return Digits(docs, 1) + " " + fmt(tape->front().at) + "," + fmt(tape->back().at);
}

// Clamped to at least 1, so that HandleRead's block loop always makes progress.
void SimKlen::SetBlockSize(int bytes) {
    std::lock_guard lk(mu_);
    blockSize_ = std::max(1, bytes);
}
int SimKlen::BlockSize() const {
    std::lock_guard lk(mu_);
    return blockSize_;
}
void SimKlen::SetPaced(bool paced) {
    std::lock_guard lk(mu_);
    paced_ = paced;
}
// Negative values become 0, which means a print does not make the device busy.
void SimKlen::SetPrintBusyMs(int ms) {
    std::lock_guard lk(mu_);
    printBusyMs_ = std::max(0, ms);
}
void SimKlen::SetFaults(KlenFaults f) {
    std::lock_guard lk(mu_);
    faults_ = std::move(f);
}
KlenFaults SimKlen::Faults() const {
    std::lock_guard lk(mu_);
    return faults_;
}

std::vector<KlenRequestRecord> SimKlen::Received() const {
    std::lock_guard lk(mu_);
    return received_;
}
std::optional<KlenRequestRecord> SimKlen::Last() const {
    std::lock_guard lk(mu_);
    if (received_.empty()) return std::nullopt;
    return received_.back();
}
int SimKlen::Prints() const {
    std::lock_guard lk(mu_);
    return prints_;
}
// Also resets the print counter, so Prints() counts from the same point as Received().
void SimKlen::ClearReceived() {
    std::lock_guard lk(mu_);
    received_.clear();
    prints_ = 0;
}

void SimKlen::Record(bool print, std::string_view params) {
    std::lock_guard lk(mu_);
    received_.push_back(KlenRequestRecord{print, std::string(params)});
}

// Records the request before any checks, so refused requests are logged too. Checks run in a fixed
// order: the injected refusal, then parsing, then firstCountZero, then whether any line matches.
void SimKlen::HandleRead(SimContext& ctx) {
    const std::string params(ctx.Args());
    Record(false, params);
    const std::shared_ptr<const std::vector<KlenLine>> tape = Tape();
    KlenFaults f;
    std::size_t blockSize = 0;
    bool paced = false;
    {
        // Settings are copied once under the lock; the possibly slow, paced stream then runs
        // without mu_, and setters do not block it.
        std::lock_guard lk(mu_);
        f = faults_;
        blockSize = static_cast<std::size_t>(blockSize_);
        paced = paced_;
    }
    Streamer out(ctx, f, paced, dev_.Baud());
    // A refusal is a single count line holding the reason instead of a number, framed by CR LF.
    auto refuse = [&](std::string_view reason) {
        std::string line = "\r\n";
        line += reason;
        line += "\r\n";
        out.Send(line);
    };

    if (f.refusal) return refuse(*f.refusal);
    // The firmware version is read on every request, so changing it affects the very next parse.
    const auto sel = Parse(params, IsNewTypeVersion(dev_.Version()));
    if (!sel) return refuse(kBadParams);
    // Applies only to requests that parse: the opening CR LF and a closing "0", with no blocks.
    if (f.firstCountZero) {
        out.Send("\r\n0\r\n");
        return;
    }
    // The search starts the stream loop at the first match, so the no-data test and the streaming
    // share one scan.
    auto it = std::find_if(tape->begin(), tape->end(), [&](const KlenLine& l) { return sel->Matches(l); });
    if (it == tape->end()) return refuse(kNoData);

    // The selected lines, each with CR LF, cut into blocks of blockSize
    // tape bytes (plus the NULs of the fault); lines straddle blocks.
    std::string pending;
    std::string block;
    std::int64_t tapeBytes = 0;
    int index = 0;
    // Moves n pending bytes into a block, adding a NUL after every nulEvery-th tape byte counted
    // over the whole stream. With nulEvery 3 and 10 bytes, NULs follow bytes 3, 6 and 9, giving a
    // 13-byte block. The count line announces that actual size.
    auto emit = [&](std::size_t n) -> bool {
        block.clear();
        for (std::size_t i = 0; i < n; ++i) {
            block.push_back(pending[i]);
            ++tapeBytes;
            if (f.nulEvery > 0 && tapeBytes % f.nulEvery == 0) block.push_back('\0');
        }
        pending.erase(0, n);
        return out.Count(block.size(), index++) && out.Block(block);
    };
    for (; it != tape->end(); ++it) {
        if (!sel->Matches(*it)) continue;
        pending += it->text;
        pending += "\r\n";
        // Several full blocks may be cut from one long line; shorter lines accumulate until
        // blockSize bytes are pending.
        while (pending.size() >= blockSize) {
            if (!emit(blockSize)) return;
        }
    }
    // The remainder becomes a shorter final block. If a block is dropped or a write fails, the
    // closing "0" line is not sent.
    if (!pending.empty() && !emit(pending.size())) return;
    out.Count(0, index);
}

// Parses the parameters as a read would, then answers with a status only. A busy device answers
// "BUSY" without the print being counted.
void SimKlen::HandlePrint(SimContext& ctx) {
    const std::string params(ctx.Args());
    Record(true, params);
    if (!Parse(params, IsNewTypeVersion(dev_.Version()))) {
        ctx.ReplyStatus(kBadParams);
        return;
    }
    if (dev_.Busy()) {
        ctx.ReplyStatus("BUSY");
        return;
    }
    // The counter grows under the lock before the device is made busy.
    int busyMs = 0;
    {
        std::lock_guard lk(mu_);
        busyMs = printBusyMs_;
        ++prints_;
    }
    // Busy from the moment the request is taken: a ping right after the
    // "OK" already finds the printer at work.
    if (busyMs > 0) dev_.SetBusyFor(busyMs);
    ctx.ReplyStatus("OK");
}

// Creates the module through the device, which runs the constructor that registers both commands.
SimKlen& InstallKlenModule(SimDevice& dev) { return dev.AddModule<SimKlen>(dev); }

}  // namespace fdsim
