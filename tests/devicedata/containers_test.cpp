// The device-data containers: flag texts, step counts, copies in and out.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "devicedata/FDDContainers.h"
#include "devicedata/FDDText.h"
#include "devicelink/FDCommUnit.h"

namespace {

TEST(AdvLineFlags, ToAndFromText) {
    struct ToCase {
        std::uint8_t flags;
        const char* text;
    };
    // Five letters, one per low bit, in the order P B C J L: 17 is bits 0 and 4, so "PL"; 224 sets
    // only bits 5 to 7 and so writes nothing, and 255 writes the same as 31.
    for (const ToCase& c : {ToCase{0, ""}, ToCase{31, "PBCJL"}, ToCase{17, "PL"}, ToCase{224, ""},
                            ToCase{255, "PBCJL"}, ToCase{8, "J"}})
        EXPECT_EQ(TFDD_AdvLines::FlagsToText(c.flags), c.text) << int(c.flags);

    struct FromCase {
        const char* text;
        std::uint8_t flags;
    };
    // Reading is case-sensitive and ignores unknown letters and repeats: "pbc" gives 0, "PPP"
    // gives 1, and "xJyC" gives J (8) plus C (4), 12.
    for (const FromCase& c : {FromCase{"LP", 17}, FromCase{"pbc", 0}, FromCase{"PPP", 1}, FromCase{"", 0},
                              FromCase{"xJyC", 12}, FromCase{"LJCBP", 31}})
        EXPECT_EQ(TFDD_AdvLines::FlagsFromText(c.text), c.flags) << c.text;
}

TEST(CashierFlags, ToAndFromText) {
    struct ToCase {
        std::uint8_t flags;
        const char* text;
    };
    // Four digits, the first for bit 0: 5 (bits 0 and 2) gives "1010"; 16 has no digit and gives
    // "0000".
    for (const ToCase& c : {ToCase{0, "0000"}, ToCase{5, "1010"}, ToCase{8, "0001"}, ToCase{255, "1111"},
                            ToCase{16, "0000"}})
        EXPECT_EQ(TFDD_Operators::FlagsToText(c.flags), c.text) << int(c.flags);

    struct FromCase {
        const char* text;
        std::uint8_t flags;
    };
    // Only '1' sets a bit and only the first four characters count: "11111" gives 15, "2222" gives
    // 0, "01" gives 2 and "00001" gives 0.
    for (const FromCase& c : {FromCase{"0001", 8}, FromCase{"1", 1}, FromCase{"", 0}, FromCase{"11111", 15},
                              FromCase{"2222", 0}, FromCase{"01", 2}, FromCase{"00001", 0}})
        EXPECT_EQ(TFDD_Operators::FlagsFromText(c.text), c.flags) << c.text;
}

TEST(ItemFlags, ToAndFromText) {
    struct ToCase {
        std::uint16_t flags;
        const char* text;
    };
    // Ten digits whose order is not the bit order: 33 (bits 0 and 5) gives "1100000000", so bit 5
    // writes the second digit and bit 1 the third; 0x1FF leaves the fourth digit at '0', and 512
    // (bit 9) writes nothing.
    for (const ToCase& c : {ToCase{0, "0000000000"}, ToCase{33, "1100000000"}, ToCase{256, "0000000001"},
                            ToCase{4, "0000100000"}, ToCase{512, "0000000000"}, ToCase{2, "0010000000"},
                            ToCase{0x1FF, "1110111111"}})
        EXPECT_EQ(TFDD_Item::FlagsToText(c.flags), c.text) << c.flags;

    struct FromCase {
        const char* text;
        std::uint16_t flags;
    };
    // The reverse mapping: the fourth digit reads as nothing, "0010000001" gives bit 1 plus bit 8
    // (258), "x1" gives 32, and an eleventh digit is ignored.
    for (const FromCase& c : {FromCase{"0001000000", 0}, FromCase{"1", 1}, FromCase{"0010000001", 258},
                              FromCase{"", 0}, FromCase{"11111111111", 0x1FF}, FromCase{"x1", 32}})
        EXPECT_EQ(TFDD_Item::FlagsFromText(c.text), c.flags) << c.text;
}

// Each flag text gives back the bits it wrote, and only those.
TEST(FlagTexts, RoundTripKeepsTheirBits) {
    // Every byte is tried; only the bits that have a letter or digit may come back, hence the
    // masks 0x1F (five letters) and 0x0F (four digits).
    for (unsigned v = 0; v < 256; ++v) {
        const auto b = static_cast<std::uint8_t>(v);
        EXPECT_EQ(TFDD_AdvLines::FlagsFromText(TFDD_AdvLines::FlagsToText(b)), v & 0x1F);
        EXPECT_EQ(TFDD_Operators::FlagsFromText(TFDD_Operators::FlagsToText(b)), v & 0x0F);
    }
    // A step of 7 spreads 9,363 samples over the whole 16-bit range instead of trying all 65,536;
    // 0x1FF keeps bits 0 to 8.
    for (unsigned v = 0; v < 65536; v += 7) {
        const auto w = static_cast<std::uint16_t>(v);
        EXPECT_EQ(TFDD_Item::FlagsFromText(TFDD_Item::FlagsToText(w)), v & 0x1FF) << v;
    }
}

// A link that never touches a port: the count operations of these device
// types answer from fixed values or refuse the type.
std::unique_ptr<TFDComm> LinkOfType(std::uint8_t type) {
    // An empty port and no open call, so any count request must be answered without the device.
    auto link = std::make_unique<TFDComm>("", 0);
    link->DeviceType = type;
    return link;
}

TEST(StepCounts, FixedOnesNeedNoLink) {
    auto etr = LinkOfType(fdtETR);
    // The fixed counts are the same with no link at all and with a link, so they never depend on
    // the device type.
    for (TFDComm* link : {static_cast<TFDComm*>(nullptr), etr.get()}) {
        EXPECT_EQ(TFDD_Info().GetStepCount(link), 8);
        EXPECT_EQ(TFDD_AdvLines().GetStepCount(link), 3);
        EXPECT_EQ(TFDD_PayTypes().GetStepCount(link), 2);
        EXPECT_EQ(TFDD_BoolParams().GetStepCount(link), 1);
    }
}

TEST(StepCounts, CountBasedLists) {
    struct Case {
        const char* name;
        std::unique_ptr<TFDD_List> list;
        // 0xFF stands for a null link here; without one the count-based lists give 0 steps.
        std::uint8_t type;  // 0xFF: no link at all
        std::int32_t steps;
    };
    Case cases[] = {
        {"PLUs without a link", std::make_unique<TFDD_Plues>(), 0xFF, 0},
        {"PLUs, count refused", std::make_unique<TFDD_Plues>(), fdtFPR, 600},
        {"PLUs of an ETR", std::make_unique<TFDD_Plues>(), fdtETR, 30000},
        {"customers of an ETR", std::make_unique<TFDD_Customers>(), fdtETR, 40001},
        {"customers, count refused", std::make_unique<TFDD_Customers>(), fdtECR, 600},
        {"departments of an ETR", std::make_unique<TFDD_SubGroups>(), fdtETR, 101},
        {"departments of a FUVAS", std::make_unique<TFDD_SubGroups>(), fdtFUVAS, 2},
        {"departments, count refused", std::make_unique<TFDD_SubGroups>(), fdtFPR, 9},
        {"cashiers of an ETR", std::make_unique<TFDD_Operators>(), fdtETR, 31},
        {"cashiers, count refused", std::make_unique<TFDD_Operators>(), fdtFUVAS, 10},
        {"cashiers without a link", std::make_unique<TFDD_Operators>(), 0xFF, 0},
    };
    // A refused type falls back to a per-list number (600 for PLUs and customers, 9 for
    // departments, 10 for cashiers), unlike the link-less 0.
    for (Case& c : cases) {
        std::unique_ptr<TFDComm> link = c.type == 0xFF ? nullptr : LinkOfType(c.type);
        EXPECT_EQ(c.list->GetStepCount(link.get()), c.steps) << c.name;
    }
}

// A list that holds entries counts them and does not ask the device: a
// refused type would otherwise give the fallback.
TEST(StepCounts, ListWithEntriesDoesNotAskTheDevice) {
    auto refusing = LinkOfType(fdtFPR);
    TFDD_Operators cashiers;
    for (int i = 1; i <= 3; ++i) cashiers.Add(TFD_Cashier{0, i, "К" + std::to_string(i), "1", 0});
    // The steps are the entries plus one: 3 cashiers give 4, whether or not a link is given.
    EXPECT_EQ(cashiers.GetStepCount(refusing.get()), 4);
    EXPECT_EQ(cashiers.GetStepCount(nullptr), 4);
    // Emptied first, so the empty LastError below shows that the list with entries made no request
    // the refusing link could fail.
    refusing->LastError.clear();
    TFDD_Plues plues;
    plues.Add(TFD_PLU{});
    EXPECT_EQ(plues.GetStepCount(refusing.get()), 2);
    EXPECT_EQ(refusing->LastError, "");
}

TEST(Lists, CopiesInAndOutAndIndexErrors) {
    TFDD_SubGroups deps;
    EXPECT_EQ(deps.Count(), 0);
    EXPECT_EQ(deps.MaxCount, 0);
    EXPECT_EQ(deps.Version, 0);
    EXPECT_EQ(deps.NameLength, 0);

    TFD_Department d;
    d.Number = 1;
    d.Name = "Хляб";
    // Add returns the new entry's index, counting from 0.
    EXPECT_EQ(deps.Add(d), 0);
    d.Number = 2;
    d.Name = "Мляко";
    EXPECT_EQ(deps.Add(d), 1);
    d.Name = "changed after Add";  // the list holds its own copy

    TFD_Department out;
    deps.Get(0, out);
    EXPECT_EQ(out.Name, "Хляб");
    deps.Get(1, out);
    EXPECT_EQ(out.Name, "Мляко");
    out.Name = "changed after Get";
    // Get copies out too: changing out does not reach the stored entry.
    EXPECT_EQ(deps.At(1).Name, "Мляко");

    TFD_Department untouched;
    untouched.Name = "keep";
    EXPECT_THROW(deps.Get(2, untouched), std::out_of_range);
    EXPECT_THROW(deps.Get(-1, untouched), std::out_of_range);
    // A failed Get throws std::out_of_range before writing to its output, for indexes past the end
    // and below 0 alike.
    EXPECT_EQ(untouched.Name, "keep");

    TFDD_BoolParams params;
    EXPECT_EQ(params.Add(1), 0);
    EXPECT_EQ(params.Add(0), 1);
    EXPECT_EQ(params.Get(0), 1);
    EXPECT_EQ(params.Get(1), 0);
    EXPECT_THROW(params.Get(2), std::out_of_range);
}

// Header-line texts and payment names live in fields of 255 characters;
// characters, not bytes, are counted (Cyrillic takes two bytes in UTF-8).
TEST(Lists, ShortTextsAreCutTo255Characters) {
    std::string cyr;
    for (int i = 0; i < 300; ++i) cyr += "Ж";
    TFDD_AdvLines lines;
    lines.Add(TFD_AdvLineEntry{1, cyr, 1});
    // 300 two-byte letters are cut to 255 characters, which is 510 bytes of UTF-8; a byte count
    // would have cut at 255 bytes, inside a letter.
    EXPECT_EQ(lines.At(0).Text, cyr.substr(0, 255 * 2));
    TFDD_PayTypes pays;
    // A plain ASCII name of 256 is cut by one; the short Cyrillic name after it is kept whole.
    pays.Add(TFD_PayTypeEntry{1, std::string(256, 'a'), 0, 0});
    EXPECT_EQ(pays.At(0).Name, std::string(255, 'a'));
    pays.Add(TFD_PayTypeEntry{2, "ЛЕВА", 0, 1});
    EXPECT_EQ(pays.At(1).Name, "ЛЕВА");
}

TEST(TextHelpers, LeftCharsAndTrim) {
    EXPECT_EQ(FDD_LeftChars("АБВГ", 2), "АБ");
    EXPECT_EQ(FDD_LeftChars("abc", 0), "");
    EXPECT_EQ(FDD_LeftChars("abc", 5), "abc");
    // The count is in characters, so the two-byte Ж counts as one.
    EXPECT_EQ(FDD_LeftChars("aЖb", 2), "aЖ");
    // Trimming removes control characters such as \x01 as well as spaces, tabs and line breaks,
    // but keeps an inner space; text of only spaces trims to empty.
    EXPECT_EQ(FDD_Trim(" \t\r\nab c\x01 "), "ab c");
    EXPECT_EQ(FDD_Trim("   "), "");
}

}  // namespace
