// Faults on demand, seen on the wire: each one changes the answer bytes in
// exactly the way a test of the link expects to meet it.
#include <gtest/gtest.h>

#include <chrono>

#include "SimClient.h"
#include "support/SimHarness.h"

using fdsim::SimConfig;
using fdsim::SimFault;
using fdsim::SimRequest;
using namespace std::chrono_literals;

namespace {

// The answer to a ping, the empty command: CR LF, the status OK, CR LF, and no data part.
const std::string kOk = "\r\nOK\r\n";
// The default device's answer to INFO TYPE: the OK status, then the data part of CR LF, the length
// 3, CR LF and the three bytes ECR, 14 bytes in all.
const std::string kTypeAnswer = "\r\nOK\r\n\r\n3\r\nECR";

// A fault with only silence set and every other field at its default. Without a count it stays in
// force until it is removed.
SimFault Silence() {
    SimFault f;
    f.silence = true;
    return f;
}

}  // namespace

TEST(SimFaults, EachFaultShapesTheAnswerBytes) {
    struct Case {
        const char* name;
        SimFault fault;
        const char* cmd;
        std::string want;
    };
    // Builds a default fault and lets the given lambda set the few fields a row needs, so each row
    // names only what it changes.
    auto make = [](auto fn) {
        SimFault f;
        fn(f);
        return f;
    };
    // Each row pairs a fault with a command and the exact answer bytes. In the break rows the LF
    // that ends the status is replaced by the break byte, which comes out as 'A' by default and as
    // CR when set to 0x0D. "truncated" keeps the first nine of the 14 bytes of kTypeAnswer, up to
    // and including the length digit 3.
    const Case cases[] = {
        {"silence", Silence(), "", ""},
        {"junk before", make([](SimFault& f) { f.junk = "\x01zz\n"; }), "", "\x01zz\n" + kOk},
        {"broken LF after status", make([](SimFault& f) { f.breakFraming = true; }), "",
         "\r\nOK\rA"},
        {"broken LF keeps the data part", make([](SimFault& f) { f.breakFraming = true; }),
         "INFO TYPE", "\r\nOK\rA\r\n3\r\nECR"},
        {"other break byte",
         make([](SimFault& f) {
             f.breakFraming = true;
             f.breakByte = 0x0D;
         }),
         "", "\r\nOK\r\r"},
        {"status BUSY drops the data part", make([](SimFault& f) { f.status = "BUSY"; }),
         "INFO TYPE", "\r\nBUSY\r\n"},
        {"device error status", make([](SimFault& f) { f.status = "ERROR 12: full"; }),
         "INFO TYPE", "\r\nERROR 12: full\r\n"},
        {"password status", make([](SimFault& f) { f.status = "Enter password!"; }), "",
         "\r\nEnter password!\r\n"},
        {"lower-case ok keeps the data part", make([](SimFault& f) { f.status = "ok"; }),
         "INFO TYPE", "\r\nok\r\n\r\n3\r\nECR"},
        {"corrupt first byte",
         make([](SimFault& f) {
             f.corruptAt = 0;
             f.corruptWith = 'Z';
         }),
         "", "Z\nOK\r\n"},
        {"truncated", make([](SimFault& f) { f.truncateAfter = 9; }), "INFO TYPE",
         "\r\nOK\r\n\r\n3"},
        {"slow bytes arrive whole", make([](SimFault& f) { f.byteDelayMs = 5; }), "INFO TYPE",
         kTypeAnswer},
        {"stall then the rest",
         make([](SimFault& f) {
             // After the third byte the device pauses 100 ms and then sends the rest; the expected
             // bytes are the whole answer, so only their timing changes.
             f.stallAfter = 3;
             f.stallMs = 100;
         }),
         "INFO TYPE", kTypeAnswer},
    };
    // One device and one client serve all rows; ClearFaults before each AddFault keeps the fault
    // of an earlier row from stacking on the next.
    SimHarness sim;
    SimClient c(sim.Path(), 115200);
    for (const auto& k : cases) {
        sim->ClearFaults();
        sim->AddFault(k.fault);
        c.Command(k.cmd);
        // An empty expectation means nothing should arrive, so whatever comes within 400 ms is
        // collected; otherwise the read asks for exactly as many bytes as the expected answer
        // holds.
        std::string got = k.want.empty() ? c.ReadAll(400) : c.ReadAnswer(k.want.size());
        EXPECT_EQ(got, k.want) << k.name;
    }
}

TEST(SimFaults, CountLimitsTheFaultToTheNextRequests) {
    SimHarness sim;
    SimClient c(sim.Path(), 115200);
    SimFault f = Silence();
    // The fault hits the next two requests and is then spent, so the third ping gets its normal
    // answer; the 250 ms waits bound the silent ones.
    f.count = 2;
    sim->AddFault(f);
    EXPECT_EQ(c.Ask("", 250), "");
    EXPECT_EQ(c.Ask("", 250), "");
    EXPECT_EQ(c.Ask(""), kOk);
}

TEST(SimFaults, PrefixSelectsTheCommandsHit) {
    SimHarness sim;
    SimClient c(sim.Path(), 115200);
    SimFault f = Silence();
    f.prefix = "info ";  // without regard to case
    // With count 1 the fault is used up by the first request that matches; the ping and VER don't
    // match and leave the count as it is.
    f.count = 1;
    sim->AddFault(f);
    EXPECT_EQ(c.Ask(""), kOk);          // not matched, not counted
    // The VER answer is the OK status and a data part whose length is the version's size in
    // decimal.
    EXPECT_EQ(c.Ask("VER"), "\r\nOK\r\n\r\n" + std::to_string(sim->Version().size()) + "\r\n" +
                                sim->Version());
    EXPECT_EQ(c.Ask("INFO TYPE", 250), "");  // hit
    EXPECT_EQ(c.Ask("INFO TYPE"), kTypeAnswer);  // used up
}

TEST(SimFaults, UntilRemovedAndFrameOnlyFaults) {
    SimHarness sim;
    SimClient c(sim.Path(), 115200);
    SimFault frameOnly = Silence();
    // Target Frame limits the silence to binary frames, so the text ping below is still answered.
    frameOnly.target = SimFault::Target::Frame;
    sim->AddFault(frameOnly);
    EXPECT_EQ(c.Ask(""), kOk);

    // A fault added without a count lasts until RemoveFault is called with the id that AddFault
    // returned.
    int id = sim->AddFault(Silence());
    EXPECT_EQ(c.Ask("", 250), "");
    EXPECT_EQ(c.Ask("", 250), "");
    sim->RemoveFault(id);
    EXPECT_EQ(c.Ask(""), kOk);
}

TEST(SimFaults, FaultsApplyOnTopOfPasswordAnswer) {
    SimConfig cfg = SimConfig::Defaults();
    cfg.password = "pw";
    SimHarness sim(cfg);
    SimClient c(sim.Path(), 115200);
    SimFault f;
    f.breakFraming = true;
    f.count = 1;
    sim->AddFault(f);
    // The password prompt status takes the place of OK, and the break fault still swaps the LF
    // after it for 'A'.
    EXPECT_EQ(c.Ask(""), "\r\nEnter password!\rA");
}

TEST(SimFaults, SlowBytesTakeTheirTime) {
    SimHarness sim;
    SimClient c(sim.Path(), 115200);
    SimFault f;
    // Each byte is held back 40 ms, so the six bytes of kOk take at least 240 ms; the 5 ms
    // subtracted allow for timer jitter.
    f.byteDelayMs = 40;
    sim->AddFault(f);
    auto t0 = std::chrono::steady_clock::now();
    c.Command("");
    EXPECT_EQ(c.ReadN(6, 3000), kOk);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 6 * 40ms - 5ms);
}

TEST(SimFaults, StallPausesMidAnswer) {
    SimHarness sim;
    SimClient c(sim.Path(), 115200);
    SimFault f;
    f.stallAfter = 2;
    // Two bytes come, then a 900 ms pause, then the rest: the 300 ms read inside the pause gets
    // nothing, and the last read waits long enough for the remaining four bytes.
    f.stallMs = 900;
    sim->AddFault(f);
    c.Command("");
    EXPECT_EQ(c.ReadN(2, 1000), "\r\n");
    EXPECT_EQ(c.ReadN(4, 300), "");  // the pause
    EXPECT_EQ(c.ReadN(4, 2000), "OK\r\n");
}

TEST(SimFaults, DroppedLinkAnswersNothingButRecords) {
    SimHarness sim;
    SimClient c(sim.Path(), 115200);
    // A dropped link sends nothing back but still records each request, with heard left false.
    sim->SetLinkDropped(true);
    EXPECT_EQ(c.Ask("", 300), "");
    EXPECT_EQ(c.Ask("INFO TYPE", 300), "");
    auto reqs = sim->Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_FALSE(reqs[0].heard);
    EXPECT_FALSE(reqs[1].heard);
    sim->SetLinkDropped(false);
    EXPECT_EQ(c.Ask(""), kOk);
}

TEST(SimFaults, StopInterruptsALongStall) {
    SimHarness sim;
    SimClient c(sim.Path(), 115200);
    SimFault f;
    f.stallAfter = 1;
    f.stallMs = 60000;
    sim->AddFault(f);
    c.Command("");
    // Reading the first byte makes sure the 60 s stall has begun before Stop; Stop returning
    // within 5 s shows that it breaks off the stall instead of waiting it out.
    EXPECT_EQ(c.ReadN(1, 1000), "\r");
    auto t0 = std::chrono::steady_clock::now();
    sim->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}
