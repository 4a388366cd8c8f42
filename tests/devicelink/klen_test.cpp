// The KLEN stream reader against a scripted port on a fake clock: every
// timing rule runs instantly and exactly.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devicelink/FDCommUnit.h"
#include "platform/Cp1251.h"
#include "support/FakeClock.h"
#include "support/ScriptedPort.h"

namespace {

// Prefixes of every LastError set by StartKlenRead (A) and by GetKlenBlock (B); the tests compare
// the text that follows them.
const std::string kA = "Error reading device KLEN [A]:\r\n";
const std::string kB = "Error reading device KLEN [B]:\r\n";

// A segment of the device's answer: bytes arriving delayMs after the
// previous segment's last byte.
struct Seg {
    std::string bytes;
    std::int64_t delayMs = 0;
    // Gap between successive bytes within the segment, handed with the bytes to Feed.
    std::int64_t perByteMs = 0;
};

class KlenStream : public ::testing::Test {
protected:
    // The port and the link share the fake clock, so the port's delivery delays and the link's
    // timeouts count the same time. The raw port pointer is taken before the unique_ptr moves into
    // TFDComm, which owns the port from then on.
    void SetUp() override {
        auto p = std::make_unique<ScriptedPort>(clock);
        port = p.get();
        link = std::make_unique<TFDComm>("/dev/scripted", 3, std::move(p), &clock);
        ASSERT_TRUE(link->OpenPort("/dev/scripted", 3));
    }

    // The device's answer to the next write.
    void Answer(std::vector<Seg> segs) {
        // One-shot: the handler clears itself after feeding, so only the next write gets this
        // answer and any later write meets silence. The segments are captured by value because the
        // handler outlives the call.
        port->OnWrite = [this, segs](const std::string&) {
            for (const Seg& s : segs) port->Feed(s.bytes, s.delayMs, s.perByteMs);
            port->OnWrite = nullptr;
        };
    }

    FakeClock clock;
    ScriptedPort* port = nullptr;
    std::unique_ptr<TFDComm> link;
};

// The stream is a head line with the first count, then each block followed by CR LF and the next
// count, ending with a count of 0. The count starts at -7 to show that the head overwrites it, and
// the parameters are appended to SKLEN as given. Pending 0 shows that the closing 0 line was
// consumed.
TEST_F(KlenStream, ReadsCountLinesAndBlocksUntilZero) {
    Answer({{"\r\n5\r\nabcde\r\n3\r\nxyz\r\n0\r\n"}});
    int count = -7;
    ASSERT_TRUE(link->StartKlenRead("2024-01-01T08:00:00 2024-01-31T18:30:00 ", count)) << link->LastError;
    EXPECT_EQ(port->Written(), "\r\nSKLEN 2024-01-01T08:00:00 2024-01-31T18:30:00 \r\n");
    EXPECT_EQ(count, 5);
    EXPECT_EQ(link->LastError, "");

    std::string data;
    ASSERT_TRUE(link->GetKlenBlock(count, data)) << link->LastError;
    EXPECT_EQ(data, "abcde");
    EXPECT_EQ(count, 3);
    ASSERT_TRUE(link->GetKlenBlock(count, data)) << link->LastError;
    EXPECT_EQ(data, "xyz");
    EXPECT_EQ(count, 0);
    EXPECT_EQ(port->Pending(), 0u);
}

TEST_F(KlenStream, FirstCountOfZeroEndsAtOnce) {
    // A head count of 0 still succeeds, and no block read is needed.
    Answer({{"\r\n0\r\n"}});
    int count = -1;
    ASSERT_TRUE(link->StartKlenRead("1 2 ", count)) << link->LastError;
    EXPECT_EQ(count, 0);
}

TEST_F(KlenStream, ParametersGoOutAsWindows1251WithNulAsBlank) {
    Answer({{"\r\n0\r\n"}});
    int count = 0;
    // The two-byte UTF-8 sequence D0 91 becomes the single byte C1, and the embedded NUL turns
    // into a blank before the command is written.
    ASSERT_TRUE(link->StartKlenRead(std::string("1 2 \xD0\x91", 6) + std::string(1, '\0') + "01", count));
    EXPECT_EQ(port->Written(), std::string("\r\nSKLEN 1 2 \xC1 01\r\n"));
}

TEST_F(KlenStream, ALineBreakInTheParametersSendsNothing) {
    // Otherwise the text after the break would reach the device as a
    // command of its own; the print request is guarded the same way.
    for (const char* params : {"1 2 \r\nPUT par", "1 2 \nX", "1 2 \r"}) {
        int count = 9;
        EXPECT_FALSE(link->StartKlenRead(params, count));
        EXPECT_EQ(link->LastError, kA + "Invalid command text.");
        // A refused request leaves count untouched and writes nothing.
        EXPECT_EQ(count, 9);
        EXPECT_FALSE(link->PrintKlen(params));
    }
    EXPECT_EQ(port->Written(), "");
}

TEST_F(KlenStream, BlockDataIsUtf8OfTheDeviceBytesWithNulsDropped) {
    // Ten announced bytes, two of them NUL: eight characters, and the read
    // goes on with the next count.
    const std::string raw("\xCA\xCB\x00\xC5\xCD\x98\x00 \xE0\x0A", 10);
    Answer({{"\r\n10\r\n" + raw + "\r\n0\r\n"}});
    int count = 0;
    ASSERT_TRUE(link->StartKlenRead("", count));
    ASSERT_EQ(count, 10);
    std::string data;
    ASSERT_TRUE(link->GetKlenBlock(count, data)) << link->LastError;
    EXPECT_EQ(count, 0);
    // Converting back shows the device bytes with the two NULs removed. The byte 98 comes out of
    // the conversion as C2 98, and the LF is kept.
    const std::string back = platform::Utf8ToCp1251(data);
    EXPECT_EQ(back.size(), 8u);
    EXPECT_EQ(back, std::string("\xCA\xCB\xC5\xCD\x98 \xE0\x0A"));
    EXPECT_EQ(data, "КЛЕН\xC2\x98 а\n");
}

TEST_F(KlenStream, BytesBeforeTheOpeningCrAreSkipped) {
    // The noise is discarded while the reader waits for the opening CR. The head follows 1500 ms
    // later, inside the 2000 ms allowed after the write.
    Answer({{"leftover OK\n\x01"}, {"\r\n4\r\n", 1500}});
    int count = 0;
    ASSERT_TRUE(link->StartKlenRead("", count)) << link->LastError;
    EXPECT_EQ(count, 4);
}

TEST_F(KlenStream, EachStartPurgesWhatAnAbandonedReadLeft) {
    // The stale head would give 99; the purge before the write leaves only the fresh answer's 7.
    port->Feed("\r\n99\r\n");  // already waiting in the input buffer
    Answer({{"\r\n7\r\n"}});
    int count = 0;
    ASSERT_TRUE(link->StartKlenRead("", count)) << link->LastError;
    EXPECT_EQ(count, 7);
    EXPECT_GE(port->PurgeCount(), 1);
}

struct StartFault {
    const char* name;
    std::vector<Seg> segs;
    std::string text;  // after the [A] prefix
};

class KlenStartFaults : public KlenStream, public ::testing::WithParamInterface<StartFault> {};

TEST_P(KlenStartFaults, FailWithThePrefixedText) {
    const StartFault& f = GetParam();
    Answer(f.segs);
    int count = 12345;
    EXPECT_FALSE(link->StartKlenRead("1 2 ", count));
    EXPECT_EQ(link->LastError, kA + f.text);
}

// Worked limits: in OpeningCrAfterSlowNoise the CR arrives 1200 + 900 = 2100 ms after the write,
// past 2000, and in CountCrLate the CR after the count lands at 100 + 1900 = 2000 ms and already
// fails. A late opening CR reads "Fail read SOP1." with a period, and a missing LF after it reads
// the same without one. A refusal line becomes the reason, converted from Windows-1251 to UTF-8.
// The case name becomes the test name.
INSTANTIATE_TEST_SUITE_P(
    Timing, KlenStartFaults,
    ::testing::Values(
        StartFault{"Silent", {}, "GPRS Modem does not respond. Timeout!"},
        // The whole head, up to the CR after the count, within 2000 ms of the write.
        StartFault{"OpeningCrAt2000", {{"\r\n0\r\n", 2000}}, "Fail read SOP1."},
        StartFault{"OpeningCrAfterSlowNoise", {{"x", 1200}, {"\r\n0\r\n", 900}}, "Fail read SOP1."},
        StartFault{"NoLfAfterCr", {{"\r", 0}}, "Fail read SOP1"},
        StartFault{"WrongByteAfterCr", {{"\rX", 0}}, "Error in packet SOP1 [0A/58]"},
        StartFault{"CountSilent", {{"\r\n1", 0}}, "Fail read byte. Timeout!"},
        StartFault{"CountCrLate", {{"\r\n12", 100}, {"\r\n", 1900}}, "Fail read data packet. Timeout!"},
        StartFault{"CountNoLf", {{"\r\n12\r", 0}}, "Fail read EOP1"},
        StartFault{"CountWrongLf", {{"\r\n12\rA", 0}}, "Error in packet EOP1 [0A/41]"},
        // A refusal: the line as the device sent it, bytes below 0x20 removed.
        StartFault{"NotANumber", {{"\r\nNO DATA\r\n", 0}}, "NO DATA"},
        StartFault{"Negative", {{"\r\n-3\r\n", 0}}, "-3"},
        StartFault{"ControlBytesDropped", {{"\r\n\x01-2\x02 bad\x7F\r\n", 0}}, "-2 bad\x7F"},
        StartFault{"TooLargeForCount", {{"\r\n99999999999\r\n", 0}}, "99999999999"},
        StartFault{"EmptyLine", {{"\r\n\r\n", 0}}, ""},
        StartFault{"TrailingText", {{"\r\n12x\r\n", 0}}, "12x"},
        StartFault{"CyrillicReason", {{"\r\n\xCD\xFF\xEC\xE0 \xE4\xE0\xED\xED\xE8\r\n", 0}}, "Няма данни"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KlenStream, ARefusedCountLineIsStoredAsItsNegativeValue) {
    // A negative line keeps its value; one that is no number reads as -1.
    const std::pair<const char*, int> cases[] = {{"-3", -3}, {"NO DATA", -1}, {"99999999999", -1}};
    // A negative count is stored as it is. Anything else unparsable, 32-bit overflow included, is
    // stored as -1, and StartKlenRead fails in every case.
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        Answer({{std::string("\r\n") + line + "\r\n"}});
        int count = 12345;
        EXPECT_FALSE(link->StartKlenRead("", count));
        EXPECT_EQ(count, expected);
    }
    // A refusal in place of the next count makes GetKlenBlock fail after the block was read: data
    // keeps abc and count takes -7.
    Answer({{"\r\n3\r\nabc\r\n-7\r\n"}});
    int count = 0;
    ASSERT_TRUE(link->StartKlenRead("", count)) << link->LastError;
    std::string data;
    EXPECT_FALSE(link->GetKlenBlock(count, data));
    EXPECT_EQ(count, -7);
    EXPECT_EQ(data, "abc");
}

TEST_F(KlenStream, CountLineCrJustBeforeTheLimitPasses) {
    // The CR after the count arrives 100 + 1700 = 1800 ms after the write, inside the 2000 ms
    // limit that CountCrLate exceeds.
    Answer({{"\r\n12", 100}, {"\r\n", 1700}});
    int count = 0;
    ASSERT_TRUE(link->StartKlenRead("", count)) << link->LastError;
    EXPECT_EQ(count, 12);
}

TEST_F(KlenStream, ShortWriteFails) {
    // The request CR LF, "SKLEN 1 2 ", CR LF is 14 bytes. The port accepts only 5, and both
    // numbers appear in the text.
    port->ShortWrite = 5;
    int count = 0;
    EXPECT_FALSE(link->StartKlenRead("1 2 ", count));
    EXPECT_EQ(link->LastError, kA + "Error writing to COM! 5/14");
}

TEST_F(KlenStream, ClosedPortFailsBothWithoutWriting) {
    // Both calls fail before touching the port, and GetKlenBlock still empties data first.
    link->ClosePort();
    int count = 5;
    EXPECT_FALSE(link->StartKlenRead("1 2 ", count));
    EXPECT_EQ(link->LastError, kA + "COM port is not active.");
    std::string data = "old";
    EXPECT_FALSE(link->GetKlenBlock(count, data));
    EXPECT_EQ(link->LastError, kB + "COM port is not active.");
    EXPECT_EQ(data, "");
    EXPECT_EQ(port->Written(), "");
}

TEST_F(KlenStream, PortFailureIsReportedNotThrown) {
    Answer({{"\r\n3\r\n"}});
    int count = 0;
    ASSERT_TRUE(link->StartKlenRead("", count));
    // The serial failure becomes LastError with the port's message as the reason, on the block
    // read and on the next start alike.
    port->ReadFailure = "device vanished";
    std::string data;
    EXPECT_FALSE(link->GetKlenBlock(count, data));
    EXPECT_EQ(link->LastError, kB + "device vanished");
    EXPECT_FALSE(link->StartKlenRead("", count));
    EXPECT_EQ(link->LastError, kA + "device vanished");
}

// ---- the block reader's timing ----

struct BlockFault {
    const char* name;
    std::vector<Seg> segs;  // after the head
    int count;
    std::string text;  // after the [B] prefix
    std::string data;  // what was read anyway
};

class KlenBlockFaults : public KlenStream, public ::testing::WithParamInterface<BlockFault> {};

TEST_P(KlenBlockFaults, FailWithThePrefixedText) {
    const BlockFault& f = GetParam();
    // The head announces f.count, so StartKlenRead succeeds and each case's segments test only
    // GetKlenBlock.
    std::vector<Seg> segs = {{"\r\n" + std::to_string(f.count) + "\r\n"}};
    segs.insert(segs.end(), f.segs.begin(), f.segs.end());
    Answer(segs);
    int count = 0;
    ASSERT_TRUE(link->StartKlenRead("", count)) << link->LastError;
    ASSERT_EQ(count, f.count);
    std::string data;
    EXPECT_FALSE(link->GetKlenBlock(count, data));
    EXPECT_EQ(link->LastError, kB + f.text);
    EXPECT_EQ(data, f.data);
}

// Worked limits: the block must be complete within 2000 ms of the call, so a last byte at 2500 or
// 2020 ms fails even when data holds all ten bytes. The CR after a block may wait up to 4000 ms,
// so 4200 fails. The next count's CR must come within 10000 ms of the call, and 3000 + 3500 + 3000
// + 1000 = 10500 misses it. Whatever arrived of the block stays in data.
INSTANTIATE_TEST_SUITE_P(
    Timing, KlenBlockFaults,
    ::testing::Values(
        // The last byte comes 2.5 s after the block read began: too late.
        BlockFault{"LateLastByte", {{"123456789", 0}, {"0", 2500}, {"\r\n0\r\n", 0}}, 10,
                   "Fail read byte [DATA]. Timeout!", "123456789"},
        // The chunk that completes the block ends after 2 s: still a failure,
        // though every byte is there.
        BlockFault{"CompletedJustAfter2s", {{"123456789", 0}, {"0", 2020}, {"\r\n0\r\n", 0}}, 10,
                   "Fail read byte [DATA]. Timeout!", "1234567890"},
        BlockFault{"StalledBlock", {{"12345", 0}}, 10, "Fail read byte [DATA]. Timeout!", "12345"},
        // The CR must be the very next byte after the block.
        BlockFault{"NoCrAfterBlock", {{"abcX\n0\r\n", 0}}, 3, "Error in packet SOP1 [0D/58]", "abc"},
        BlockFault{"NoLfAfterBlockCr", {{"abc\rZ", 0}}, 3, "Error in packet SOP1 [0A/5A]", "abc"},
        BlockFault{"CrLaterThan4s", {{"abc", 0}, {"\r\n0\r\n", 4200}}, 3, "Fail read SOP1", "abc"},
        // First count byte 3 s after the block, CR 10.5 s after the call began.
        BlockFault{"CountLineCrAt10500",
                   {{"abc\r\n", 0}, {"1", 3000}, {"2", 3500}, {"3", 3000}, {"\r\n", 1000}}, 3,
                   "Fail read data packet. Timeout!", "abc"},
        BlockFault{"CountByteGapOver4s", {{"abc\r\n1", 0}, {"\r\n", 4200}}, 3, "Fail read byte. Timeout!", "abc"},
        BlockFault{"CountNoLf", {{"abc\r\n1\rX", 0}}, 3, "Error in packet EOP1 [0A/58]", "abc"},
        BlockFault{"Refusal", {{"abc\r\nread error 7\r\n", 0}}, 3, "read error 7", "abc"},
        // A huge announced count is only a loop bound: nothing is allocated
        // for it, the block simply does not arrive in time.
        BlockFault{"HugeCount", {{"ab", 0}}, 2000000000, "Fail read byte [DATA]. Timeout!", "ab"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KlenStream, CountLineCrJustBefore10sAfterTheBlockCallPasses) {
    // The count's CR lands 3000 + 3500 + 3000 + 300 = 9800 ms into the block call, under 10000,
    // and the digits read as 123.
    Answer({{"\r\n3\r\n"}, {"abc\r\n"}, {"1", 3000}, {"2", 3500}, {"3", 3000}, {"\r\n", 300}});
    int count = 0;
    ASSERT_TRUE(link->StartKlenRead("", count));
    std::string data;
    ASSERT_TRUE(link->GetKlenBlock(count, data)) << link->LastError;
    EXPECT_EQ(data, "abc");
    EXPECT_EQ(count, 123);
}

TEST_F(KlenStream, BlockCompletedWithin2sPasses) {
    // The second half arrives 1800 ms after the first, so the block is whole before the 2000 ms
    // limit.
    Answer({{"\r\n6\r\n"}, {"abc"}, {"def", 1800}, {"\r\n0\r\n"}});
    int count = 0;
    ASSERT_TRUE(link->StartKlenRead("", count));
    std::string data;
    ASSERT_TRUE(link->GetKlenBlock(count, data)) << link->LastError;
    EXPECT_EQ(data, "abcdef");
    EXPECT_EQ(count, 0);
}

TEST_F(KlenStream, LargeBlockArrivesWhole) {
    std::string block;
    // 5000 bytes cycling from A to Z, fed without delays, so only the size is tested.
    for (int i = 0; i < 5000; ++i) block.push_back(static_cast<char>('A' + i % 26));
    Answer({{"\r\n5000\r\n" + block + "\r\n0\r\n", 0, 0}});
    int count = 0;
    ASSERT_TRUE(link->StartKlenRead("", count));
    std::string data;
    ASSERT_TRUE(link->GetKlenBlock(count, data)) << link->LastError;
    EXPECT_EQ(data, block);
    EXPECT_EQ(count, 0);
}

// ---- print request ----

TEST_F(KlenStream, PrintIsAStatusOnlyModemCommand) {
    // KLEN, unlike SKLEN, reads only the status line. Success leaves the timing text in LastError.
    Answer({{"\r\nOK\r\n"}});
    EXPECT_TRUE(link->PrintKlen("5 12 B01")) << link->LastError;
    EXPECT_EQ(port->Written(), "\r\nKLEN 5 12 B01\r\n");
    EXPECT_EQ(link->LastError.rfind("Time: ", 0), 0u) << link->LastError;
}

TEST_F(KlenStream, PrintRefusedByABusyDevice) {
    // A BUSY status fails with the modem busy text, which names the command that was sent.
    Answer({{"\r\nBUSY\r\n"}});
    EXPECT_FALSE(link->PrintKlen("5 12 B01"));
    EXPECT_EQ(link->LastError, "Device is bussy! [MD][KLEN 5 12 B01]:\r\n\"Try again later!\"");
}

TEST_F(KlenStream, PrintOnAClosedPortFails) {
    link->ClosePort();
    // Only the reason is checked, not the prefix in front of it.
    EXPECT_FALSE(link->PrintKlen("1 2 "));
    EXPECT_NE(link->LastError.find("COM port is not active."), std::string::npos);
}

}  // namespace
