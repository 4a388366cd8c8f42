// Setting the device clock: the binary clock frame byte for byte, its answer
// checks, and "SET TIME " with the wait for readiness, on a scripted port
// with a fake clock.

#include <gtest/gtest.h>

#include <string>

#include "binary_test_support.h"

using namespace bintest;

namespace {

// Adds nothing to LinkFixture; the tests use its link, port, script, writes, fallback and clock
// members as they stand.
class ClockSet : public LinkFixture {};

// Echo answers with FF FF, which is accepted. The checksum 55 is the two's complement of the byte
// sum after AA 55: 00+53+06+01+02+19+06+20+10 = 0xAB, and 0 - 0xAB = 0x55. The date and time
// follow as 01 02 19 06 20 10, with no seconds byte.
TEST_F(ClockSet, Type1ClockFrame) {
    Then(Echo(0x53, Bytes({0xFF, 0xFF})));
    ASSERT_TRUE(link->SetDateTime(1, Feb1st2019())) << link->LastError;
    EXPECT_EQ(Hex(port->Written()), "AA 55 00 53 06 01 02 19 06 20 10 55");
}

TEST_F(ClockSet, PrintersUseTheirOwnCommandAndFrameNumber) {
    for (int type : {2, 3}) {
        SCOPED_TRACE(type);
        // Clearing the written bytes and resetting FrameNo each pass makes types 2 and 3 produce
        // the identical frame. With FrameNo at 7 the frame carries 08 after AA 55 00, a byte the
        // type 1 frame lacks.
        port->ClearWritten();
        link->FrameNo = 7;
        Then(Echo(0x3D, Bytes({0xFF, 0xFF})));
        ASSERT_TRUE(link->SetDateTime(static_cast<std::uint8_t>(type), Feb1st2019())) << link->LastError;
        // CSum = 0 - (08 + 3D + 06 + 01 + 02 + 19 + 06 + 20 + 10) = 0 - 0x9D = 0x63
        EXPECT_EQ(Hex(port->Written()), "AA 55 00 08 3D 06 01 02 19 06 20 10 63");
    }
}

TEST_F(ClockSet, WeekdayAndBcdFollowTheDate) {
    // 2024-12-29 is a Sunday; 23:59 in BCD. The weekday field of the
    // argument is wrong on purpose: the date decides.
    platform::LocalDateTime dt;
    dt.year = 2024;
    dt.month = 12;
    dt.day = 29;
    dt.hour = 23;
    dt.minute = 59;
    dt.second = 59;
    dt.dayOfWeek = 4;
    Then(Echo(0x53, Bytes({0xFF, 0xFF})));
    ASSERT_TRUE(link->SetDateTime(1, dt)) << link->LastError;
    // Offset 5 skips AA 55 00, the command 53 and 06. The six bytes are day, month, year, weekday,
    // minute and hour, all in BCD, so Sunday is sent as 01 and Friday (Feb1st2019) as 06.
    EXPECT_EQ(Hex(port->Written().substr(5, 6)), "29 12 24 01 59 23");
}

// Only the two-byte answer FF FF succeeds, and it clears LastError. Any other two bytes are a
// rejection, and any other length, the empty answer included, is a format error.
TEST_F(ClockSet, AnswerChecks) {
    struct Case {
        std::string answer;
        bool ok;
        const char* text;
    };
    const Case cases[] = {
        {Bytes({0xFF, 0xFF}), true, ""},
        {Bytes({0xFF, 0xFE}), false, "The command is rejected by fiscal device."},
        {Bytes({0x00, 0x00}), false, "The command is rejected by fiscal device."},
        {Bytes({0xFF, 0xFF, 0xFF}), false, "Unexpected format of device answer."},
        {Bytes({0xFF}), false, "Unexpected format of device answer."},
        {"", false, "Unexpected format of device answer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.answer));
        Then(Echo(0x53, c.answer));
        EXPECT_EQ(link->SetDateTime(1, Feb1st2019()), c.ok);
        EXPECT_EQ(link->LastError, c.text);
    }
}

// No reply is scripted, so the exchange times out. Its text names the printer command 3D and is
// passed through unchanged.
TEST_F(ClockSet, ExchangeFailureKeepsItsText) {
    EXPECT_FALSE(link->SetDateTime(2, Feb1st2019()));
    EXPECT_EQ(link->LastError, "Fail command FD: Fiscal device does not respond. Timeout! [Cmd:3D]");
}

TEST_F(ClockSet, UnsupportedTypes) {
    for (int t : {0, 4, 9}) {
        EXPECT_FALSE(link->SetDateTime(static_cast<std::uint8_t>(t), Feb1st2019()));
        EXPECT_EQ(link->LastError, "Unsupported device type!");
    }
    // The type check comes before any write.
    EXPECT_EQ(port->Written(), "");
}

// Type 6 sends SET TIME with a two-digit year and the suffix +00. It then pings with empty
// commands until a ping answers OK, so the one BUSY answer costs one extra ping.
TEST_F(ClockSet, TextDeviceSendsSetTimeThenWaitsForReadiness) {
    Then(ModemStatus("OK"));    // SET TIME
    Then(ModemStatus("BUSY"));  // the device applies the time
    Then(ModemStatus("OK"));
    ASSERT_TRUE(link->SetDateTime(6, Feb1st2019())) << link->LastError;
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].bytes, "\r\nSET TIME 19/02/01,10:20:30+00\r\n");
    EXPECT_EQ(writes[1].bytes, "\r\n\r\n");
    EXPECT_EQ(writes[2].bytes, "\r\n\r\n");
}

TEST_F(ClockSet, TextDeviceFailures) {
    struct Case {
        const char* name;
        std::vector<std::string> statuses;  // SET TIME, then the pings
        std::string text;
    };
    const Case cases[] = {
        {"refused", {"ERROR 7 no"},
         "Fail set device clock!\r\n[SET TIME] Device respond error! [MD][SET TIME 19/02/01,10:20:30+00]:\r\n"
         "\"ERROR 7 no\""},
        {"password at the wait", {"OK", "Enter password!"},
         "Fail set device clock!\r\n[WAIT] Device respond with error! [MD][]:\r\n\"Device require password!\""},
        {"error at the wait", {"OK", "ERROR 1"},
         "Fail set device clock!\r\n[WAIT] Device respond error! [MD][]:\r\n\"ERROR 1\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the script drops replies that a previous case left unread.
        script.clear();
        for (const std::string& s : c.statuses) Then(ModemStatus(s));
        EXPECT_FALSE(link->SetDateTime(7, Feb1st2019()));
        EXPECT_EQ(link->LastError, c.text);
    }
}

// The first OK answers SET TIME; every later ping gets BUSY through the fallback. The wait gives
// up between 60 and 63 s of fake time, and the busy text names the WAIT stage.
TEST_F(ClockSet, TextDeviceThatStaysBusyGivesUpAfterAMinute) {
    Then(ModemStatus("OK"));
    fallback = ModemStatus("BUSY");
    const auto t0 = clock.NowMs();
    EXPECT_FALSE(link->SetModemTime(Feb1st2019()));
    EXPECT_EQ(link->LastError, "Fail set device clock!\r\n[WAIT] Device is bussy! [MD][]:\r\n\"Try again later!\"");
    const auto took = clock.NowMs() - t0;
    EXPECT_GT(took, 60000);
    EXPECT_LT(took, 63000);
}

// Each field is zero-padded to two digits, and the year keeps only its last two digits, so 2005
// becomes 05.
TEST_F(ClockSet, SetTimeUsesFixedTwoDigitFields) {
    platform::LocalDateTime dt;
    dt.year = 2005;
    dt.month = 3;
    dt.day = 4;
    dt.hour = 5;
    dt.minute = 6;
    dt.second = 7;
    Then(ModemStatus("OK"));
    Then(ModemStatus("OK"));
    ASSERT_TRUE(link->SetModemTime(dt)) << link->LastError;
    EXPECT_EQ(writes[0].bytes, "\r\nSET TIME 05/03/04,05:06:07+00\r\n");
}

}  // namespace
