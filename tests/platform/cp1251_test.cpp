/*
 * Tests conversion between Windows-1251 bytes and UTF-8 in both directions. The upper half is
 * checked against a table written independently of the codec, and every byte must round-trip, both
 * within one string and alone. Sample Cyrillic text is converted both ways. The encoder must turn
 * characters the code page lacks, and malformed UTF-8, into question marks. Empty input and a long
 * repeated line cover the size extremes.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Cp1251.h"

using platform::Cp1251ToUtf8;
using platform::Utf8ToCp1251;

namespace {

// The UTF-8 forms of the bytes 0x80..0xFF in order, written out independently
// of the codec's own table (0x98 stands for itself as U+0098).
const std::string kUpperHalfUtf8 =
    "\xD0\x82\xD0\x83\xE2\x80\x9A\xD1\x93\xE2\x80\x9E\xE2\x80\xA6\xE2\x80\xA0\xE2\x80\xA1"
    "\xE2\x82\xAC\xE2\x80\xB0\xD0\x89\xE2\x80\xB9\xD0\x8A\xD0\x8C\xD0\x8B\xD0\x8F\xD1\x92"
    "\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\xA2\xE2\x80\x93\xE2\x80\x94"
    "\xC2\x98\xE2\x84\xA2\xD1\x99\xE2\x80\xBA\xD1\x9A\xD1\x9C\xD1\x9B\xD1\x9F\xC2\xA0\xD0"
    "\x8E\xD1\x9E\xD0\x88\xC2\xA4\xD2\x90\xC2\xA6\xC2\xA7\xD0\x81\xC2\xA9\xD0\x84\xC2\xAB"
    "\xC2\xAC\xC2\xAD\xC2\xAE\xD0\x87\xC2\xB0\xC2\xB1\xD0\x86\xD1\x96\xD2\x91\xC2\xB5\xC2"
    "\xB6\xC2\xB7\xD1\x91\xE2\x84\x96\xD1\x94\xC2\xBB\xD1\x98\xD0\x85\xD1\x95\xD1\x97\xD0"
    "\x90\xD0\x91\xD0\x92\xD0\x93\xD0\x94\xD0\x95\xD0\x96\xD0\x97\xD0\x98\xD0\x99\xD0\x9A"
    "\xD0\x9B\xD0\x9C\xD0\x9D\xD0\x9E\xD0\x9F\xD0\xA0\xD0\xA1\xD0\xA2\xD0\xA3\xD0\xA4\xD0"
    "\xA5\xD0\xA6\xD0\xA7\xD0\xA8\xD0\xA9\xD0\xAA\xD0\xAB\xD0\xAC\xD0\xAD\xD0\xAE\xD0\xAF"
    "\xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3\xD0\xB4\xD0\xB5\xD0\xB6\xD0\xB7\xD0\xB8\xD0\xB9\xD0"
    "\xBA\xD0\xBB\xD0\xBC\xD0\xBD\xD0\xBE\xD0\xBF\xD1\x80\xD1\x81\xD1\x82\xD1\x83\xD1\x84"
    "\xD1\x85\xD1\x86\xD1\x87\xD1\x88\xD1\x89\xD1\x8A\xD1\x8B\xD1\x8C\xD1\x8D\xD1\x8E\xD1"
    "\x8F";

// Builds all 256 byte values in ascending order, NUL first, so one string covers the whole code
// page.
std::string AllBytes() {
    std::string s;
    for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
    return s;
}

}  // namespace

TEST(Cp1251, UpperHalfDecodesToTheCodePage) {
    std::string upper;
    // Only the upper half is decoded here, since it is the part the table describes.
    for (int b = 0x80; b < 0x100; ++b) upper.push_back(static_cast<char>(b));
    EXPECT_EQ(Cp1251ToUtf8(upper), kUpperHalfUtf8);
}

TEST(Cp1251, EveryByteRoundTrips) {
    const std::string bytes = AllBytes();
    const std::string utf8 = Cp1251ToUtf8(bytes);
    // Decoding all bytes and encoding them again must give the same string back, so no two bytes
    // may decode to the same character.
    EXPECT_EQ(Utf8ToCp1251(utf8), bytes);
    // Each byte on its own as well, so a fault cannot hide in a neighbour.
    for (int b = 0; b < 256; ++b) {
        std::string one(1, static_cast<char>(b));
        EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(one)), one) << "byte " << b;
    }
}

TEST(Cp1251, BulgarianTextBothWays) {
    // The byte string and the UTF-8 literal spell the same words, so each direction is checked
    // against the other's input.
    const std::string bytes = "\xD5\xEB\xFF\xE1, \xE1\xFF\xEB";
    EXPECT_EQ(Cp1251ToUtf8(bytes), "Хляб, бял");
    EXPECT_EQ(Utf8ToCp1251("Хляб, бял"), bytes);
    EXPECT_EQ(Utf8ToCp1251("№ 5 Ёё"), "\xB9 5 \xA8\xB8");
}

TEST(Cp1251, UnassignedByteMapsToU0098AndBack) {
    EXPECT_EQ(Cp1251ToUtf8("\x98"), "\xC2\x98");
    EXPECT_EQ(Utf8ToCp1251("\xC2\x98"), "\x98");
}

TEST(Cp1251, CharactersWithoutAFormBecomeQuestionMarks) {
    struct Case {
        const char* name;
        std::string utf8;
        std::string bytes;
    } cases[] = {
        {"euro sign has a form", "€", "\x88"},
        {"CJK has none", "a中b", "a?b"},
        {"Latin-1 letter without a form", "é", "?"},
        {"emoji (4-byte) is one mark", "x\xF0\x9F\x98\x80y", "x?y"},
        {"U+0099 is not the unassigned byte", "\xC2\x99", "?"},
        {"NUL passes", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    // A character outside the code page becomes one '?', however many UTF-8 bytes it takes; the
    // emoji row shows four bytes giving one mark.
    for (const auto& c : cases) EXPECT_EQ(Utf8ToCp1251(c.utf8), c.bytes) << c.name;
}

TEST(Cp1251, InvalidUtf8BecomesQuestionMarks) {
    struct Case {
        const char* name;
        std::string utf8;
        std::string bytes;
    } cases[] = {
        {"lone continuation byte", "a\x80" "b", "a?b"},
        {"truncated two-byte at end", "a\xD0", "a?"},
        {"truncated three-byte before ASCII", "\xE2\x82" "A", "?A"},
        {"overlong slash", "\xC0\xAF", "??"},
        {"overlong three-byte", "\xE0\x80\xAF", "?"},
        {"surrogate half", "\xED\xA0\x80", "?"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "?"},
        {"invalid lead 0xFF", "\xFF" "z", "?z"},
        {"broken sequence keeps the next letter", "\xD0" "\xD0\x90", "?\xC0"},
    };
    // The marks show how bytes are grouped when dropped: the overlong slash gives one mark per
    // byte, while the overlong three-byte form and the surrogate each give one. The last row shows
    // a lead byte with no continuation costs one mark without swallowing the valid letter after
    // it.
    for (const auto& c : cases) EXPECT_EQ(Utf8ToCp1251(c.utf8), c.bytes) << c.name;
}

TEST(Cp1251, EmptyAndLongInputs) {
    EXPECT_EQ(Cp1251ToUtf8(""), "");
    EXPECT_EQ(Utf8ToCp1251(""), "");
    // A long mixed line, as KLEN tapes hold, survives intact.
    std::string line;
    // Ten thousand copies of a 13-byte line make 130000 bytes, with upper-half and ASCII bytes
    // mixed throughout.
    for (int i = 0; i < 10000; ++i) line += "\xCA\xEE\xEB\xE0 1.00 \xE2 x";
    EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(line)), line);
}
