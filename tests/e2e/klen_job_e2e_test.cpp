// The KLEN job end to end: a device writer with its own link over a real
// termios port on a pseudo-terminal, against the simulated device; events
// reach a test "GUI thread" the way they reach the window.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devicedata/FDDJournal.h"
#include "devicedata/FDDataWriterRS.h"
#include "devicelink/FDCommUnit.h"
#include "devicesim/SimBinary.h"
#include "devicesim/SimKlen.h"
#include "platform/Cp1251.h"
#include "support/SimHarness.h"
#include "support/TimeLapseClock.h"
#include "support/TestDispatcher.h"

namespace {

using Lines = std::vector<std::string>;
const std::string kCancel = "Операцията отказана от потребителя!";
// Wide enough for every generated tape; the device firmware is of the new
// type, so a document-type code could follow.
const std::string kAllDates = "2000-01-01T00:00:00 2099-12-31T23:59:59 ";

// What the window would see of one job.
struct Outcome {
    Lines lines;                   // every line handed out, in order
    int done = 0;
    std::vector<std::string> errors;
    int progressInWorker = 0;      // hand-outs of the read loop
    int progressInGui = 0;
    int handOutsWithLines = 0;
    std::vector<std::size_t> batchSizes;  // lines per worker-thread hand-out
};

class KlenJobE2E : public ::testing::Test {
protected:
    explicit KlenJobE2E(const std::string& type = "ETR")
        : sim(fdsim::SimConfig::Defaults(type)) {}

    void SetUp() override { ASSERT_EQ(TFDDataWriter::LiveWriters(), 0); }

    fdsim::SimKlen& Klen() {
        auto* k = sim->FindModule<fdsim::SimKlen>();
        if (!k) k = &fdsim::InstallKlenModule(sim.Device());
        return *k;
    }

    // The tape text as the device streams it, UTF-8, cut into lines.
    Lines TapeLines() {
        Lines out;
        for (const auto& l : *Klen().Tape()) out.push_back(platform::Cp1251ToUtf8(l.text));
        return out;
    }

    // Wires a writer the way the window does: the progress handler moves the
    // journal's lines out (in whatever thread it runs), the completion
    // handler takes the rest, the error handler notes the text.
    TFDDataWriterRS* MakeWriter(std::uint8_t mode, const std::string& params,
                                std::unique_ptr<TFDComm> link = nullptr) {
        TFDDataWriterRS* w =
            link ? new TFDDataWriterRS(std::move(link), mode, "", &d, &ui)
                 : new TFDDataWriterRS(sim.Path(), mode, "", &d, &ui);
        w->OnProgress = [this](TFDDataWriter* s) {
            std::lock_guard<std::mutex> lock(mu);
            if (d.isGuiThread()) {
                ++out.progressInGui;
            } else {
                ++out.progressInWorker;
            }
            if (auto* j = s->FindData<TFDD_Journal>()) {
                Lines batch = j->TakeLines();
                if (!d.isGuiThread()) out.batchSizes.push_back(batch.size());
                if (!batch.empty()) ++out.handOutsWithLines;
                out.lines.insert(out.lines.end(), batch.begin(), batch.end());
            }
            if (progressHook) progressHook(s);
        };
        w->OnDone = [this](TFDDataWriter* s) {
            EXPECT_TRUE(d.isGuiThread());
            ProbePortAtEnd();
            std::lock_guard<std::mutex> lock(mu);
            ++out.done;
            if (auto* j = s->FindData<TFDD_Journal>()) {
                Lines rest = j->TakeLines();
                out.lines.insert(out.lines.end(), rest.begin(), rest.end());
            }
        };
        w->OnError = [this](TFDDataWriter* s) {
            EXPECT_TRUE(d.isGuiThread());
            ProbePortAtEnd();
            std::lock_guard<std::mutex> lock(mu);
            out.errors.push_back(s->ErrorText);
        };
        w->AddData(std::make_unique<TFDD_Journal>(TFDD_Journal::jkKlen, params));
        return w;
    }

    // Starts the writer and serves the GUI side until it has freed itself.
    void RunToEnd(TFDDataWriterRS* w, std::chrono::seconds limit = std::chrono::seconds(60)) {
        w->Start();
        ASSERT_TRUE(d.RunUntilWritersGone(limit)) << "the job did not end";
        ASSERT_EQ(out.done + static_cast<int>(out.errors.size()), 1) << "exactly one terminal event";
    }

    // The worker's port is free again: a new link can open it and ping.
    void ExpectPortReleased() {
        TFDComm probe(sim.Path(), 3);
        EXPECT_TRUE(probe.OpenPort(sim.Path(), 3)) << probe.LastError;
        probe.ClosePort();
    }

    std::vector<std::string> SimCommands() { return sim->HeardCommands(); }

    // With probePort set, the terminal event checks that the worker has
    // already closed its port: a new link can take it.
    void ProbePortAtEnd() {
        if (!probePort) return;
        TFDComm probe(sim.Path(), 3);
        portFreeAtEnd = probe.OpenPort(sim.Path(), 3);
        probe.ClosePort();
    }
    bool probePort = false;
    bool portFreeAtEnd = false;

    SimHarness sim;
    TestDispatcher d;
    ScriptedUi ui{&d};
    std::mutex mu;
    Outcome out;
    std::function<void(TFDDataWriter*)> progressHook;
};

TEST_F(KlenJobE2E, AReadOfManyThousandLinesArrivesCompleteAndInOrder) {
    auto& k = Klen();
    k.SetTape(fdsim::SimKlen::GenerateTape({.lines = 6000}));
    // A pause in the middle of the stream forces a hand-out half-way.
    k.SetBlockSize(997);
    fdsim::KlenFaults f;
    f.stallAtByte = 60000;
    f.stallMs = 700;
    k.SetFaults(f);
    const Lines tape = TapeLines();

    auto* w = MakeWriter(TFDDataWriter::wmRead, kAllDates);
    RunToEnd(w);
    ASSERT_TRUE(out.errors.empty()) << out.errors[0];
    ASSERT_EQ(out.lines.size(), tape.size());
    EXPECT_EQ(out.lines, tape);
    // The steps of Start and of the connection ran in the GUI thread; the
    // hand-outs of the read loop in the worker, with more than 100 lines.
    EXPECT_EQ(out.progressInGui, 2);
    EXPECT_GE(out.progressInWorker, 1);
    for (std::size_t n : out.batchSizes) EXPECT_GT(n, 100u);
    ASSERT_TRUE(k.Last().has_value());
    EXPECT_FALSE(k.Last()->print);
    EXPECT_EQ(k.Last()->params, platform::Utf8ToCp1251(kAllDates));
    ExpectPortReleased();
}

TEST_F(KlenJobE2E, ASmallTapeAndAnEmptySelection) {
    auto& k = Klen();
    k.SetTape(fdsim::SimKlen::GenerateTape({.lines = 80}));
    const Lines tape = TapeLines();
    probePort = true;
    RunToEnd(MakeWriter(TFDDataWriter::wmRead, kAllDates));
    EXPECT_TRUE(portFreeAtEnd) << "the port was still open at the completion event";
    probePort = false;
    ASSERT_TRUE(out.errors.empty()) << out.errors[0];
    // 100 lines or fewer: no hand-out during the read; all come at the end.
    EXPECT_EQ(out.progressInWorker, 0);
    EXPECT_EQ(out.lines, tape);

    // The device announces 0 bytes at once: no line, still the completion.
    out = Outcome{};
    fdsim::KlenFaults f;
    f.firstCountZero = true;
    k.SetFaults(f);
    RunToEnd(MakeWriter(TFDDataWriter::wmRead, kAllDates));
    EXPECT_TRUE(out.errors.empty());
    EXPECT_EQ(out.done, 1);
    EXPECT_TRUE(out.lines.empty());
}

TEST_F(KlenJobE2E, ARefusedRequestFailsWithTheDevicesText) {
    auto& k = Klen();
    k.SetTape(fdsim::SimKlen::GenerateTape({.lines = 50}));
    fdsim::KlenFaults f;
    f.refusal = std::string(fdsim::SimKlen::kNoData);
    k.SetFaults(f);
    probePort = true;
    RunToEnd(MakeWriter(TFDDataWriter::wmRead, kAllDates));
    EXPECT_TRUE(portFreeAtEnd) << "the port was still open at the error event";
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_EQ(out.errors[0], "Грешка при четене \"КЛЕН\"\r\nError reading device KLEN [A]:\r\n" +
                                 std::string(fdsim::SimKlen::kNoData) + "\r\n");
    EXPECT_EQ(out.done, 0);
    ExpectPortReleased();
}

TEST_F(KlenJobE2E, CancelDuringTheReadEndsItNormallyWithTheLinesSoFar) {
    auto& k = Klen();
    k.SetTape(fdsim::SimKlen::GenerateTape({.lines = 20000}));
    k.SetPaced(true);  // at the line's real speed: the read takes long
    const Lines tape = TapeLines();
    progressHook = [this](TFDDataWriter* s) {
        if (!d.isGuiThread()) s->Cancel();  // at the first hand-out of the read
    };
    const auto t0 = std::chrono::steady_clock::now();
    RunToEnd(MakeWriter(TFDDataWriter::wmRead, kAllDates));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    ASSERT_TRUE(out.errors.empty()) << out.errors[0];
    EXPECT_EQ(out.done, 1);
    EXPECT_EQ(out.progressInWorker, 1);
    ASSERT_GT(out.lines.size(), 100u);
    ASSERT_LT(out.lines.size(), tape.size());
    // Every line but the last is a tape line in order; the last is the
    // unfinished tail, the start of the next tape line.
    const std::size_t n = out.lines.size();
    for (std::size_t i = 0; i + 1 < n; ++i) ASSERT_EQ(out.lines[i], tape[i]) << "line " << i;
    EXPECT_EQ(tape[n - 1].rfind(out.lines[n - 1], 0), 0u) << out.lines[n - 1];
    ExpectPortReleased();
}

// A read that fails mid-stream hands out every complete line received
// before the failure, those of the failed block included, and never the
// cut-off start of a line: shown or saved, such a fragment could not be
// told from a line of the tape. The failure text says the read ended early.
class KlenJobFailureE2E : public KlenJobE2E {
protected:
    void SetUp() override {
        KlenJobE2E::SetUp();
        Klen().SetTape(fdsim::SimKlen::GenerateTape({.lines = 3000}));
        Klen().SetBlockSize(1000);
        tape = TapeLines();
        stream = fdsim::SimKlen::Join(*Klen().Tape());
        // A byte in the middle of a line of block 3: the line end after
        // 3500, less a few characters.
        midLine = static_cast<std::int64_t>(stream.find('\r', 3500)) - 5;
        ASSERT_NE(stream[static_cast<std::size_t>(midLine) - 1], '\n');
    }

    // Runs a read against the faults; arrived: the stream bytes the device
    // sent before the failure.
    void ExpectEndedEarly(const fdsim::KlenFaults& faults, std::size_t arrived) {
        out = Outcome{};
        Klen().SetFaults(faults);
        TimeLapseClock fast(5);
        RunToEnd(MakeWriter(TFDDataWriter::wmRead, kAllDates, std::make_unique<TFDComm>(sim.Path(), 0, nullptr, &fast)));
        ASSERT_EQ(out.errors.size(), 1u);
        EXPECT_EQ(out.done, 0);
        const std::string& e = out.errors[0];
        EXPECT_EQ(e.rfind("Грешка при четене \"КЛЕН\"\r\nError reading device KLEN [B]:\r\n", 0), 0u) << e;
        const std::string early = "\r\nЧетенето е прекъснато преди края на КЛЕН.";
        ASSERT_GE(e.size(), early.size());
        EXPECT_EQ(e.substr(e.size() - early.size()), early) << e;

        // The tape lines whose line end had arrived, whole and in order;
        // nothing of the line the failure cut.
        const auto complete = static_cast<std::size_t>(
            std::count(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(arrived), '\r'));
        ASSERT_GT(complete, 100u);
        EXPECT_EQ(out.lines, Lines(tape.begin(), tape.begin() + static_cast<std::ptrdiff_t>(complete)));
        ExpectPortReleased();
    }

    Lines tape;
    std::string stream;
    std::int64_t midLine = 0;
};

TEST_F(KlenJobFailureE2E, TheLinkDropsInsideALine) {
    ExpectEndedEarly(fdsim::KlenFaults{.dropAtByte = midLine}, static_cast<std::size_t>(midLine));
}

TEST_F(KlenJobFailureE2E, TheDeviceStallsInsideALinePastTheWait) {
    ExpectEndedEarly(fdsim::KlenFaults{.stallAtByte = midLine, .stallMs = 5000}, static_cast<std::size_t>(midLine));
}

TEST_F(KlenJobFailureE2E, TheCrAfterABlockIsMissing) {
    // Block 6 arrives whole, then the stream is out of step.
    ExpectEndedEarly(fdsim::KlenFaults{.missingCrAfterBlock = 6}, 7 * 1000);
}

TEST_F(KlenJobE2E, PasswordProtectedDevice) {
    Klen().SetTape(fdsim::SimKlen::GenerateTape({.lines = 30}));
    const Lines tape = TapeLines();
    const std::string password = "Тайна-4711";
    sim->SetPassword(platform::Utf8ToCp1251(password));

    {
        SCOPED_TRACE("right password");
        ui.Answers = {password};
        RunToEnd(MakeWriter(TFDDataWriter::wmRead, kAllDates));
        ASSERT_TRUE(out.errors.empty()) << out.errors[0];
        EXPECT_EQ(out.lines, tape);
        ASSERT_EQ(ui.Captions.size(), 1u);
        EXPECT_EQ(ui.Captions[0], "Достъп до модема - изисква се парола!");
        EXPECT_EQ(ui.Prompts[0], "Моля въведете парола за достъп до модема");
        // Asked in the GUI thread, while the worker waited.
        EXPECT_EQ(ui.Threads[0], d.GuiThread());
        EXPECT_EQ(sim->GoodLogins(), 1);
    }
    {
        SCOPED_TRACE("wrong password");
        out = Outcome{};
        sim->ResetLogin();
        const std::string wrong = "грешна-парола-99";
        ui.Answers = {wrong};
        RunToEnd(MakeWriter(TFDDataWriter::wmRead, kAllDates));
        ASSERT_EQ(out.errors.size(), 1u);
        EXPECT_EQ(out.errors[0].rfind("Неуспешен логин!\r\n", 0), 0u) << out.errors[0];
        EXPECT_GT(out.errors[0].size(), std::string("Неуспешен логин!\r\n").size());
        // The password appears in no text.
        EXPECT_EQ(out.errors[0].find(wrong), std::string::npos) << out.errors[0];
        EXPECT_EQ(out.errors[0].find(platform::Utf8ToCp1251(wrong)), std::string::npos);
        EXPECT_EQ(sim->BadLogins(), 1);
        EXPECT_TRUE(out.lines.empty());
    }
    {
        SCOPED_TRACE("dialog cancelled");
        out = Outcome{};
        sim->ResetLogin();
        ui.Answers = {std::nullopt};
        sim->ClearRequests();
        RunToEnd(MakeWriter(TFDDataWriter::wmRead, kAllDates));
        ASSERT_EQ(out.errors.size(), 1u);
        EXPECT_EQ(out.errors[0], kCancel);
        for (const auto& c : SimCommands()) EXPECT_NE(c.rfind("LOGIN", 0), 0u) << "a login was sent";
        EXPECT_EQ(sim->BadLogins(), 1);  // unchanged
    }
    ExpectPortReleased();
}

TEST_F(KlenJobE2E, ACancelAtTheConnectStepEndsWithTheCancelText) {
    Klen().SetTape(fdsim::SimKlen::GenerateTape({.lines = 30}));
    progressHook = [](TFDDataWriter* s) {
        if (s->StepNo == 2) s->Cancel();  // the connect step
    };
    sim->ClearRequests();
    RunToEnd(MakeWriter(TFDDataWriter::wmRead, kAllDates));
    ASSERT_EQ(out.errors, std::vector<std::string>{kCancel});
    EXPECT_TRUE(SimCommands().empty()) << "the device was contacted";
}

TEST_F(KlenJobE2E, NoDeviceOnThePort) {
    sim->SetLinkDropped(true);  // nothing answers at any speed
    TimeLapseClock fast(5);
    auto link = std::make_unique<TFDComm>(sim.Path(), 0, nullptr, &fast);
    RunToEnd(MakeWriter(TFDDataWriter::wmRead, kAllDates, std::move(link)));
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_EQ(out.errors[0].rfind("Не е намерено устройство!\r\n\r\n", 0), 0u) << out.errors[0];
    EXPECT_GT(out.errors[0].size(), std::string("Не е намерено устройство!\r\n\r\n").size());
}

TEST_F(KlenJobE2E, ThePrintLoopPollsThroughBusyToReady) {
    auto& k = Klen();
    k.SetTape(fdsim::SimKlen::GenerateTape({.lines = 200}));
    k.SetPrintBusyMs(1600);
    RunToEnd(MakeWriter(TFDDataWriter::wmWrite, kAllDates));
    ASSERT_TRUE(out.errors.empty()) << out.errors[0];
    EXPECT_EQ(out.done, 1);
    EXPECT_EQ(k.Prints(), 1);
    ASSERT_TRUE(k.Last().has_value());
    EXPECT_TRUE(k.Last()->print);
    EXPECT_EQ(k.Last()->params, platform::Utf8ToCp1251(kAllDates));
    // One step per busy answer, each through the synchronise call (GUI
    // thread): about three in 1.6 s at one poll per 500 ms.
    EXPECT_EQ(out.progressInWorker, 0);
    EXPECT_GE(out.progressInGui, 2 + 2);
    EXPECT_LE(out.progressInGui, 2 + 5);
    EXPECT_TRUE(out.lines.empty());
}

TEST_F(KlenJobE2E, CancelWhileTheDevicePrintsEndsWithTheCompletionEvent) {
    auto& k = Klen();
    k.SetTape(fdsim::SimKlen::GenerateTape({.lines = 200}));
    k.SetPrintBusyMs(30000);
    progressHook = [](TFDDataWriter* s) {
        if (s->StepNo == 3) s->Cancel();  // the first busy answer
    };
    const auto t0 = std::chrono::steady_clock::now();
    RunToEnd(MakeWriter(TFDDataWriter::wmWrite, kAllDates));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    ASSERT_TRUE(out.errors.empty()) << out.errors[0];
    EXPECT_EQ(out.done, 1);
    EXPECT_TRUE(sim->Busy());  // the device prints on
}

TEST_F(KlenJobE2E, APrintRequestTheDeviceRefuses) {
    auto& k = Klen();
    k.SetTape(fdsim::SimKlen::GenerateTape({.lines = 20}));
    RunToEnd(MakeWriter(TFDDataWriter::wmWrite, "not a parameter string"));
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_EQ(out.errors[0].rfind("Грешка при печат \"КЛЕН\"\r\n", 0), 0u) << out.errors[0];
    EXPECT_EQ(out.errors[0].substr(out.errors[0].size() - 2), "\r\n");
    EXPECT_EQ(k.Prints(), 0);
}

TEST_F(KlenJobE2E, ABusyFiscalPartStopsTheJob) {
    // A text device: the status poll is the modem ping. Busy for longer
    // than the worker's 10 s wait; the link's clock runs fast.
    Klen().SetTape(fdsim::SimKlen::GenerateTape({.lines = 20}));
    TimeLapseClock fast(5);
    auto link = std::make_unique<TFDComm>(sim.Path(), 0, nullptr, &fast);
    // Busy from the type query on: the connection itself succeeds.
    sim->SetRequestObserver([this](const fdsim::SimRequest& r) {
        if (r.kind == fdsim::SimRequest::Kind::Text && r.bytes == "INFO TYPE") sim->SetBusyFor(60000);
    });
    RunToEnd(MakeWriter(TFDDataWriter::wmRead, kAllDates, std::move(link)));
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_EQ(out.errors[0].rfind("Фискалното устройството е заето!\r\n", 0), 0u) << out.errors[0];
    EXPECT_NE(out.errors[0].find("bussy"), std::string::npos) << out.errors[0];
    EXPECT_FALSE(Klen().Last().has_value());
}

TEST_F(KlenJobE2E, AnUnsupportedDeviceType) {
    Klen().SetTape(fdsim::SimKlen::GenerateTape({.lines = 20}));
    sim->SetType("XYZ");
    RunToEnd(MakeWriter(TFDDataWriter::wmRead, kAllDates));
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_EQ(out.errors[0], "ФУ не отговаря! Системна грешка!\r\nUnsupported device type!");
}

TEST_F(KlenJobE2E, AJournalOfAnotherKindAndAnotherModeAreLeftAlone) {
    Klen().SetTape(fdsim::SimKlen::GenerateTape({.lines = 20}));
    for (std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{4}}) {
        SCOPED_TRACE(int(mode));
        out = Outcome{};
        auto* w = new TFDDataWriterRS(sim.Path(), mode, "", &d, &ui);
        w->OnDone = [this](TFDDataWriter*) { ++out.done; };
        w->OnError = [this](TFDDataWriter* s) { out.errors.push_back(s->ErrorText); };
        w->AddData(std::make_unique<TFDD_Journal>(mode == 4 ? 1 : 7, kAllDates));
        RunToEnd(w);
        EXPECT_TRUE(out.errors.empty()) << out.errors[0];
        EXPECT_FALSE(Klen().Last().has_value());
    }
}

TEST_F(KlenJobE2E, OnlyTheLastJournalIsReadAndBothAreCounted) {
    auto& k = Klen();
    k.SetTape(fdsim::SimKlen::GenerateTape({.lines = 40}));
    std::int32_t total = -1;
    auto* w = MakeWriter(TFDDataWriter::wmRead, "not read");
    w->AddData(std::make_unique<TFDD_Journal>(TFDD_Journal::jkKlen, kAllDates));
    w->OnDone = [&](TFDDataWriter* s) {
        total = s->TotalSteps;
        ++out.done;
    };
    RunToEnd(w);
    ASSERT_TRUE(out.errors.empty()) << out.errors[0];
    EXPECT_EQ(total, 2 + 1 + 1);
    ASSERT_EQ(k.Received().size(), 1u);
    EXPECT_EQ(k.Received()[0].params, platform::Utf8ToCp1251(kAllDates));
}

// ---- devices with a binary fiscal part ----

class KlenJobFiscalE2E : public KlenJobE2E {
protected:
    KlenJobFiscalE2E() : KlenJobE2E("FPR") {}
    fdsim::SimBinary& Fiscal() { return sim->Module<fdsim::SimBinary>(); }
};

TEST_F(KlenJobFiscalE2E, ARamResetIsAnsweredByTheClockSet) {
    Klen().SetTape(fdsim::SimKlen::GenerateTape({.lines = 150}));
    const Lines tape = TapeLines();
    Fiscal().SetRamReset(true);
    RunToEnd(MakeWriter(TFDDataWriter::wmRead, kAllDates));
    ASSERT_TRUE(out.errors.empty()) << out.errors[0];
    EXPECT_EQ(out.lines, tape);
    EXPECT_EQ(Fiscal().ClockSets(), 1);
    EXPECT_FALSE(Fiscal().RamReset());
    // Set to the computer's clock: the date is today's.
    const auto now = platform::LocalNow();
    ASSERT_TRUE(Fiscal().Clock().has_value());
    EXPECT_EQ(Fiscal().Clock()->year, now.year);
    EXPECT_EQ(Fiscal().Clock()->month, now.month);
}

TEST_F(KlenJobFiscalE2E, AClockTheDeviceRefusesAfterARamReset) {
    Klen().SetTape(fdsim::SimKlen::GenerateTape({.lines = 20}));
    Fiscal().SetRamReset(true);
    Fiscal().SetClockAnswer(std::string(2, '\0'));
    RunToEnd(MakeWriter(TFDDataWriter::wmRead, kAllDates));
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_EQ(out.errors[0],
              "Неуспешно сверяване часовника на ФУ!\r\nThe command is rejected by fiscal device.\r\n"
              "Опит за сверяване след грешка за нулиран RAM!");
    EXPECT_FALSE(Klen().Last().has_value());
}

TEST_F(KlenJobFiscalE2E, AFiscalPartThatDoesNotRecoverAfterTheClockSet) {
    Klen().SetTape(fdsim::SimKlen::GenerateTape({.lines = 20}));
    Fiscal().SetRamReset(true);
    // Once the clock frame has come, the fiscal part falls silent.
    sim->SetRequestObserver([this](const fdsim::SimRequest& r) {
        if (r.kind == fdsim::SimRequest::Kind::Frame && r.bytes.find('\x3D') != std::string::npos) {
            fdsim::SimFault f;
            f.target = fdsim::SimFault::Target::Frame;
            f.frameCmd = 0x70;
            f.silence = true;
            sim->AddFault(f);
        }
    });
    TimeLapseClock fast(5);
    RunToEnd(MakeWriter(TFDDataWriter::wmRead, kAllDates,
                        std::make_unique<TFDComm>(sim.Path(), 0, nullptr, &fast)));
    ASSERT_EQ(out.errors.size(), 1u);
    const std::string head = "Неуспешно сверяване часовника на ФУ!\r\n";
    const std::string tail = "\r\nФУ не отговаря коректно след сверяване!";
    EXPECT_EQ(out.errors[0].rfind(head, 0), 0u) << out.errors[0];
    ASSERT_GT(out.errors[0].size(), head.size() + tail.size());
    EXPECT_EQ(out.errors[0].substr(out.errors[0].size() - tail.size()), tail);
    EXPECT_EQ(Fiscal().ClockSets(), 1);
}

TEST_F(KlenJobFiscalE2E, ASilentFiscalPart) {
    Klen().SetTape(fdsim::SimKlen::GenerateTape({.lines = 20}));
    fdsim::SimFault f;
    f.target = fdsim::SimFault::Target::Frame;
    f.silence = true;
    sim->AddFault(f);
    TimeLapseClock fast(5);
    RunToEnd(MakeWriter(TFDDataWriter::wmRead, kAllDates,
                        std::make_unique<TFDComm>(sim.Path(), 0, nullptr, &fast)));
    ASSERT_EQ(out.errors.size(), 1u);
    const std::string head = "Фискалното устройството не отговаря!\r\n";
    const std::string tail =
        "\r\n\r\nИма връзка с модема но не и с фискалното устройство!\r\n"
        "Моля проверете дали фискалното устройство не е изключено!";
    EXPECT_EQ(out.errors[0].rfind(head, 0), 0u) << out.errors[0];
    ASSERT_GT(out.errors[0].size(), head.size() + tail.size()) << "the link's reason is missing";
    EXPECT_EQ(out.errors[0].substr(out.errors[0].size() - tail.size()), tail);
    EXPECT_FALSE(Klen().Last().has_value());
}

// The older electronic journal of a cash register, read line by line.
class OldJournalE2E : public KlenJobE2E {
protected:
    OldJournalE2E() : KlenJobE2E("ECR") {}
    fdsim::SimBinary& Fiscal() { return sim->Module<fdsim::SimBinary>(); }
    TFDDataWriterRS* MakeOldJournalWriter() {
        auto* w = MakeWriter(TFDDataWriter::wmRead, "");
        w->Items.clear();
        w->AddData(std::make_unique<TFDD_Journal>(TFDD_Journal::jkOldJournal, ""));
        w->OnDone = [this, inner = w->OnDone](TFDDataWriter* s) {
            total = s->TotalSteps;
            inner(s);
        };
        return w;
    }
    std::int32_t total = -1;
};

TEST_F(OldJournalE2E, TheJournalIsReadLineByLine) {
    std::vector<std::string> text;
    Lines expected;
    for (int i = 0; i < 25; ++i) {
        text.push_back("РЕД " + std::to_string(i) + " Хляб");
        std::string padded = platform::Utf8ToCp1251(text.back());
        padded.resize(32, ' ');  // the device pads to the line length
        expected.push_back(platform::Cp1251ToUtf8(padded));
    }
    std::vector<std::string> cp;
    for (const auto& t : text) cp.push_back(platform::Utf8ToCp1251(t));
    Fiscal().SetJournal(cp);
    RunToEnd(MakeOldJournalWriter());
    ASSERT_TRUE(out.errors.empty()) << out.errors[0];
    EXPECT_EQ(out.lines, expected);
    EXPECT_GE(out.progressInWorker, 1);  // a hand-out once more than 10 lines waited
    EXPECT_EQ(total, 2 + 25);            // the journal's size over (line length + 2)
}

TEST_F(OldJournalE2E, ACancelInTheLineLoopEndsWithTheCompletionEvent) {
    std::vector<std::string> cp;
    for (int i = 0; i < 40; ++i) cp.push_back(platform::Utf8ToCp1251("РЕД " + std::to_string(i)));
    Fiscal().SetJournal(cp);
    progressHook = [this](TFDDataWriter* s) {
        if (!d.isGuiThread()) s->Cancel();  // at the first hand-out of the loop
    };
    RunToEnd(MakeOldJournalWriter());
    ASSERT_TRUE(out.errors.empty()) << out.errors[0];
    EXPECT_EQ(out.done, 1);
    EXPECT_EQ(out.progressInWorker, 1);
    // The hand-out came once more than 10 lines waited; nothing was read after it.
    ASSERT_EQ(out.lines.size(), 11u);
    for (std::size_t i = 0; i < out.lines.size(); ++i)
        EXPECT_EQ(out.lines[i].rfind("РЕД " + std::to_string(i) + " ", 0), 0u) << out.lines[i];
    ExpectPortReleased();
}

TEST_F(OldJournalE2E, AJournalNear64KiBEnds) {
    // With a line length of 30 the offsets step by 32; on a journal of
    // 65535 bytes a 16-bit offset would wrap from 65504 to 0 before the end
    // test is ever met.
    Fiscal().SetLineLengthByte(0x80 | 30);
    std::atomic<int> reads{0};
    Fiscal().SetCommand(0x5A, [&reads](std::uint8_t, std::string_view payload) -> std::optional<std::string> {
        if (payload.size() != 2) return std::nullopt;
        const unsigned offset = static_cast<unsigned char>(payload[0]) * 256u + static_cast<unsigned char>(payload[1]);
        ++reads;
        std::string line = "L" + std::to_string(offset);
        line.resize(30, ' ');
        const unsigned size = 65535;
        return std::string{static_cast<char>(offset / 32 >> 8), static_cast<char>(offset / 32 & 0xFF),
                           static_cast<char>(size >> 8), static_cast<char>(size & 0xFF), '\0'} +
               line;
    });
    RunToEnd(MakeOldJournalWriter(), std::chrono::seconds(240));
    ASSERT_TRUE(out.errors.empty()) << out.errors[0];
    ASSERT_EQ(out.lines.size(), 65536u / 32u);
    EXPECT_EQ(out.lines.front().substr(0, 2), "L0");
    EXPECT_EQ(out.lines.back().substr(0, 6), "L65504");
    // 2048 lines plus the step count's read at offset 0: never a wrapped read.
    EXPECT_EQ(reads.load(), 2048 + 1);
}

TEST_F(OldJournalE2E, ALineThatCannotBeRead) {
    Fiscal().SetAnswer(0x5A, std::string("abc"));
    RunToEnd(MakeOldJournalWriter());
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_EQ(out.errors[0], "Грешка при четене \"ЕКЛ\"\r\n\r\nUnexpected format of device answer.");
}

}  // namespace
