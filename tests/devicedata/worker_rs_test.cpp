// The device writer's frame without a device: its link belongs to the
// worker and is freed there, and the file modes leave the link alone.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "devicedata/FDDJournal.h"
#include "devicedata/FDDataWriterRS.h"
#include "devicelink/FDCommUnit.h"
#include "support/FakeClock.h"
#include "support/ScriptedPort.h"
#include "support/TestDispatcher.h"
#include "support/TrackingPort.h"

namespace {

class WorkerRS : public ::testing::Test {
protected:
    // Every test begins with no live writers, so a writer left alive by an earlier test fails here
    // and does not skew the counts below.
    void SetUp() override { ASSERT_EQ(TFDDataWriter::LiveWriters(), 0); }

    // A writer over a scripted port that cannot be opened.
    TFDDataWriterRS* MakeWriter(std::uint8_t mode, const std::string& file = "") {
        auto port = std::make_unique<TrackingPort>(clock, d);
        // The port cannot be opened, so the connect step fails; the first test expects this text,
        // which names the device path, inside its error message.
        port->OpenFailure = "Cannot open /dev/ttyX: no such device";
        // Only a non-owning pointer is kept: the port moves into the link, and the link moves into
        // the writer.
        rawPort = port.get();
        auto link = std::make_unique<TFDComm>("/dev/ttyX", 0, std::move(port), &clock);
        auto* w = new TFDDataWriterRS(std::move(link), mode, file, &d, &ui);
        w->OnProgress = [this](TFDDataWriter*) { d.Mark("progress"); };
        w->OnDone = [this](TFDDataWriter*) { d.Mark("done"); };
        w->OnError = [this](TFDDataWriter* s) {
            d.Mark("error");
            errors.push_back(s->ErrorText);
            stepsAtError = s->StepNo;
        };
        // One container is added before Start; from here on the writer owns it.
        w->AddData(std::make_unique<TFDD_Journal>(TFDD_Journal::jkKlen, "x"));
        return w;
    }

    FakeClock clock;
    TestDispatcher d;
    ScriptedUi ui{&d};
    ScriptedPort* rawPort = nullptr;  // valid until the writer is gone
    std::vector<std::string> errors;
    std::int32_t stepsAtError = -1;
};

TEST_F(WorkerRS, TheLinkIsFreedInTheWorkerAfterTheLastEvent) {
    auto* w = MakeWriter(TFDDataWriter::wmRead);
    w->Start();
    // Pumps the dispatcher until the writer has freed itself, for at most 30 seconds; false means
    // it was never freed.
    ASSERT_TRUE(d.RunUntilWritersGone(std::chrono::seconds(30)));
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 tests for a prefix: the message must begin with the fixed text and
    // then carry the port's failure text.
    EXPECT_EQ(errors[0].rfind("Не е намерено устройство!\r\n\r\n", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("/dev/ttyX"), std::string::npos) << errors[0];
    EXPECT_EQ(d.Count("done"), 0);
    EXPECT_EQ(stepsAtError, 2);  // Start's step and the connect step

    // The port's destruction is recorded once, and off the GUI thread, so the link died in the
    // worker.
    ASSERT_EQ(d.Count("port destroyed"), 1);
    const auto where = d.Find("port destroyed")[0].thread;
    EXPECT_NE(where, d.GuiThread());
    // After the error event.
    const auto recs = d.Records();
    // Each loop pass keeps the last index of each record; the ASSERT above guarantees that a port
    // record exists.
    std::size_t errorAt = recs.size(), portAt = recs.size();
    for (std::size_t i = 0; i < recs.size(); ++i) {
        if (recs[i].what == "error") errorAt = i;
        if (recs[i].what == "port destroyed") portAt = i;
    }
    EXPECT_LT(errorAt, portAt);
    // Both steps ran in the GUI thread.
    for (const auto& r : d.Find("progress")) EXPECT_EQ(r.thread, d.GuiThread());
}

TEST_F(WorkerRS, TheFileModesDoNotTouchTheLink) {
    for (std::uint8_t mode : {TFDDataWriter::wmLoadFile, TFDDataWriter::wmSaveFile}) {
        // The mode is printed as an int, because a uint8_t would print as a character.
        SCOPED_TRACE(int(mode));
        // errors is shared by both iterations, so it is emptied before each mode.
        errors.clear();
        auto* w = MakeWriter(mode);
        w->Start();
        ASSERT_TRUE(d.RunUntilWritersGone(std::chrono::seconds(30)));
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], "Не е зададен файл!");
        EXPECT_EQ(stepsAtError, 1);  // no connect step
    }
    // This is checked once after both modes, because ui is shared by them.
    EXPECT_TRUE(ui.Captions.empty());
}

TEST_F(WorkerRS, AWriterDeletedBeforeStartFreesItsLink) {
    auto* w = MakeWriter(TFDDataWriter::wmRead);
    // A writer that is never started must still free its link when deleted; the destruction mark
    // and the zero live count are expected at once, with no dispatcher run.
    delete w;
    EXPECT_EQ(d.Count("port destroyed"), 1);
    EXPECT_EQ(TFDDataWriter::LiveWriters(), 0);
}

}  // namespace
