// How modules plug into the core: text handlers by prefix, raw reads of the
// client's further bytes, binary frames, module state, the ports folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "SimClient.h"
#include "support/SimHarness.h"

using fdsim::FrameModule;
using fdsim::SimConfig;
using fdsim::SimContext;
using fdsim::SimFault;
using fdsim::SimRequest;
namespace fs = std::filesystem;

namespace {

const std::string kOk = "\r\nOK\r\n";

// A minimal frame module that knows the layout AA 55 LogN [FrmN] Cmd Len
// data CSum and echoes the frame back with the data reversed.
FrameModule EchoFrames(fdsim::SimDevice& dev) {
    // Measure tells the device how many of the buffered bytes b make a frame. It returns -1 when
    // the second byte isn't 0x55, 0 while bytes are still missing, and otherwise the whole frame's
    // length. Handle writes the frame back byte for byte.
    FrameModule m;
    m.Measure = [&dev](std::string_view b) -> long {
        // The length byte follows the command byte; it sits one place further on when the device's
        // frames carry a frame number.
        const std::size_t lenAt = dev.FramesHaveFrameNo() ? 5 : 4;
        // With only one byte buffered nothing can be judged yet, so the check waits for the
        // second.
        if (b.size() >= 2 && static_cast<unsigned char>(b[1]) != 0x55) return -1;
        if (b.size() <= lenAt) return 0;
        // The total is the header up to and including the length byte, the data bytes it
        // announces, and one checksum byte. For AA 55 00 07 70 01 0D 7B on a device with frame
        // numbers: lenAt 5, length 1, total 5 + 1 + 1 + 1 = 8.
        const std::size_t total = lenAt + 1 + static_cast<unsigned char>(b[lenAt]) + 1;
        return b.size() >= total ? static_cast<long>(total) : 0;
    };
    m.Handle = [](SimContext& ctx, std::string_view frame) {
        std::string out(frame);
        ctx.Write(out);
    };
    return m;
}

// Turns a list of byte values into a string, each value cut to a char, so that frames can be
// written as numbers.
std::string Frame(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += static_cast<char>(c);
    return s;
}

}  // namespace

TEST(SimModules, LongestPrefixWinsWithoutRegardToCase) {
    SimHarness sim;
    // The registered prefix is longer than the built-in INFO one and matches INFO KLEN whatever
    // the case. Args is the text after the prefix, here EN, so the data part is the seven bytes
    // mine:EN. INFO TYPE doesn't match the prefix and falls to the standard handler.
    sim->RegisterText("info kl", [](SimContext& ctx) {
        ctx.ReplyData("mine:" + std::string(ctx.Args()));
    });
    SimClient c(sim.Path(), 115200);
    EXPECT_EQ(c.Ask("INFO KLEN"), kOk + "\r\n7\r\nmine:EN");
    EXPECT_EQ(c.Ask("INFO TYPE"), kOk + "\r\n3\r\nECR");
}

TEST(SimModules, HandlerReadsTheClientsFurtherBytes) {
    // A value exchange after the status, as the device-file write has.
    SimHarness sim;
    // The handler answers the status first and then reads the client's further bytes itself:
    // exactly four bytes, then a line up to and including CR LF, which substr strips. For abcdtail
    // CR LF this gives dcba|tail, and ReplyData sends the OK status again with this nine-byte data
    // part.
    sim->RegisterText("PUT ", [](SimContext& ctx) {
        ctx.ReplyStatus("OK");
        std::string got;
        // If the four bytes don't arrive within 2000 ms, the handler sends an error status instead
        // of data.
        if (!ctx.ReadExact(4, 2000, got)) {
            ctx.ReplyStatus("ERROR 5: timeout");
            return;
        }
        std::string line;
        if (!ctx.ReadUntil("\r\n", 2000, line)) return;
        ctx.ReplyData(std::string(got.rbegin(), got.rend()) + "|" + line.substr(0, line.size() - 2));
    });
    SimClient c(sim.Path(), 115200);
    c.Command("PUT x");
    EXPECT_EQ(c.ReadAnswer(6), kOk);
    c.Send("abcdtail\r\n");
    EXPECT_EQ(c.ReadAnswer(19), kOk + "\r\n9\r\ndcba|tail");
    // The request stream is in step again afterwards.
    EXPECT_EQ(c.Ask(""), kOk);
}

TEST(SimModules, HandlerReadTimesOutWhenTheClientSendsNothing) {
    SimHarness sim;
    sim->RegisterText("PUT ", [](SimContext& ctx) {
        // Read returns whatever arrived within 200 ms, which is empty when the client sent nothing
        // after the command.
        std::string got = ctx.Read(10, 200);
        ctx.ReplyStatus(got.empty() ? "ERROR 5: timeout" : "OK");
    });
    SimClient c(sim.Path(), 115200);
    EXPECT_EQ(c.Ask("PUT y"), "\r\nERROR 5: timeout\r\n");
}

TEST(SimModules, FaultsHitTheModulesAnswersToo) {
    SimHarness sim;
    sim->RegisterText("SKLEN ", [](SimContext& ctx) {
        // The module writes its answer raw: a CR LF, then each data part as CR LF, decimal length,
        // CR LF and the bytes, the empty part with length 0.
        ctx.Write("\r\n");
        ctx.WriteDataPart("abc");
        ctx.WriteDataPart("");
    });
    SimClient c(sim.Path(), 115200);
    EXPECT_EQ(c.Ask("SKLEN 1 2"), "\r\n\r\n3\r\nabc\r\n0\r\n");
    SimFault f;
    f.prefix = "SKLEN ";
    f.junk = "#";
    f.corruptAt = 7;  // the 'a'
    // Offsets count within the module's own answer, before the junk goes in front: CR LF CR LF 3
    // CR LF fill places 0 to 6. Place 7 is therefore still the 'a' once # is prepended.
    f.corruptWith = 0;
    f.count = 1;
    sim->AddFault(f);
    // The explicit length 16 keeps the NUL that replaces the 'a' inside the expected string.
    EXPECT_EQ(c.Ask("SKLEN 1 2"), std::string("#\r\n\r\n3\r\n\0bc\r\n0\r\n", 16));
}

TEST(SimModules, FramesGoToTheFrameModule) {
    // On this device type frames carry a frame number, so EchoFrames reads the length byte at
    // offset 5.
    SimHarness sim(SimConfig::Defaults("FPR"));
    sim->SetFrameModule(EchoFrames(sim.Device()));
    SimClient c(sim.Path(), 115200);
    // Type 2: AA 55 LogN FrmN Cmd Len data CSum.
    const std::string f = Frame({0xAA, 0x55, 0x00, 0x07, 0x70, 0x01, 0x0D, 0x7B});
    c.Send(f);
    EXPECT_EQ(c.ReadAnswer(f.size()), f);
    auto reqs = sim->Requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The frame is recorded as one request of kind Frame, holding its raw bytes.
    EXPECT_EQ(reqs[0].kind, SimRequest::Kind::Frame);
    EXPECT_EQ(reqs[0].bytes, f);
    // Text and frames interleave on one line.
    EXPECT_EQ(c.Ask(""), kOk);
}

TEST(SimModules, FrameArrivingInPiecesIsAssembled) {
    SimHarness sim(SimConfig::Defaults("ECR"));
    sim->SetFrameModule(EchoFrames(sim.Device()));
    SimClient c(sim.Path(), 115200);
    // On this type the frame has no frame number: the length byte 02 at offset 4 announces two
    // data bytes, 8 bytes in all.
    const std::string f = Frame({0xAA, 0x55, 0x00, 0x50, 0x02, 0x01, 0x02, 0xAB});
    // The first three bytes arrive alone and Measure returns 0 for them, so the device waits. It
    // assembles the frame once the rest, written straight to the port, comes in.
    c.Send(f.substr(0, 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.Port().Write(reinterpret_cast<const std::uint8_t*>(f.data() + 3), static_cast<int>(f.size() - 3));
    EXPECT_EQ(c.ReadAnswer(f.size()), f);
}

TEST(SimModules, FrameFaultByCommandByte) {
    SimHarness sim(SimConfig::Defaults("ECR"));
    sim->SetFrameModule(EchoFrames(sim.Device()));
    SimFault fault;
    fault.silence = true;
    // frameCmd limits the silence to frames whose command byte is 0x70, so the frame with 0x50
    // below is still echoed.
    fault.frameCmd = 0x70;
    sim->AddFault(fault);
    SimClient c(sim.Path(), 115200);
    // On this type the layout is AA 55 LogN Cmd Len CSum, which puts the command byte fourth.
    c.Send(Frame({0xAA, 0x55, 0x00, 0x70, 0x00, 0x90}));
    EXPECT_EQ(c.ReadAll(300), "");
    const std::string p = Frame({0xAA, 0x55, 0x00, 0x50, 0x00, 0xB0});
    c.Send(p);
    EXPECT_EQ(c.ReadAnswer(p.size()), p);
    EXPECT_EQ(c.Ask(""), kOk);  // a frame fault leaves the text commands alone
}

TEST(SimModules, FramesAreDroppedWithoutAModuleOrOnATextDevice) {
    for (bool textDevice : {false, true}) {
        // Without standard modules the ECR device has no frame module at all, while the FUVAS
        // device gets EchoFrames. In both cases the frame goes unanswered, and the ping after it
        // shows the line is still in step.
        SimHarness sim(SimConfig::Defaults(textDevice ? "FUVAS" : "ECR"), /*standardModules=*/false);
        if (textDevice) sim->SetFrameModule(EchoFrames(sim.Device()));
        SimClient c(sim.Path(), 115200);
        c.Send(Frame({0xAA, 0x55, 0x00, 0x70, 0x00, 0x90}));
        EXPECT_EQ(c.ReadAll(300), "") << textDevice;
        EXPECT_EQ(c.Ask(""), kOk) << textDevice;
    }
}

namespace {
// A module that keeps state of its own: the HIT handler counts hits and OnStop counts stops.
struct CounterModule : fdsim::SimModule {
    int hits = 0;
    int stops = 0;
    void OnStop() override { ++stops; }
};
}  // namespace

TEST(SimModules, IncompleteFrameDoesNotSwallowTheRequestsBehindIt) {
    // A frame whose length byte promises more than ever comes: after a short
    // wait the device reads on from the byte after the 0xAA.
    SimHarness sim(SimConfig::Defaults("ECR"), /*standardModules=*/false);
    sim->SetFrameModule(EchoFrames(sim.Device()));
    SimClient c(sim.Path(), 115200);
    // The length byte 0xFF promises 255 data bytes that never come. After the wait the device
    // gives up on the frame and reads on from the byte after 0xAA. The leftover bytes are then
    // noise before the ping, and only the empty command is heard.
    c.Send(Frame({0xAA, 0x55, 0x00, 0x70, 0xFF, 0x01}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c.Port().Write(reinterpret_cast<const std::uint8_t*>("\r\n\r\n"), 4);
    EXPECT_EQ(c.ReadAll(1000), kOk);
    EXPECT_EQ(sim->HeardCommands(), std::vector<std::string>{""});
}

TEST(SimModules, ModulesKeepTheirStateAndHearStop) {
    SimHarness sim;
    // An absent module gives null from FindModule but a logic_error from Module.
    EXPECT_EQ(sim->FindModule<CounterModule>(), nullptr);
    EXPECT_THROW(sim->Module<CounterModule>(), std::logic_error);
    // AddModule returns the instance the device keeps; the handler reaches the same object through
    // ctx.Device().Module.
    auto& m = sim->AddModule<CounterModule>();
    sim->RegisterText("HIT", [](SimContext& ctx) {
        ++ctx.Device().Module<CounterModule>().hits;
        ctx.ReplyStatus("OK");
    });
    SimClient c(sim.Path(), 115200);
    c.Ask("HIT");
    // The lower-case command matches the HIT prefix too, so hits reaches 2.
    c.Ask("hit");
    EXPECT_EQ(&sim->Module<CounterModule>(), &m);
    EXPECT_EQ(m.hits, 2);
    // Stop calls OnStop on the module exactly once.
    sim->Stop();
    EXPECT_EQ(m.stops, 1);
}

TEST(SimPorts, HarnessRegistersInATemporaryPortsFolder) {
    const char* before = std::getenv("XDG_CONFIG_HOME");
    // The pointer getenv returns may be invalidated when the variable changes, so the old value is
    // copied. "<unset>" stands for an unset variable, so both cases compare alike.
    const std::string old = before ? before : "<unset>";
    std::string link;
    {
        SimHarness sim;
        // RegisterPort points XDG_CONFIG_HOME at the harness's temporary folder and makes
        // fdservice/ports/mydev inside it a symbolic link to the pseudo-terminal.
        const std::string folder = sim.RegisterPort("mydev");
        link = folder + "/mydev";
        EXPECT_EQ(folder, sim.TempDir() + "/fdservice/ports");
        EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), sim.TempDir());
        ASSERT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), sim.Path());
        EXPECT_EQ(sim->RegisteredLink(), link);
        // The link opens like the port itself.
        SimClient c(link, 115200);
        EXPECT_EQ(c.Ask(""), kOk);
    }
    // Leaving the block destroys the harness, which removes the link and restores XDG_CONFIG_HOME.
    // symlink_status looks at the link itself, so a dangling link would still count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    const char* after = std::getenv("XDG_CONFIG_HOME");
    EXPECT_EQ(after ? after : "<unset>", old);
}

TEST(SimPorts, StopRemovesTheLinkAndARealFileIsNeverReplaced) {
    SimHarness sim;
    const std::string folder = sim.TempDir() + "/ports";
    fs::create_directories(folder);
    { std::ofstream(folder + "/taken") << "keep me"; }
    // Registration refuses a name taken by a regular file and a name that would lead out of the
    // folder. It throws runtime_error in both cases and leaves the file as it was.
    EXPECT_THROW(sim->RegisterInPortsFolder(folder, "taken"), std::runtime_error);
    EXPECT_THROW(sim->RegisterInPortsFolder(folder, "../escape"), std::runtime_error);
    EXPECT_TRUE(fs::is_regular_file(folder + "/taken"));

    // A stale link of an earlier run is replaced.
    fs::create_symlink("/dev/null", folder + "/dev");
    // A symbolic link already in place under the name is replaced by one to this device's path.
    sim->RegisterInPortsFolder(folder, "dev");
    EXPECT_EQ(fs::read_symlink(folder + "/dev"), sim.Path());
    sim->Stop();
    // Stop removes the link it made but leaves the unrelated file beside it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/dev")));
    EXPECT_TRUE(fs::is_regular_file(folder + "/taken"));
}
