#include <gtest/gtest.h>

#include <string>

#include "platform/AsciiText.h"

namespace {

struct TrimRow {
    std::string text;
    std::string spaces;   // TrimSpaces
    std::string leading;  // TrimLeadingSpaces
    std::string blanks;   // TrimBlanks
    std::string controls; // TrimControls
};

// Each trim on the same texts: which outer bytes it takes, and that inner
// ones and bytes above 0x7F ("\xA0" is a no-break space in Windows-1251,
// a continuation byte in UTF-8) always stay.
const TrimRow kTrims[] = {
    {"", "", "", "", ""},
    {"   ", "", "", "", ""},
    {"  a b  ", "a b", "a b  ", "a b", "a b"},
    {"\t a \r\n", "\t a \r\n", "\t a \r\n", "a", "a"},
    {" \x01" "a\x1F ", "\x01" "a\x1F", "\x01" "a\x1F ", "\x01" "a\x1F", "a"},
    {"\v\f\x7F", "\v\f\x7F", "\v\f\x7F", "\v\f\x7F", "\x7F"},
    {std::string("\0a\0", 3), std::string("\0a\0", 3), std::string("\0a\0", 3), std::string("\0a\0", 3), "a"},
    {"\xA0" "a\xA0", "\xA0" "a\xA0", "\xA0" "a\xA0", "\xA0" "a\xA0", "\xA0" "a\xA0"},
};

TEST(AsciiText, EachTrimTakesOnlyItsOwnBytes) {
    for (const TrimRow& r : kTrims) {
        SCOPED_TRACE("[" + r.text + "]");
        EXPECT_EQ(platform::TrimSpaces(r.text), r.spaces);
        EXPECT_EQ(platform::TrimLeadingSpaces(r.text), r.leading);
        EXPECT_EQ(platform::TrimBlanks(r.text), r.blanks);
        EXPECT_EQ(platform::TrimControls(r.text), r.controls);
    }
}

struct CaseRow {
    std::string a, b;
    bool same;    // SameTextNoCase(a, b)
    bool starts;  // StartsWithTextNoCase(a, b)
};

// Only the Latin letters fold: the Windows-1251 pairs "\xE0"/"\xC0" (а/А)
// and the punctuation 0x20 apart ("[" and "{") stay different.
const CaseRow kCases[] = {
    {"", "", true, true},
    {"x", "", false, true},
    {"", "x", false, false},
    {"ok", "OK", true, true},
    {"Busy now", "BUSY", false, true},
    {"ROW1", "row1", true, true},
    {"O", "OK", false, false},
    {"XOK", "OK", false, false},
    {"\xE0", "\xC0", false, false},
    {"[", "{", false, false},
    {"@", "`", false, false},
    {"zZ", "Zz", true, true},
};

TEST(AsciiText, CaseFoldsLatinLettersOnly) {
    for (const CaseRow& r : kCases) {
        SCOPED_TRACE("[" + r.a + "] [" + r.b + "]");
        EXPECT_EQ(platform::SameTextNoCase(r.a, r.b), r.same);
        EXPECT_EQ(platform::StartsWithTextNoCase(r.a, r.b), r.starts);
        // The upper-cased texts are one exactly when the texts are the same.
        EXPECT_EQ(platform::UpperAscii(r.a) == platform::UpperAscii(r.b), r.same);
    }
    EXPECT_EQ(platform::UpperAscii("az AZ 09 [{ @` \xE0\xC0 \xFA"), "AZ AZ 09 [{ @` \xE0\xC0 \xFA");
    EXPECT_EQ(platform::UpperAscii(std::string("a\0b", 3)), std::string("A\0B", 3));
}

}  // namespace
