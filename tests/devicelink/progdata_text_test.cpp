// Header lines of the text device types against an in-memory port on a fake
// clock: the line length, the "get xregs" status bits and their texts, and
// the walk over the "r" elements.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binary_test_support.h"
#include "devicelink/FDCommUnit.h"

namespace {

using bintest::ModemData;
using bintest::ModemStatus;

std::string XRegs(const std::string& status, int lines) {
    std::string xml = "<xregs><status>" + status + "</status>";
    for (int i = 0; i < lines; ++i) {
        const std::string tag = "r" + std::to_string(i);
        xml += "<" + tag + ">Line " + std::to_string(i + 1) + "</" + tag + ">";
    }
    return xml + "<XR><cnt>3</cnt></XR></xregs>";
}

class ProgDataText : public bintest::LinkFixture {
protected:
    // Lines the read must not reach keep these.
    TFD_AdvLines Untouched() {
        // Every slot starts as "old N" with flag 0x08. A slot the read fills then shows "Line N"
        // with flag 0x01, and every other slot proves it was left alone.
        TFD_AdvLines l;
        for (std::size_t i = 0; i < 10; ++i) {
            l.Lines[i] = "old " + std::to_string(i + 1);
            l.Flags[i] = 0x08;
        }
        return l;
    }
};

TEST_F(ProgDataText, StatusBitsDecideBeforeAnyLine) {
    struct Case {
        const char* status;
        const char* error;  // nullptr: the lines are read
    };
    // The status is read as a number and its bits are judged before any r element. Bit 0 must be
    // set, and bits 1, 3, 4 and 5 each raise their own text. "11" has bits 0, 1 and 3 set, which
    // shows that bit 1 is judged before bit 3. A status that is no number gives "Invalid fiscal
    // status!" with the raw text in brackets.
    const Case cases[] = {
        {"1", nullptr},
        {"5", nullptr},  // bit 2 is not looked at
        {"0", "Fiscal error! Error in registers! (Status: 0)"},
        {"3", "Fiscal error! Fail read registers! (Status: 3)"},
        {"9", "Fiscal error! Fiscal SD card is full! (Status: 9)"},
        {"17", "Fiscal error! No connection with NRA! (Status: 17)"},
        {"33", "Fiscal error! Invalid time! (Status: 33)"},
        {"11", "Fiscal error! Fail read registers! (Status: 11)"},  // the first bit in order wins
        {"x1", "Invalid fiscal status! [x1]"},
        {"", "Invalid fiscal status! []"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Writes are cleared for each case, so index 0 is always this case's INFO LINESIZE query,
        // and each case queues its own two answers.
        writes.clear();
        Then(ModemData("42"));
        Then(ModemData(XRegs(c.status, 4)));
        TFD_AdvLines lines = Untouched();
        const bool ok = link->ReadAdvLines(6, lines);
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(writes[0].bytes, "\r\nINFO LINESIZE\r\n");
        EXPECT_EQ(writes[1].bytes, "\r\nget xregs\r\n");
        // The line length is stored before the status is judged, so it also holds 42 on the
        // failing cases.
        EXPECT_EQ(lines.LineLen, 42);
        if (c.error) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(link->LastError, c.error);
            EXPECT_EQ(lines.Lines[0], "old 1");
            continue;
        }
        ASSERT_TRUE(ok) << link->LastError;
        EXPECT_EQ(lines.Count, 4);
        for (std::size_t i = 0; i < 10; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(lines.Lines[i], i < 4 ? "Line " + std::to_string(i + 1) : "old " + std::to_string(i + 1));
            EXPECT_EQ(lines.Flags[i], i < 4 ? 0x01 : 0x08);
        }
        // The missing "r4" that ended the walk is no failure.
        EXPECT_EQ(link->LastError.find("r4"), std::string::npos) << link->LastError;
    }
}

TEST_F(ProgDataText, AtMostTenLinesAreTaken) {
    Then(ModemData("32"));
    Then(ModemData(XRegs("1", 12)));
    TFD_AdvLines lines = Untouched();
    ASSERT_TRUE(link->ReadAdvLines(7, lines)) << link->LastError;
    EXPECT_EQ(lines.Count, 10);
    EXPECT_EQ(lines.Lines[9], "Line 10");
}

TEST_F(ProgDataText, NoLinesIsAFailure) {
    // A status of 1 with no r0 at all is a failure of its own. Count is set to 0 while the old
    // line texts stay.
    Then(ModemData("32"));
    Then(ModemData(XRegs("1", 0)));
    TFD_AdvLines lines = Untouched();
    EXPECT_FALSE(link->ReadAdvLines(5, lines));
    EXPECT_EQ(link->LastError, "No lines found in xRegs");
    EXPECT_EQ(lines.Count, 0);
    EXPECT_EQ(lines.Lines[0], "old 1");
}

TEST_F(ProgDataText, LineLengthIsTheLowByteOfANumber) {
    // The answer is read as a number and only its low byte is kept, so 300 = 256 + 44 gives 44.
    // Text that is no number, or no text at all, gives 0 without failing the read.
    const std::pair<const char*, int> cases[] = {{"300", 44}, {"abc", 0}, {"48", 48}, {"", 0}};
    for (const auto& [answer, len] : cases) {
        SCOPED_TRACE(answer);
        Then(ModemData(answer));
        Then(ModemData(XRegs("1", 1)));
        TFD_AdvLines lines;
        ASSERT_TRUE(link->ReadAdvLines(6, lines)) << link->LastError;
        EXPECT_EQ(lines.LineLen, len);
    }
}

TEST_F(ProgDataText, FailuresOfTheTwoQueriesNameTheStep) {
    // The three parts share one link and one lines record, each queueing fresh answers. A device
    // error on INFO LINESIZE stops before "get xregs" is sent and keeps the device's own text
    // after the step name.
    Then(ModemStatus("ERROR 5: no such key"));
    TFD_AdvLines lines;
    EXPECT_FALSE(link->ReadAdvLines(6, lines));
    EXPECT_EQ(link->LastError.rfind("Read Line Length fail: ", 0), 0u) << link->LastError;
    EXPECT_NE(link->LastError.find("ERROR 5: no such key"), std::string::npos) << link->LastError;
    EXPECT_EQ(writes.size(), 1u);  // "get xregs" not sent

    Then(ModemData("32"));
    // XML cut off inside the status element fails under the xRegs step name.
    Then(ModemData("<xregs><status>1</sta"));
    EXPECT_FALSE(link->ReadAdvLines(6, lines));
    EXPECT_EQ(link->LastError.rfind("Read xRegs fail: ", 0), 0u) << link->LastError;

    Then(ModemData("32"));
    // Well-formed XML with no status element fails and names the missing node.
    Then(ModemData("<xregs><r0>A</r0></xregs>"));
    EXPECT_FALSE(link->ReadAdvLines(6, lines));
    EXPECT_EQ(link->LastError, "Read XML value fail: \r\nXML node not found: status");
}

}  // namespace
