// The worker frame: which thread runs what, the one terminal event, the
// writer freeing itself, cancel at a progress step, and the container list.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/TestDispatcher.h"
#include "devicedata/FDData.h"

namespace {

// The text every step raises once Cancel has been called; the tests compare with it verbatim.
const std::string kCancel = "Операцията отказана от потребителя!";

// A container that notes where it was freed.
class ProbeData : public TFDData {
public:
    // d may be null, as DerivedProbe passes, so the destruction mark is made only when a
    // dispatcher is given.
    explicit ProbeData(TestDispatcher* d, std::string name = "data") : d_(d), name_(std::move(name)) {}
    ~ProbeData() override {
        if (d_) d_->Mark(name_ + " destroyed");
    }
    // Reports one step whatever link it is given.
    std::int32_t GetStepCount(TFDComm*) override { return 1; }

private:
    TestDispatcher* d_;
    std::string name_;
};
// An unrelated sibling of ProbeData, so FindData can be shown to tell classes apart.
class OtherData : public TFDData {
public:
    std::int32_t GetStepCount(TFDComm*) override { return 0; }
};
// A subclass of ProbeData with no dispatcher, so FindData<ProbeData> can be shown to match derived
// classes too.
class DerivedProbe : public ProbeData {
public:
    DerivedProbe() : ProbeData(nullptr) {}
};

// A writer whose job is a test's function, run in the frame the device
// writer uses (failure -> error event, then completion event).
class ProbeWriter : public TFDDataWriter {
public:
    using Body = std::function<void(ProbeWriter&)>;
    // mode and file go to the base writer; body may be null, which makes an empty job that reaches
    // the completion event.
    ProbeWriter(TestDispatcher* d, Body body, std::uint8_t mode = 0, std::string file = "")
        : TFDDataWriter(mode, std::move(file), d), d_(d), body_(std::move(body)) {}
    // The destructor marks itself, so tests can see which thread freed the writer and when.
    ~ProbeWriter() override {
        if (d_) d_->Mark("writer destroyed");
    }
    // Job helpers, callable from a body.
    void SyncStep() { Synchronize([this] { StepIt(); }); }
    // Whatever fn throws in the GUI thread comes back out of this call in the worker, as
    // AnExceptionFromTheGuiSideIsRaisedAgainInTheWorker checks.
    void SyncRun(const std::function<void()>& fn) { Synchronize(fn); }
    // When set, Execute runs the base writer's own thread body, so its mode and file checks can be
    // tested.
    bool UseBaseExecute = false;

protected:
    void Execute() override {
        // The mark comes first, so a test can tell whether the thread body ran at all.
        if (d_) d_->Mark("execute");
        if (UseBaseExecute) {
            TFDDataWriter::Execute();
            return;
        }
        // Whatever the body throws is left to RunJob, so these tests see exactly what the device
        // writer's frame does with it.
        RunJob([this] {
            if (body_) body_(*this);
        });
    }

private:
    TestDispatcher* d_;
    Body body_;
};

// Wires the three events to marks on the dispatcher.
void WireMarks(TFDDataWriter* w, TestDispatcher& d) {
    w->OnProgress = [&d](TFDDataWriter*) { d.Mark("progress"); };
    w->OnDone = [&d](TFDDataWriter*) { d.Mark("done"); };
    // The error text follows a fixed six-character prefix, which ErrorTexts strips off again.
    w->OnError = [&d](TFDDataWriter* s) { d.Mark("error:" + s->ErrorText); };
}

int TerminalEvents(const TestDispatcher& d) {
    int n = 0;
    for (const auto& r : d.Records())
        if (r.what == "done" || r.what.rfind("error:", 0) == 0) ++n;
    return n;
}

// Collects error texts in order, e.g. "error:job failed" gives "job failed"; an empty result means
// no error event.
std::vector<std::string> ErrorTexts(const TestDispatcher& d) {
    std::vector<std::string> out;
    for (const auto& r : d.Records())
        if (r.what.rfind("error:", 0) == 0) out.push_back(r.what.substr(6));
    return out;
}

class WorkerThread : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(TFDDataWriter::LiveWriters(), 0); }
    void TearDown() override {
        // Every test must end with all writers freed within 20 s; this also catches writers that a
        // test did not wait for.
        ASSERT_TRUE(d.RunUntilWritersGone(std::chrono::seconds(20))) << "a writer never freed itself";
    }
    TestDispatcher d;
};

TEST_F(WorkerThread, EachCallRunsInItsThreadAndTheWriterFreesItselfInTheWorker) {
    // It starts at -1 so that a completion handler that never ran stays visible.
    std::int32_t stepsSeenAtDone = -1;
    auto* w = new ProbeWriter(&d, [this](ProbeWriter& self) {
        d.Mark("body");
        self.SyncStep();  // a step through the synchronise call: GUI thread
        self.StepIt();    // a direct step: the worker thread
    });
    // The step number goes into the mark, e.g. "progress2", so the thread of each step can be
    // looked up on its own.
    w->OnProgress = [this](TFDDataWriter* s) { d.Mark("progress" + std::to_string(s->StepNo)); };
    w->OnDone = [&](TFDDataWriter* s) {
        d.Mark("done");
        stepsSeenAtDone = s->StepNo;
    };
    w->OnError = [this](TFDDataWriter*) { d.Mark("error"); };
    // Two containers are added, so the test can check that every container is freed along with the
    // writer.
    w->AddData(std::make_unique<ProbeData>(&d, "first"));
    w->AddData(std::make_unique<ProbeData>(&d, "second"));

    w->Start();
    // The first step has run before Start returned, in the caller's thread,
    // before any thread code.
    ASSERT_EQ(d.Count("progress1"), 1);
    // Uses the dispatcher's default time limit.
    ASSERT_TRUE(d.RunUntilWritersGone());

    const auto gui = d.GuiThread();
    EXPECT_EQ(d.Find("progress1")[0].thread, gui);
    ASSERT_EQ(d.Count("body"), 1);
    const auto worker = d.Find("body")[0].thread;
    EXPECT_NE(worker, gui);
    EXPECT_EQ(d.Find("progress2")[0].thread, gui);
    // The directly called step reports in the worker, so StepIt itself does not switch to the GUI
    // thread; only Synchronize does.
    EXPECT_EQ(d.Find("progress3")[0].thread, worker);
    ASSERT_EQ(d.Count("done"), 1);
    EXPECT_EQ(d.Find("done")[0].thread, gui);
    EXPECT_EQ(d.Count("error"), 0);
    // Three steps: the one in Start, the synchronised one and the direct one.
    EXPECT_EQ(stepsSeenAtDone, 3);
    // Freed in the worker, after the completion event, with its containers.
    for (const char* what : {"writer destroyed", "first destroyed", "second destroyed"}) {
        ASSERT_EQ(d.Count(what), 1) << what;
        EXPECT_EQ(d.Find(what)[0].thread, worker) << what;
    }
    const auto recs = d.Records();
    // Each loop pass keeps the last index of each record; both are asserted above to occur exactly
    // once.
    std::size_t doneAt = 0, destroyedAt = 0;
    for (std::size_t i = 0; i < recs.size(); ++i) {
        if (recs[i].what == "done") doneAt = i;
        if (recs[i].what == "writer destroyed") destroyedAt = i;
    }
    EXPECT_LT(doneAt, destroyedAt);
}

TEST_F(WorkerThread, AFailingJobFiresOnlyTheErrorEventWithItsMessage) {
    // The abort's message, line breaks and quotes included, must reach ErrorText unchanged.
    auto* w = new ProbeWriter(&d, [](ProbeWriter&) { throw EAbort("Грешка при четене \"КЛЕН\"\r\nx\r\n"); });
    WireMarks(w, d);
    // A default id equals no running thread's id, so an error handler that never ran fails the
    // last check.
    std::thread::id errorThread;
    w->OnError = [&](TFDDataWriter* s) {
        d.Mark("error:" + s->ErrorText);
        errorThread = std::this_thread::get_id();
    };
    w->Start();
    ASSERT_TRUE(d.RunUntilWritersGone());
    EXPECT_EQ(ErrorTexts(d), std::vector<std::string>{"Грешка при четене \"КЛЕН\"\r\nx\r\n"});
    EXPECT_EQ(d.Count("done"), 0);
    EXPECT_EQ(errorThread, d.GuiThread());
}

TEST_F(WorkerThread, ACompletionHandlerThatRaisesIsFollowedByTheErrorEventOnly) {
    auto* w = new ProbeWriter(&d, nullptr);
    WireMarks(w, d);
    // A throwing completion handler is expected to be followed by one error event with the
    // exception's text, and the writer is still freed.
    w->OnDone = [this](TFDDataWriter*) {
        d.Mark("done");
        throw std::runtime_error("handler failed");
    };
    w->Start();
    ASSERT_TRUE(d.RunUntilWritersGone());
    EXPECT_EQ(d.Count("done"), 1);
    EXPECT_EQ(ErrorTexts(d), std::vector<std::string>{"handler failed"});
    EXPECT_EQ(d.Count("writer destroyed"), 1);
}

TEST_F(WorkerThread, AnErrorHandlerThatRaisesDoesNotEscapeTheThread) {
    auto* w = new ProbeWriter(&d, [](ProbeWriter&) { throw EAbort("job failed"); });
    WireMarks(w, d);
    w->OnError = [this](TFDDataWriter* s) {
        d.Mark("error:" + s->ErrorText);
        // This exception must be swallowed: the test still expects one error text and the writer
        // freed in the worker.
        throw std::runtime_error("error handler failed");
    };
    w->Start();
    ASSERT_TRUE(d.RunUntilWritersGone());
    EXPECT_EQ(ErrorTexts(d), std::vector<std::string>{"job failed"});
    EXPECT_EQ(d.Count("writer destroyed"), 1);
    EXPECT_NE(d.Find("writer destroyed")[0].thread, d.GuiThread());
}

TEST_F(WorkerThread, BothHandlersRaising) {
    auto* w = new ProbeWriter(&d, nullptr);
    WireMarks(w, d);
    w->OnDone = [this](TFDDataWriter*) {
        d.Mark("done");
        throw std::runtime_error("done failed");
    };
    w->OnError = [this](TFDDataWriter* s) {
        d.Mark("error:" + s->ErrorText);
        // A thrown int has no what(), so it cannot become an error text.
        throw 42;  // not even a std::exception
    };
    w->Start();
    ASSERT_TRUE(d.RunUntilWritersGone());
    EXPECT_EQ(d.Count("done"), 1);
    // Only the completion handler's failure becomes an error event; the exception from the error
    // handler yields no second one.
    EXPECT_EQ(ErrorTexts(d), std::vector<std::string>{"done failed"});
}

// The first step runs in Start, in the caller's thread. When it raises, the
// job must still end with one error event and free itself; the job's own
// body does not run.
TEST_F(WorkerThread, AFailingFirstStepEndsTheJobWithOneErrorEvent) {
    struct Case {
        const char* name;
        std::function<void(TFDDataWriter*)> progress;
        std::string expected;
    };
    // Each case's expected text: cancel gives the cancel text, a thrown std::exception or abort
    // gives its message, and a thrown non-standard value gives the fixed internal-error text.
    const Case cases[] = {
        {"cancel inside the first progress handler", [](TFDDataWriter* s) { s->Cancel(); }, kCancel},
        {"handler throws", [](TFDDataWriter*) { throw std::runtime_error("progress failed"); },
         "progress failed"},
        {"handler throws the abort", [](TFDDataWriter*) { throw EAbort("Спряно"); }, "Спряно"},
        {"handler throws a non-standard value", [](TFDDataWriter*) { throw 7; }, "Internal system error!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses a fresh dispatcher, so counts and threads never mix between cases, while
        // the fixture's d stays empty for TearDown.
        TestDispatcher local;
        auto* w = new ProbeWriter(&local, [&local](ProbeWriter&) { local.Mark("body"); });
        WireMarks(w, local);
        w->OnProgress = [&local, &c](TFDDataWriter* s) {
            local.Mark("progress");
            c.progress(s);
        };
        w->AddData(std::make_unique<ProbeData>(&local));
        w->Start();  // must not throw
        ASSERT_TRUE(local.RunUntilWritersGone());
        EXPECT_EQ(local.Count("progress"), 1);
        // The failure in Start's step ends the job before the thread body runs its function.
        EXPECT_EQ(local.Count("body"), 0);
        EXPECT_EQ(local.Count("done"), 0);
        ASSERT_EQ(ErrorTexts(local), std::vector<std::string>{c.expected});
        EXPECT_EQ(local.Find("error:" + c.expected)[0].thread, local.GuiThread());
        ASSERT_EQ(local.Count("writer destroyed"), 1);
        EXPECT_NE(local.Find("writer destroyed")[0].thread, local.GuiThread());
        // The one container is still freed with the writer even though the job failed at once.
        EXPECT_EQ(local.Count("data destroyed"), 1);
    }
}

TEST_F(WorkerThread, StartClearsAnEarlierCancel) {
    auto* w = new ProbeWriter(&d, [](ProbeWriter& self) {
        self.SyncStep();
        self.StepIt();
    });
    WireMarks(w, d);
    // A Cancel made before Start must not carry over into the job.
    w->Cancel();
    w->Start();
    ASSERT_TRUE(d.RunUntilWritersGone());
    // 3 = Start's step, the synchronised step and the direct step; none of them raises.
    EXPECT_EQ(d.Count("progress"), 3);
    EXPECT_EQ(d.Count("done"), 1);
    EXPECT_EQ(ErrorTexts(d).size(), 0u);
}

TEST_F(WorkerThread, ACancelAtASynchronisedStepEndsTheJobWithTheCancelText) {
    auto* w = new ProbeWriter(&d, [this](ProbeWriter& self) {
        self.SyncStep();
        d.Mark("after cancelled step");
    });
    WireMarks(w, d);
    w->OnProgress = [this](TFDDataWriter* s) {
        d.Mark("progress");
        // Step 2 is the synchronised one, since Start's step is 1; the cancel is requested inside
        // its handler.
        if (s->StepNo == 2) s->Cancel();
    };
    w->Start();
    ASSERT_TRUE(d.RunUntilWritersGone());
    // The synchronised step raises after its handler, so the body's next line never runs.
    EXPECT_EQ(d.Count("after cancelled step"), 0);
    EXPECT_EQ(ErrorTexts(d), std::vector<std::string>{kCancel});
    EXPECT_EQ(d.Count("done"), 0);
}

TEST_F(WorkerThread, AnExceptionFromTheGuiSideIsRaisedAgainInTheWorker) {
    auto* w = new ProbeWriter(&d, [this](ProbeWriter& self) {
        try {
            self.SyncRun([] { throw EAbort("from the GUI"); });
        } catch (const EAbort& e) {
            d.Mark(std::string("caught in worker:") + e.what());
            // Rethrown so that the frame turns it into the error event with the original text.
            throw;
        }
    });
    WireMarks(w, d);
    w->Start();
    ASSERT_TRUE(d.RunUntilWritersGone());
    ASSERT_EQ(d.Count("caught in worker:from the GUI"), 1);
    EXPECT_NE(d.Find("caught in worker:from the GUI")[0].thread, d.GuiThread());
    EXPECT_EQ(ErrorTexts(d), std::vector<std::string>{"from the GUI"});
}

TEST_F(WorkerThread, TheCounterWaitsForTheWritersEnd) {
    // The window's close logic: after the terminal event only the writer's
    // own clean-up remains, which needs no GUI thread.
    auto* w = new ProbeWriter(&d, nullptr);
    bool ended = false;
    // ended is set in the GUI thread by the only handler; the writer's clean-up may still be
    // running after it.
    w->OnDone = [&](TFDDataWriter*) { ended = true; };
    w->Start();
    ASSERT_TRUE(d.RunUntil([&] { return ended; }));
    // Waits until the live count drops to zero, i.e. until the writer has freed itself after its
    // terminal event.
    EXPECT_TRUE(TFDDataWriter::WaitForAllWriters(std::chrono::seconds(20)));
    EXPECT_EQ(TFDDataWriter::LiveWriters(), 0);
}

TEST_F(WorkerThread, AWriterDeletedBeforeStartFreesItsContainers) {
    auto* w = new ProbeWriter(&d, nullptr);
    w->AddData(std::make_unique<ProbeData>(&d));
    // A writer counts as live from construction, not from Start.
    EXPECT_EQ(TFDDataWriter::LiveWriters(), 1);
    delete w;
    EXPECT_EQ(TFDDataWriter::LiveWriters(), 0);
    EXPECT_EQ(d.Count("data destroyed"), 1);
    EXPECT_EQ(d.Count("execute"), 0);
}

// The base writer serves only the file modes.
TEST_F(WorkerThread, BaseThreadBodyChecksModeAndFileName) {
    // A path in the temp directory, removed first so that it surely does not exist.
    const std::string missing =
        (std::filesystem::temp_directory_path() / "fd-worker-no-such-file.ini").string();
    std::filesystem::remove(missing);
    struct Case {
        std::uint8_t mode;
        std::string file;
        std::string expected;
    };
    // Modes 0, 1 and 4 are refused by the base body whatever the file; modes 2 and 3 with no file
    // get one text; mode 2 with a path that does not exist gets another, ending with that path.
    const Case cases[] = {
        {0, "", "Internal system error!\r\nOperation not sypported by thi sclass!!!"},
        {1, "x.ini", "Internal system error!\r\nOperation not sypported by thi sclass!!!"},
        {4, "", "Internal system error!\r\nOperation not sypported by thi sclass!!!"},
        {2, "", "Не е зададен файл!"},
        {3, "", "Не е зададен файл!"},
        {2, missing, "Файла не съществува!\r\n" + missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        TestDispatcher local;
        auto* w = new ProbeWriter(&local, nullptr, c.mode, c.file);
        w->UseBaseExecute = true;
        WireMarks(w, local);
        w->Start();
        ASSERT_TRUE(local.RunUntilWritersGone());
        EXPECT_EQ(ErrorTexts(local), std::vector<std::string>{c.expected});
        EXPECT_EQ(local.Count("done"), 0);
    }
}

// ---- no thread needed ----

TEST(WorkerSteps, AStepCountsCallsTheHandlerThenRaisesOnCancel) {
    TestDispatcher d;
    // Never started, so it never frees itself; it lives on the stack and dies at the end of the
    // test.
    ProbeWriter w(&d, nullptr);
    std::vector<std::int32_t> seen;
    w.OnProgress = [&](TFDDataWriter* s) {
        EXPECT_EQ(s, &w);
        seen.push_back(s->StepNo);
        if (s->StepNo == 2) s->Cancel();
    };
    // Step 1 neither cancels nor raises.
    EXPECT_NO_THROW(w.StepIt());
    // The step whose handler asked for the cancel raises, after the handler.
    try {
        w.StepIt();
        FAIL() << "no abort";
    } catch (const EAbort& e) {
        EXPECT_EQ(std::string(e.what()), kCancel);
    }
    EXPECT_EQ(seen, (std::vector<std::int32_t>{1, 2}));
    // The request is never cleared again: every later step raises too, and
    // still counts and still calls the handler.
    EXPECT_THROW(w.StepIt(), EAbort);
    // Cancelled steps still count: three calls give StepNo 3.
    EXPECT_EQ(w.StepNo, 3);
    EXPECT_EQ(seen.size(), 3u);
}

TEST(WorkerSteps, AStepWithoutAHandlerStillCountsAndHonoursCancel) {
    // A null dispatcher and a null body: the base writer still works, and the destructor skips its
    // mark.
    ProbeWriter w(nullptr, nullptr);
    EXPECT_EQ(w.StepNo, 0);
    EXPECT_EQ(w.TotalSteps, 0);
    EXPECT_FALSE(w.Cancelled);
    EXPECT_TRUE(w.ErrorText.empty());
    w.StepIt();
    w.Cancel();
    EXPECT_THROW(w.StepIt(), EAbort);
    // The step that raised is counted too, giving 2.
    EXPECT_EQ(w.StepNo, 2);
    // Events without handlers are skipped.
    EXPECT_NO_THROW(w.DoDone());
    EXPECT_NO_THROW(w.DoError());
}

TEST(WorkerContainers, GetDataAndFindData) {
    ProbeWriter w(nullptr, nullptr);
    EXPECT_EQ(w.DataCount(), 0);
    // An empty list gives nullptr for any index and any class.
    EXPECT_EQ(w.GetData(0), nullptr);
    EXPECT_EQ(w.FindData<ProbeData>(), nullptr);

    auto* first = new ProbeData(nullptr);
    auto* other = new OtherData;
    auto* derived = new DerivedProbe;
    w.AddData(std::unique_ptr<TFDData>(first));
    w.AddData(std::unique_ptr<TFDData>(derived));
    w.AddData(std::unique_ptr<TFDData>(other));
    // A null container is dropped, so the count stays 3.
    w.AddData(nullptr);  // ignored

    ASSERT_EQ(w.DataCount(), 3);
    // Out-of-range indices, negative or equal to the count, give nullptr rather than failing.
    EXPECT_EQ(w.GetData(-1), nullptr);
    EXPECT_EQ(w.GetData(w.DataCount()), nullptr);
    EXPECT_EQ(w.GetData(0), first);
    EXPECT_EQ(w.GetData(2), other);
    // The last one of the class or of a class derived from it.
    EXPECT_EQ(w.FindData<ProbeData>(), derived);
    EXPECT_EQ(w.FindData<DerivedProbe>(), derived);
    EXPECT_EQ(w.FindData<OtherData>(), other);
    EXPECT_EQ(w.FindData<TFDData>(), other);
    // A local class that is never added, so no container can match it.
    class Absent : public TFDData {
    public:
        std::int32_t GetStepCount(TFDComm*) override { return 0; }
    };
    EXPECT_EQ(w.FindData<Absent>(), nullptr);
}

}  // namespace
