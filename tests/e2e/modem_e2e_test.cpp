// The modem text protocol end to end: the device link over a real termios
// port on a pseudo-terminal, against the simulated device.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "devicelink/FDCommUnit.h"
#include "platform/SerialPort.h"
#include "support/SimHarness.h"

namespace {

using Ms = std::chrono::milliseconds;

// Drives the device link over a pseudo-terminal served by SimHarness. The tests check the raw ping
// bytes through the serial layer alone, then go through TFDComm for each answer status, data
// quirks, framing faults, login, the port lifecycle and the speed search. Each test gets its own
// harness, so faults and passwords set through sim last only for that test. SlowDeviceE2E reuses
// the fixture with the simulated device at 9600 baud. MsSince gives the wall time elapsed, for the
// tests that check waits.
std::int64_t MsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - t).count();
}

class ModemE2E : public ::testing::Test {
protected:
    // The baud configures only the simulated device; links pick their own speed by index, and the
    // tests pair index 3 with 115200 and index 1 with 9600.
    explicit ModemE2E(int baud = 115200) : sim(fdsim::SimConfig::Defaults("ECR", baud)) {}
    // A link at the simulator's speed, opened.
    std::unique_ptr<TFDComm> OpenLink(std::uint8_t speed = 3) {
        // The constructor only records path and speed; the port is opened by OpenPort. EXPECT is
        // used because ASSERT cannot appear in a function that returns a value, so a failed open
        // shows up at the test's first exchange.
        auto l = std::make_unique<TFDComm>(sim.Path(), speed);
        EXPECT_TRUE(l->OpenPort(sim.Path(), speed)) << l->LastError;
        return l;
    }

    // Every link and raw port opens this harness's Path(), and operator-> reaches the simulated
    // device's state: faults, password, heard commands and request log.
    SimHarness sim;
};

TEST_F(ModemE2E, PingExchangeOnTheWire) {
    // The raw bytes, through the serial layer alone.
    platform::SerialPort raw;
    raw.SetName(sim.Path());
    raw.SetBaudRate(115200);
    raw.Open();
    // Two CR LF pairs make an empty command, which is also the link's ping; the expected reply is
    // the six bytes CR LF OK CR LF.
    const std::uint8_t ping[] = {0x0D, 0x0A, 0x0D, 0x0A};
    ASSERT_EQ(raw.Write(ping, 4), 4);
    std::string got;
    std::uint8_t buf[64];
    // A reply can arrive in pieces, so up to 20 reads are appended until at least six bytes are
    // in.
    for (int i = 0; i < 20 && got.size() < 6; ++i) {
        const int n = raw.Read(buf, sizeof buf);
        got.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, "\r\nOK\r\n");
    raw.Close();

    // And through the link.
    auto link = OpenLink();
    std::string answer;
    // An empty command through the link is the same ping. The answer comes back stripped of its CR
    // LF framing, and even on success LastError holds a timing note that starts with "Time: " and
    // ends with a full stop.
    EXPECT_EQ(link->SendModemCommand("", answer), fdrOk);
    EXPECT_EQ(answer, "OK");
    EXPECT_EQ(link->LastError.rfind("Time: ", 0), 0u) << link->LastError;
    EXPECT_EQ(link->LastError.back(), '.');
    // One empty command was heard from the raw write and one from the link.
    EXPECT_EQ(sim->HeardCommands(), (std::vector<std::string>{"", ""}));
}

TEST_F(ModemE2E, StatusClassesFromTheDevice) {
    auto link = OpenLink();
    std::string answer;

    // Only the next ping is answered busy; the second ping shows that the busy state does not
    // stick.
    sim->SetBusyPings(1);
    EXPECT_EQ(link->PingModem(), fdrBusy);
    EXPECT_EQ(link->LastError, "Device is bussy! [MD][]:\r\n\"Try again later!\"");
    EXPECT_EQ(link->PingModem(), fdrOk);

    // The number from "ERROR 2" goes to DeviceErrorCode, and the full status line becomes both the
    // answer and the quoted part of LastError.
    EXPECT_EQ(link->SendModemCommand("INFO NOSUCH", answer), fdrDeviceError);
    EXPECT_EQ(link->LastError, "Device respond error! [MD][INFO NOSUCH]:\r\n\"ERROR 2: Unknown parameter\"");
    EXPECT_EQ(link->DeviceErrorCode, 2);
    EXPECT_EQ(answer, "ERROR 2: Unknown parameter");

    // With a password set, a command sent before login is a password refusal, and DeviceErrorCode
    // drops back from the earlier 2 to 0.
    sim->SetPassword("4711");
    EXPECT_EQ(link->SendModemCommand("INFO SN", answer), fdrPassword);
    EXPECT_EQ(link->LastError, "Device respond with error! [MD][INFO SN]:\r\n\"Device require password!\"");
    EXPECT_EQ(link->DeviceErrorCode, 0);
    sim->SetPassword("");

    // Any other status line is a device error carrying the line.
    sim->AddFault({.prefix = "INFO ", .count = 1, .status = std::string("NOT NOW")});
    EXPECT_EQ(link->SendModemCommand("INFO SN", answer), fdrDeviceError);
    EXPECT_EQ(link->LastError, "Device respond error! [MD][INFO SN]:\r\n\"NOT NOW\"");

    // After every refusal the next exchange is clean.
    EXPECT_EQ(link->SendModemCommand("INFO SN", answer), fdrOk) << link->LastError;
    EXPECT_EQ(answer, "GM123456");
}

TEST_F(ModemE2E, DataParts) {
    auto link = OpenLink();
    std::string answer;
    // The stored value holds NUL bytes, and the link drops them: the six bytes AB\0CD\0 arrive as
    // ABCD.
    sim->SetInfo("SN", std::string("AB\0CD\0", 6));
    EXPECT_EQ(link->SendModemCommand("INFO SN", answer), fdrOk) << link->LastError;
    EXPECT_EQ(answer, "ABCD");

    sim->SetInfo("MOD", "\xCC\xEE\xE4\xE5\xEB 7");  // Windows-1251 on the wire
    // The lower-case command still reaches the MOD entry, and the reply is converted from the
    // device code page to UTF-8.
    EXPECT_EQ(link->SendModemCommand("info mod", answer), fdrOk) << link->LastError;
    EXPECT_EQ(answer, "Модел 7");

    // An empty value gives fdrOk with an empty answer, not a timeout.
    sim->SetInfo("IMSI", "");
    EXPECT_EQ(link->SendModemCommand("INFO IMSI", answer), fdrOk) << link->LastError;
    EXPECT_EQ(answer, "");

    // A pause inside the data is allowed as long as each byte comes within 2 s.
    sim->SetInfo("HW", "GSM-M2 rev.3");
    // After 16 bytes the answer pauses for 1500 ms, which is under the 2 s limit per byte, so the
    // read succeeds. The check of at least 1400 ms elapsed proves the stall took place.
    sim->AddFault({.prefix = "INFO HW", .count = 1, .stallAfter = 16, .stallMs = 1500});
    const auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(link->SendModemCommand("INFO HW", answer), fdrOk) << link->LastError;
    EXPECT_EQ(answer, "GSM-M2 rev.3");
    EXPECT_GE(MsSince(t), 1400);
}

TEST_F(ModemE2E, FramingFaults) {
    auto link = OpenLink();
    std::string answer;

    // Stray bytes are added to the next answer, and the ping is still expected to succeed.
    sim->AddFault({.count = 1, .junk = "\x11garbage"});
    EXPECT_EQ(link->PingModem(), fdrOk) << link->LastError;

    // The byte read where a line feed belongs is 'A' instead, so the message shows the expected
    // and received bytes, 0A and 41.
    sim->AddFault({.prefix = "VER", .count = 1, .breakFraming = true, .breakByte = 'A'});
    EXPECT_EQ(link->SendModemCommand("VER", answer), fdrNoAnswer);
    EXPECT_EQ(link->LastError, "Communication error! [MD][VER]:\r\n\"Error in packet EOP1 [0A/41]\"");

    // The answer is cut after 14 bytes, so reading the data times out, and the answer keeps the
    // partial data.
    sim->AddFault({.prefix = "VER", .count = 1, .truncateAfter = 14});
    EXPECT_EQ(link->SendModemCommand("VER", answer), fdrNoAnswer);
    EXPECT_EQ(link->LastError, "Communication error! [MD][VER]:\r\n\"Fail read byte [DATA]. Timeout!\"");
    EXPECT_EQ(answer, "1.");  // 12 bytes of framing, then two of the data

    // The fault had count 1, so the next VER gets the whole answer; the link has resynchronised
    // after the cut.
    EXPECT_EQ(link->SendModemCommand("VER", answer), fdrOk) << link->LastError;
    EXPECT_EQ(answer, "1.1811.0.2");
}

TEST_F(ModemE2E, LoginRightAndWrongNeverShowsThePassword) {
    const std::string good = "Pw-7731", bad = "Xq-0042";
    sim->SetPassword(good);
    // Speed index 0 at construction is overridden to 3, so AutoConnect tries the simulator's
    // speed. Passing false keeps the port open for the logins that follow.
    TFDComm link(sim.Path(), 0);
    link.SpeedIndex = 3;
    bool needPassword = false;
    ASSERT_TRUE(link.AutoConnect(needPassword, false)) << link.LastError;
    EXPECT_TRUE(needPassword);

    // Neither password, right or wrong, may appear in any message the link produces.
    auto noPassword = [&](const std::string& text) {
        EXPECT_EQ(text.find(good), std::string::npos) << text;
        EXPECT_EQ(text.find(bad), std::string::npos) << text;
    };

    EXPECT_FALSE(link.Login(bad));
    EXPECT_EQ(link.LastError, "Device respond error! [MD][LOGIN]:\r\n\"ERROR 3: Invalid password\"");
    noPassword(link.LastError);

    // Under a framing fault the message names the command only as LOGIN, without its argument, so
    // the password stays out.
    sim->AddFault({.prefix = "LOGIN ", .count = 1, .breakFraming = true});
    EXPECT_FALSE(link.Login(good));
    EXPECT_EQ(link.LastError, "Communication error! [MD][LOGIN]:\r\n\"Error in packet EOP1 [0A/41]\"");
    noPassword(link.LastError);

    // A BUSY status line maps to the busy class; the NOT NOW line earlier mapped to a device error
    // instead.
    sim->AddFault({.prefix = "LOGIN ", .count = 1, .status = std::string("BUSY")});
    EXPECT_FALSE(link.Login(good));
    EXPECT_EQ(link.LastError, "Device is bussy! [MD][LOGIN]:\r\n\"Try again later!\"");

    // After three failed attempts the right password still logs in, and the commands that follow
    // are accepted.
    EXPECT_TRUE(link.Login(good)) << link.LastError;
    noPassword(link.LastError);
    EXPECT_TRUE(sim->LoggedIn());
    std::string answer;
    EXPECT_EQ(link.SendModemCommand("INFO SN", answer), fdrOk) << link.LastError;
    EXPECT_EQ(answer, "GM123456");
}

TEST_F(ModemE2E, CloseAndReopen) {
    auto link = OpenLink();
    EXPECT_EQ(link->PingModem(), fdrOk);
    link->ClosePort();
    // After ClosePort the link sends nothing and reports an internal error instead of waiting for
    // a timeout.
    EXPECT_EQ(link->PingModem(), fdrInternal);
    EXPECT_EQ(link->LastError, "Internal system error! [MD]:\r\n\"COM port is not active.\"");

    ASSERT_TRUE(link->OpenPort(sim.Path(), 3)) << link->LastError;
    EXPECT_EQ(link->PingModem(), fdrOk) << link->LastError;
    // Opening again while open closes first.
    ASSERT_TRUE(link->OpenPort(sim.Path(), 3)) << link->LastError;
    EXPECT_EQ(link->PingModem(), fdrOk) << link->LastError;
    link.reset();  // the destructor closes the port

    // Another link can take the port once the first let go of it.
    auto second = OpenLink();
    EXPECT_EQ(second->PingModem(), fdrOk) << second->LastError;
}

TEST_F(ModemE2E, OpenFailureNamesThePath) {
    // The constructor's empty path does not matter, because OpenPort tries the path it is given.
    TFDComm link("", 0);
    const std::string path = sim.TempDir() + "/no-such-port";
    EXPECT_FALSE(link.OpenPort(path, 3));
    // The message must begin with the fixed header plus the path. The search from offset 40 starts
    // past the first mention, which begins at offset 38, so the path must also appear a second
    // time, in the system's detail.
    EXPECT_EQ(link.LastError.rfind("Communication error!\r\nUnable to open: " + path + "\r\n", 0), 0u)
        << link.LastError;
    EXPECT_NE(link.LastError.find(path, 40), std::string::npos) << link.LastError;
    // A failed open leaves Port allocated but closed.
    EXPECT_FALSE(link.Port->IsOpen());
}

TEST_F(ModemE2E, PortListOffersTheRegisteredDevice) {
    // FillComPortList is expected to list this caption, with the matching device path at the same
    // index in paths.
    sim.RegisterPort("fdsim-e2e");
    TFDComm link("", 0);
    std::vector<std::string> captions, paths;
    link.FillComPortList(&captions, &paths);
    auto it = std::find(captions.begin(), captions.end(), "fdsim-e2e");
    ASSERT_NE(it, captions.end());
    const std::string path = paths[static_cast<std::size_t>(it - captions.begin())];
    link.PortNumber = path;
    link.SpeedIndex = 3;
    bool needPassword = true;
    // With true as the second argument, AutoConnect closes the port once the device has answered.
    // No password is needed because none is set.
    EXPECT_TRUE(link.AutoConnect(needPassword, true)) << link.LastError;
    EXPECT_FALSE(needPassword);
    EXPECT_FALSE(link.Port->IsOpen());
}

TEST_F(ModemE2E, VanishedPortIsAnUnexpectedSystemError) {
    // A harness owned by the test, so it can be destroyed in the middle of the test; the fixture's
    // sim is not used here.
    auto owned = std::make_unique<SimHarness>(fdsim::SimConfig::Defaults("ECR", 115200));
    TFDComm link(owned->Path(), 3);
    ASSERT_TRUE(link.OpenPort(owned->Path(), 3)) << link.LastError;
    EXPECT_EQ(link.PingModem(), fdrOk);
    owned.reset();  // the device side of the line disappears
    // The serial layer's failure is caught and reported, not thrown.
    EXPECT_EQ(link.PingModem(), fdrInternal);
    EXPECT_EQ(link.LastError.rfind("Unexpected system error! [MD]:\r\n", 0), 0u) << link.LastError;
    // The reported error must include the port's name.
    EXPECT_NE(link.LastError.find(link.Port->Name()), std::string::npos) << link.LastError;
}

class SlowDeviceE2E : public ModemE2E {
protected:
    // At 9600 the device does not match the default speed index 3.
    SlowDeviceE2E() : ModemE2E(9600) {}
};

TEST_F(SlowDeviceE2E, SpeedSearchFromNothingFindsTheDeviceAt9600) {
    TFDComm link(sim.Path(), 0);
    bool needPassword = true;
    const auto t = std::chrono::steady_clock::now();
    // Starting from index 0, the search ends at index 1. The time check below expects two other
    // speeds to have been tried and to have timed out first.
    ASSERT_TRUE(link.AutoConnect(needPassword, false)) << link.LastError;
    EXPECT_FALSE(needPassword);
    EXPECT_EQ(link.SpeedIndex, 1);
    EXPECT_TRUE(link.Port->IsOpen());
    EXPECT_GE(MsSince(t), 10000);  // two silent speeds of about 5 s each

    // The device saw the two pings at the wrong speeds as noise at best.
    const auto requests = sim->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(requests.back().heard);
    EXPECT_EQ(requests.back().baud, 9600);
    // Each logged request was heard exactly when it came at 9600, so pings at the wrong speeds
    // were never taken for commands.
    for (const auto& r : requests) EXPECT_EQ(r.heard, r.baud == 9600);

    // The speed found is tried first next time: no search.
    link.ClosePort();
    const auto t2 = std::chrono::steady_clock::now();
    ASSERT_TRUE(link.AutoConnect(needPassword, true)) << link.LastError;
    // Finishing in under 2 s shows that the stored SpeedIndex was tried first and answered at
    // once.
    EXPECT_LT(MsSince(t2), 2000);
    EXPECT_FALSE(link.Port->IsOpen());
}

}  // namespace
