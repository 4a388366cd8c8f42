/*
 * Tests the 32-bit number parsers side by side. One table gives, for each text, what each rule
 * returns (or that it refuses) and whether the text is a whole non-negative number. Further tests
 * cover WithoutPadding, hex parsing of at most 32 bits, and the value of one hex-digit byte. Every
 * refusal must leave the caller's variable unchanged.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/NumberText.h"

namespace {

using Value = std::optional<std::int32_t>;
// Marks a text that the rule refuses.
constexpr Value kNo = std::nullopt;

// One text and its expected result under each rule. The last field, for IsWholeNotNegative, also
// accepts texts beyond the int32 range, such as 2147483648 or twenty nines.
struct Row {
    std::string text;
    Value digits;  // ParseDigits32
    Value minus;   // ParseMinus32
    Value sign;    // ParseSigned32
    Value padded;  // ParsePadded32
    bool wholeNotNegative;
};

// What each rule makes of the same texts: blanks, signs, range edges and
// what is no decimal number at all.
const Row kRows[] = {
    {"", kNo, kNo, kNo, kNo, false},
    {"5", 5, 5, 5, 5, true},
    {"007", 7, 7, 7, 7, true},
    {" 5", kNo, kNo, kNo, 5, false},
    {"5 ", kNo, kNo, kNo, 5, false},
    {"\t5\r\n", kNo, kNo, kNo, 5, false},
    {"\v5", kNo, kNo, kNo, kNo, false},
    {" +5 ", kNo, kNo, kNo, 5, false},
    {"+ 5", kNo, kNo, kNo, kNo, false},
    {"+5", kNo, kNo, 5, 5, true},
    {"-5", kNo, -5, -5, -5, false},
    {"-0", kNo, 0, 0, 0, true},
    {"+-5", kNo, kNo, kNo, -5, false},
    {"-+5", kNo, kNo, kNo, kNo, false},
    {"--5", kNo, kNo, kNo, kNo, false},
    {"+", kNo, kNo, kNo, kNo, false},
    {"-", kNo, kNo, kNo, kNo, false},
    {"0x5", kNo, kNo, kNo, kNo, false},
    {"12a", kNo, kNo, kNo, kNo, false},
    {"1.0", kNo, kNo, kNo, kNo, false},
    {"2147483647", INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, true},
    {"+2147483647", kNo, kNo, INT32_MAX, INT32_MAX, true},
    {"2147483648", kNo, kNo, kNo, kNo, true},
    {"-2147483648", kNo, INT32_MIN, INT32_MIN, INT32_MIN, false},
    {"-2147483649", kNo, kNo, kNo, kNo, false},
    {"99999999999999999999", kNo, kNo, kNo, kNo, true},
    {"-00000000000000000000", kNo, 0, 0, 0, true},
};

// Runs a rule with a sentinel already in the output. It returns the parsed value on success; on
// refusal it returns kNo, after checking the sentinel was left alone.
Value Apply(platform::Int32Rule rule, const std::string& text) {
    // A refused text leaves the value as it was.
    std::int32_t v = 12345;
    if (rule(text, v)) return v;
    EXPECT_EQ(v, 12345) << "[" << text << "]";
    return kNo;
}

TEST(NumberText, EachRuleOnTheSameTexts) {
    for (const Row& r : kRows) {
        SCOPED_TRACE("[" + r.text + "]");
        EXPECT_EQ(Apply(platform::ParseDigits32, r.text), r.digits);
        EXPECT_EQ(Apply(platform::ParseMinus32, r.text), r.minus);
        EXPECT_EQ(Apply(platform::ParseSigned32, r.text), r.sign);
        EXPECT_EQ(Apply(platform::ParsePadded32, r.text), r.padded);
        EXPECT_EQ(platform::IsWholeNotNegative(r.text), r.wholeNotNegative);
        // Int32Or0 gives 0 wherever ParseMinus32 refuses; for example "+5" gives 0, while "-5"
        // gives -5.
        EXPECT_EQ(platform::Int32Or0(platform::ParseMinus32, r.text), r.minus.value_or(0));
    }
}

TEST(NumberText, WithoutPaddingDropsOuterBlanksThenOnePlus) {
    // Blanks are trimmed before the sign is removed, so the plus behind the tab goes too. Only one
    // plus is dropped, and a blank after it stays.
    EXPECT_EQ(platform::WithoutPadding(" \t+12.5\r\n"), "12.5");
    EXPECT_EQ(platform::WithoutPadding("++1"), "+1");
    EXPECT_EQ(platform::WithoutPadding("+ 1"), " 1");
    // A control byte other than the blanks is not trimmed.
    EXPECT_EQ(platform::WithoutPadding("\x01" "1"), "\x01" "1");
}

TEST(NumberText, HexDigitsOfEitherCaseWithin32Bits) {
    const struct {
        std::string text;
        std::optional<std::uint32_t> value;
    } rows[] = {
        {"0", 0u},           {"1F", 0x1Fu},     {"1f", 0x1Fu},     {"FFFFFFFF", 0xFFFFFFFFu},
        {"100000000", {}},   {"", {}},          {"0x1F", {}},      {"-1", {}},
        {"+1", {}},          {" 1", {}},        {"1 ", {}},        {"1G", {}},
    };
    // Eight F's is the largest value accepted. A ninth digit, as in 100000000, goes past 32 bits
    // and is refused, as are any prefix, sign or blank.
    for (const auto& r : rows) {
        // A sentinel that a refused text must leave as it was.
        std::uint32_t v = 77;
        const bool ok = platform::ParseHex32(r.text, v);
        EXPECT_EQ(ok ? std::optional<std::uint32_t>(v) : std::nullopt, r.value) << "[" << r.text << "]";
        if (!ok) {
            EXPECT_EQ(v, 77u) << "[" << r.text << "]";
        }
    }
}

// The three ranges at both ends, their neighbours on both sides, and bytes
// above 0x7F that are a digit or letter with its top bit set.
TEST(NumberText, HexDigitValueOfOneByte) {
    // -1 marks any byte that is not a hex digit, NUL included.
    const std::pair<char, int> rows[] = {
        {'0', 0},   {'9', 9},   {'A', 10},  {'F', 15},  {'a', 10},     {'f', 15},     {'/', -1},
        {':', -1},  {'@', -1},  {'G', -1},  {'`', -1},  {'g', -1},     {'\0', -1},    {'\xB6', -1},
        {'\xC6', -1}, {'\xE1', -1},
    };
    // The byte is printed as an int, so top-bit bytes show as negative numbers where char is
    // signed.
    for (const auto& [c, value] : rows) EXPECT_EQ(platform::HexDigitValue(c), value) << "byte " << int(c);
}

}  // namespace
