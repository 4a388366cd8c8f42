// The KLEN pipeline at full speed: a simulated device (in a child process)
// streams a tape of a million lines over a pseudo-terminal as fast as the
// pseudo-terminal allows; the client side reads it through the real serial
// layer and TFDComm (StartKlenRead/GetKlenBlock), cuts it into lines
// (TFDD_Journal::TakeCompleteLines) and hands the lines out.
//
//   BM_KlenLink  the link and the line cutter alone, handing lines out on the
//                job's schedule (more than 100 waiting, 500 ms apart)
//   BM_KlenJob   the whole worker job (TFDDataWriterRS, mode 0): connect,
//                prologue, stream, hand-outs through its progress event in
//                the worker thread, completion through a dispatcher
//
// Counters: lines/s and bytes/s of tape, the client's CPU seconds per
// megabyte (process CPU time; the device is another process), and
// wire_ratio = client CPU time / the time the same bytes take on the wire at
// 115200 baud. The goal is a wire_ratio under 0.01.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "devicedata/FDDJournal.h"
#include "devicedata/FDDataWriterRS.h"
#include "devicelink/FDCommUnit.h"

namespace {

bench::SimProcess* g_sim = nullptr;

// A dispatcher of our own: the benchmark thread plays the GUI thread and
// runs the queued work while it waits for the job.
class LoopDispatcher : public GuiDispatcher {
public:
    LoopDispatcher() : gui_(std::this_thread::get_id()) {}

    void invokeBlocking(const std::function<void()>& fn) override {
        if (isGuiThread()) {
            fn();
            return;
        }
        std::exception_ptr failure;
        bool done = false;
        {
            std::lock_guard lk(m_);
            q_.push_back([&] {
                try {
                    fn();
                } catch (...) {
                    failure = std::current_exception();
                }
                std::lock_guard lk2(m_);
                done = true;
                cv_.notify_all();
            });
        }
        cv_.notify_all();
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return done; });
        if (failure) std::rethrow_exception(failure);
    }
    void post(const std::function<void()>& fn) override {
        {
            std::lock_guard lk(m_);
            q_.push_back(fn);
        }
        cv_.notify_all();
    }
    bool isGuiThread() const override { return std::this_thread::get_id() == gui_; }

    // Runs queued work until done() holds.
    void RunUntil(const std::function<bool()>& done) {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lk(m_);
                cv_.wait_for(lk, std::chrono::milliseconds(20), [&] { return !q_.empty(); });
                if (q_.empty()) {
                    lk.unlock();
                    if (done()) return;
                    continue;
                }
                job = std::move(q_.front());
                q_.pop_front();
            }
            job();
        }
    }

private:
    std::thread::id gui_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> q_;
};

class NoPassword : public UiServices {
public:
    std::optional<std::string> askPassword(const std::string&, const std::string&) override { return std::nullopt; }
};

struct RunFigures {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double simCpuSeconds = 0;
    long long lines = 0;
    long long bytes = 0;
    int handOuts = 0;
};

void Report(benchmark::State& state, const std::vector<RunFigures>& runs) {
    RunFigures sum;
    for (const auto& r : runs) {
        sum.wallSeconds += r.wallSeconds;
        sum.cpuSeconds += r.cpuSeconds;
        sum.simCpuSeconds += r.simCpuSeconds;
        sum.lines += r.lines;
        sum.bytes += r.bytes;
        sum.handOuts += r.handOuts;
    }
    const double n = static_cast<double>(runs.size());
    const double mb = static_cast<double>(sum.bytes) / 1e6;
    state.counters["lines"] = static_cast<double>(sum.lines) / n;
    state.counters["lines_per_s"] = static_cast<double>(sum.lines) / sum.wallSeconds;
    state.counters["MB_per_s"] = mb / sum.wallSeconds;
    state.counters["cpu_s_per_MB"] = sum.cpuSeconds / mb;
    state.counters["wire_ratio"] = sum.cpuSeconds / bench::WireSeconds(static_cast<double>(sum.bytes));
    state.counters["sim_cpu_s"] = sum.simCpuSeconds / n;
    state.counters["client_cpu_s"] = sum.cpuSeconds / n;
    state.counters["hand_outs"] = static_cast<double>(sum.handOuts) / n;
}

void BM_KlenLink(benchmark::State& state) {
    g_sim->SetBlockSize(static_cast<int>(state.range(0)));
    std::vector<RunFigures> runs;
    for (auto _ : state) {
        RunFigures r;
        const double sim0 = g_sim->CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = bench::ProcessCpuSeconds();

        TFDComm link(g_sim->Path(), 3);
        if (!link.OpenPort(g_sim->Path(), 3)) {
            state.SkipWithError(link.LastError.c_str());
            return;
        }
        TFDD_Journal journal(TFDD_Journal::jkKlen, bench::kAllDates);
        std::vector<std::string> handed;  // the window's line list
        int count = 0;
        if (!link.StartKlenRead(journal.Params, count)) {
            state.SkipWithError(link.LastError.c_str());
            return;
        }
        std::string buf, data;
        auto last = std::chrono::steady_clock::now();
        auto handOut = [&] {
            std::vector<std::string> lines = journal.TakeLines();
            if (handed.empty())
                handed = std::move(lines);
            else
                handed.insert(handed.end(), std::make_move_iterator(lines.begin()),
                              std::make_move_iterator(lines.end()));
            ++r.handOuts;
        };
        while (count > 0) {
            data.clear();
            if (!link.GetKlenBlock(count, data)) {
                state.SkipWithError(link.LastError.c_str());
                return;
            }
            buf += data;
            journal.TakeCompleteLines(buf);
            const auto now = std::chrono::steady_clock::now();
            if (journal.LineCount() > 100 && now - last > std::chrono::milliseconds(500)) {
                handOut();
                last = now;
            }
        }
        journal.FlushTail(buf);
        handOut();
        link.ClosePort();

        r.cpuSeconds = bench::ProcessCpuSeconds() - c0;
        r.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r.simCpuSeconds = g_sim->CpuSeconds() - sim0;
        r.lines = static_cast<long long>(handed.size());
        // Data holds UTF-8; the figures are of the tape as sent.
        r.bytes = g_sim->TapeBytes();
        if (r.lines != g_sim->TapeLines()) {
            state.SkipWithError("not every tape line arrived");
            return;
        }
        state.SetIterationTime(r.wallSeconds);
        runs.push_back(r);
    }
    Report(state, runs);
}
BENCHMARK(BM_KlenLink)->Arg(1000)->Arg(4096)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_KlenJob(benchmark::State& state) {
    g_sim->SetBlockSize(static_cast<int>(state.range(0)));
    std::vector<RunFigures> runs;
    for (auto _ : state) {
        RunFigures r;
        LoopDispatcher gui;
        NoPassword ui;
        std::mutex linesLock;
        std::vector<std::string> handed;
        std::atomic<bool> ended{false};
        std::string error;

        const double sim0 = g_sim->CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = bench::ProcessCpuSeconds();

        auto* writer = new TFDDataWriterRS(g_sim->Path(), TFDDataWriter::wmRead, "", &gui, &ui);
        auto take = [&](TFDDataWriter* sender) {
            auto* j = sender->FindData<TFDD_Journal>();
            if (!j) return;
            std::vector<std::string> lines = j->TakeLines();
            std::lock_guard lk(linesLock);
            if (handed.empty())
                handed = std::move(lines);
            else
                handed.insert(handed.end(), std::make_move_iterator(lines.begin()),
                              std::make_move_iterator(lines.end()));
        };
        writer->OnProgress = [&](TFDDataWriter* s) {
            take(s);
            ++r.handOuts;
        };
        writer->OnDone = [&](TFDDataWriter* s) {
            take(s);
            ended = true;
        };
        writer->OnError = [&](TFDDataWriter* s) {
            error = s->ErrorText;
            ended = true;
        };
        writer->AddData(std::make_unique<TFDD_Journal>(TFDD_Journal::jkKlen, bench::kAllDates));
        writer->Start();
        gui.RunUntil([&] { return ended.load() && TFDDataWriter::LiveWriters() == 0; });

        r.cpuSeconds = bench::ProcessCpuSeconds() - c0;
        r.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r.simCpuSeconds = g_sim->CpuSeconds() - sim0;
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        r.lines = static_cast<long long>(handed.size());
        r.bytes = g_sim->TapeBytes();
        if (r.lines != g_sim->TapeLines()) {
            state.SkipWithError("not every tape line arrived");
            return;
        }
        state.SetIterationTime(r.wallSeconds);
        runs.push_back(r);
    }
    Report(state, runs);
}
BENCHMARK(BM_KlenJob)->Arg(1000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The device first, while this process has no thread yet.
    bench::SimSetup opts;
    opts.type = "ETR";  // the text device type: the job's prologue is the modem part alone
    opts.version = "3.1811.0.0";
    bench::SimProcess sim(opts);
    g_sim = &sim;

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("tape_lines", std::to_string(sim.TapeLines()));
    benchmark::AddCustomContext("tape_bytes", std::to_string(sim.TapeBytes()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
