// The device writer's job against a scripted text device on a fake clock:
// the hand-out rule of the KLEN read to the millisecond and the line,
// the planned and counted steps, how a stream's blocks become lines, every
// answer of the fiscal status poll, the modem login and the print loop.
// Every wait of the link passes instantly; every byte still goes through
// the link's own protocol code.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "devicedata/FDDJournal.h"
#include "devicedata/FDDataWriterRS.h"
#include "devicelink/FDCommUnit.h"
#include "platform/Cp1251.h"
#include "support/FakeClock.h"
#include "support/ScriptedPort.h"
#include "support/TestDispatcher.h"
#include "support/TrackingPort.h"

namespace {

using Lines = std::vector<std::string>;
const std::string kCancel = "Операцията отказана от потребителя!";
const std::string kConnecting = "Свързване с устройството";

std::string Status(const std::string& line) { return "\r\n" + line + "\r\n"; }
std::string WithData(const std::string& data) {
    return Status("OK") + "\r\n" + std::to_string(data.size()) + "\r\n" + data;
}

// Lines "Line <from>" ... each ending in CR LF.
std::string Numbered(int from, int n) {
    std::string s;
    for (int i = from; i < from + n; ++i) s += "Line " + std::to_string(i) + "\r\n";
    return s;
}
Lines NumberedLines(int from, int n) {
    Lines out;
    for (int i = from; i < from + n; ++i) out.push_back("Line " + std::to_string(i));
    return out;
}

// One block of the KLEN stream, arriving afterMs after the previous one (or
// after the stream's first count line).
struct Block {
    std::string text;
    std::int64_t afterMs = 0;
};

// A text device (type ETR) answering the modem protocol. Configure it before
// the job starts; from then on only the worker thread touches it, until the
// writer is gone.
class ScriptedEtr {
public:
    ScriptedEtr(FakeClock& clock, TestDispatcher& d) : clock_(clock), d_(d) {}

    // ---- behaviour ----
    std::string Password;  // "" = the modem part asks for none
    // The status line of each ping after the type query (the fiscal status
    // poll); nullopt = no answer. Unset: "OK".
    std::function<std::optional<std::string>()> StatusPing;
    std::int64_t StreamDelayMs = 0;  // before the stream's first count line
    std::vector<Block> Stream;       // the answer to "SKLEN "
    // Ping answers after the print request, in order; then "OK".
    std::deque<std::optional<std::string>> PrintPings;
    bool ClockSet = false;  // a "SET TIME" has come
    bool Silent = false;    // nothing answers at all
    // Commands answered with a status line of their own (by prefix).
    std::vector<std::pair<std::string, std::string>> Refuse;

    std::unique_ptr<TFDComm> MakeLink() {
        auto p = std::make_unique<TrackingPort>(clock_, d_);
        port_ = p.get();
        port_->OnWrite = [this](const std::string& w) { Respond(w); };
        return std::make_unique<TFDComm>("/dev/scripted", 0, std::move(p), &clock_);
    }
    // Valid while the writer lives (in its event handlers, for instance).
    ScriptedPort* Port() const { return port_; }

    struct Heard {
        std::string cmd;
        std::int64_t at;
        bool printing;
    };
    std::vector<Heard> Commands() const {
        std::lock_guard<std::mutex> lock(mu_);
        return heard_;
    }
    bool HeardStartingWith(const std::string& prefix) const {
        for (const auto& h : Commands())
            if (h.cmd.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // The times of the pings after the print request.
    std::vector<std::int64_t> PrintPingTimes() const {
        std::vector<std::int64_t> out;
        for (const auto& h : Commands())
            if (h.printing && h.cmd.empty()) out.push_back(h.at);
        return out;
    }

private:
    void Respond(const std::string& w) {
        if (w.size() < 4 || w.compare(0, 2, "\r\n") != 0 || w.compare(w.size() - 2, 2, "\r\n") != 0) return;
        // The wire is Windows-1251.
        const std::string cmd = platform::Cp1251ToUtf8(w.substr(2, w.size() - 4));
        {
            std::lock_guard<std::mutex> lock(mu_);
            heard_.push_back({cmd, clock_.NowMs(), printing_});
        }
        auto answer = [this](const std::string& bytes, std::int64_t delay = 0) { port_->Feed(bytes, delay); };
        if (Silent) return;
        for (const auto& [prefix, status] : Refuse)
            if (cmd.rfind(prefix, 0) == 0) return answer(Status(status));
        if (cmd.rfind("LOGIN ", 0) == 0) {
            if (cmd.substr(6) == Password) {
                loggedIn_ = true;
                answer(WithData(""));
            } else {
                answer(Status("ERROR 3: Invalid password"));
            }
            return;
        }
        if (!Password.empty() && !loggedIn_) return answer(Status("Enter password!"));
        if (cmd.empty()) {
            std::optional<std::string> s = "OK";
            if (printing_) {
                if (!PrintPings.empty()) {
                    s = PrintPings.front();
                    PrintPings.pop_front();
                }
            } else if (typeRead_ && StatusPing) {
                s = StatusPing();
            }
            if (s) answer(Status(*s));
            return;
        }
        if (cmd == "INFO TYPE") {
            typeRead_ = true;
            return answer(WithData("ETR"));
        }
        if (cmd == "INFO LINESIZE") return answer(WithData("42"));
        if (cmd == "INFO MOD") return answer(WithData("ETR-T"));
        if (cmd.rfind("SET TIME ", 0) == 0) {
            ClockSet = true;
            return answer(Status("OK"));
        }
        if (cmd.rfind("SKLEN ", 0) == 0) {
            std::vector<std::string> wire;
            for (const auto& b : Stream) wire.push_back(platform::Utf8ToCp1251(b.text));
            const std::size_t first = wire.empty() ? 0 : wire[0].size();
            answer("\r\n" + std::to_string(first) + "\r\n", StreamDelayMs);
            for (std::size_t i = 0; i < wire.size(); ++i) {
                const std::size_t next = i + 1 < wire.size() ? wire[i + 1].size() : 0;
                answer(wire[i] + "\r\n" + std::to_string(next) + "\r\n", Stream[i].afterMs);
            }
            return;
        }
        if (cmd.rfind("KLEN ", 0) == 0) {
            printing_ = true;
            return answer(Status("OK"));
        }
        answer(Status("ERROR 1: Unknown command"));
    }

    FakeClock& clock_;
    TestDispatcher& d_;
    TrackingPort* port_ = nullptr;
    bool typeRead_ = false;
    bool loggedIn_ = false;
    bool printing_ = false;
    mutable std::mutex mu_;
    std::vector<Heard> heard_;
};

// What the window would see of one job.
struct Outcome {
    struct Step {
        std::int32_t no;
        std::int32_t total;
        std::string status;
        bool inGui;
    };
    std::vector<Step> steps;
    Lines lines;                         // every line handed out, in order
    std::vector<std::size_t> batches;    // lines per hand-out in the worker thread
    int done = 0;
    std::vector<std::string> errors;
};

// One job over a scripted device: a fake clock, a GUI loop, a password
// prompt and the device, with the events wired the way the window wires
// them.
struct Rig {
    FakeClock clock;
    TestDispatcher d;
    ScriptedUi ui{&d};
    ScriptedEtr dev{clock, d};
    Outcome out;
    std::mutex mu;
    std::function<void(TFDDataWriter*)> onStep;  // after the lines were taken
    std::function<void(TFDDataWriter*)> onDone;  // after the lines were taken

    TFDDataWriterRS* MakeWriter(std::uint8_t mode, const std::string& params = "2024-01-01T00:00:00 2024-12-31T23:59:59 ") {
        auto* w = new TFDDataWriterRS(dev.MakeLink(), mode, "", &d, &ui);
        w->OnProgress = [this](TFDDataWriter* s) {
            std::lock_guard<std::mutex> lock(mu);
            const bool gui = d.isGuiThread();
            out.steps.push_back({s->StepNo, s->TotalSteps, s->StatusText, gui});
            if (auto* j = s->FindData<TFDD_Journal>()) {
                Lines batch = j->TakeLines();
                if (!gui) out.batches.push_back(batch.size());
                out.lines.insert(out.lines.end(), batch.begin(), batch.end());
            }
            if (onStep) onStep(s);
        };
        w->OnDone = [this](TFDDataWriter* s) {
            EXPECT_TRUE(d.isGuiThread());
            {
                std::lock_guard<std::mutex> lock(mu);
                ++out.done;
                if (auto* j = s->FindData<TFDD_Journal>()) {
                    Lines rest = j->TakeLines();
                    out.lines.insert(out.lines.end(), rest.begin(), rest.end());
                }
            }
            if (onDone) onDone(s);
        };
        w->OnError = [this](TFDDataWriter* s) {
            EXPECT_TRUE(d.isGuiThread());
            // The port is closed before the failure is reported.
            EXPECT_FALSE(dev.Port()->IsOpen());
            std::lock_guard<std::mutex> lock(mu);
            out.errors.push_back(s->ErrorText);
        };
        w->AddData(std::make_unique<TFDD_Journal>(TFDD_Journal::jkKlen, params));
        return w;
    }

    // Starts the job and plays the GUI loop until the writer has freed itself.
    void Run(TFDDataWriterRS* w) {
        ASSERT_EQ(TFDDataWriter::LiveWriters(), 1);
        w->Start();
        ASSERT_TRUE(d.RunUntilWritersGone(std::chrono::seconds(60))) << "the job did not end";
    }
    int TerminalEvents() const { return out.done + static_cast<int>(out.errors.size()); }
};

std::string Describe(const std::vector<std::string>& errors) { return errors.empty() ? "" : errors[0]; }

TEST(ScriptedKlenRead, HandOutsNeedMoreThan100LinesAndMoreThan500Ms) {
    struct Case {
        const char* name;
        std::int64_t streamDelayMs;
        std::vector<Block> blocks;
        std::vector<std::size_t> batches;
    };
    const Case cases[] = {
        {"101 lines after 501 ms", 0, {{Numbered(0, 101), 501}}, {101}},
        {"101 lines after exactly 500 ms: none", 0, {{Numbered(0, 101), 500}}, {}},
        {"100 lines however long: none", 0, {{Numbered(0, 100), 1900}}, {}},
        {"lines gather across blocks", 0, {{Numbered(0, 60), 0}, {Numbered(60, 41), 501}}, {101}},
        {"time gathers across blocks", 0, {{Numbered(0, 101), 300}, {Numbered(101, 1), 201}}, {102}},
        {"the time counts again from each hand-out", 0,
         {{Numbered(0, 101), 501}, {Numbered(101, 101), 400}, {Numbered(202, 1), 101}},
         {101, 102}},
        {"the time counts from the start of the stream, not of the job", 1500,
         {{Numbered(0, 101), 400}},
         {}},
        {"at most one hand-out per block", 0, {{Numbered(0, 1000), 501}}, {1000}},
        {"several hand-outs over thousands of lines", 0,
         {{Numbered(0, 1500), 600}, {Numbered(1500, 1500), 600}, {Numbered(3000, 1500), 600},
          {Numbered(4500, 1500), 100}},
         {1500, 1500, 1500}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.dev.StreamDelayMs = c.streamDelayMs;
        rig.dev.Stream = c.blocks;
        int total = 0;
        for (const auto& b : c.blocks)
            for (char ch : b.text) total += ch == '\n';
        rig.Run(rig.MakeWriter(TFDDataWriter::wmRead));
        ASSERT_EQ(rig.out.done, 1) << Describe(rig.out.errors);
        EXPECT_TRUE(rig.out.errors.empty());
        EXPECT_EQ(rig.out.batches, c.batches);
        // Complete and in order, across the hand-outs and the completion.
        EXPECT_EQ(rig.out.lines, NumberedLines(0, total));
    }
}

TEST(ScriptedKlenRead, StepsArePlannedAndCounted) {
    Rig rig;
    rig.dev.Stream = {{Numbered(0, 150), 600}, {Numbered(150, 150), 600}};
    std::int32_t stepNoAtDone = -1, totalAtDone = -1;
    rig.onDone = [&](TFDDataWriter* s) {
        stepNoAtDone = s->StepNo;
        totalAtDone = s->TotalSteps;
    };
    rig.Run(rig.MakeWriter(TFDDataWriter::wmRead));
    ASSERT_EQ(rig.out.done, 1) << Describe(rig.out.errors);
    ASSERT_EQ(rig.out.steps.size(), 4u);
    // Start's step in the caller's thread, before anything was planned.
    EXPECT_EQ(rig.out.steps[0].no, 1);
    EXPECT_EQ(rig.out.steps[0].total, 0);
    EXPECT_EQ(rig.out.steps[0].status, "");
    EXPECT_TRUE(rig.out.steps[0].inGui);
    // The connect step: ten planned, in the GUI thread.
    EXPECT_EQ(rig.out.steps[1].no, 2);
    EXPECT_EQ(rig.out.steps[1].total, 10);
    EXPECT_EQ(rig.out.steps[1].status, kConnecting);
    EXPECT_TRUE(rig.out.steps[1].inGui);
    // Then 2 + one step for the journal; the hand-outs run past the plan,
    // in the worker thread.
    for (std::size_t i = 2; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rig.out.steps[i].no, static_cast<std::int32_t>(i + 1));
        EXPECT_EQ(rig.out.steps[i].total, 3);
        EXPECT_FALSE(rig.out.steps[i].inGui);
    }
    EXPECT_EQ(stepNoAtDone, 4);
    EXPECT_EQ(totalAtDone, 3);
}

TEST(ScriptedKlenRead, LinesWaitingInAJournalCountInThePlan) {
    Rig rig;
    rig.dev.Stream = {{Numbered(0, 3), 0}};
    std::int32_t totalAtDone = -1;
    rig.onDone = [&](TFDDataWriter* s) { totalAtDone = s->TotalSteps; };
    auto* w = rig.MakeWriter(TFDDataWriter::wmRead);
    w->OnProgress = nullptr;  // nobody takes the waiting lines before the plan
    auto* j = w->FindData<TFDD_Journal>();
    j->AddLine("old 1");
    j->AddLine("old 2");
    rig.Run(w);
    ASSERT_EQ(rig.out.done, 1) << Describe(rig.out.errors);
    EXPECT_EQ(totalAtDone, 2 + 3);  // the journal's waiting lines plus one
    EXPECT_EQ(rig.out.lines, (Lines{"old 1", "old 2", "Line 0", "Line 1", "Line 2"}));
}

TEST(ScriptedKlenRead, AStreamBecomesTheSameLinesWhateverItsBlocks) {
    struct Case {
        const char* name;
        std::vector<std::string> blocks;
        Lines lines;
    };
    const Case cases[] = {
        {"CR LF split across two blocks", {"abc\r", "\ndef\r\n"}, {"abc", "def"}},
        {"the last line without a line end", {"abc\r\nde", "f"}, {"abc", "def"}},
        {"a final line end adds no empty line", {"abc\r\n", "def\r\n"}, {"abc", "def"}},
        {"a tape ending in CR adds no line", {"abc\r\ndef\r"}, {"abc", "def"}},
        {"a lone CR as the last block", {"abc\r\ndef", "\r"}, {"abc", "def"}},
        {"CR, LF and CR LF end one line each", {"a\rb\nc\r\nd\r\n"}, {"a", "b", "c", "d"}},
        {"LF CR ends two", {"a\n\rb\r\n"}, {"a", "", "b"}},
        {"empty lines are kept", {"\r\n\r\n", "x\r\n"}, {"", "", "x"}},
        {"Cyrillic text", {"КАСОВ БОН\r", "\n№ 17\r\n"}, {"КАСОВ БОН", "№ 17"}},
        {"nothing at all", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        for (const auto& b : c.blocks) rig.dev.Stream.push_back({b, 0});
        rig.Run(rig.MakeWriter(TFDDataWriter::wmRead));
        ASSERT_EQ(rig.out.done, 1) << Describe(rig.out.errors);
        EXPECT_EQ(rig.out.lines, c.lines);
    }
}

TEST(ScriptedKlenRead, ACancelAtAHandOutEndsTheReadWithTheTailAsTheLastLine) {
    Rig rig;
    rig.dev.Stream = {{Numbered(0, 150) + "Line 15", 600}, {"0\r\n" + Numbered(151, 500), 600}};
    rig.onStep = [&](TFDDataWriter* s) {
        if (!rig.d.isGuiThread()) s->Cancel();
    };
    rig.Run(rig.MakeWriter(TFDDataWriter::wmRead));
    ASSERT_EQ(rig.TerminalEvents(), 1);
    ASSERT_EQ(rig.out.done, 1) << Describe(rig.out.errors);
    EXPECT_EQ(rig.out.batches, std::vector<std::size_t>{150});
    Lines expected = NumberedLines(0, 150);
    expected.push_back("Line 15");  // the unfinished tail; the next block is never read
    EXPECT_EQ(rig.out.lines, expected);
}

TEST(ScriptedKlenRead, ACompletionHandlerThatRaisesIsFollowedByTheErrorEventOnly) {
    Rig rig;
    rig.dev.Stream = {{Numbered(0, 5), 0}};
    bool portOpenAtDone = true;
    rig.onDone = [&](TFDDataWriter*) {
        portOpenAtDone = rig.dev.Port()->IsOpen();
        rig.d.Mark("done");
        throw std::runtime_error("the window failed");
    };
    rig.Run(rig.MakeWriter(TFDDataWriter::wmRead));
    EXPECT_FALSE(portOpenAtDone) << "the port was still open at the completion event";
    EXPECT_EQ(rig.out.done, 1);
    EXPECT_EQ(rig.out.errors, std::vector<std::string>{"the window failed"});
    // The link goes with the writer, in the worker thread, after the last event.
    ASSERT_EQ(rig.d.Count("port destroyed"), 1);
    EXPECT_NE(rig.d.Find("port destroyed")[0].thread, rig.d.GuiThread());
    const auto recs = rig.d.Records();
    EXPECT_EQ(recs.back().what, "port destroyed");
}

// The fiscal status poll: the text device's ping after the type query.
TEST(ScriptedPrologue, EveryAnswerOfTheFiscalStatusPoll) {
    const std::string noAnswer = "Communication error! [MD][]:\r\n\"GPRS Modem does not respond. Timeout!\"";
    struct Case {
        const char* name;
        std::function<std::optional<std::string>(ScriptedEtr&)> ping;
        std::string error;  // "" = the read goes on and completes
        bool clockSet;
    };
    const Case cases[] = {
        {"ready", [](ScriptedEtr&) { return std::optional<std::string>("OK"); }, "", false},
        {"a password demand goes on as ready",
         [](ScriptedEtr&) { return std::optional<std::string>("Enter password!"); }, "", false},
        {"busy", [](ScriptedEtr&) { return std::optional<std::string>("BUSY"); },
         "Фискалното устройството е заето!\r\nDevice is bussy! [MD][]:\r\n\"Try again later!\"", false},
        {"no answer", [](ScriptedEtr&) { return std::optional<std::string>(); },
         "Фискалното устройството не отговаря!\r\n" + noAnswer +
             "\r\n\r\nИма връзка с модема но не и с фискалното устройство!\r\n"
             "Моля проверете дали фискалното устройство не е изключено!",
         false},
        {"an error until the clock is set",
         [](ScriptedEtr& dev) {
             return std::optional<std::string>(dev.ClockSet ? "OK" : "ERROR 7: RAM reset");
         },
         "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.dev.StatusPing = [&rig, &c] { return c.ping(rig.dev); };
        rig.dev.Stream = {{Numbered(0, 2), 0}};
        rig.Run(rig.MakeWriter(TFDDataWriter::wmRead));
        ASSERT_EQ(rig.TerminalEvents(), 1);
        EXPECT_EQ(rig.dev.ClockSet, c.clockSet);
        if (c.error.empty()) {
            EXPECT_EQ(rig.out.done, 1) << Describe(rig.out.errors);
            EXPECT_EQ(rig.out.lines, NumberedLines(0, 2));
        } else {
            EXPECT_EQ(rig.out.errors, std::vector<std::string>{c.error});
            EXPECT_FALSE(rig.dev.HeardStartingWith("SKLEN"));
        }
    }
}

TEST(ScriptedPrologue, FailuresOfTheConnectionAndTheReadRequests) {
    const std::string silent = "Communication error! [MD][]:\r\n\"GPRS Modem does not respond. Timeout!\"";
    struct Case {
        const char* name;
        bool silent;
        std::string refused;  // command prefix answered "ERROR 9: Refused"
        std::string error;
    };
    const Case cases[] = {
        {"no device at any speed", true, "", "Не е намерено устройство!\r\n\r\n" + silent},
        {"the type query", false, "INFO TYPE",
         "Грешка при четене \"ФУ - Тип\"\r\n\r\nDevice respond error! [MD][INFO TYPE]:\r\n\"ERROR 9: Refused\""},
        {"the line length", false, "INFO LINESIZE",
         "Грешка при четене \"ФУ - Модел\"\r\nDevice respond error! [MD][INFO LINESIZE]:\r\n\"ERROR 9: "
         "Refused\"\r\n"},
        {"the model", false, "INFO MOD",
         "Грешка при четене \"ФУ - Модел\"\r\nDevice respond error! [MD][INFO MOD]:\r\n\"ERROR 9: Refused\"\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.dev.Silent = c.silent;
        if (!c.refused.empty()) rig.dev.Refuse = {{c.refused, "ERROR 9: Refused"}};
        rig.dev.Stream = {{Numbered(0, 2), 0}};
        rig.Run(rig.MakeWriter(TFDDataWriter::wmRead));
        ASSERT_EQ(rig.TerminalEvents(), 1);
        EXPECT_EQ(rig.out.errors, std::vector<std::string>{c.error});
        EXPECT_FALSE(rig.dev.HeardStartingWith("SKLEN"));
        EXPECT_TRUE(rig.out.lines.empty());
    }
}

TEST(ScriptedPrologue, TheModemLogin) {
    const std::string refused = "Неуспешен логин!\r\nDevice respond error! [MD][LOGIN]:\r\n\"ERROR 3: Invalid password\"";
    struct Case {
        const char* name;
        std::optional<std::string> answer;
        std::string sent;   // the login the device heard ("" = none)
        std::string error;  // "" = the read completes
    };
    const Case cases[] = {
        {"right", "Тайна 7", "LOGIN Тайна 7", ""},
        {"wrong", "грешна", "LOGIN грешна", refused},
        {"empty, sent as entered", "", "LOGIN ", refused},
        {"dialog closed without OK", std::nullopt, "", kCancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.dev.Password = "Тайна 7";
        rig.dev.Stream = {{Numbered(0, 2), 0}};
        rig.ui.Answers = {c.answer};
        rig.Run(rig.MakeWriter(TFDDataWriter::wmRead));
        ASSERT_EQ(rig.TerminalEvents(), 1);
        ASSERT_EQ(rig.ui.Captions.size(), 1u);
        EXPECT_EQ(rig.ui.Captions[0], "Достъп до модема - изисква се парола!");
        EXPECT_EQ(rig.ui.Prompts[0], "Моля въведете парола за достъп до модема");
        EXPECT_EQ(rig.ui.Threads[0], rig.d.GuiThread());
        Lines logins;
        for (const auto& h : rig.dev.Commands())
            if (h.cmd.rfind("LOGIN", 0) == 0) logins.push_back(h.cmd);
        EXPECT_EQ(logins, c.sent.empty() ? Lines{} : Lines{c.sent});
        if (c.error.empty()) {
            EXPECT_EQ(rig.out.done, 1) << Describe(rig.out.errors);
            EXPECT_EQ(rig.out.lines, NumberedLines(0, 2));
        } else {
            EXPECT_EQ(rig.out.errors, std::vector<std::string>{c.error});
        }
    }
}

TEST(ScriptedKlenPrint, ThePollAfterThePrintRequest) {
    using Pings = std::deque<std::optional<std::string>>;
    const std::string head = "Грешка при печат \"КЛЕН\"\r\n";
    struct Case {
        const char* name;
        Pings pings;
        std::string error;  // "" = the completion event
        int busySteps;      // steps taken for busy answers
    };
    const Case cases[] = {
        {"ready at once", {}, "", 0},
        {"busy twice, then ready", {"BUSY", "BUSY"}, "", 2},
        {"busy, then a device error", {"BUSY", "ERROR 5: Paper out"},
         head + "Device respond error! [MD][]:\r\n\"ERROR 5: Paper out\"\r\n", 1},
        {"a password demand", {"Enter password!"},
         head + "Device respond with error! [MD][]:\r\n\"Device require password!\"\r\n", 0},
        {"no answer", {std::nullopt},
         head + "Communication error! [MD][]:\r\n\"GPRS Modem does not respond. Timeout!\"\r\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.dev.PrintPings = c.pings;
        const std::string params = "2024-02-01T00:00:00 2024-02-29T23:59:59 ";
        rig.Run(rig.MakeWriter(TFDDataWriter::wmWrite, params));
        ASSERT_EQ(rig.TerminalEvents(), 1);
        EXPECT_TRUE(rig.dev.HeardStartingWith("KLEN " + params));
        EXPECT_FALSE(rig.dev.HeardStartingWith("SKLEN"));
        if (c.error.empty()) {
            EXPECT_EQ(rig.out.done, 1) << Describe(rig.out.errors);
        } else {
            EXPECT_EQ(rig.out.errors, std::vector<std::string>{c.error});
        }
        // Start's step, the connect step, then one step per busy answer,
        // each through the synchronise call.
        ASSERT_EQ(rig.out.steps.size(), 2u + c.busySteps);
        for (const auto& s : rig.out.steps) EXPECT_TRUE(s.inGui);
        // At least 500 ms between two polls.
        const auto times = rig.dev.PrintPingTimes();
        ASSERT_EQ(times.size(), std::max<std::size_t>(1, c.pings.size() + (c.error.empty() ? 1 : 0)));
        for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 500) << i;
    }
}

TEST(ScriptedKlenPrint, ACancelAtABusyAnswerStopsPollingAndCompletes) {
    Rig rig;
    rig.dev.PrintPings = {"BUSY", "BUSY", "BUSY", "BUSY"};
    rig.onStep = [](TFDDataWriter* s) {
        if (s->StepNo == 4) s->Cancel();  // the second busy answer
    };
    rig.Run(rig.MakeWriter(TFDDataWriter::wmWrite));
    ASSERT_EQ(rig.TerminalEvents(), 1);
    EXPECT_EQ(rig.out.done, 1) << Describe(rig.out.errors);
    EXPECT_EQ(rig.dev.PrintPingTimes().size(), 2u);  // no poll after the cancel
}

}  // namespace
