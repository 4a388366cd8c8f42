// A long session against one simulated device: many jobs in a row (KLEN
// reads, KLEN prints, device-data reads), each with a fault drawn from a
// fixed-seed generator, over a real termios port on a pseudo-terminal. Every
// job ends with exactly one event; a job without a fault reads everything;
// a failed KLEN read still hands out the complete lines that came before
// the fault; and at the end no worker, thread or descriptor is left over.
// The sanitizers of the test build report any leak when the program ends.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "devicedata/FDDContainers.h"
#include "devicedata/FDDJournal.h"
#include "devicedata/FDDataWriterRS.h"
#include "devicelink/FDCommUnit.h"
#include "devicesim/SimKlen.h"
#include "devicesim/SimProgData.h"
#include "platform/Cp1251.h"
#include "support/SimHarness.h"
#include "support/TimeLapseClock.h"
#include "support/TestDispatcher.h"

namespace {

using Lines = std::vector<std::string>;
const std::string kAllDates = "2000-01-01T00:00:00 2099-12-31T23:59:59 ";
constexpr int kRuns = 30;
constexpr std::uint32_t kSeed = 20240611;

// The link's waits run this much faster than the wall clock, so a fault
// that costs a protocol time-out keeps the session short.
constexpr int kLapse = 5;

// The entries of a folder (open descriptors, threads of this process).
std::size_t CountEntries(const char* dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++n;
    return n;
}

enum class Job { KlenRead, KlenPrint, DeviceData };
enum class Fault {
    None,
    Paced,          // a slow line, no failure
    Nuls,           // NUL bytes inside the blocks, no failure
    BlockStall,     // a block completes past its time limit
    BlockDrop,      // the line goes dead inside a block
    MissingCr,      // the stream falls out of step after a block
    TypeSilence,    // no answer to the type query
    KlenJunk,       // junk before the KLEN answer
    GetBroken,      // a device-file answer with broken framing
    ConnectBusy,    // the modem is busy at the connection
    PingSilence,    // one ping goes unanswered
};

struct Plan {
    Job job;
    Fault fault;
    int blockSize;
    std::int64_t at;  // a byte offset or block number for the stream faults
};

class SoakE2E : public ::testing::Test {
protected:
    SoakE2E() : sim(fdsim::SimConfig::Defaults("ETR")) {}

    void SetUp() override {
        ASSERT_EQ(TFDDataWriter::LiveWriters(), 0);
        sim->Module<fdsim::SimProgData>().FillDeviceFiles();
        Klen().SetTape(fdsim::SimKlen::GenerateTape({.lines = 300}));
        Klen().SetPrintBusyMs(300);
        for (const auto& l : *Klen().Tape()) tape.push_back(platform::Cp1251ToUtf8(l.text));
        tapeBytes = static_cast<std::int64_t>(fdsim::SimKlen::Join(*Klen().Tape()).size());
    }

    fdsim::SimKlen& Klen() { return sim->Module<fdsim::SimKlen>(); }

    Plan Draw(std::mt19937& rng) {
        const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
        Plan p{};
        const int j = pick(10);
        p.job = j < 6 ? Job::KlenRead : j < 8 ? Job::DeviceData : Job::KlenPrint;
        // Faults every job can meet, and those of the job's own exchanges.
        std::vector<Fault> menu = {Fault::None, Fault::None, Fault::None, Fault::TypeSilence, Fault::ConnectBusy,
                                   Fault::PingSilence};
        switch (p.job) {
            case Job::KlenRead:
                menu.insert(menu.end(), {Fault::None, Fault::Paced, Fault::Nuls, Fault::BlockStall, Fault::BlockDrop,
                                         Fault::MissingCr, Fault::KlenJunk});
                break;
            case Job::DeviceData: menu.insert(menu.end(), {Fault::GetBroken, Fault::GetBroken}); break;
            case Job::KlenPrint: menu.push_back(Fault::Paced); break;
        }
        p.fault = menu[static_cast<std::size_t>(pick(static_cast<int>(menu.size())))];
        p.blockSize = 200 + pick(1800);
        p.at = p.fault == Fault::MissingCr ? pick(static_cast<int>(tapeBytes / p.blockSize))
                                           : pick(static_cast<int>(tapeBytes));
        return p;
    }

    void Apply(const Plan& p) {
        Klen().SetBlockSize(p.blockSize);
        Klen().SetPaced(p.fault == Fault::Paced);
        fdsim::KlenFaults k;
        fdsim::SimFault f;
        f.count = 1;
        bool add = false;
        switch (p.fault) {
            case Fault::Nuls: k.nulEvery = 37; break;
            case Fault::BlockStall:
                k.stallAtByte = p.at;
                k.stallMs = 700;  // 3500 ms of link time: past the block's 2000 ms
                break;
            case Fault::BlockDrop: k.dropAtByte = p.at; break;
            case Fault::MissingCr: k.missingCrAfterBlock = static_cast<int>(p.at); break;
            case Fault::TypeSilence:
                f.prefix = "INFO TYPE";
                f.silence = true;
                add = true;
                break;
            case Fault::KlenJunk:
                f.prefix = "SKLEN ";
                f.junk = "\r\nJUNK";
                add = true;
                break;
            case Fault::GetBroken:
                f.prefix = "GET ";
                f.breakFraming = true;
                add = true;
                break;
            case Fault::ConnectBusy:
                f.target = fdsim::SimFault::Target::Text;
                f.status = "BUSY";
                add = true;
                break;
            case Fault::PingSilence:
                // The first ping of the job (the connection) goes unheard;
                // the speed search then tries the other speeds and fails.
                f.target = fdsim::SimFault::Target::Text;
                f.silence = true;
                add = true;
                break;
            default: break;
        }
        Klen().SetFaults(k);
        if (add) sim->AddFault(f);
    }

    // Whether the fault can make this job fail at all.
    static bool CanFail(const Plan& p) {
        switch (p.fault) {
            case Fault::None:
            case Fault::Paced:
            case Fault::Nuls: return false;
            case Fault::BlockStall:
            case Fault::BlockDrop:
            case Fault::MissingCr:
            case Fault::KlenJunk: return p.job == Job::KlenRead;
            case Fault::GetBroken: return p.job == Job::DeviceData;
            default: return true;
        }
    }

    struct Outcome {
        Lines lines;
        int done = 0;
        std::vector<std::string> errors;
        int cashiers = -1;
    };

    Outcome RunJob(const Plan& p) {
        Outcome out;
        std::mutex mu;
        auto link = std::make_unique<TFDComm>(sim.Path(), 0, nullptr, &clock);
        const std::uint8_t mode = p.job == Job::KlenPrint ? TFDDataWriter::wmWrite : TFDDataWriter::wmRead;
        auto* w = new TFDDataWriterRS(std::move(link), mode, "", &d, &ui);
        if (p.job == Job::DeviceData) {
            w->AddData(std::make_unique<TFDD_Operators>());
            w->AddData(std::make_unique<TFDD_PayTypes>());
        } else {
            w->AddData(std::make_unique<TFDD_Journal>(TFDD_Journal::jkKlen, kAllDates));
        }
        w->OnProgress = [&](TFDDataWriter* s) {
            std::lock_guard<std::mutex> lock(mu);
            if (auto* j = s->FindData<TFDD_Journal>()) {
                Lines b = j->TakeLines();
                out.lines.insert(out.lines.end(), b.begin(), b.end());
            }
        };
        w->OnDone = [&](TFDDataWriter* s) {
            std::lock_guard<std::mutex> lock(mu);
            ++out.done;
            if (auto* j = s->FindData<TFDD_Journal>()) {
                Lines b = j->TakeLines();
                out.lines.insert(out.lines.end(), b.begin(), b.end());
            }
            if (auto* ops = s->FindData<TFDD_Operators>()) out.cashiers = ops->Count();
        };
        w->OnError = [&](TFDDataWriter* s) {
            std::lock_guard<std::mutex> lock(mu);
            out.errors.push_back(s->ErrorText);
        };
        w->Start();
        EXPECT_TRUE(d.RunUntilWritersGone(std::chrono::seconds(30))) << "the job did not end";
        return out;
    }

    SimHarness sim;
    TimeLapseClock clock{kLapse};
    TestDispatcher d;
    ScriptedUi ui{&d};
    Lines tape;
    std::int64_t tapeBytes = 0;
};

TEST_F(SoakE2E, ManyJobsWithRandomFaultsLeaveNothingBehind) {
    // A first job warms up what lives for the whole program (the
    // simulator's tape, the sanitizers' own threads), then the baseline.
    {
        const Outcome warm = RunJob({Job::KlenRead, Fault::None, 1000, 0});
        ASSERT_EQ(warm.done, 1) << (warm.errors.empty() ? "" : warm.errors[0]);
    }
    const std::size_t fdsBefore = CountEntries("/proc/self/fd");
    const std::size_t threadsBefore = CountEntries("/proc/self/task");
    std::size_t cashiersFirst = 0;

    std::mt19937 rng(kSeed);
    int failures = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int run = 0; run < kRuns; ++run) {
        const Plan p = Draw(rng);
        SCOPED_TRACE("run " + std::to_string(run) + ": job " + std::to_string(static_cast<int>(p.job)) + ", fault " +
                     std::to_string(static_cast<int>(p.fault)) + ", block " + std::to_string(p.blockSize) +
                     ", at " + std::to_string(p.at));
        Apply(p);
        const Outcome out = RunJob(p);
        sim->ClearFaults();
        Klen().SetFaults({});
        // A device whose stream the link gave up on goes on sending the rest
        // of it for a moment, and the next connection would take those
        // bytes for its answer; the user, too, starts the next job later.
        if (p.job == Job::KlenRead && out.done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));

        ASSERT_EQ(TFDDataWriter::LiveWriters(), 0);
        ASSERT_EQ(out.done + static_cast<int>(out.errors.size()), 1) << "exactly one event per job";
        if (!CanFail(p)) {
            ASSERT_EQ(out.done, 1) << out.errors[0];
        }
        if (!out.errors.empty()) {
            ++failures;
            EXPECT_FALSE(out.errors[0].empty());
        }

        if (p.job == Job::KlenRead) {
            if (out.done == 1) {
                ASSERT_EQ(out.lines, tape);
            } else {
                // The complete lines that came before the fault, in order;
                // never the start of the tape line the fault cut.
                ASSERT_LE(out.lines.size(), tape.size());
                for (std::size_t i = 0; i < out.lines.size(); ++i) {
                    ASSERT_EQ(out.lines[i], tape[i]) << "line " << i;
                }
            }
        } else if (p.job == Job::DeviceData && out.done == 1) {
            // The same device gives the same records every time.
            if (cashiersFirst == 0) cashiersFirst = static_cast<std::size_t>(out.cashiers);
            EXPECT_GT(out.cashiers, 0);
            EXPECT_EQ(static_cast<std::size_t>(out.cashiers), cashiersFirst);
        }
    }
    const auto took = std::chrono::steady_clock::now() - t0;

    // Some faults failed their jobs and some jobs went through: the draw
    // covered both roads.
    EXPECT_GT(failures, 0);
    EXPECT_LT(failures, kRuns);
    // Nothing grew over the session.
    EXPECT_EQ(CountEntries("/proc/self/fd"), fdsBefore);
    // A writer's thread is detached and counts itself gone just before it
    // returns; on a loaded machine the system may still list it a moment.
    // Any thread still there after a few seconds was left behind.
    for (int i = 0; i < 500 && CountEntries("/proc/self/task") > threadsBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(CountEntries("/proc/self/task"), threadsBefore);
    EXPECT_LT(took, std::chrono::seconds(60));
}

}  // namespace
