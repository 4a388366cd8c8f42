// The binary frame exchange: request bytes, answer checks, repeats, busy
// answers and the time limits, on a scripted port with a fake clock.

#include <gtest/gtest.h>

#include <string>

#include "binary_test_support.h"

using namespace bintest;

namespace {

// All setup comes from LinkFixture: the link, the scripted port, the fake clock, the writes log,
// Then for queued replies and fallback for the rest.
class BinaryFrame : public LinkFixture {};

TEST_F(BinaryFrame, Type1StatusPollFrame) {
    link->FrameNo = 17;
    // The status poll answer's checksum: 0 - (00 + 70 + 00) = 0x100 - 0x70 = 0x90.
    Then(Raw(Bytes({0xAA, 0x55, 0x00, 0x70, 0x00, 0x90})));
    TCmdBuffer data;
    ASSERT_TRUE(link->SendFDCommand(0x70, 1, data)) << link->LastError;
    EXPECT_EQ(Hex(port->Written()), "AA 55 00 70 00 90");
    // A status poll returns the answer's command byte, 0x70 here, as its data.
    EXPECT_EQ(data, (TCmdBuffer{0x70}));
    EXPECT_EQ(link->LastError, "");
    // Type 1 does not send the frame number but still advances it.
    EXPECT_EQ(link->FrameNo, 18);
}

TEST_F(BinaryFrame, Type1PayloadFrameAndAnswerData) {
    // Echo answers with the command sent and the given data bytes.
    Then(Echo(0x41, Bytes({0x10, 0x20, 0x30})));
    TCmdBuffer data{0x01, 0x02};
    ASSERT_TRUE(link->SendFDCommand(0x41, 1, data)) << link->LastError;
    // CSum = 0 - (00 + 41 + 02 + 01 + 02) = 0 - 0x46 = 0xBA
    EXPECT_EQ(Hex(port->Written()), "AA 55 00 41 02 01 02 BA");
    EXPECT_EQ(data, (TCmdBuffer{0x10, 0x20, 0x30}));
}

TEST_F(BinaryFrame, Type2FrameCarriesTheAdvancedFrameNumber) {
    link->FrameNo = 0x10;
    // A type 2 answer must carry the advanced frame number, 0x10 + 1 = 0x11.
    Then(Raw(AnswerFrame(0x41, Bytes({0x05}), 0x11)));
    TCmdBuffer data{0x01, 0x02};
    ASSERT_TRUE(link->SendFDCommand(0x41, 2, data)) << link->LastError;
    // CSum = 0 - (00 + 11 + 41 + 02 + 01 + 02) = 0 - 0x57 = 0xA9
    EXPECT_EQ(Hex(port->Written()), "AA 55 00 11 41 02 01 02 A9");
    EXPECT_EQ(link->FrameNo, 0x11);
    EXPECT_EQ(data, (TCmdBuffer{0x05}));
}

TEST_F(BinaryFrame, Type3SpeaksLikeType2) {
    link->FrameNo = 0x20;
    Then(Raw(AnswerFrame(0x41, "", 0x21)));
    TCmdBuffer data;
    ASSERT_TRUE(link->SendFDCommand(0x41, 3, data)) << link->LastError;
    // CSum = 0 - (00 + 21 + 41 + 00) = 0 - 0x63 = 0x9D... Type 3 with no payload also sends a
    // length byte of 00 after the command and a frame number 0x21 = 0x20 + 1.
    EXPECT_EQ(Hex(port->Written()), "AA 55 00 21 41 00 9E");
}

TEST_F(BinaryFrame, FrameNumberAfter255IsOne) {
    link->FrameNo = 255;
    Then(Echo(0x41));
    TCmdBuffer data;
    ASSERT_TRUE(link->SendFDCommand(0x41, 2, data)) << link->LastError;
    // 255 advances to 1, never to 0.
    EXPECT_EQ(link->FrameNo, 1);
    // In types 2 and 3 the frame number is the fourth byte: AA 55 00 FrmN.
    EXPECT_EQ(static_cast<unsigned char>(port->Written()[3]), 0x01);
    // 254 goes to 255 (255 is a valid frame number), then wraps to 1.
    link->FrameNo = 254;
    Then(Echo(0x41));
    ASSERT_TRUE(link->SendFDCommand(0x41, 2, data));
    EXPECT_EQ(link->FrameNo, 255);
}

TEST_F(BinaryFrame, FrameNumberAdvancesOncePerCallWhateverTheOutcome) {
    link->FrameNo = 5;
    TCmdBuffer data;
    // No reply is scripted, so the port stays silent and the call fails.
    EXPECT_FALSE(link->SendFDCommand(0x41, 2, data));  // silence
    EXPECT_EQ(link->FrameNo, 6);
}

TEST_F(BinaryFrame, AnswerOnlyToTheRepeatedFrameKeepsItsNumber) {
    link->FrameNo = 40;
    Then(Silent());
    // The first write gets no answer; the repeat is answered after 700 ms.
    Then(Echo(0x41, "", 700));
    TCmdBuffer data;
    ASSERT_TRUE(link->SendFDCommand(0x41, 2, data)) << link->LastError;
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].bytes, writes[1].bytes);
    // The repeated frame is byte for byte the first, so it still carries 40 + 1 = 41.
    EXPECT_EQ(static_cast<unsigned char>(writes[1].bytes[3]), 41);
    // The repeat comes only after at least 1800 ms of silence.
    EXPECT_GE(writes[1].at - writes[0].at, 1800);
}

TEST_F(BinaryFrame, NoAnswerFailsAfterAbout2600ms) {
    const auto t0 = clock.NowMs();
    TCmdBuffer data;
    EXPECT_FALSE(link->SendFDCommand(0x41, 1, data));
    EXPECT_EQ(link->LastError, "Fail command FD: Fiscal device does not respond. Timeout! [Cmd:41]");
    // Two writes, the frame and one repeat, and no answer within the 2600 to 2900 ms window.
    EXPECT_EQ(writes.size(), 2u);
    const auto took = clock.NowMs() - t0;
    EXPECT_GE(took, 2600);
    EXPECT_LE(took, 2900);
}

TEST_F(BinaryFrame, BusyRepeatsTheSameFrame) {
    link->FrameNo = 99;
    // A busy answer is a frame with command 0x71 carrying frame number 100, the advanced number.
    const std::string busy = AnswerFrame(0x71, "", 100);
    Then(Raw(busy));
    Then(Raw(busy));
    Then(Raw(busy));
    Then(Echo(0x41, Bytes({0x07})));
    TCmdBuffer data{0x33};
    ASSERT_TRUE(link->SendFDCommand(0x41, 2, data)) << link->LastError;
    ASSERT_EQ(writes.size(), 4u);
    for (std::size_t i = 1; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].bytes, writes[0].bytes) << "attempt " << i;
        // Each repeat is identical and at least 200 ms after the one before it.
        EXPECT_GE(writes[i].at - writes[i - 1].at, 200) << "attempt " << i;
    }
    // Four writes, yet the number advanced only once, from 99 to 100.
    EXPECT_EQ(link->FrameNo, 100);
    EXPECT_EQ(data, (TCmdBuffer{0x07}));
    EXPECT_EQ(link->LastError, "");
}

// A device that stays busy is cut off in the drain after its busy answer,
// which has its own text; the attempt's limit only ends a good answer that
// came too late (AnswerCompletedAfter7000msFails).
TEST_F(BinaryFrame, EndlessBusyEndsAtTheCallLimit) {
    // Every write is answered busy, with no end.
    fallback = Raw(AnswerFrame(0x71, ""));
    const auto t0 = clock.NowMs();
    TCmdBuffer data;
    EXPECT_FALSE(link->SendFDCommand(0x41, 1, data));
    EXPECT_EQ(link->LastError, "Fail command FD: Unexpected Timeout!!!! [Cmd:41]");
    // The call ends between 7000 and 7500 ms after it began.
    EXPECT_GT(clock.NowMs() - t0, 7000);
    EXPECT_LE(clock.NowMs() - t0, 7500);
}

TEST_F(BinaryFrame, LeadingGarbageIsSkipped) {
    // Four junk bytes, a lone 0x55 among them, come before the frame, one byte every 300 ms.
    Then(Raw(Bytes({0x13, 0x00, 0x55, 0xFF}) + AnswerFrame(0x41, Bytes({0x01})), 0, 300));
    TCmdBuffer data;
    ASSERT_TRUE(link->SendFDCommand(0x41, 1, data)) << link->LastError;
    EXPECT_EQ(data, (TCmdBuffer{0x01}));
}

TEST_F(BinaryFrame, StartByteMustComeWithin4000ms) {
    // Junk trickles in every 1500 ms; the start byte arrives 4500 ms in.
    Then(Raw(Bytes({0x01, 0x02, 0x03}) + AnswerFrame(0x41, ""), 0, 1500));
    TCmdBuffer data;
    EXPECT_FALSE(link->SendFDCommand(0x41, 1, data));
    EXPECT_EQ(link->LastError, "Fail command FD: Incorrect responce from ECR. Expected \"AA\" [Cmd:41]");
}

TEST_F(BinaryFrame, StartByteJustWithin4000msIsAccepted) {
    // The script feeds the port itself and returns an empty Reply: the start byte lands at 3900
    // ms, just inside the 4000 ms limit.
    Then([this](const std::string&) {
        port->Feed(Bytes({0x01, 0x02, 0x03}), 0, 1300);                   // at 0, 1300, 2600 ms
        port->Feed(AnswerFrame(0x41, Bytes({0x0C})), 1300);               // from 3900 ms on
        return Reply{};
    });
    TCmdBuffer data;
    ASSERT_TRUE(link->SendFDCommand(0x41, 1, data)) << link->LastError;
    EXPECT_EQ(data, (TCmdBuffer{0x0C}));
}

TEST_F(BinaryFrame, AnswerCompletedAfter7000msFails) {
    // Six bytes: the first at 1500 ms, then one every 1120 ms: done at 7100 ms.
    Then(Echo(0x41, "", 1500, 1120));
    TCmdBuffer data;
    EXPECT_FALSE(link->SendFDCommand(0x41, 1, data));
    // A late answer has its own text, different from the endless busy case.
    EXPECT_EQ(link->LastError, "Fail command FD: Unexpected Timeout! [Cmd:41]");
}

TEST_F(BinaryFrame, SlowAnswerWithinTheLimitSucceeds) {
    // Done at 1500 + 5 * 1000 = 6500 ms.
    Then(Echo(0x41, "", 1500, 1000));
    TCmdBuffer data;
    EXPECT_TRUE(link->SendFDCommand(0x41, 1, data)) << link->LastError;
}

// devType and cmd are ints so the table reads as plain numbers; they are cast to uint8_t at the
// call.
struct BadAnswerCase {
    const char* name;
    int devType;
    int cmd;
    std::string answer;
    const char* expected;
};

class BinaryFrameBadAnswer : public LinkFixture, public ::testing::WithParamInterface<BadAnswerCase> {};

TEST_P(BinaryFrameBadAnswer, FailsWithItsText) {
    const BadAnswerCase& c = GetParam();
    link->FrameNo = 9;  // the request carries 10
    Then(Raw(c.answer));
    TCmdBuffer data;
    EXPECT_FALSE(link->SendFDCommand(static_cast<std::uint8_t>(c.cmd), static_cast<std::uint8_t>(c.devType), data));
    EXPECT_EQ(link->LastError, c.expected);
}

// Each answer breaks off or goes wrong at a different point of the frame, and each point has its
// own text.
const BadAnswerCase kBadAnswers[] = {
    // Junk, then nothing within 2000 ms while the start byte is awaited.
    {"JunkThenSilence", 1, 0x41, Bytes({0x13, 0x00}), "Fail command FD: Fiscal device does not respond. \"AA\" [Cmd:41]"},
    {"SecondStartByte", 1, 0x41, Bytes({0xAA, 0x41}), "Fail command FD: Error in packet. Expected \"55\"-41 [Cmd:41]"},
    {"MissingSecondStartByte", 1, 0x41, Bytes({0xAA}), "Fail command FD: Fail read byte from packet. \"55\" [Cmd:41]"},
    {"LogicalNumber", 1, 0x41, AnswerFrame(0x41, "", -1, 5),
     "Fail command FD: Error in packet. Logical number error. [00/05] [Cmd:41]"},
    {"MissingLogicalNumber", 1, 0x41, Bytes({0xAA, 0x55}),
     "Fail command FD: Fail read byte from packet. \"LogN\" [Cmd:41]"},
    {"FrameNumber", 2, 0x41, AnswerFrame(0x41, "", 0x0B),
     "Fail command FD: Error in packet. Frame number error. 0A/0B [Cmd:41]"},
    {"MissingFrameNumber", 2, 0x41, Bytes({0xAA, 0x55, 0x00}),
     "Fail command FD: Fail read byte from packet. \"FrmN\" [Cmd:41]"},
    {"MissingCmd", 1, 0x41, Bytes({0xAA, 0x55, 0x00}), "Fail command FD: Fail read byte from packet. \"Cmd\" [Cmd:41]"},
    {"MissingLen", 1, 0x41, Bytes({0xAA, 0x55, 0x00, 0x41}),
     "Fail command FD: Fail read byte from packet. \"Len\" [Cmd:41]"},
    {"MissingDataByte", 1, 0x41, Bytes({0xAA, 0x55, 0x00, 0x41, 0x05, 0x01, 0x02}),
     "Fail command FD: Fail read data from packet \"03/05\" [Cmd:41]"},
    {"MissingChecksum", 1, 0x41, Bytes({0xAA, 0x55, 0x00, 0x41, 0x01, 0x07}),
     "Fail command FD: ECR does not respond. \"CSum\" [Cmd:41]"},
    // Sum of 00 41 01 07 is 0x49; the checksum sent is 0x00.
    {"Checksum", 1, 0x41, Bytes({0xAA, 0x55, 0x00, 0x41, 0x01, 0x07, 0x00}),
     "Fail command FD: Unexpected answer from ECR: Checksum error \"49/00\" [Cmd:41]"},
    {"OutOfPaper", 1, 0x41, AnswerFrame(0x6F, ""), "Fail command FD: Out of Paper! [Cmd:41]"},
    {"UnexpectedCommand", 1, 0x41, AnswerFrame(0x42, Bytes({1, 2})),
     "Fail command FD: Unexpected answer from ECR: Command error \"41/42\" [Cmd:41]"},
};

// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Texts, BinaryFrameBadAnswer, ::testing::ValuesIn(kBadAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BinaryFrame, StatusAnswerMayCarryAnyFrameNumber) {
    // The request carries 10; a status answer is accepted with 0x33 even so.
    link->FrameNo = 9;
    Then(Raw(AnswerFrame(0x71, "", 0x33)));
    TCmdBuffer data;
    ASSERT_TRUE(link->SendFDCommand(0x70, 2, data)) << link->LastError;
    EXPECT_EQ(data, (TCmdBuffer{0x71}));
}

TEST_F(BinaryFrame, StatusPollReturnsTheStatusByteThenTheData) {
    // 0x6F is the status byte in a status poll, returned before the data, not a refusal.
    Then(Raw(AnswerFrame(0x6F, Bytes({0x13, 0x44}))));
    TCmdBuffer data;
    ASSERT_TRUE(link->SendFDCommand(0x70, 1, data)) << link->LastError;
    EXPECT_EQ(data, (TCmdBuffer{0x6F, 0x13, 0x44}));
}

TEST_F(BinaryFrame, OutOfPaperDrainsTheRestBeforeTheNextCommand) {
    // The rest of the refusal must not be taken for the next answer.
    Then(Raw(AnswerFrame(0x6F, Bytes({0x01, 0x02, 0x03}))));
    Then(Echo(0x41, Bytes({0x09})));
    TCmdBuffer data;
    EXPECT_FALSE(link->SendFDCommand(0x41, 1, data));
    // Nothing is left on the port after the failed call.
    EXPECT_EQ(port->Pending(), 0u);
    // Cleared because the failed call may have left data in it.
    data.clear();
    ASSERT_TRUE(link->SendFDCommand(0x41, 1, data)) << link->LastError;
    EXPECT_EQ(data, (TCmdBuffer{0x09}));
}

TEST_F(BinaryFrame, RefusedBeforeSendingAnything) {
    struct Case {
        int devType;
        bool open;
        std::size_t payload;
        std::string expected;
    };
    // Each case is refused before a byte is written, and the frame number stays at 50; contrast
    // the silent case, which advances it.
    const Case cases[] = {
        {0, true, 0, "Fail command FD: Device type is not specified. [Cmd:41]"},
        {1, false, 0, "Fail command FD: COM port is not active. [Cmd:41]"},
        {1, true, 256,
         "Fail command FD: Payload too long: 256 bytes, at most 255 fit in one frame. [Cmd:41]"},
        {2, true, 1000,
         "Fail command FD: Payload too long: 1000 bytes, at most 255 fit in one frame. [Cmd:41]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // An earlier case may have closed the port, so each case sets the port state it needs.
        if (c.open) {
            ASSERT_TRUE(link->OpenPort("/dev/scripted", 3));
        } else {
            link->ClosePort();
        }
        link->FrameNo = 50;
        port->ClearWritten();
        // A payload of the given size, every byte 0x20.
        TCmdBuffer data(c.payload, 0x20);
        EXPECT_FALSE(link->SendFDCommand(0x41, static_cast<std::uint8_t>(c.devType), data));
        EXPECT_EQ(link->LastError, c.expected);
        EXPECT_EQ(port->Written(), "");
        EXPECT_EQ(link->FrameNo, 50);
    }
}

TEST_F(BinaryFrame, LargestPayloadFits) {
    Then(Echo(0x41));
    TCmdBuffer data(255, 0x01);
    ASSERT_TRUE(link->SendFDCommand(0x41, 1, data)) << link->LastError;
    const std::string w = port->Written();
    // Type 1 adds six bytes, AA 55 00 Cmd Len around the data plus CSum, and the length byte reads
    // 0xFF.
    ASSERT_EQ(w.size(), 255u + 6u);
    EXPECT_EQ(static_cast<unsigned char>(w[4]), 0xFF);
    // 41 + FF + 255 * 01 = 0x23F; 0 - 0x3F = 0xC1
    EXPECT_EQ(static_cast<unsigned char>(w.back()), 0xC1);
}

TEST_F(BinaryFrame, SerialFailureBecomesTheText) {
    // The port's read failure text is used as the reason, between the usual prefix and the command
    // suffix.
    port->ReadFailure = "Input/output error on /dev/scripted";
    TCmdBuffer data;
    EXPECT_FALSE(link->SendFDCommand(0x41, 1, data));
    EXPECT_EQ(link->LastError, "Fail command FD: Input/output error on /dev/scripted [Cmd:41]");
}

TEST_F(BinaryFrame, ShortWriteBecomesTheText) {
    // The port takes only 3 of the 6 bytes of a type 1 status poll, and the text reports 3/6.
    port->ShortWrite = 3;
    TCmdBuffer data;
    EXPECT_FALSE(link->SendFDCommand(0x70, 1, data));
    EXPECT_EQ(link->LastError, "Fail command FD: Error writing 1 to COM (3/6) [Cmd:70]");
}

TEST(BinaryChecksum, CoversEverythingAfterTheStartBytes) {
    struct Case {
        TCmdBuffer in;
        TCmdBuffer out;
    };
    // Input shorter than three bytes is left as it is; otherwise the byte appended is 0 minus the
    // sum from the third byte on, e.g. FF + 02 = 0x101, and 0 - 0x01 gives 0xFF; 80 + 80 = 0x100
    // gives 00.
    const Case cases[] = {
        {{}, {}},
        {{0xAA, 0x55}, {0xAA, 0x55}},
        {{0xAA, 0x55, 0x00}, {0xAA, 0x55, 0x00, 0x00}},
        {{0xAA, 0x55, 0x00, 0x70, 0x00}, {0xAA, 0x55, 0x00, 0x70, 0x00, 0x90}},
        {{0xAA, 0x55, 0x80, 0x80}, {0xAA, 0x55, 0x80, 0x80, 0x00}},
        {{0x00, 0x00, 0xFF, 0x02}, {0x00, 0x00, 0xFF, 0x02, 0xFF}},
    };
    for (const Case& c : cases) {
        TCmdBuffer f = c.in;
        TFDComm::AddChecksum(f);
        EXPECT_EQ(f, c.out);
    }
}

}  // namespace
