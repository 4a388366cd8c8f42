// Device faults end to end: for every phase of a job (connect, login, type,
// status, identity by frame and by text, KLEN head and blocks, print
// polling, device-file read and write) and every way a device goes wrong
// (silence, junk, a broken frame, busy for ever, the link dropped, a stall
// past the deadline, the port vanishing), the real worker job over a real
// termios port on a pseudo-terminal ends with exactly one clear error,
// closes its port, leaves no worker behind and hands out every KLEN line
// received before the fault.
//
// The fault starts at the phase's first request (a request observer on the
// simulated device installs it), so everything before the phase works and
// the test knows the phase was reached. The link's clock runs five times
// faster than the wall clock, so the protocols' long waits (a silent device
// at three speeds, ten seconds of status polls) cost a fifth of their time,
// while every byte still goes through the serial layer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include "devicedata/FDDContainers.h"
#include "devicedata/FDDJournal.h"
#include "devicedata/FDDataWriterRS.h"
#include "devicelink/FDCommUnit.h"
#include "devicesim/SimBinary.h"
#include "devicesim/SimKlen.h"
#include "devicesim/SimProgData.h"
#include "platform/Cp1251.h"
#include "platform/SerialPort.h"
#include "support/SimHarness.h"
#include "support/TimeLapseClock.h"
#include "support/TestDispatcher.h"

namespace {

using Lines = std::vector<std::string>;
constexpr int kLapse = 5;               // link time runs this much faster
constexpr int kStallRealMs = 700;       // 3500 ms of link time: past every 2000 ms limit
const std::string kPassword = "4711";
const std::string kAllDates = "2000-01-01T00:00:00 2099-12-31T23:59:59 ";
constexpr int kBlock = 1000;            // KLEN block size


enum class Phase { Connect, Login, Type, Status, Identity, Info, KlenHead, KlenBlocks, PrintPolling, FileGet, FilePut };
enum class Fault { None, Silence, Junk, Broken, Busy, Dropped, Stall, HangUp };

const char* Name(Phase p) {
    switch (p) {
        case Phase::Connect: return "Connect";
        case Phase::Login: return "Login";
        case Phase::Type: return "Type";
        case Phase::Status: return "Status";
        case Phase::Identity: return "Identity";
        case Phase::Info: return "Info";
        case Phase::KlenHead: return "KlenHead";
        case Phase::KlenBlocks: return "KlenBlocks";
        case Phase::PrintPolling: return "PrintPolling";
        case Phase::FileGet: return "FileGet";
        case Phase::FilePut: return "FilePut";
    }
    return "?";
}

const char* Name(Fault f) {
    switch (f) {
        case Fault::None: return "None";
        case Fault::Silence: return "Silence";
        case Fault::Junk: return "Junk";
        case Fault::Broken: return "Broken";
        case Fault::Busy: return "Busy";
        case Fault::Dropped: return "Dropped";
        case Fault::Stall: return "Stall";
        case Fault::HangUp: return "HangUp";
    }
    return "?";
}

struct Case {
    Phase phase;
    Fault fault;
};

// The fiscal part's phases run on a cash register of the binary protocol;
// everything else on a text register.
bool FramePhase(Phase p) { return p == Phase::Status || p == Phase::Identity; }

// The job's message for a failure in the phase.
std::string ExpectedPrefix(const Case& c) {
    switch (c.phase) {
        case Phase::Connect: return "Не е намерено устройство!\r\n\r\n";
        case Phase::Login: return "Неуспешен логин!\r\n";
        case Phase::Type: return "Грешка при четене \"ФУ - Тип\"\r\n\r\n";
        case Phase::Status:
            return c.fault == Fault::Busy ? "Фискалното устройството е заето!\r\n"
                                          : "Фискалното устройството не отговаря!\r\n";
        case Phase::Identity: return "Грешка при четене \"ФУ - Модел\"\r\n";
        case Phase::Info: return "Грешка при четене \"ФУ - Сериен No\"\r\n\r\n";
        case Phase::KlenHead: return "Грешка при четене \"КЛЕН\"\r\nError reading device KLEN [A]:\r\n";
        case Phase::KlenBlocks: return "Грешка при четене \"КЛЕН\"\r\nError reading device KLEN [B]:\r\n";
        case Phase::PrintPolling: return "Грешка при печат \"КЛЕН\"\r\n";
        case Phase::FileGet: return "Грешка при четене \"";
        case Phase::FilePut: return "Грешка при запис \"";
    }
    return "?";
}

// Open descriptors of this process on the device path: the simulator keeps
// one of its own; any more is a port the job left open.
int OpenDescriptorsOn(const std::string& path) {
    int n = 0;
    std::error_code ec;
    const auto target = std::filesystem::canonical(path, ec);
    if (ec) return 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code ec2;
        const auto p = std::filesystem::read_symlink(e.path(), ec2);
        if (!ec2 && p == target) ++n;
    }
    return n;
}

class FaultMatrixE2E : public ::testing::TestWithParam<Case> {
protected:
    FaultMatrixE2E() : sim(Config(GetParam())) {}

    static fdsim::SimConfig Config(const Case& c) {
        auto cfg = fdsim::SimConfig::Defaults(FramePhase(c.phase) ? "ECR" : "ETR");
        if (c.phase == Phase::Login) cfg.password = kPassword;
        return cfg;
    }

    void SetUp() override { ASSERT_EQ(TFDDataWriter::LiveWriters(), 0); }

    void TearDown() override {
        if (stopper.joinable()) stopper.join();
        sim->SetRequestObserver(nullptr);
    }

    fdsim::SimKlen& Klen() { return sim->Module<fdsim::SimKlen>(); }

    // Whether a request is the first of the phase under test.
    bool StartsPhase(const fdsim::SimRequest& r) {
        const Case c = GetParam();
        const bool text = r.kind == fdsim::SimRequest::Kind::Text;
        const auto is = [&](const char* prefix) { return text && r.bytes.rfind(prefix, 0) == 0; };
        switch (c.phase) {
            case Phase::Connect: return true;
            case Phase::Login: return is("LOGIN");
            case Phase::Type: return is("INFO TYPE");
            case Phase::Status: return !text && r.bytes.size() > 3 && static_cast<unsigned char>(r.bytes[3]) == 0x70;
            case Phase::Identity: return !text && r.bytes.size() > 3 && static_cast<unsigned char>(r.bytes[3]) == 0x50;
            case Phase::Info: return is("INFO FDIN");
            case Phase::KlenHead:
            case Phase::KlenBlocks: return is("SKLEN ");
            case Phase::PrintPolling:
                // The first ping after the print request.
                if (is("KLEN ")) printAsked = true;
                return printAsked && text && r.bytes.empty();
            case Phase::FileGet: return is("GET ");
            case Phase::FilePut: return is("PUT ");
        }
        return false;
    }

    // Makes the device go wrong from now on; runs on the simulator's thread
    // before it answers the request that started the phase.
    void StartFault() {
        const Case c = GetParam();
        const bool frames = FramePhase(c.phase);
        fdsim::SimFault f;
        f.target = frames ? fdsim::SimFault::Target::Frame : fdsim::SimFault::Target::Text;
        auto& bin = sim->Module<fdsim::SimBinary>();

        if (c.phase == Phase::KlenBlocks) {
            // Faults inside the stream, after whole blocks have arrived.
            fdsim::KlenFaults k;
            switch (c.fault) {
                case Fault::Silence: k.dropAtByte = 2 * kBlock; break;        // nothing after block 1
                case Fault::Junk:                                              // the count after block 1
                    f.prefix = "SKLEN ";
                    f.corruptAt = CountLineAfterBlock(1);
                    f.corruptWith = 'X';
                    sim->AddFault(f);
                    break;
                case Fault::Broken: k.missingCrAfterBlock = 1; break;
                case Fault::Dropped: k.dropAtByte = 2 * kBlock + kBlock / 2; break;
                case Fault::Stall:
                    k.stallAtByte = 2 * kBlock + kBlock / 2;
                    k.stallMs = kStallRealMs;
                    break;
                case Fault::HangUp:
                    k.stallAtByte = 2 * kBlock + kBlock / 2;
                    k.stallMs = 20000;
                    HangUpSoon(300);
                    break;
                default: break;
            }
            Klen().SetFaults(k);
            return;
        }

        switch (c.fault) {
            case Fault::None: return;
            case Fault::Silence: f.silence = true; break;
            case Fault::Junk: f.junk = std::string("\r\n\xAA\x13JUNK", 8); break;
            case Fault::Broken:
                if (frames) {
                    bin.SetBadChecksum(1'000'000);
                    return;
                }
                f.breakFraming = true;
                break;
            case Fault::Busy:
                if (frames) {
                    bin.SetBusyFrames(1'000'000);
                    return;
                }
                if (c.phase == Phase::KlenHead) {
                    fdsim::KlenFaults k;
                    k.refusal = "BUSY";
                    Klen().SetFaults(k);
                    return;
                }
                f.status = "BUSY";
                break;
            case Fault::Dropped:
                // The answer stops after a few bytes and nothing more is heard;
                // a PUT loses the answer to its value.
                f.truncateAfter = c.phase == Phase::FilePut ? 8 : 3;
                sim->SetLinkDropped(true);
                break;
            case Fault::Stall:
                f.stallAfter = c.phase == Phase::FilePut ? 7 : 3;
                f.stallMs = kStallRealMs;
                break;
            case Fault::HangUp:
                f.silence = true;
                HangUpSoon(100);
                break;
        }
        sim->AddFault(f);
    }

    // The device is switched off a moment from now (the simulator cannot
    // stop itself from its own thread).
    void HangUpSoon(int ms) {
        stopper = std::thread([this, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            sim->Stop();
        });
    }

    // Index in the stream of the first digit of the count line that follows
    // block n (all blocks full): CR LF count CR LF block CR LF count CR LF ...
    static int CountLineAfterBlock(int n) {
        const int countLine = static_cast<int>(std::to_string(kBlock).size());
        return 2 + countLine + 2 + n * (kBlock + 2 + countLine + 2) + kBlock + 2;
    }

    // The writer of the phase, wired the way the window wires it.
    TFDDataWriterRS* MakeWriter() {
        const Case c = GetParam();
        auto link = std::make_unique<TFDComm>(sim.Path(), 0, nullptr, &clock);
        const bool print = c.phase == Phase::PrintPolling;
        const bool write = c.phase == Phase::FilePut;
        auto* w = new TFDDataWriterRS(std::move(link), print || write ? TFDDataWriter::wmWrite : TFDDataWriter::wmRead,
                                      "", &d, &ui);
        if (c.phase == Phase::Info) {
            w->AddData(std::make_unique<TFDD_Info>());
        } else if (c.phase == Phase::FileGet) {
            w->AddData(std::make_unique<TFDD_Operators>());
        } else if (c.phase == Phase::FilePut) {
            auto ops = std::make_unique<TFDD_Operators>();
            ops->Version = 1;
            TFD_Cashier cashier;
            cashier.Form = 1;
            cashier.Number = 3;
            cashier.Name = "ИВАН";
            cashier.Password = "1234";
            ops->Add(cashier);
            w->AddData(std::move(ops));
        } else {
            w->AddData(std::make_unique<TFDD_Journal>(TFDD_Journal::jkKlen, kAllDates));
        }

        w->OnProgress = [this](TFDDataWriter* s) {
            std::lock_guard<std::mutex> lock(mu);
            if (auto* j = s->FindData<TFDD_Journal>()) {
                Lines batch = j->TakeLines();
                lines.insert(lines.end(), batch.begin(), batch.end());
            }
            // A device busy printing for ever: the user gives up.
            if (faultStarted && GetParam().phase == Phase::PrintPolling && GetParam().fault == Fault::Busy &&
                ++stepsAfterFault >= 3)
                s->Cancel();
        };
        w->OnDone = [this](TFDDataWriter* s) {
            std::lock_guard<std::mutex> lock(mu);
            ++done;
            if (auto* j = s->FindData<TFDD_Journal>()) {
                Lines rest = j->TakeLines();
                lines.insert(lines.end(), rest.begin(), rest.end());
            }
        };
        w->OnError = [this](TFDDataWriter* s) {
            std::lock_guard<std::mutex> lock(mu);
            errors.push_back(s->ErrorText);
        };
        return w;
    }

    void Run() {
        const Case c = GetParam();
        ui.Answers = {kPassword};
        if (c.phase == Phase::KlenHead || c.phase == Phase::KlenBlocks || c.phase == Phase::PrintPolling) {
            Klen().SetTape(fdsim::SimKlen::GenerateTape({.lines = 200}));
            Klen().SetBlockSize(kBlock);
            Klen().SetPrintBusyMs(c.fault == Fault::Busy ? 3'600'000 : 400);
            tape = fdsim::SimKlen::Join(*Klen().Tape());
            ASSERT_GT(tape.size(), static_cast<std::size_t>(4 * kBlock));
        }
        if (c.phase == Phase::FileGet || c.phase == Phase::FilePut) sim->Module<fdsim::SimProgData>().FillDeviceFiles();
        descriptorsBefore = OpenDescriptorsOn(sim.Path());
        sim->SetRequestObserver([this](const fdsim::SimRequest& r) {
            if (faultStarted || !StartsPhase(r)) return;
            faultStarted = true;
            StartFault();
        });

        const auto t0 = std::chrono::steady_clock::now();
        TFDDataWriterRS* w = MakeWriter();
        w->Start();
        ASSERT_TRUE(d.RunUntilWritersGone(std::chrono::seconds(60))) << "the job did not end";
        elapsed = std::chrono::steady_clock::now() - t0;
        sim->SetRequestObserver(nullptr);
    }

    SimHarness sim;
    TimeLapseClock clock{kLapse};
    TestDispatcher d;
    ScriptedUi ui{&d};
    std::thread stopper;
    std::atomic<bool> faultStarted{false};
    bool printAsked = false;       // the simulator's thread only
    int stepsAfterFault = 0;       // under mu
    std::mutex mu;
    Lines lines;
    int done = 0;
    std::vector<std::string> errors;
    std::string tape;              // the KLEN stream text (Windows-1251)
    int descriptorsBefore = 0;
    std::chrono::steady_clock::duration elapsed{};
};

TEST_P(FaultMatrixE2E, EndsWithOneClearErrorAndCleansUp) {
    const Case c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Run());
    ASSERT_TRUE(faultStarted) << "the phase was never reached";

    // No worker left, exactly one terminal event.
    EXPECT_EQ(TFDDataWriter::LiveWriters(), 0);
    ASSERT_EQ(done + static_cast<int>(errors.size()), 1);

    const bool completes = c.fault == Fault::None || (c.phase == Phase::PrintPolling && c.fault == Fault::Busy);
    if (completes) {
        EXPECT_EQ(done, 1) << (errors.empty() ? "" : errors[0]);
    } else {
        ASSERT_EQ(errors.size(), 1u) << "the fault was reported as a success";
        const std::string& e = errors[0];
        const std::string prefix = ExpectedPrefix(c);
        EXPECT_EQ(e.rfind(prefix, 0), 0u) << e;
        // The reason follows the job's own words (a busy fiscal part gives
        // none: its status letter is the whole answer).
        if (!(c.phase == Phase::Status && c.fault == Fault::Busy)) {
            EXPECT_GT(e.size(), prefix.size() + 2) << e;
        }
        EXPECT_EQ(e.find(kPassword), std::string::npos) << "the password is shown: " << e;
    }

    // The port is closed (the simulator's own descriptor stays).
    if (c.fault != Fault::HangUp) {
        EXPECT_EQ(OpenDescriptorsOn(sim.Path()), descriptorsBefore);
    }

    // Every complete KLEN line that arrived before the fault reached the
    // caller, in order, and nothing else did: not the start of the line the
    // fault cut.
    if (c.phase == Phase::KlenBlocks) {
        std::size_t arrived = tape.size();
        switch (c.fault) {
            case Fault::Silence:  // nothing after block 1
            case Fault::Junk:     // block 1 came whole, its count line did not
            case Fault::Broken: arrived = 2 * kBlock; break;
            case Fault::Dropped:  // half of block 2, then nothing
            case Fault::HangUp: arrived = 2 * kBlock + kBlock / 2; break;
            case Fault::Stall: arrived = 3 * kBlock; break;  // block 2 came whole, too late
            default: break;
        }
        const std::string before = tape.substr(0, std::min(tape.size(), arrived));
        Lines expected;
        std::string cur;
        for (char ch : before) {
            if (ch == '\n') continue;
            if (ch == '\r') {
                expected.push_back(platform::Cp1251ToUtf8(cur));
                cur.clear();
            } else {
                cur.push_back(ch);
            }
        }
        EXPECT_EQ(lines.size(), expected.size()) << (errors.empty() ? std::string() : errors[0]);
        for (std::size_t i = 0; i < std::min(lines.size(), expected.size()); ++i) {
            ASSERT_EQ(lines[i], expected[i]) << "line " << i;
        }
    }

    // Every fault ends within the protocols' own limits (scaled), never by
    // the test's time-out.
    EXPECT_LT(elapsed, std::chrono::seconds(20)) << "took "
        << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
}

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    const Fault common[] = {Fault::Silence, Fault::Junk, Fault::Broken, Fault::Busy, Fault::Dropped, Fault::Stall};
    for (Phase p : {Phase::Connect, Phase::Login, Phase::Type, Phase::Status, Phase::Identity, Phase::Info,
                    Phase::KlenHead, Phase::PrintPolling, Phase::FileGet, Phase::FilePut}) {
        cases.push_back({p, Fault::None});
        for (Fault f : common) cases.push_back({p, f});
    }
    // A stream cannot be busy half-way.
    cases.push_back({Phase::KlenBlocks, Fault::None});
    for (Fault f : {Fault::Silence, Fault::Junk, Fault::Broken, Fault::Dropped, Fault::Stall}) {
        cases.push_back({Phase::KlenBlocks, f});
    }
    // The port vanishes (the device is switched off) in the middle of a job.
    for (Phase p : {Phase::Type, Phase::Status, Phase::KlenBlocks, Phase::PrintPolling, Phase::FilePut}) {
        cases.push_back({p, Fault::HangUp});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Phases, FaultMatrixE2E, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(Name(info.param.phase)) + "_" + Name(info.param.fault);
                         });

}  // namespace
