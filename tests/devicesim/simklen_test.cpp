// The simulator's KLEN module, seen byte for byte through the real serial
// layer on its pseudo-terminal, plus its parameter parser and tape
// generator.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "SimClient.h"
#include "devicesim/SimKlen.h"
#include "platform/Cp1251.h"
#include "support/SimHarness.h"

using fdsim::KlenDateTime;
using fdsim::KlenFaults;
using fdsim::KlenLine;
using fdsim::KlenSelection;
using fdsim::SimConfig;
using fdsim::SimKlen;

namespace {

// A tape of short lines with known contents.
std::vector<KlenLine> SmallTape() {
    // Five lines a minute apart from 08:00 on one day, with document numbers 10 to 14. Z report 1
    // covers the first three lines and 2 the rest, and only the third line is of type Z0. Some
    // texts hold non-ASCII bytes.
    std::vector<KlenLine> t;
    const char* texts[] = {"alpha", "\xC1\xE5\xF2\xE0", "gamma line", "\x98 delta", "epsilon"};
    for (int i = 0; i < 5; ++i) {
        KlenLine l;
        l.at = KlenDateTime{2024, 3, 1, 8, i, 0};
        l.docNo = 10 + i;
        l.zNo = i < 3 ? 1 : 2;
        l.docType = i == 2 ? "Z0" : "01";
        l.text = texts[i];
        t.push_back(l);
    }
    return t;
}

// Two timestamps spanning the whole day of SmallTape, then a blank and no document type, so every
// line is selected.
const char* kAllDay = "2024-03-01T00:00:00 2024-03-01T23:59:59 ";

// Splits a stream the way the link expects it; fails the test on a framing
// fault. Returns the concatenated block bytes and the announced sizes.
struct Decoded {
    // The block bytes joined in order; sizes lists every announced count, including the final
    // zero.
    std::string data;
    std::vector<std::size_t> sizes;
    bool complete = false;
};
// The stream is a lead CR LF, then repeated: decimal count, CR LF, that many block bytes, CR LF; a
// zero count ends it. "\r\n3\r\nabc\r\n0\r\n" gives sizes {3, 0}, data abc, complete. A framing
// mismatch adds a test failure, while a stream that just stops short returns incomplete without
// one.
Decoded Decode(const std::string& s) {
    Decoded d;
    std::size_t p = 0;
    // Checks the given literal at p and steps past it on a match; on a mismatch it reports p.
    auto expect = [&](const char* what) {
        const std::size_t n = std::char_traits<char>::length(what);
        if (s.compare(p, n, what) != 0) {
            ADD_FAILURE() << "expected framing at " << p;
            return false;
        }
        p += n;
        return true;
    };
    if (!expect("\r\n")) return d;
    for (;;) {
        const std::size_t cr = s.find('\r', p);
        if (cr == std::string::npos) return d;
        // stoul throws invalid_argument when the count text doesn't start with digits, for example
        // on an ERROR line, so the test ends with an exception.
        const std::size_t size = std::stoul(s.substr(p, cr - p));
        p = cr;
        if (!expect("\r\n")) return d;
        d.sizes.push_back(size);
        if (size == 0) {
            // The stream is complete only if nothing follows the zero count's CR LF.
            d.complete = p == s.size();
            return d;
        }
        // A block cut short, as after a dropped link, leaves the result incomplete.
        if (p + size > s.size()) return d;
        d.data += s.substr(p, size);
        p += size;
        if (!expect("\r\n")) return d;
    }
}

std::string ReadStream(SimClient& c, const std::string& params) {
    // ReadAll with its default wait gathers the whole stream, refusals included.
    c.Command("SKLEN " + params);
    return c.ReadAll();
}

}  // namespace

// ---- parameter strings ----

struct ParseCase {
    const char* params;
    // newType chooses which parameter forms Parse allows; range and docType are checked only when
    // the string is accepted.
    bool newType;
    bool accepted;
    KlenSelection::Range range = KlenSelection::Range::Dates;
    const char* docType = "";
};

class SimKlenParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SimKlenParse, AcceptsTheWindowsFormsOnly) {
    const ParseCase& c = GetParam();
    // Parse gives no value for a refused string; docType holds all that follows the range, for
    // example "01 4".
    const auto sel = SimKlen::Parse(c.params, c.newType);
    ASSERT_EQ(sel.has_value(), c.accepted) << c.params;
    if (!sel) return;
    EXPECT_EQ(sel->range, c.range);
    EXPECT_EQ(sel->docType, c.docType);
}

using R = KlenSelection::Range;
// The old type takes only two timestamps and a blank. The new type adds a type code after the
// dates, number ranges with an optional code, and Z-report ranges marked by B before the code.
// 2147483648 is one past the largest 32-bit signed int. The date rows refuse month 13, 29 February
// of a non-leap year, hour 24 and a space in place of T.
INSTANTIATE_TEST_SUITE_P(
    Forms, SimKlenParse,
    ::testing::Values(
        ParseCase{"2024-01-01T08:00:00 2024-01-31T18:30:00 ", false, true, R::Dates},
        ParseCase{"2024-01-01T08:00:00 2024-01-31T18:30:00 ", true, true, R::Dates},
        ParseCase{"2024-01-01T08:00:00 2024-01-31T18:30:00 01", true, true, R::Dates, "01"},
        ParseCase{"2024-01-01T08:00:00 2024-01-31T18:30:00 01 4", true, true, R::Dates, "01 4"},
        ParseCase{"2024-01-01T08:00:00 2024-01-31T18:30:00 01", false, false},  // old: no code
        ParseCase{"5 12 B01", true, true, R::ZReports, "01"},
        ParseCase{"5 12 BZ0", true, true, R::ZReports, "Z0"},
        ParseCase{"1 100 ", true, true, R::Documents},
        ParseCase{"1 100 022", true, true, R::Documents, "022"},
        ParseCase{"1 100 ", false, false},                                // old: dates only
        ParseCase{"1 100", true, false},                                  // blank missing
        ParseCase{"1 2147483648 ", true, false},                          // out of range
        ParseCase{"-1 5 ", true, false},
        ParseCase{"1 5 99", true, false},                                 // unknown code
        ParseCase{"2024-13-01T08:00:00 2024-01-31T18:30:00 ", true, false},
        ParseCase{"2023-02-29T08:00:00 2024-01-31T18:30:00 ", true, false},
        ParseCase{"2024-02-29T24:00:00 2024-01-31T18:30:00 ", true, false},
        ParseCase{"2024-01-01 08:00:00 2024-01-31 18:30:00 ", true, false},
        ParseCase{"", true, false}));

// The second dot-separated field decides: 1810 or above is new, whatever the first field is and
// however many fields follow.
TEST(SimKlenVersion, NewTypeFromX1810) {
    EXPECT_TRUE(SimKlen::IsNewTypeVersion("1.1810.0.0"));
    EXPECT_TRUE(SimKlen::IsNewTypeVersion("18.1902.5.1"));
    EXPECT_TRUE(SimKlen::IsNewTypeVersion("1.1811"));
    EXPECT_FALSE(SimKlen::IsNewTypeVersion("1.1809.9.9"));
    EXPECT_FALSE(SimKlen::IsNewTypeVersion("2.0"));
}

// ---- the generated tape ----

TEST(SimKlenTape, GeneratesExactlyNLinesOfDocuments) {
    const auto tape = SimKlen::GenerateTape({.lines = 3000, .docsPerZ = 10});
    ASSERT_EQ(tape.size(), 3000u);
    bool cyrillic = false, b98 = false, zSeen = false;
    for (std::size_t i = 0; i < tape.size(); ++i) {
        const KlenLine& l = tape[i];
        // No line may hold CR, LF or NUL.
        ASSERT_EQ(l.text.find_first_of("\r\n"), std::string::npos) << i;
        ASSERT_EQ(l.text.find('\0'), std::string::npos) << i;
        for (unsigned char c : l.text) {
            // Flags record whether any line holds a byte at or above 0xC0 or the byte 0x98, and
            // whether a Z0 document appears.
            cyrillic |= c >= 0xC0;
            b98 |= c == 0x98;
        }
        if (i > 0) {
            // Documents follow one another in time and number.
            ASSERT_LE(tape[i - 1].at, l.at);
            ASSERT_LE(tape[i - 1].docNo, l.docNo);
            ASSERT_LE(tape[i - 1].zNo, l.zNo);
            // The document after a Z report belongs to the next period.
            if (tape[i - 1].docType == "Z0" && tape[i - 1].docNo != l.docNo) {
                EXPECT_EQ(l.zNo, tape[i - 1].zNo + 1);
            }
        }
        zSeen |= l.docType == "Z0";
    }
    EXPECT_TRUE(cyrillic);
    EXPECT_TRUE(b98);
    EXPECT_TRUE(zSeen);
    // The second line, converted from Windows-1251 to UTF-8, must begin with the text given here.
    EXPECT_EQ(platform::Cp1251ToUtf8(tape[1].text).rfind("ЕИК", 0), 0u);
}

TEST(SimKlenTape, InfoTextDescribesTheTape) {
    SimHarness sim;
    auto& k = sim->Module<SimKlen>();
    k.SetTape(SmallTape());
    // The line count, then the times of the first and last lines as day:month:year
    // hour.minute.second, joined by a comma.
    EXPECT_EQ(k.InfoKlenText(), "5 01:03:2024 08.00.00,01:03:2024 08.04.00");
}

// ---- the stream on the wire ----

TEST(SimKlenWire, StreamsTheSelectionInBlocksWithLinesStraddling) {
    SimHarness sim(SimConfig::Defaults("ECR", 115200));
    auto& k = sim->Module<SimKlen>();
    k.SetTape(SmallTape());
    // Block size 10 splits the joined text into 10-byte blocks, the last one shorter.
    k.SetBlockSize(10);
    SimClient c(sim.Path(), 115200);
    const std::string wire = ReadStream(c, kAllDay);
    const std::string text = SimKlen::Join(SmallTape());
    // Lead-in, count, block, CR LF count CR LF, ..., CR LF 0 CR LF.
    std::string expected = "\r\n";
    for (std::size_t p = 0; p < text.size(); p += 10) {
        const std::string block = text.substr(p, 10);
        expected += std::to_string(block.size()) + "\r\n" + block + "\r\n";
    }
    expected += "0\r\n";
    EXPECT_EQ(wire, expected);
    ASSERT_TRUE(k.Last().has_value());
    EXPECT_EQ(k.Last()->params, kAllDay);
    // Last holds the latest request's parameters; print is false for an SKLEN read-out.
    EXPECT_FALSE(k.Last()->print);
}

TEST(SimKlenWire, SelectsByRangeAndDocumentType) {
    SimHarness sim(SimConfig::Defaults("ECR", 115200));
    auto& k = sim->Module<SimKlen>();
    k.SetTape(SmallTape());
    SimClient c(sim.Path(), 115200);
    struct Case {
        std::string params;
        std::vector<int> lines;
    } cases[] = {
        {"2024-03-01T08:01:00 2024-03-01T08:03:00 ", {1, 2, 3}},
        {"11 13 ", {1, 2, 3}},                  // document numbers
        {"2 2 B", {3, 4}},                      // Z-report numbers
        {"1 1 BZ0", {2}},                       // Z range and type
        {"2024-03-01T00:00:00 2024-03-02T00:00:00 01 4", {0, 1, 3, 4}},
    };
    const auto tape = SmallTape();
    for (const Case& cs : cases) {
        std::vector<KlenLine> want;
        for (int i : cs.lines) want.push_back(tape[static_cast<std::size_t>(i)]);
        // Each stream must end with its zero count and carry exactly the selected lines as Join
        // builds them.
        const Decoded d = Decode(ReadStream(c, cs.params));
        EXPECT_TRUE(d.complete) << cs.params;
        EXPECT_EQ(d.data, SimKlen::Join(want)) << cs.params;
    }
}

TEST(SimKlenWire, RefusesWithAReasonInsteadOfACount) {
    SimHarness sim(SimConfig::Defaults("ECR", 115200));
    auto& k = sim->Module<SimKlen>();
    k.SetTape(SmallTape());
    SimClient c(sim.Path(), 115200);
    // A refusal is a status line where the first count would be, here for unparsable text and for
    // a date range with no lines.
    EXPECT_EQ(ReadStream(c, "garbage"), "\r\nERROR 10: Invalid parameters\r\n");
    EXPECT_EQ(ReadStream(c, "2025-01-01T00:00:00 2025-01-02T00:00:00 "), "\r\nERROR 11: No data\r\n");
    sim->SetVersion("1.1809.0.0");  // an old device knows no number ranges
    EXPECT_EQ(ReadStream(c, "11 13 "), "\r\nERROR 10: Invalid parameters\r\n");
    // The refusal fault sends its text on the line where the count would be.
    k.SetFaults(KlenFaults{.refusal = std::string("-2")});
    EXPECT_EQ(ReadStream(c, kAllDay), "\r\n-2\r\n");
    // Received records every SKLEN request, the refused ones too.
    ASSERT_EQ(k.Received().size(), 4u);
    EXPECT_EQ(k.Received()[0].params, "garbage");
}

TEST(SimKlenWire, FaultsOnDemand) {
    SimHarness sim(SimConfig::Defaults("ECR", 115200));
    auto& k = sim->Module<SimKlen>();
    k.SetTape(SmallTape());
    k.SetBlockSize(10);
    SimClient c(sim.Path(), 115200);
    const std::string text = SimKlen::Join(SmallTape());

    // NULs inside the blocks, counted in the announced sizes.
    k.SetFaults(KlenFaults{.nulEvery = 3});
    Decoded d = Decode(ReadStream(c, kAllDay));
    EXPECT_TRUE(d.complete);
    // A NUL follows every three text bytes, so the first 10-byte block is announced as 10 + 3 =
    // 13. The whole data grows by a third of the text size, rounded down.
    EXPECT_EQ(d.sizes.front(), 13u);
    std::string stripped;
    for (char ch : d.data)
        if (ch != '\0') stripped += ch;
    EXPECT_EQ(stripped, text);
    EXPECT_EQ(d.data.size(), text.size() + text.size() / 3);

    k.SetFaults(KlenFaults{.firstCountZero = true});
    // With the first count 0 the stream ends right after the lead-in, with no data.
    EXPECT_EQ(ReadStream(c, kAllDay), "\r\n0\r\n");

    // The CR after the second block is left out.
    k.SetFaults(KlenFaults{.missingCrAfterBlock = 1});
    std::string wire = ReadStream(c, kAllDay);
    // The second block is followed by LF alone, straight into the third block's count.
    EXPECT_NE(wire.find("\r\n10\r\n" + text.substr(10, 10) + "\n10\r\n"), std::string::npos);

    // The link drops in the middle of the third block.
    k.SetFaults(KlenFaults{.dropAtByte = 24});
    wire = ReadStream(c, kAllDay);
    EXPECT_EQ(wire.size(), 2 + 4 + 10 + 6 + 10 + 6 + 4u);
    EXPECT_EQ(wire.substr(wire.size() - 4), text.substr(20, 4));

    // A stall mid-block: the rest follows after the pause.
    k.SetFaults(KlenFaults{.stallAtByte = 15, .stallMs = 700});
    const auto t0 = std::chrono::steady_clock::now();
    c.Command(std::string("SKLEN ") + kAllDay);
    // The pause comes after 15 text bytes, so the 300 ms read ends with text bytes 10 to 14. The
    // 800 ms read gets the rest once the 700 ms pause is over.
    const std::string head = c.ReadAll(300);
    ASSERT_GE(head.size(), 5u);
    EXPECT_EQ(head.substr(head.size() - 5), text.substr(10, 5));
    const std::string tail = c.ReadAll(800);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(700));
    // Head and tail together make the whole, undamaged stream.
    d = Decode(head + tail);
    EXPECT_TRUE(d.complete);
    EXPECT_EQ(d.data, text);
}

TEST(SimKlenWire, PacedStreamTakesTheLineTime) {
    SimHarness sim(SimConfig::Defaults("ECR", 9600));
    auto& k = sim->Module<SimKlen>();
    k.SetTape(SimKlen::GenerateTape({.lines = 30}));
    k.SetPaced(true);
    SimClient c(sim.Path(), 9600);
    const auto t0 = std::chrono::steady_clock::now();
    const std::string wire = ReadStream(c, kAllDay);
    const auto took = std::chrono::steady_clock::now() - t0;
    // 10 bits a byte at 9600 baud: about a millisecond a byte.
    EXPECT_GE(took, std::chrono::milliseconds(static_cast<int>(wire.size()) * 9 / 10));
    EXPECT_EQ(Decode(wire).data, SimKlen::Join(*k.Tape()));
}

TEST(SimKlenWire, PrintAnswersOkThenBusyUntilDone) {
    SimHarness sim(SimConfig::Defaults("FPR", 19200));
    auto& k = sim->Module<SimKlen>();
    // After a print the device stays busy for 1500 ms.
    k.SetPrintBusyMs(1500);
    SimClient c(sim.Path(), 19200);
    const auto t0 = std::chrono::steady_clock::now();
    // The print form KLEN answers OK at once, with no data stream, and counts one print.
    EXPECT_EQ(c.Ask("KLEN 5 12 B01", 100), "\r\nOK\r\n");
    EXPECT_EQ(k.Prints(), 1);
    ASSERT_TRUE(k.Last().has_value());
    EXPECT_TRUE(k.Last()->print);
    EXPECT_EQ(k.Last()->params, "5 12 B01");
    EXPECT_EQ(c.Ask("", 100), "\r\nBUSY\r\n");
    // A second print while the first runs is turned away.
    EXPECT_EQ(c.Ask("KLEN 5 12 B01", 100), "\r\nBUSY\r\n");
    // The print that was turned away is not counted.
    EXPECT_EQ(k.Prints(), 1);
    // Sleeping until 1600 ms after t0 takes the device past the 1500 ms busy time that began with
    // the print.
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(1600));
    EXPECT_EQ(c.Ask("", 100), "\r\nOK\r\n");
    // Once the busy time is over, parameters are checked again, and bad ones get the
    // invalid-parameters error.
    EXPECT_EQ(c.Ask("KLEN nonsense", 100), "\r\nERROR 10: Invalid parameters\r\n");
}
