// The binary frame protocol end to end: the device link over a real termios
// port on a pseudo-terminal, against the simulated fiscal part.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devicelink/FDCommUnit.h"
#include "devicesim/SimBinary.h"
#include "support/SimLinkFixture.h"
#include "support/TestValues.h"

namespace {

// The device type string goes to SimLinkTest. "ECR" is the default, and the subclasses below
// choose "FPR" and "ETR", so each test picks its device by fixture.
class BinaryE2E : public SimLinkTest {
protected:
    explicit BinaryE2E(const char* type = "ECR") : SimLinkTest(type) {}
};

class BinaryE2EPrinter : public BinaryE2E {
protected:
    BinaryE2EPrinter() : BinaryE2E("FPR") {}
};

class BinaryE2EText : public BinaryE2E {
protected:
    BinaryE2EText() : BinaryE2E("ETR") {}
};

TEST_F(BinaryE2E, StatusPollOnTheWire) {
    EXPECT_EQ(link->GetFDStatus(1), fdrOk) << link->LastError;
    EXPECT_EQ(link->LastError, "");
    // One poll puts exactly one frame on the wire. This cash-register frame has no frame-number
    // byte, while the printer frames below carry one. The bytes after AA 55 sum to zero mod 256:
    // 00+70+00+90 = 0x100.
    ASSERT_EQ(Frames().size(), 1u);
    EXPECT_EQ(Hex(Frames()[0]), "AA 55 00 70 00 90");
}

TEST_F(BinaryE2EPrinter, FrameNumbersRunAndWrap) {
    // Starting from 254, the three polls carry FF, 01 and 02. The number advances before each send
    // and skips 0 after 255. Each checksum still zeroes the sum: 00+FF+70+00+91 = 0x200.
    link->FrameNo = 254;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(link->GetFDStatus(2), fdrOk) << link->LastError;
    const auto frames = Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(Hex(frames[0]), "AA 55 00 FF 70 00 91");
    EXPECT_EQ(Hex(frames[1]), "AA 55 00 01 70 00 8F");
    EXPECT_EQ(Hex(frames[2]), "AA 55 00 02 70 00 8E");
}

// Address 3 on the printer fixture answers with the printer model and its 48-column line length.
TEST_F(BinaryE2EPrinter, Type3IsServedLikeAPrinter) {
    std::string model;
    std::uint8_t len = 0;
    ASSERT_TRUE(link->ReadDeviceInfo(3, model, len)) << link->LastError;
    EXPECT_EQ(model, "FP-SIM 48");
    EXPECT_EQ(len, 48);
}

TEST_F(BinaryE2E, StatusLettersFromTheDevice) {
    struct Case {
        int letter;
        std::string data;
        TFDResult expected;
        const char* text;
    };
    // Each status letter set on the fiscal part maps to a result and a text. For 'o', data byte
    // 0x16 is error 22. For 'r', the text "7205" is the letter's code 0x72 followed by data byte
    // 05.
    const Case cases[] = {
        {'q', "", fdrBusy, ""},
        {'o', "\x16", fdrDeviceError, "FP respond error: [22] FS6: Incorrect record structure"},
        {'r', "\x05", fdrDeviceError, "Unexpected ECR status: 7205"},
        {'s', "", fdrNoAnswer, ""},
        {'p', "", fdrOk, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letter);
        Fiscal().SetStatus(static_cast<std::uint8_t>(c.letter), c.data);
        EXPECT_EQ(link->GetFDStatus(1), c.expected);
        EXPECT_EQ(link->LastError, c.text);
    }
}

TEST_F(BinaryE2EPrinter, RamResetIsClearedBySettingTheClock) {
    // A printer reports a RAM reset as a device error. Setting the clock clears the flag, and
    // WaitFDReady then gets fdrOk.
    Fiscal().SetRamReset(true);
    EXPECT_EQ(link->GetFDStatus(2), fdrDeviceError);
    EXPECT_EQ(link->LastError, "FP RAM reset! Please set fiscal device clock");

    ASSERT_TRUE(link->SetDateTime(2, Feb1st2019())) << link->LastError;
    EXPECT_FALSE(Fiscal().RamReset());
    EXPECT_EQ(link->WaitFDReady(2, 10), fdrOk) << link->LastError;
}

TEST_F(BinaryE2E, EcrDoesNotKnowTheRamResetLetter) {
    // The same RAM-reset status sent to a cash register is not recognised. The poll yields
    // fdrNoAnswer and leaves LastError empty.
    Fiscal().SetRamReset(true);
    EXPECT_EQ(link->GetFDStatus(1), fdrNoAnswer);
    EXPECT_EQ(link->LastError, "");
}

TEST_F(BinaryE2E, BusyFramesAreRepeatedUntilServed) {
    // Three busy answers make the link repeat the same frame three times, so four identical frames
    // reach the wire and the counter drops back to 0.
    Fiscal().SetBusyFrames(3);
    std::string model;
    std::uint8_t len = 0;
    ASSERT_TRUE(link->ReadDeviceInfo(1, model, len)) << link->LastError;
    const auto frames = Frames();
    ASSERT_EQ(frames.size(), 4u);
    for (const auto& f : frames) EXPECT_EQ(f, frames[0]);
    EXPECT_EQ(Fiscal().BusyFrames(), 0);
}

TEST_F(BinaryE2E, PaperOut) {
    // Out of paper fails both the poll (code [1]) and command 0x50. Clearing the flag is enough
    // for the next command to succeed.
    Fiscal().SetPaperOut(true);
    EXPECT_EQ(link->GetFDStatus(1), fdrDeviceError);
    EXPECT_EQ(link->LastError, "FP respond error: [1] End of paper");
    std::string model;
    std::uint8_t len = 0;
    EXPECT_FALSE(link->ReadDeviceInfo(1, model, len));
    EXPECT_EQ(link->LastError, "Fail command FD: Out of Paper! [Cmd:50]");
    // The link stays usable.
    Fiscal().SetPaperOut(false);
    EXPECT_TRUE(link->ReadDeviceInfo(1, model, len)) << link->LastError;
}

TEST_F(BinaryE2E, JunkBeforeTheAnswerIsSkipped) {
    fdsim::SimFault f;
    f.target = fdsim::SimFault::Target::Frame;
    // Four stray bytes arrive before the real answer, including a lone 0x55 that is not part of an
    // AA 55 header. The link must skip them and still find the frame.
    f.junk = std::string("\x01\x55\xFE\x00", 4);
    f.count = 1;
    sim->AddFault(f);
    EXPECT_EQ(link->GetFDStatus(1), fdrOk) << link->LastError;
}

TEST_F(BinaryE2E, AnswerOnlyToTheRepeatedFrame) {
    fdsim::SimFault f;
    // The first frame gets no answer, so the link resends it unchanged and the second copy is
    // served.
    f.target = fdsim::SimFault::Target::Frame;
    f.silence = true;
    f.count = 1;
    sim->AddFault(f);
    std::int32_t count = 0;
    ASSERT_TRUE(link->ReadDocumentCount(1, count)) << link->LastError;
    EXPECT_EQ(count, 1234);
    const auto frames = Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], frames[1]);
}

TEST_F(BinaryE2E, BadChecksumAndUnexpectedCommand) {
    // Each fault spoils exactly one answer. The third ReadDocumentCount, with both faults used up,
    // succeeds.
    Fiscal().SetBadChecksum(1);
    std::int32_t count = 0;
    EXPECT_FALSE(link->ReadDocumentCount(1, count));
    EXPECT_EQ(link->LastError.rfind("Fail command FD: Unexpected answer from ECR: Checksum error \"", 0), 0u)
        << link->LastError;

    Fiscal().SetWrongCommand(1, 0x42);
    EXPECT_FALSE(link->ReadDocumentCount(1, count));
    EXPECT_EQ(link->LastError, "Fail command FD: Unexpected answer from ECR: Command error \"2C/42\" [Cmd:2C]");

    ASSERT_TRUE(link->ReadDocumentCount(1, count)) << link->LastError;
    EXPECT_EQ(count, 1234);
}

TEST_F(BinaryE2EPrinter, WrongFrameNumberFailsExceptOnTheStatusPoll) {
    // Frame numbering starts from 0x10, so the command goes out as 0x11 and the error reports it
    // beside the number that came back. A status poll with the same fault still returns fdrOk.
    link->FrameNo = 0x10;
    Fiscal().SetWrongFrameNo(1);
    std::int32_t count = 0;
    EXPECT_FALSE(link->ReadDocumentCount(2, count));
    EXPECT_EQ(link->LastError, "Fail command FD: Error in packet. Frame number error. 11/12 [Cmd:23]");

    Fiscal().SetWrongFrameNo(1);
    EXPECT_EQ(link->GetFDStatus(2), fdrOk) << link->LastError;
}

TEST_F(BinaryE2E, OversizedPayloadIsRefusedWithoutSending) {
    // A payload of 300 bytes exceeds the 255 that one frame holds. The command is refused before
    // anything is written, so the simulator records no request.
    TCmdBuffer data(300, 0x41);
    EXPECT_FALSE(link->SendFDCommand(0x55, 1, data));
    EXPECT_EQ(link->LastError, "Fail command FD: Payload too long: 300 bytes, at most 255 fit in one frame. [Cmd:55]");
    EXPECT_TRUE(sim->Requests().empty());
}

TEST_F(BinaryE2EText, TextDevicesAnswerThePingNotFrames) {
    EXPECT_EQ(link->GetFDStatus(6), fdrOk) << link->LastError;
    // A text device answers the link's empty ping command rather than a frame. One busy ping turns
    // the status into fdrBusy.
    EXPECT_EQ(sim->HeardCommands(), (std::vector<std::string>{""}));
    sim->SetBusyPings(1);
    EXPECT_EQ(link->GetFDStatus(6), fdrBusy);

    // A binary frame sent anyway finds nobody to answer it.
    TCmdBuffer data;
    EXPECT_FALSE(link->SendFDCommand(0x70, 1, data));
    EXPECT_EQ(link->LastError, "Fail command FD: Fiscal device does not respond. Timeout! [Cmd:70]");
}

}  // namespace
