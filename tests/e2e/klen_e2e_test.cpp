// The KLEN stream and print request end to end: the device link over the
// real serial layer against the simulator on a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "devicelink/FDCommUnit.h"
#include "devicesim/SimKlen.h"
#include "platform/Cp1251.h"
#include "support/SimHarness.h"

using fdsim::KlenFaults;
using fdsim::SimConfig;
using fdsim::SimKlen;

namespace {

// Prefix that the link puts on errors from StartKlenRead; the closed-port test shows the two
// prefixes apart.
const std::string kA = "Error reading device KLEN [A]:\r\n";
// Prefix for errors from GetKlenBlock, including framing faults and timeouts inside a block.
const std::string kB = "Error reading device KLEN [B]:\r\n";
// A start and an end timestamp, each followed by a space. The byte-for-byte test expects the whole
// generated tape to fall inside this range.
const char* kWholeYear = "2024-01-01T00:00:00 2024-12-31T23:59:59 ";

// Maps a baud rate to the link's speed index: 9600 gives 1, 19200 gives 2, and any other rate
// gives 3, so 115200 gives 3.
std::uint8_t SpeedIndex(int baud) { return baud == 9600 ? 1 : baud == 19200 ? 2 : 3; }

// Reads a whole stream the way the KLEN job does; the device bytes of all
// blocks (recovered from the UTF-8 data) and the number of blocks.
struct StreamResult {
    bool ok = false;
    std::string bytes;
    int blocks = 0;
    // Stays -1 when StartKlenRead fails, so a failed start can be told from a first count of zero.
    int firstCount = -1;
};
// Starts the read, then fetches blocks while the count that GetKlenBlock updates stays above zero.
// ok becomes true only when the count reaches zero. blocks counts only the successful fetches.
StreamResult ReadStream(TFDComm& link, const std::string& params) {
    StreamResult r;
    int count = 0;
    if (!link.StartKlenRead(params, count)) return r;
    r.firstCount = count;
    while (count > 0) {
        std::string data;
        if (!link.GetKlenBlock(count, data)) {
            // The partial data of a failed block is still appended, so the failure tests can check
            // exactly which bytes arrived before the error.
            r.bytes += platform::Utf8ToCp1251(data);
            return r;
        }
        r.bytes += platform::Utf8ToCp1251(data);
        ++r.blocks;
    }
    r.ok = true;
    return r;
}

class KlenE2E : public ::testing::Test {
protected:
    void Open(SimHarness& sim, int baud) {
        // The link is built and then opened with the same path and speed index.
        link = std::make_unique<TFDComm>(sim.Path(), SpeedIndex(baud));
        ASSERT_TRUE(link->OpenPort(sim.Path(), SpeedIndex(baud))) << link->LastError;
    }
    std::unique_ptr<TFDComm> link;
};

struct SpeedCase {
    int baud;
    int lines;
    // When false, the simulator sends as fast as the pseudo-terminal allows.
    bool paced;  // at the line's real speed
};

class KlenE2ESpeeds : public KlenE2E, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(KlenE2ESpeeds, TapeStreamsWholeByteForByte) {
    const SpeedCase& c = GetParam();
    SimHarness sim(SimConfig::Defaults("ECR", c.baud));
    auto& klen = sim->Module<SimKlen>();
    klen.SetTape(SimKlen::GenerateTape({.lines = c.lines}));
    klen.SetPaced(c.paced);
    Open(sim, c.baud);

    const StreamResult r = ReadStream(*link, kWholeYear);
    ASSERT_TRUE(r.ok) << link->LastError;
    const std::string expected = SimKlen::Join(*klen.Tape());
    EXPECT_EQ(r.bytes.size(), expected.size());
    // Compares with == so that a failure does not print both multi-kilobyte strings.
    EXPECT_TRUE(r.bytes == expected);
    // Blocks hold 1000 bytes and the last may be short, so the count is the size rounded up: 2500
    // bytes give (2500+999)/1000 = 3 blocks.
    EXPECT_EQ(r.blocks, static_cast<int>((expected.size() + 999) / 1000));
    ASSERT_TRUE(klen.Last().has_value());
    // The simulator must have received the parameter string unchanged.
    EXPECT_EQ(klen.Last()->params, kWholeYear);
}

INSTANTIATE_TEST_SUITE_P(Speeds, KlenE2ESpeeds,
                         ::testing::Values(SpeedCase{9600, 60, true},      // about 2 s on the line
                                           SpeedCase{19200, 3000, false},  //
                                           SpeedCase{115200, 5000, false},  //
                                           SpeedCase{115200, 400, true}),  // about 1.5 s on the line
                         [](const auto& info) {
                             // Test name such as "9600_60_paced" or "19200_3000".
                             return std::to_string(info.param.baud) + "_" + std::to_string(info.param.lines) +
                                    (info.param.paced ? "_paced" : "");
                         });

TEST_F(KlenE2E, SelectionAndExactParameters) {
    SimHarness sim(SimConfig::Defaults("ECR", 115200));
    auto& klen = sim->Module<SimKlen>();
    klen.SetTape(SimKlen::GenerateTape({.lines = 2000, .docsPerZ = 10}));
    Open(sim, 115200);
    const std::string params = "2 3 B01";
    const StreamResult r = ReadStream(*link, params);
    ASSERT_TRUE(r.ok) << link->LastError;
    // The expected bytes come from the simulator's own parser and selection. This checks that the
    // link forwards the string verbatim and returns exactly the selected records.
    const auto sel = SimKlen::Parse(params, true);
    ASSERT_TRUE(sel.has_value());
    const auto want = klen.Select(*sel);
    // A non-empty selection keeps the comparison from passing trivially on two empty strings.
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(r.bytes == SimKlen::Join(want));
    EXPECT_EQ(klen.Last()->params, params);
}

TEST_F(KlenE2E, NulBytesInsideBlocksAreDroppedAndTheLinesSurvive) {
    SimHarness sim(SimConfig::Defaults("ECR", 115200));
    auto& klen = sim->Module<SimKlen>();
    klen.SetTape(SimKlen::GenerateTape({.lines = 500}));
    // NUL bytes are inserted into the stream. The result must hold no NUL and still equal the
    // tape, so no real byte is lost when they are dropped.
    klen.SetFaults(KlenFaults{.nulEvery = 7});
    Open(sim, 115200);
    const StreamResult r = ReadStream(*link, kWholeYear);
    ASSERT_TRUE(r.ok) << link->LastError;
    EXPECT_EQ(r.bytes.find('\0'), std::string::npos);
    EXPECT_TRUE(r.bytes == SimKlen::Join(*klen.Tape()));
}

TEST_F(KlenE2E, FirstCountOfZeroIsAnEmptyRead) {
    SimHarness sim(SimConfig::Defaults("ECR", 115200));
    sim->Module<SimKlen>().SetFaults(KlenFaults{.firstCountZero = true});
    Open(sim, 115200);
    int count = -1;
    ASSERT_TRUE(link->StartKlenRead(kWholeYear, count)) << link->LastError;
    EXPECT_EQ(count, 0);
    // A zero count is a success with no error text; the caller then fetches no block.
    EXPECT_EQ(link->LastError, "");
}

TEST_F(KlenE2E, RefusalIsTheDevicesText) {
    SimHarness sim(SimConfig::Defaults("ECR", 115200));
    Open(sim, 115200);
    int count = 0;
    // A lone date is refused with code 10, and a range with no data with code 11. In each case the
    // device's text follows the A prefix verbatim.
    EXPECT_FALSE(link->StartKlenRead("2024-01-01 ", count));
    EXPECT_EQ(link->LastError, kA + "ERROR 10: Invalid parameters");
    EXPECT_FALSE(link->StartKlenRead("2030-01-01T00:00:00 2030-01-02T00:00:00 ", count));
    EXPECT_EQ(link->LastError, kA + "ERROR 11: No data");
    sim->Module<SimKlen>().SetFaults(KlenFaults{.refusal = std::string("-1")});
    EXPECT_FALSE(link->StartKlenRead(kWholeYear, count));
    EXPECT_EQ(link->LastError, kA + "-1");
    // The link stays usable after a refusal.
    sim->Module<SimKlen>().SetFaults({});
    EXPECT_TRUE(ReadStream(*link, kWholeYear).ok) << link->LastError;
}

TEST_F(KlenE2E, MissingCrAfterABlockIsAFramingError) {
    SimHarness sim(SimConfig::Defaults("ECR", 115200));
    // Block 0 is the first block, so the framing check fails after exactly one block.
    sim->Module<SimKlen>().SetFaults(KlenFaults{.missingCrAfterBlock = 0});
    Open(sim, 115200);
    const StreamResult r = ReadStream(*link, kWholeYear);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(link->LastError, kB + "Error in packet SOP1 [0D/0A]");
    EXPECT_EQ(r.bytes.size(), 1000u);  // the block itself was read whole
}

TEST_F(KlenE2E, DroppedLinkEndsTheBlockReadWithATimeout) {
    SimHarness sim(SimConfig::Defaults("ECR", 115200));
    // Near the end of the third block: the port's read of the few missing
    // bytes gives up soon, so the block's 2 s limit decides.
    sim->Module<SimKlen>().SetFaults(KlenFaults{.dropAtByte = 2990});
    Open(sim, 115200);
    const StreamResult r = ReadStream(*link, kWholeYear);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(link->LastError, kB + "Fail read byte [DATA]. Timeout!");
    const std::string expected = SimKlen::Join(*sim->Module<SimKlen>().Tape());
    // Blocks one and two arrive whole, and 990 bytes of the third also reach the caller.
    EXPECT_TRUE(r.bytes == expected.substr(0, 2990));
}

TEST_F(KlenE2E, ClosedPortFailsWithoutTouchingTheDevice) {
    SimHarness sim(SimConfig::Defaults("ECR", 115200));
    Open(sim, 115200);
    link->ClosePort();
    int count = 5;
    EXPECT_FALSE(link->StartKlenRead(kWholeYear, count));
    EXPECT_EQ(link->LastError, kA + "COM port is not active.");
    std::string data;
    EXPECT_FALSE(link->GetKlenBlock(count, data));
    EXPECT_EQ(link->LastError, kB + "COM port is not active.");
    // Gives the simulator time to record anything that might have been sent before the test checks
    // that it heard nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(sim->Module<SimKlen>().Received().empty());
}

TEST_F(KlenE2E, PrintIsAcceptedThenTheDeviceIsBusyUntilDone) {
    SimHarness sim(SimConfig::Defaults("FPR", 19200));
    auto& klen = sim->Module<SimKlen>();
    klen.SetPrintBusyMs(1500);
    Open(sim, 19200);
    ASSERT_TRUE(link->PrintKlen("5 12 B01")) << link->LastError;
    // On success LastError carries text that starts with "Time: "; rfind at position 0 is a prefix
    // test.
    EXPECT_EQ(link->LastError.rfind("Time: ", 0), 0u);
    EXPECT_EQ(klen.Last()->params, "5 12 B01");
    EXPECT_TRUE(klen.Last()->print);

    // The caller polls every 500 ms while the device answers busy.
    std::vector<TFDResult> polls;
    const auto t0 = std::chrono::steady_clock::now();
    // Polling is capped at 5 s, so a device that stays busy cannot hang the test.
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
        polls.push_back(link->PingModem());
        if (polls.back() != fdrBusy) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // At least two polls are needed: at least one busy answer, then ok.
    ASSERT_GE(polls.size(), 2u);
    EXPECT_EQ(polls.front(), fdrBusy);
    EXPECT_EQ(polls.back(), fdrOk);
}

TEST_F(KlenE2E, PrintRefusedByTheDevice) {
    SimHarness sim(SimConfig::Defaults("ECR", 115200));
    Open(sim, 115200);
    EXPECT_FALSE(link->PrintKlen("nonsense"));
    // The device's code is also parsed into DeviceErrorCode, besides the quoted text.
    EXPECT_EQ(link->LastError, "Device respond error! [MD][KLEN nonsense]:\r\n\"ERROR 10: Invalid parameters\"");
    EXPECT_EQ(link->DeviceErrorCode, 10);
}

}  // namespace
