// The simulator's modem text protocol, seen byte for byte through the real
// serial layer on its pseudo-terminal. Expected answers are written out as
// the wire bytes: CR LF status CR LF, then CR LF length CR LF data.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "SimClient.h"
#include "support/SimHarness.h"

using fdsim::SimConfig;
using fdsim::SimFault;
using fdsim::SimRequest;
using namespace std::chrono_literals;

namespace {

const std::string kOk = "\r\nOK\r\n";
// A status with no data part: CR LF, the status, CR LF.
std::string Status(const std::string& s) { return "\r\n" + s + "\r\n"; }
// The OK status followed by one data part: CR LF, the length in decimal, CR LF, the bytes.
// WithData("ECR") gives 6 + 2 + 1 + 2 + 3 = 14 bytes.
std::string WithData(const std::string& data) {
    return kOk + "\r\n" + std::to_string(data.size()) + "\r\n" + data;
}

// Builds a string from byte values so that expected answers can be written byte by byte.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += static_cast<char>(c);
    return s;
}

}  // namespace

// ------------------------------------------------------------ framing

TEST(SimWire, PingIsAnsweredWithBareOkStatus) {
    SimHarness sim(SimConfig::Defaults("ECR", 115200));
    SimClient c(sim.Path(), 115200);
    // A request is CR LF, the command, CR LF; the ping is the empty command, four bytes in all.
    c.Send(Bytes({0x0D, 0x0A, 0x0D, 0x0A}));
    EXPECT_EQ(c.ReadAnswer(6), Bytes({0x0D, 0x0A, 'O', 'K', 0x0D, 0x0A}));
}

TEST(SimWire, InfoTypeCarriesLengthPrefixedDataPart) {
    SimHarness sim(SimConfig::Defaults("ECR", 115200));
    SimClient c(sim.Path(), 115200);
    c.Command("INFO TYPE");
    EXPECT_EQ(c.ReadAnswer(14), Bytes({0x0D, 0x0A, 'O', 'K', 0x0D, 0x0A, 0x0D, 0x0A, '3', 0x0D,
                                       0x0A, 'E', 'C', 'R'}));
}

TEST(SimWire, IdentityQueriesAnswerConfiguredValues) {
    SimConfig cfg = SimConfig::Defaults("FPR8", 115200);
    cfg.info["FDIN"] = "DT000042";
    cfg.info["MOD"] = "\xCC\xEE\xE4\xE5\xEB";  // Windows-1251 bytes go out unchanged
    cfg.version = "3.1811.0.7";
    SimHarness sim(cfg);
    SimClient c(sim.Path(), 115200);

    // Values the config leaves alone come from the device's defaults through sim->Info, which must
    // hold them for the dereference. LINESIZE is expected to be 48 for this type.
    struct Case {
        const char* cmd;
        std::string answer;
    } cases[] = {
        {"INFO TYPE", WithData("FPR8")},
        {"INFO FDIN", WithData("DT000042")},
        {"INFO FMIN", WithData(*sim->Info("FMIN"))},
        {"INFO SN", WithData(*sim->Info("SN"))},
        {"INFO HW", WithData(*sim->Info("HW"))},
        {"INFO IMSI", WithData(*sim->Info("IMSI"))},
        {"INFO ICCID", WithData(*sim->Info("ICCID"))},
        {"INFO MOD", WithData("\xCC\xEE\xE4\xE5\xEB")},
        {"INFO LINESIZE", WithData("48")},
        {"VER", WithData("3.1811.0.7")},
        {"info type", WithData("FPR8")},  // command words without regard to case
    };
    for (const auto& k : cases) {
        // One client asks every command in turn, and each read takes exactly the expected answer's
        // size, so the answers must not run into one another.
        c.Command(k.cmd);
        EXPECT_EQ(c.ReadAnswer(k.answer.size()), k.answer) << k.cmd;
    }
}

TEST(SimWire, EveryTypeNameIsAnsweredAsConfigured) {
    // Even the type name XYZ is answered exactly as configured; device and client both run at
    // 9600.
    for (const char* type : {"ECR", "FPR", "FPR8", "FUVAS", "ETR", "FTR", "XYZ"}) {
        SimHarness sim(SimConfig::Defaults(type, 9600));
        SimClient c(sim.Path(), 9600);
        c.Command("INFO TYPE");
        const std::string want = WithData(type);
        EXPECT_EQ(c.ReadAnswer(want.size()), want) << type;
    }
}

TEST(SimWire, TypeEntryInInfoMapOverridesTheTypeName) {
    // A device that answers in lower case is an unsupported one to the link;
    // tests need to be able to produce it.
    SimConfig cfg = SimConfig::Defaults("ECR");
    cfg.info["TYPE"] = "ecr";
    SimHarness sim(cfg);
    SimClient c(sim.Path(), 115200);
    c.Command("INFO TYPE");
    EXPECT_EQ(c.ReadAnswer(14), WithData("ecr"));
}

TEST(SimWire, UnknownCommandsAndKeysGetAnErrorStatusWithoutData) {
    SimHarness sim;
    SimClient c(sim.Path(), 115200);
    // VERBOSE shows that a command which only begins with VER is not taken for VER, and a bare
    // INFO with no key is refused as well.
    for (const char* cmd : {"INFO NOSUCHKEY", "FROBNICATE", "VERBOSE", "INFO"}) {
        std::string a = c.Ask(cmd);
        // Nine bytes is the least an error status can be: CR LF, ERROR, CR LF.
        ASSERT_GE(a.size(), 9u) << cmd;
        EXPECT_EQ(a.substr(0, 7), "\r\nERROR") << cmd;
        EXPECT_EQ(a.substr(a.size() - 2), "\r\n") << cmd;
        // Searching from position 2 skips the leading CR LF. The only other CR LF must be the
        // final one, so no data part follows.
        EXPECT_EQ(a.find("\r\n", 2), a.size() - 2) << "no data part expected for " << cmd;
    }
}

TEST(SimWire, InfoValueWithNulBytesIsSentAsGiven) {
    SimHarness sim;
    // The explicit length 5 keeps the NUL in the value; the answer is 6 + 2 + 1 + 2 + 5 = 16
    // bytes.
    sim->SetInfo("FDIN", std::string("AB\0CD", 5));
    SimClient c(sim.Path(), 115200);
    c.Command("INFO FDIN");
    EXPECT_EQ(c.ReadAnswer(16), kOk + "\r\n5\r\n" + std::string("AB\0CD", 5));
}

// An info key is one whatever the case of its letters: a key set in another
// case replaces the value, and erasing in any case removes it.
TEST(SimWire, InfoKeysAreOneInAnyCase) {
    SimHarness sim;
    // Setting a key in another case replaces the existing value, so the map's size stays the same.
    // Erasing removes one entry, and the key then gets the unknown-parameter error.
    const std::size_t keys = sim->Config().info.size();
    sim->SetInfo("sn", "gm000777");
    EXPECT_EQ(sim->Config().info.size(), keys);
    EXPECT_EQ(sim->Info("Sn"), "gm000777");
    SimClient c(sim.Path(), 115200);
    EXPECT_EQ(c.Ask("INFO sN"), WithData("gm000777"));

    sim->EraseInfo("sN");
    EXPECT_EQ(sim->Config().info.size(), keys - 1);
    EXPECT_EQ(sim->Info("SN"), std::nullopt);
    EXPECT_EQ(c.Ask("INFO SN"), Status("ERROR 2: Unknown parameter"));
}

TEST(SimWire, RequestsAreRecordedInOrderWithTheirBytes) {
    SimHarness sim;
    SimClient c(sim.Path(), 115200);
    c.Ask("");
    c.Ask("INFO TYPE");
    c.Ask("INFO \xC4\xD2");  // Cyrillic bytes in a command
    auto reqs = sim->Requests();
    ASSERT_EQ(reqs.size(), 3u);
    // Recorded bytes hold the command alone, without the CR LF around it, so the ping is recorded
    // as empty.
    EXPECT_EQ(reqs[0].bytes, "");
    EXPECT_EQ(reqs[1].bytes, "INFO TYPE");
    EXPECT_EQ(reqs[2].bytes, "INFO \xC4\xD2");
    for (const auto& r : reqs) {
        EXPECT_EQ(r.kind, SimRequest::Kind::Text);
        EXPECT_TRUE(r.heard);
        EXPECT_EQ(r.baud, 115200);
    }
    // The time a request was recorded follows the order of the requests.
    EXPECT_LE(reqs[0].at, reqs[1].at);
    EXPECT_EQ(sim->HeardCommands(), (std::vector<std::string>{"", "INFO TYPE", "INFO \xC4\xD2"}));
    sim->ClearRequests();
    EXPECT_TRUE(sim->Requests().empty());
}

TEST(SimWire, WaitForRequestSeesARequestFromAnotherThread) {
    SimHarness sim;
    // The client asks from another thread while WaitForRequest blocks until a recorded request
    // matches or 5 s pass. The join comes before the checks so the client has finished.
    std::thread t([&] {
        SimClient c(sim.Path(), 115200);
        c.Ask("INFO SN");
    });
    auto r = sim->WaitForRequest([](const SimRequest& q) { return q.bytes == "INFO SN"; }, 5s);
    t.join();
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->heard);
    // No VER is ever sent, so the 50 ms wait ends with an empty optional.
    EXPECT_FALSE(sim->WaitForRequest([](const SimRequest& q) { return q.bytes == "VER"; }, 50ms));
}

// ------------------------------------------------------------ parsing

TEST(SimParsing, StrayBytesBeforeARequestAreIgnored) {
    SimHarness sim;
    SimClient c(sim.Path(), 115200);
    c.Send("xyz\r\r\n\r\n");  // noise, a lone CR, then the ping
    EXPECT_EQ(c.ReadAnswer(6), kOk);
    // The noise and the lone CR are not recorded as a command; only the ping is heard.
    EXPECT_EQ(sim->HeardCommands(), std::vector<std::string>{""});
}

TEST(SimParsing, RequestsInOneWriteAreAnsweredInOrder) {
    SimHarness sim;
    SimClient c(sim.Path(), 115200);
    // The ping and INFO TYPE arrive in one write and are answered back to back, in order.
    c.Send("\r\n\r\n\r\nINFO TYPE\r\n");
    const std::string want = kOk + WithData("ECR");
    EXPECT_EQ(c.ReadAnswer(want.size()), want);
}

TEST(SimParsing, UnfinishedRequestFollowedBySilenceIsDropped) {
    SimHarness sim;
    SimClient c(sim.Path(), 115200);
    // An unfinished command followed by 900 ms of silence is discarded rather than joined to the
    // bytes that come later, so only the ping is heard.
    c.Send("\r\nINF");
    std::this_thread::sleep_for(900ms);
    c.Send("\r\n\r\n");
    EXPECT_EQ(c.ReadAnswer(6), kOk);
    EXPECT_EQ(sim->HeardCommands(), std::vector<std::string>{""});
}

TEST(SimParsing, ByteAAInsideACommandIsTextNotAFrame) {
    // 0xAA is "Є" in Windows-1251; inside a command it must not start a frame.
    SimHarness sim;
    SimClient c(sim.Path(), 115200);
    // 0xAA starts a frame only where a request could begin, not inside a command's text. The
    // unknown key gets an error status, and the command is recorded with its byte.
    std::string a = c.Ask("INFO \xAA");
    EXPECT_EQ(a.substr(0, 7), "\r\nERROR");
    EXPECT_EQ(sim->HeardCommands(), std::vector<std::string>{"INFO \xAA"});
}

// ------------------------------------------------------------ login

TEST(SimLogin, PasswordGatesEveryCommandUntilLogin) {
    SimConfig cfg = SimConfig::Defaults("ECR");
    cfg.password = "s3cr3t";
    SimHarness sim(cfg);
    SimClient c(sim.Path(), 115200);
    const std::string need = Status("Enter password!");

    // Until login even the ping gets the password prompt status.
    EXPECT_EQ(c.Ask(""), need);
    EXPECT_EQ(c.Ask("INFO TYPE"), need);
    EXPECT_EQ(c.Ask("VER"), need);

    // A wrong password gets an error status with no data part. It counts as a bad login and leaves
    // the gate closed.
    std::string wrong = c.Ask("LOGIN nope");
    EXPECT_EQ(wrong.substr(0, 7), "\r\nERROR");
    EXPECT_EQ(wrong.find("\r\n", 2), wrong.size() - 2);
    EXPECT_FALSE(sim->LoggedIn());
    EXPECT_EQ(c.Ask(""), need);

    // The right password: "OK" and a data part (the link reads one after a LOGIN).
    EXPECT_EQ(c.Ask("LOGIN s3cr3t"), kOk + "\r\n0\r\n");
    EXPECT_TRUE(sim->LoggedIn());
    EXPECT_EQ(c.Ask(""), kOk);
    EXPECT_EQ(c.Ask("INFO TYPE"), WithData("ECR"));
    EXPECT_EQ(sim->GoodLogins(), 1);
    EXPECT_EQ(sim->BadLogins(), 1);

    // ResetLogin closes the gate again, and the same prompt is back.
    sim->ResetLogin();
    EXPECT_EQ(c.Ask(""), need);
}

TEST(SimLogin, PasswordIsNeverRecorded) {
    SimConfig cfg = SimConfig::Defaults("ECR");
    cfg.password = "s3cr3t";
    SimHarness sim(cfg);
    std::string observed;
    // The observer sees each request as it is recorded, so it shows the same masking as
    // HeardCommands.
    sim->SetRequestObserver([&](const SimRequest& r) { observed += r.bytes + "|"; });
    SimClient c(sim.Path(), 115200);
    c.Ask("LOGIN wrong");
    c.Ask("LOGIN s3cr3t");
    auto cmds = sim->HeardCommands();
    // The argument of LOGIN is recorded as *** whether the password was right or wrong.
    EXPECT_EQ(cmds, (std::vector<std::string>{"LOGIN ***", "LOGIN ***"}));
    EXPECT_EQ(observed, "LOGIN ***|LOGIN ***|");
}

TEST(SimLogin, WithoutPasswordLoginIsAcceptedAndNothingIsGated) {
    SimHarness sim;
    SimClient c(sim.Path(), 115200);
    EXPECT_EQ(c.Ask(""), kOk);
    // With no password set, any LOGIN gets the same answer the right password would.
    EXPECT_EQ(c.Ask("LOGIN anything"), kOk + "\r\n0\r\n");
}

TEST(SimLogin, StopForgetsTheLogin) {
    SimConfig cfg = SimConfig::Defaults("ECR");
    cfg.password = "pw";
    SimHarness sim(cfg);
    {
        SimClient c(sim.Path(), 115200);
        EXPECT_EQ(c.Ask("LOGIN pw"), kOk + "\r\n0\r\n");
    }
    sim->Stop();
    // Stop clears the login, so after Start the gate is closed again for a new client.
    EXPECT_FALSE(sim->LoggedIn());
    sim->Start();
    SimClient c(sim.Path(), 115200);
    EXPECT_EQ(c.Ask(""), Status("Enter password!"));
}

// ------------------------------------------------------------ speed and line

TEST(SimLine, AnswersOnlyAtTheConfiguredSpeed) {
    // Each device speed is met by clients at all three speeds. Only the client at the device's
    // speed is answered; the others are given a short 250 ms wait.
    for (int deviceBaud : {9600, 19200, 115200}) {
        SimHarness sim(SimConfig::Defaults("ECR", deviceBaud));
        for (int clientBaud : {115200, 19200, 9600}) {
            SimClient c(sim.Path(), clientBaud);
            std::string a = c.Ask("", clientBaud == deviceBaud ? 2000 : 250);
            EXPECT_EQ(a, clientBaud == deviceBaud ? kOk : "")
                << "device " << deviceBaud << " client " << clientBaud;
        }
        auto reqs = sim->Requests();
        ASSERT_EQ(reqs.size(), 3u);
        // Each request is recorded with the client's speed and counts as heard only when that
        // speed equals the device's.
        for (const auto& r : reqs) EXPECT_EQ(r.heard, r.baud == deviceBaud) << r.baud;
    }
}

TEST(SimLine, SpeedChangeOnAnOpenPortIsHeard) {
    SimHarness sim(SimConfig::Defaults("ECR", 19200));
    SimClient c(sim.Path(), 115200);
    EXPECT_EQ(c.Ask("", 250), "");
    // Changing the speed of an open port takes effect for the next request.
    c.Port().SetBaudRate(19200);
    EXPECT_EQ(c.Ask(""), kOk);
}

TEST(SimLine, ClientMayCloseAndReopenThePort) {
    SimHarness sim;
    for (int i = 0; i < 3; ++i) {
        SimClient c(sim.Path(), 115200);
        EXPECT_EQ(c.Ask("INFO TYPE"), WithData("ECR")) << "round " << i;
        c.Close();
    }
    // An answer left unread by a client that went away doesn't reach the next one.
    {
        SimClient c(sim.Path(), 115200);
        // VER is sent and the client goes away without reading the answer. The 200 ms give the
        // device time to answer, and the next client's ping must still read exactly kOk.
        c.Command("VER");
    }
    std::this_thread::sleep_for(200ms);
    SimClient c(sim.Path(), 115200);
    EXPECT_EQ(c.Ask(""), kOk);
}

TEST(SimLine, StopHangsUpAndStartGivesAFreshLine) {
    SimHarness sim;
    const std::string first = sim.Path();
    SimClient c(first, 115200);
    // Stop hangs up the line, so the client opened before it fails with SerialError on its next
    // send or read.
    sim->Stop();
    EXPECT_THROW(
        {
            c.Send("\r\n\r\n");
            c.ReadN(6, 300);
        },
        platform::SerialError);
    sim->Start();
    SimClient d(sim.Path(), 115200);
    EXPECT_EQ(d.Ask(""), kOk);
}

// ------------------------------------------------------------ busy

TEST(SimBusy, BusyPingsCountDownAndOtherCommandsAreServed) {
    SimHarness sim;
    SimClient c(sim.Path(), 115200);
    // Only pings are answered BUSY and count down; INFO TYPE between them is served and leaves the
    // count at one.
    sim->SetBusyPings(2);
    EXPECT_EQ(c.Ask(""), Status("BUSY"));
    EXPECT_EQ(c.Ask("INFO TYPE"), WithData("ECR"));
    EXPECT_EQ(c.Ask(""), Status("BUSY"));
    EXPECT_EQ(c.Ask(""), kOk);
    EXPECT_EQ(sim->BusyPings(), 0);
}

TEST(SimBusy, BusyForATimeEndsByItself) {
    SimHarness sim;
    SimClient c(sim.Path(), 115200);
    // Busy for 400 ms: the ping inside that time gets BUSY, and after 500 ms the busy time has
    // ended with no call to end it.
    sim->SetBusyFor(400);
    EXPECT_EQ(c.Ask(""), Status("BUSY"));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(c.Ask(""), kOk);
}
