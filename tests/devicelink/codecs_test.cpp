// The byte-buffer codecs that build every request and read every answer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devicelink/FDCommUnit.h"

namespace {

// Casting to uint8_t keeps only each value's low byte.
TCmdBuffer Bytes(std::initializer_list<int> v) {
    TCmdBuffer b;
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
    return b;
}

// Builds strings from byte values, so Windows-1251 and NUL bytes can be written without literal
// escapes.
std::string Raw(std::initializer_list<int> v) {
    std::string s;
    for (int x : v) s.push_back(static_cast<char>(x));
    return s;
}

struct FixedTextCase {
    const char* name;
    std::string text;
    int width;
    bool encode;
    TCmdBuffer expected;
};

class AddFixedTextTest : public ::testing::TestWithParam<FixedTextCase> {};

// The buffer starts with 0x99 to prove that AddFixedText appends after existing content instead of
// replacing it.
TEST_P(AddFixedTextTest, AppendsExactlyWidthBytes) {
    const FixedTextCase& c = GetParam();
    TCmdBuffer buf = Bytes({0x99});  // appending keeps what is there
    TFDComm::AddFixedText(c.text, c.width, buf, c.encode);
    TCmdBuffer expected = Bytes({0x99});
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(buf, expected);
}

// Rules shown by the rows: text is padded with 0x20 or cut to width. With encode, 0xC0–0xFF drop
// by 0x40 (0xC0→0x80, 0xFF→0xBF), 0xB9 stays, and NUL becomes a blank. A width of zero or below
// appends nothing.
INSTANTIATE_TEST_SUITE_P(
    Codecs, AddFixedTextTest,
    ::testing::Values(
        FixedTextCase{"PaddedWithBlanks", "ab", 4, false, Bytes({0x61, 0x62, 0x20, 0x20})},
        FixedTextCase{"Truncated", "abcdef", 3, false, Bytes({0x61, 0x62, 0x63})},
        FixedTextCase{"CyrillicEncoded", Raw({0xC0}), 1, true, Bytes({0x80})},
        FixedTextCase{"CyrillicPlain", Raw({0xC0}), 1, false, Bytes({0xC0})},
        FixedTextCase{"LastCyrillicEncoded", Raw({0xFF}), 1, true, Bytes({0xBF})},
        FixedTextCase{"NumeroSignEncoded", Raw({0xB9}), 1, true, Bytes({0xB9})},
        FixedTextCase{"NumeroSignPlain", Raw({0xB9}), 1, false, Bytes({0xB9})},
        FixedTextCase{"NulBecomesBlank", Raw({0x41, 0x00, 0x42}), 3, true, Bytes({0x41, 0x20, 0x42})},
        FixedTextCase{"ZeroWidth", "abc", 0, false, Bytes({})},
        FixedTextCase{"NegativeWidth", "abc", -5, false, Bytes({})},
        FixedTextCase{"EmptyTextAllBlanks", "", 2, true, Bytes({0x20, 0x20})}),
    [](const ::testing::TestParamInfo<FixedTextCase>& i) { return std::string(i.param.name); });

// "Аб" becomes C0 E1 in Windows-1251, is encoded to 80 A1, then padded with one blank to width 3.
TEST(Codecs, AddFixedTextUtf8ConvertsBeforeTheByteRules) {
    TCmdBuffer buf;
    TFDComm::AddFixedTextUtf8("Аб", 3, buf, true);  // А = 0xC0, б = 0xE1
    EXPECT_EQ(buf, Bytes({0x80, 0xA1, 0x20}));
    buf.clear();
    // The width counts Windows-1251 bytes, not UTF-8 bytes.
    TFDComm::AddFixedTextUtf8("Абв", 2, buf, false);
    // "Абв" is six UTF-8 bytes but three Windows-1251 bytes, cut to the first two.
    EXPECT_EQ(buf, Bytes({0xC0, 0xE1}));
}

struct NumberCase {
    std::uint32_t value;
    int size;
    TCmdBuffer expected;
};

// Only the low size bytes are written, most significant first. 300 = 0x012C gives 01 2C. 65537 =
// 0x10001 loses its top byte and gives 00 01. Size 0 writes nothing.
TEST(Codecs, AddNumberAppendsTheLowBytesMostSignificantFirst) {
    const NumberCase cases[] = {
        {300, 2, Bytes({0x01, 0x2C})},
        {65537, 2, Bytes({0x00, 0x01})},
        {0x12345678, 4, Bytes({0x12, 0x34, 0x56, 0x78})},
        {0x1FF, 1, Bytes({0xFF})},
        {123, 0, Bytes({})},
        {0xFFFFFFFF, 3, Bytes({0xFF, 0xFF, 0xFF})},
    };
    for (const NumberCase& c : cases) {
        TCmdBuffer buf;
        TFDComm::AddNumber(c.value, static_cast<std::uint8_t>(c.size), buf);
        EXPECT_EQ(buf, c.expected) << c.value << " size " << c.size;
    }
}

// AddBool16 writes two bytes, FF FF for true and 00 00 for false.
TEST(Codecs, SmallAppenders) {
    TCmdBuffer buf;
    TFDComm::AddByte(0x7F, buf);
    TFDComm::AddBool16(true, buf);
    TFDComm::AddBool16(false, buf);
    EXPECT_EQ(buf, Bytes({0x7F, 0xFF, 0xFF, 0x00, 0x00}));
    TFDComm::AddBuffer(Bytes({1, 2}), buf);
    EXPECT_EQ(buf, Bytes({0x7F, 0xFF, 0xFF, 0x00, 0x00, 1, 2}));
    TFDComm::AddBuffer(buf, buf);  // a buffer appended to itself doubles
    // The seven bytes appended to themselves make 14.
    EXPECT_EQ(buf.size(), 14u);
    TFDComm::ClearCmdBuffer(buf);
    EXPECT_TRUE(buf.empty());
}

TEST(Codecs, BytesToLongBE) {
    EXPECT_EQ(TFDComm::BytesToLongBE(0x12, 0x34, 0x56, 0x78), 0x12345678u);
    // The first argument is the most significant byte.
    EXPECT_EQ(TFDComm::BytesToLongBE(0xFF, 0, 0, 1), 0xFF000001u);
}

TEST(Codecs, GetNumberIsBigEndianAndReadsOnlyInsideTheBuffer) {
    const TCmdBuffer buf = Bytes({0x01, 0x2C, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(TFDComm::GetNumber(buf, 0, 2), 300u);
    EXPECT_EQ(TFDComm::GetNumber(buf, 2, 4), 0xFFFFFFFFu);
    EXPECT_EQ(TFDComm::GetNumber(buf, 1, 1), 0x2Cu);
    EXPECT_EQ(TFDComm::GetNumber(buf, 0, 0), 0u);
    // Bytes beyond the end count as 0: an answer shorter than the caller
    // expected cannot make it read foreign memory.
    EXPECT_EQ(TFDComm::GetNumber(buf, 5, 2), 0xFF00u);
    EXPECT_EQ(TFDComm::GetNumber(buf, 6, 4), 0u);
    EXPECT_EQ(TFDComm::GetNumber(buf, 250, 4), 0u);
    // Index -1 counts as 0 and index 0 is 0x01, giving 0x0001.
    EXPECT_EQ(TFDComm::GetNumber(buf, -1, 2), 0x01u);
    EXPECT_EQ(TFDComm::GetNumber(TCmdBuffer{}, 0, 4), 0u);
}

struct TextCase {
    const char* name;
    TCmdBuffer buf;
    int offset;
    int count;
    bool decode;
    std::string expected;
};

// Decoding adds 0x40 to a byte within 8 bits: 0x80→0xC0, 0xBF→0xFF, and 0xC0 wraps to NUL, which
// is kept. A NUL read from the buffer is dropped. Positions outside the buffer are skipped, and
// the output replaces the old string.
TEST(Codecs, GetText) {
    const TextCase cases[] = {
        {"decode raises high bytes, drops NUL", Bytes({0x80, 0x41, 0x00}), 0, 3, true, Raw({0xC0, 0x41})},
        {"no decode keeps 0x80", Bytes({0x80}), 0, 1, false, Raw({0x80})},
        {"decode wraps 0xC0 to NUL and keeps it", Bytes({0xC0, 0x41}), 0, 2, true, Raw({0x00, 0x41})},
        {"decode 0xBF to 0xFF", Bytes({0xBF}), 0, 1, true, Raw({0xFF})},
        {"positions past the end skipped", Bytes({0x41, 0x42}), 1, 5, false, "B"},
        {"offset past the end", Bytes({0x41}), 3, 2, true, ""},
        {"negative count", Bytes({0x41}), 0, -1, true, ""},
        {"negative offset reads the valid part", Bytes({0x41, 0x42}), -1, 2, false, "A"},
    };
    for (const TextCase& c : cases) {
        std::string s = "old";
        TFDComm::GetText(c.buf, c.offset, c.count, c.decode, s);
        EXPECT_EQ(s, c.expected) << c.name;
    }
    // 0x80 decodes to 0xC0, which is Cyrillic А once converted to UTF-8.
    EXPECT_EQ(TFDComm::GetTextUtf8(Bytes({0x80, 0x41}), 0, 2, true), "АA");
}

struct WalkCase {
    const char* name;
    TCmdBuffer buf;
    int offset;
    int maxCount;
    std::string printable;
    std::string hex;
};

// GetPrintable skips control bytes such as 0x0A and 0x01 but keeps 0xFF. A skipped byte still uses
// up maxCount, and maxCount 0 means the rest of the buffer. GetHex writes two uppercase digits per
// byte. A negative or past-the-end offset gives an empty result, unlike GetNumber.
TEST(Codecs, GetPrintableAndGetHex) {
    const WalkCase cases[] = {
        {"whole buffer", Bytes({0x0A, 0xFF}), 0, 0, Raw({0xFF}), "0AFF"},
        {"max count 1", Bytes({0x0A, 0xFF}), 0, 1, "", "0A"},
        {"skipped byte still counts", Bytes({0x50, 0x51, 0x01, 0x52}), 0, 3, "PQ", "505101"},
        {"from an offset", Bytes({0x50, 0x51, 0x01, 0x52}), 2, 0, "R", "0152"},
        {"max count beyond the end", Bytes({0x50, 0x51}), 1, 10, "Q", "51"},
        {"offset beyond the end", Bytes({0x50}), 1, 0, "", ""},
        {"empty buffer", Bytes({}), 0, 0, "", ""},
        {"negative offset", Bytes({0x50}), -1, 0, "", ""},
    };
    for (const WalkCase& c : cases) {
        std::string p = "old", h = "old";
        TFDComm::GetPrintable(c.buf, c.offset, c.maxCount, p);
        TFDComm::GetHex(c.buf, c.offset, c.maxCount, h);
        EXPECT_EQ(p, c.printable) << c.name;
        EXPECT_EQ(h, c.hex) << c.name;
    }
}

}  // namespace
