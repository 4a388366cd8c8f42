// The fiscal part's status poll and the wait for readiness, over every
// device type, on a scripted port with a fake clock.

#include <gtest/gtest.h>

#include <string>

#include "binary_test_support.h"

using namespace bintest;

namespace {

// One row of the status table: the device type polled, the answer frame's letter and data, and
// what GetFDStatus must return and leave in LastError.
struct StatusCase {
    const char* name;
    int devType;
    std::string answer;  // status data: the answer's command byte and its data
    TFDResult expected;
    const char* lastError;
};

// Combines LinkFixture's scripted port and fake clock with a table parameter, so each StatusCase
// runs on a fresh link.
class BinaryStatus : public LinkFixture, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(BinaryStatus, JudgesTheStatusLetter) {
    const StatusCase& c = GetParam();
    // Echo copies the request's frame number into the answer when the request has one, so the same
    // row works for type 1 and for types 2 and 3.
    Then(Echo(static_cast<unsigned char>(c.answer[0]), c.answer.substr(1)));
    EXPECT_EQ(link->GetFDStatus(static_cast<std::uint8_t>(c.devType)), c.expected);
    EXPECT_EQ(link->LastError, c.lastError);
    // One recorded write means that a poll that gets an answer is not sent again.
    ASSERT_EQ(writes.size(), 1u);
    // The command byte follows AA 55 LogN in a type 1 frame (index 3). Types 2 and 3 put a frame
    // number after LogN, which moves it to index 4. 0x70 is the command shown as "[Cmd:70]" in the
    // timeout text.
    EXPECT_EQ(static_cast<unsigned char>(writes[0].bytes[c.devType == 1 ? 3 : 4]), 0x70);
}

// Reading the rows: 'p' is ready and 'q' is busy. 'o' plus a code byte gives the FDErrorText
// message, e.g. 0x13 prints as [19]. 'r' and 't' only count for type 1 and print the whole answer
// in hex, e.g. 72 01 AB. '~' only counts for types 2 and 3. A letter the type does not know gives
// fdrNoAnswer with an empty LastError.
const StatusCase kStatusCases[] = {
    {"Ready1", 1, "p", fdrOk, ""},
    {"Ready2", 2, "p", fdrOk, ""},
    {"Ready3", 3, "p", fdrOk, ""},
    {"Busy1", 1, "q", fdrBusy, ""},
    {"Busy2", 2, "q", fdrBusy, ""},
    {"ErrorCode1", 1, "o\x13", fdrDeviceError, "FP respond error: [19] FS3: Fiscal memory checksum error"},
    {"ErrorCode2", 2, "o\x01", fdrDeviceError, "FP respond error: [1] End of paper"},
    {"ErrorCodeUnknown3", 3, std::string("o\xEE", 2), fdrDeviceError, "FP respond error: [238] Unknown error!"},
    {"ErrorWithoutCode", 2, "o", fdrDeviceError, ""},
    {"EcrStatusR", 1, "r\x01\xAB", fdrDeviceError, "Unexpected ECR status: 7201AB"},
    {"EcrStatusT", 1, "t", fdrDeviceError, "Unexpected ECR status: 74"},
    {"StatusRNotKnownToPrinters", 2, "r", fdrNoAnswer, ""},
    {"StatusTNotKnownToPrinters", 3, "t", fdrNoAnswer, ""},
    {"RamReset2", 2, "~", fdrDeviceError, "FP RAM reset! Please set fiscal device clock"},
    {"RamReset3", 3, "~", fdrDeviceError, "FP RAM reset! Please set fiscal device clock"},
    {"RamResetNotKnownToEcr", 1, "~", fdrNoAnswer, ""},
    {"EcrStatusS", 1, "s", fdrNoAnswer, ""},
    {"UnknownLetter1", 1, "A", fdrNoAnswer, ""},
    {"UnknownLetter2", 2, "z\x01", fdrNoAnswer, ""},
};

// Naming each instance after its row makes a failure show up as, e.g.,
// Letters/BinaryStatus.JudgesTheStatusLetter/Ready1.
INSTANTIATE_TEST_SUITE_P(Letters, BinaryStatus, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

class FDStatus : public LinkFixture {};

// With no script and no fallback, every write goes unanswered. LastError then carries the
// exchange's timeout text with the poll command.
TEST_F(FDStatus, NoAnswerGivesFourWithTheExchangeText) {
    EXPECT_EQ(link->GetFDStatus(1), fdrNoAnswer);
    EXPECT_EQ(link->LastError, "Fail command FD: Fiscal device does not respond. Timeout! [Cmd:70]");
}

TEST_F(FDStatus, UnsupportedTypesDoNotTouchThePort) {
    // None of these types is 1–3 or 5–7, the types exercised in this file. Each must fail with
    // fdrInternal.
    for (int t : {0, 4, 8, 255}) {
        SCOPED_TRACE(t);
        // Clearing LastError each time proves that every call sets the message itself.
        link->LastError.clear();
        EXPECT_EQ(link->GetFDStatus(static_cast<std::uint8_t>(t)), fdrInternal);
        EXPECT_EQ(link->LastError, "Unsupported device type!");
    }
    // Checked after the loop, so none of the four calls wrote a single byte.
    EXPECT_EQ(port->Written(), "");
}

// Types 5–7 are polled with CR LF CR LF. The status line is mapped: OK, BUSY, "Enter password!",
// and any other text becomes a device error.
TEST_F(FDStatus, TextDevicesArePolledWithTheModemPing) {
    struct Case {
        int devType;
        std::string status;
        TFDResult expected;
    };
    const Case cases[] = {
        {5, "OK", fdrOk}, {6, "BUSY", fdrBusy}, {7, "Enter password!", fdrPassword}, {7, "ERROR 3", fdrDeviceError}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The Written check below must see only this case's ping.
        port->ClearWritten();
        Then(ModemStatus(c.status));
        EXPECT_EQ(link->GetFDStatus(static_cast<std::uint8_t>(c.devType)), c.expected) << link->LastError;
        EXPECT_EQ(port->Written(), "\r\n\r\n");
    }
}

// Codes 0x01, 0x02 and 0x10–0x17 have texts. Everything else, including codes next to those
// ranges, gives "Unknown error!".
TEST(FDErrorTextTable, EveryCode) {
    const std::pair<int, const char*> cases[] = {
        {0x01, "End of paper"},
        {0x02, "Printing error"},
        {0x10, "FS0: Error at writing in FM"},
        {0x11, "FS1: Attempt for writing in overflowing FM"},
        {0x12, "FS2: Incorrect structure in fiscal part 1"},
        {0x13, "FS3: Fiscal memory checksum error"},
        {0x14, "FS4: Incorrect structure in fiscal part 2"},
        {0x15, "FS5: No connection with the fiscal memory"},
        {0x16, "FS6: Incorrect record structure"},
        {0x17, "FS7: Fiscal memory overflow"},
        {0x00, "Unknown error!"},
        {0x03, "Unknown error!"},
        {0x18, "Unknown error!"},
        {0xFF, "Unknown error!"},
    };
    for (const auto& [code, text] : cases) {
        // Starting from "junk" shows that FDErrorText replaces the string rather than appending to
        // it.
        std::string s = "junk";
        TFDComm::FDErrorText(static_cast<std::uint8_t>(code), s);
        EXPECT_EQ(s, text) << code;
    }
}

// ---- WaitFDReady ----

class WaitReady : public LinkFixture {
protected:
    // Every poll is answered with this status letter.
    void AlwaysStatus(int letter, std::string data = {}) { fallback = Echo(letter, std::move(data)); }
    // Counts writes recorded by LinkFixture's write hook, not polls as such. A silent device's
    // poll is counted twice.
    int Polls() const { return static_cast<int>(writes.size()); }
};

// On the fake clock, time only advances when the link waits, so less than 500 ms proves that no
// pause came before returning.
TEST_F(WaitReady, ReadyAtOnceReturnsWithoutSleeping) {
    AlwaysStatus('p');
    const auto t0 = clock.NowMs();
    EXPECT_EQ(link->WaitFDReady(1, 10), fdrOk);
    EXPECT_EQ(Polls(), 1);
    EXPECT_LT(clock.NowMs() - t0, 500);
}

// The two scripted answers are used up by the first two polls, and the fallback answers the third.
TEST_F(WaitReady, BusyThenReady) {
    Then(Echo('q'));
    Then(Echo('q'));
    AlwaysStatus('p');
    EXPECT_EQ(link->WaitFDReady(2, 10), fdrOk);
    EXPECT_EQ(Polls(), 3);
}

// The limit is in seconds and is kept while the device stays busy. The 5000–6000 ms window is the
// first poll after 4 whole seconds.
TEST_F(WaitReady, BusyKeepsTheCallersLimit) {
    AlwaysStatus('q');
    const auto t0 = clock.NowMs();
    EXPECT_EQ(link->WaitFDReady(1, 4), fdrBusy);
    const auto took = clock.NowMs() - t0;
    // Returns once more than 4 whole seconds have passed.
    EXPECT_GE(took, 5000);
    EXPECT_LT(took, 6000);
}

// Same "more than whole seconds" rule as for busy, but with the limit cut to 1 s. This gives the
// 2000–3000 ms window despite the caller's 10.
TEST_F(WaitReady, RamResetCutsTheLimitToOneSecond) {
    AlwaysStatus('~');
    const auto t0 = clock.NowMs();
    EXPECT_EQ(link->WaitFDReady(2, 10), fdrDeviceError);
    EXPECT_EQ(link->LastError, "FP RAM reset! Please set fiscal device clock");
    const auto took = clock.NowMs() - t0;
    EXPECT_GE(took, 2000);
    EXPECT_LT(took, 3000);
}

// Worked: 4 × (2.6 + 0.5) s ≈ 12.4 s, inside the 11000–13500 window, even though the caller asked
// for 4 s.
TEST_F(WaitReady, SilentFiscalPartStretchesTheLimitToTenSeconds) {
    const auto t0 = clock.NowMs();
    EXPECT_EQ(link->WaitFDReady(1, 4), fdrNoAnswer);
    const auto took = clock.NowMs() - t0;
    // Four polls of about 2.6 s each, with a 500 ms pause after each.
    EXPECT_EQ(Polls(), 8);  // each poll sends its frame twice
    EXPECT_GE(took, 11000);
    EXPECT_LT(took, 13500);
    EXPECT_EQ(link->LastError, "Fail command FD: Fiscal device does not respond. Timeout! [Cmd:70]");
}

TEST_F(WaitReady, SilenceLengthensEvenAShortLimit) {
    // A limit of 1 s alone would end after the first silent poll.
    Then(Silent());
    Then(Silent());
    AlwaysStatus('p');
    EXPECT_EQ(link->WaitFDReady(1, 1), fdrOk);
}

// Unsupported type: the limit is cut to 1 s like a RAM reset, so the call returns after more than
// 1 whole second and never writes.
TEST_F(WaitReady, UnsupportedTypeEndsAfterOneSecond) {
    const auto t0 = clock.NowMs();
    EXPECT_EQ(link->WaitFDReady(4, 10), fdrInternal);
    EXPECT_EQ(link->LastError, "Unsupported device type!");
    const auto took = clock.NowMs() - t0;
    EXPECT_GE(took, 2000);
    EXPECT_LT(took, 2600);
    EXPECT_EQ(port->Written(), "");
}

// A password request from a text device ends the wait well before the caller's 10 s.
TEST_F(WaitReady, PasswordFromATextDeviceCutsTheLimit) {
    fallback = ModemStatus("Enter password!");
    const auto t0 = clock.NowMs();
    EXPECT_EQ(link->WaitFDReady(6, 10), fdrPassword);
    EXPECT_LT(clock.NowMs() - t0, 3000);
}

// Starting busy does not keep the 30 s limit: the later error code 2 cuts it, and LastError names
// [2] Printing error.
TEST_F(WaitReady, DeviceErrorAfterBusyStillCutsTheLimit) {
    Then(Echo('q'));
    AlwaysStatus('o', "\x02");
    const auto t0 = clock.NowMs();
    EXPECT_EQ(link->WaitFDReady(1, 30), fdrDeviceError);
    EXPECT_EQ(link->LastError, "FP respond error: [2] Printing error");
    EXPECT_LT(clock.NowMs() - t0, 3000);
}

}  // namespace
