// The window under a streaming tape: the main window reads a KLEN of a
// million lines from the simulated device (a child process, unpaced, so the
// lines come as fast as the pseudo-terminal allows) through its real path:
// the worker's hand-out into the window's line list, the posted show
// requests, and the status memo, which draws the lines from the window's
// line list. The offscreen platform paints as usual.
//
//   BM_WindowKlen      the real window, end to end
//   BM_MemoCopy        Ctrl+A and Ctrl+C on the status memo showing the whole
//                      tape between a report and a failure text: the time to
//                      the text on the clipboard, and what selecting costs
//   BM_PlainMemoFloor  for comparison: a plain QPlainTextEdit receiving the
//                      same lines in the same batches with appendPlainText
//                      (the least a memo built on a text document costs)
//
// Counters: show_max_ms, the longest time the GUI thread spent on one
// hand-out (one show request; goal under 16 ms); event_max_ms, the longest
// any single GUI event took during the read (paints included); total_s;
// peak_B_per_line and held_B_per_line, the heap bytes per line at the peak
// and after the read (the process's heap, Qt's included, above the level
// before the read); text_B_per_line, the tape's own bytes per line (Windows-
// 1251 text and CR LF); mem_ratio = peak / text (goal: at most 3).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QFontDatabase>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QKeyEvent>
#include <QToolBar>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/HeapCounter.h"
#include "devicedata/FDData.h"
#include "devicesim/SimKlen.h"
#include "platform/Cp1251.h"
#include "shell/MainWindow.h"
#include "shell/KlenLines.h"
#include "shell/ShellHooks.h"
#include "shell/StatusMemo.h"
#include "shell/WaitWindow.h"
#include "tests/shell/MainWindowTestAccess.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

bench::SimProcess* g_sim = nullptr;
// Lines per show request of the last window run; the floor replays them.
std::vector<int> g_batches;

double MsOf(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The share of hand-outs over the 16 ms of one frame, and the 99th
// percentile: on a shared machine a single slow event may be the scheduler's.
void SetSpreadCounters(benchmark::State& state, std::vector<double> ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    const auto over = std::count_if(ms.begin(), ms.end(), [](double v) { return v >= 16.0; });
    state.counters["over_16ms"] = static_cast<double>(over);
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// Times every event the GUI thread handles at the outermost level (what a
// nested event costs is part of the event that sent it).
class TimingApp : public QApplication {
public:
    using QApplication::QApplication;

    TfrmMain* window = nullptr;  // show requests of this window are hand-outs
    bool recording = false;
    double showMaxMs = 0, showTotalMs = 0;
    int shows = 0;
    double eventMaxMs = 0;
    int eventMaxType = 0;
    std::vector<int> batches;
    std::vector<double> showMs;
    SteadyClock::time_point doneAt{};

    void Reset() {
        showMaxMs = showTotalMs = 0;
        shows = 0;
        eventMaxMs = 0;
        eventMaxType = 0;
        batches.clear();
        showMs.clear();
        doneAt = {};
    }

    bool notify(QObject* receiver, QEvent* e) override {
        if (!recording || depth_ > 0 || QThread::currentThread() != thread()) return QApplication::notify(receiver, e);
        const bool show = window && receiver == window && e->type() == TfrmMain::WM_KLEN_SHOW;
        const bool done = window && receiver == window && e->type() == TfrmMain::WM_KLEN_DONE;
        const int type = e->type();
        const std::int32_t before = show ? Inside(*window).FLastShown() : 0;
        ++depth_;
        const auto t0 = SteadyClock::now();
        const bool r = QApplication::notify(receiver, e);
        const auto t1 = SteadyClock::now();
        --depth_;
        const double ms = MsOf(t1 - t0);
        if (ms > eventMaxMs) {
            eventMaxMs = ms;
            eventMaxType = type;
        }
        if (show) {
            const int n = Inside(*window).FLastShown() - before;
            if (n > 0) {
                batches.push_back(n);
                showMs.push_back(ms);
                ++shows;
                showTotalMs += ms;
                if (ms > showMaxMs) showMaxMs = ms;
            }
        }
        if (done) doneAt = t1;
        return r;
    }

private:
    int depth_ = 0;
};

TimingApp* App() { return static_cast<TimingApp*>(QCoreApplication::instance()); }

// Runs the event loop until pred holds (checked every 5 ms).
void SpinUntil(const std::function<bool()>& pred) {
    QEventLoop loop;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (pred()) loop.quit();
    });
    timer.start(5);
    if (!pred()) loop.exec();
}

void Settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

void SetMemoryCounters(benchmark::State& state, std::int64_t live0, std::int64_t peak, std::int64_t held,
                       long long lines, long rss0Kb, long peakRssKb) {
    const double text = static_cast<double>(g_sim->TapeBytes()) / static_cast<double>(g_sim->TapeLines());
    const double perLinePeak = static_cast<double>(peak - live0) / static_cast<double>(lines);
    state.counters["text_B_per_line"] = text;
    state.counters["peak_B_per_line"] = perLinePeak;
    state.counters["held_B_per_line"] = static_cast<double>(held - live0) / static_cast<double>(lines);
    state.counters["mem_ratio"] = perLinePeak / text;
    state.counters["peak_rss_MB"] = static_cast<double>(peakRssKb - rss0Kb) / 1024.0;
}

// Heap bytes of the window's line list: its chunks and offsets.
std::int64_t LineListBytes(TfrmMain* w) { return static_cast<std::int64_t>(Inside(*w).LinesHeapBytes()); }

void BM_WindowKlen(benchmark::State& state) {
    QTemporaryDir dir;
    QStringList errors;
    shell::ResetHooks();
    shell::hooks().settingsPath = dir.path() + QStringLiteral("/fdservice.ini");
    shell::hooks().message = [&](QWidget*, QMessageBox::Icon, const QString& text) { errors << text; };
    shell::hooks().password = [](QWidget*, const QString&, const QString&) -> std::optional<std::string> {
        return std::nullopt;
    };
    const std::string path = g_sim->Path();
    shell::hooks().portList = [path](std::vector<std::string>* captions, std::vector<std::string>* paths) {
        captions->push_back("fdsim");
        paths->push_back(path);
    };

    for (auto _ : state) {
        auto w = std::make_unique<TfrmMain>();
        w->resize(1024, 768);
        w->show();
        Settle();
        w->AReadFDDataExecute();
        CloseWaitMessage();
        Settle();
        if (!errors.isEmpty() || w->tbarKlenDate->isHidden()) {
            state.SkipWithError(("device-data read failed: " + errors.join(QStringLiteral(" | ")).toStdString()).c_str());
            return;
        }
        // The whole tape, every document type.
        w->cbPeriodTyp->setCurrentIndex(0);
        w->cbDocTyp->setCurrentIndex(0);
        w->SetDateTimeFrom(QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0)));
        w->SetDateTimeTo(QDateTime(QDate(2099, 12, 31), QTime(23, 59, 59)));
        Settle();

        App()->Reset();
        App()->window = w.get();
        bench::ResetPeakRss();
        const long rss0 = bench::RssKb();
        const std::int64_t live0 = bench::heap::Live();
        bench::heap::ResetPeak();
        const auto t0 = SteadyClock::now();
        App()->recording = true;
        w->ATarvelinExecute();
        SpinUntil([&] { return !w->JobRunning() && TFDDataWriter::LiveWriters() == 0; });
        Settle();  // the last paints
        App()->recording = false;
        const std::int64_t peak = bench::heap::Peak();
        const std::int64_t held = bench::heap::Live();
        const long peakRss = bench::PeakRssKb();

        const auto end = App()->doneAt != SteadyClock::time_point{} ? App()->doneAt : SteadyClock::now();
        const double total = std::chrono::duration<double>(end - t0).count();
        const long long lines = static_cast<long long>(w->LineCount());
        if (lines != g_sim->TapeLines() || !errors.isEmpty()) {
            state.SkipWithError(("lines " + std::to_string(lines) + " of " + std::to_string(g_sim->TapeLines()) +
                                 " " + errors.join(QStringLiteral(" | ")).toStdString())
                                    .c_str());
            return;
        }
        if (w->StatusMemo->ShownLineCount() < static_cast<std::size_t>(lines)) {
            state.SkipWithError("the memo does not hold every line");
            return;
        }
        state.SetIterationTime(total);
        state.counters["lines"] = static_cast<double>(lines);
        state.counters["total_s"] = total;
        state.counters["show_max_ms"] = App()->showMaxMs;
        state.counters["show_avg_ms"] = App()->shows ? App()->showTotalMs / App()->shows : 0;
        state.counters["shows"] = App()->shows;
        state.counters["event_max_ms"] = App()->eventMaxMs;
        state.counters["event_max_type"] = App()->eventMaxType;
        int maxBatch = 0;
        for (int b : App()->batches) maxBatch = std::max(maxBatch, b);
        state.counters["max_batch_lines"] = maxBatch;
        state.counters["show_ms_per_1k_lines"] = App()->showTotalMs / (static_cast<double>(lines) / 1000.0);
        SetSpreadCounters(state, App()->showMs);
        SetMemoryCounters(state, live0, peak, held, lines, rss0, peakRss);
        // What the window's own line list takes of it (the rest is the memo).
        state.counters["flines_B_per_line"] = static_cast<double>(LineListBytes(w.get())) / static_cast<double>(lines);
        g_batches = App()->batches;
        App()->window = nullptr;
        w.reset();
        Settle();
    }
}
BENCHMARK(BM_WindowKlen)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Copying the whole tape: the memo shows the device-data report, every line
// of the tape and a failure text after it (as the window's memo does after a
// read that failed at the very end); Ctrl+A then Ctrl+C go to it as key
// presses. copy_ms is the time from the Ctrl+C press to its return, with the
// text on the clipboard; select_B_per_line the heap that Ctrl+A took;
// copy_peak_B_per_line the heap at the peak of the copy (the text itself:
// two bytes a character); clipboard_chars the length of the copied text;
// copy_cpu_ms the GUI thread's CPU time for it; fill_floor_ms what making a
// text of that length filled with one character costs, for comparison.
void BM_MemoCopy(benchmark::State& state) {
    fdsim::KlenTapeOptions opts;
    opts.lines = static_cast<int>(g_sim->TapeLines());
    TKlenLines lines;
    std::mutex lock;
    {
        const std::vector<fdsim::KlenLine> tape = fdsim::SimKlen::GenerateTape(opts);
        for (const auto& l : tape) lines.Add(l.text);
    }
    for (auto _ : state) {
        auto memo = std::make_unique<TStatusMemo>();
        memo->SetLineSource(&lines, &lock);
        memo->resize(1024, 700);
        memo->show();
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        memo->AppendText(QStringLiteral("Данни за фискалното устройство\n\nФУ: DT448967    МФП: 02448967\n"), bold);
        memo->AppendLines(0, lines.size());
        QTextCharFormat red;
        red.setForeground(QColor(255, 0, 0));
        memo->AppendText(QStringLiteral("\nНеуспешно четене на данни от ФУ!\n"), red);
        Settle();
        const auto press = [&](Qt::Key key) {
            QKeyEvent e(QEvent::KeyPress, key, Qt::ControlModifier);
            QCoreApplication::sendEvent(memo.get(), &e);
        };
        const std::int64_t live0 = bench::heap::Live();
        bench::heap::ResetPeak();
        press(Qt::Key_A);
        const std::int64_t selected = bench::heap::Live();
        const auto t0 = SteadyClock::now();
        const double c0 = bench::ThreadCpuSeconds();
        press(Qt::Key_C);
        const double copyMs = MsOf(SteadyClock::now() - t0);
        state.counters["copy_cpu_ms"] = (bench::ThreadCpuSeconds() - c0) * 1e3;
        const std::int64_t peak = bench::heap::Peak();
        const qint64 chars = QGuiApplication::clipboard()->text().size();
        if (chars != memo->TextLength()) {
            state.SkipWithError("the clipboard does not hold the whole text");
            return;
        }
        state.SetIterationTime(copyMs / 1e3);
        const double n = static_cast<double>(lines.size());
        state.counters["lines"] = n;
        state.counters["copy_ms"] = copyMs;
        state.counters["clipboard_chars"] = static_cast<double>(chars);
        state.counters["select_B_per_line"] = static_cast<double>(selected - live0) / n;
        state.counters["copy_peak_B_per_line"] = static_cast<double>(peak - live0) / n;
        QGuiApplication::clipboard()->clear();
        memo.reset();
        Settle();
        // The floor: a text of the same length made and filled at once, in
        // fresh memory as the copy's is (first-touch page faults included).
        const auto f0 = SteadyClock::now();
        {
            const QString same(static_cast<qsizetype>(chars), QLatin1Char('x'));
            benchmark::DoNotOptimize(same.constData());
        }
        state.counters["fill_floor_ms"] = MsOf(SteadyClock::now() - f0);
    }
}
BENCHMARK(BM_MemoCopy)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The tape's lines as the window gets them (UTF-8).
const std::vector<std::string>& Utf8Tape() {
    static const std::vector<std::string> lines = [] {
        fdsim::KlenTapeOptions opts;
        opts.lines = static_cast<int>(g_sim->TapeLines());
        std::vector<std::string> out;
        const std::vector<fdsim::KlenLine> tape = fdsim::SimKlen::GenerateTape(opts);
        out.reserve(tape.size());
        for (const auto& l : tape) out.push_back(platform::Cp1251ToUtf8(l.text));
        return out;
    }();
    return lines;
}

void BM_PlainMemoFloor(benchmark::State& state) {
    // Made before the measurement, so that only the memo's own memory counts.
    const std::vector<std::string>& lines = Utf8Tape();
    std::vector<int> batches = g_batches;
    if (batches.empty()) batches.assign((lines.size() + 49999) / 50000, 50000);

    for (auto _ : state) {
        auto edit = std::make_unique<QPlainTextEdit>();
        edit->resize(1024, 700);
        edit->show();
        Settle();
        App()->Reset();
        bench::ResetPeakRss();
        const long rss0 = bench::RssKb();
        const std::int64_t live0 = bench::heap::Live();
        bench::heap::ResetPeak();
        App()->recording = true;
        const auto t0 = SteadyClock::now();
        double appendMax = 0;
        std::size_t at = 0;
        for (int b : batches) {
            const auto a0 = SteadyClock::now();
            QByteArray utf8;
            const std::size_t end = std::min(lines.size(), at + static_cast<std::size_t>(b));
            for (; at < end; ++at) {
                if (!utf8.isEmpty()) utf8.append('\n');
                utf8.append(lines[at].data(), static_cast<qsizetype>(lines[at].size()));
            }
            edit->appendPlainText(QString::fromUtf8(utf8));
            appendMax = std::max(appendMax, MsOf(SteadyClock::now() - a0));
            QCoreApplication::processEvents();
        }
        Settle();
        const double total = std::chrono::duration<double>(SteadyClock::now() - t0).count();
        App()->recording = false;
        const std::int64_t peak = bench::heap::Peak();
        const std::int64_t held = bench::heap::Live();
        const long peakRss = bench::PeakRssKb();
        state.SetIterationTime(total);
        state.counters["lines"] = static_cast<double>(at);
        state.counters["total_s"] = total;
        state.counters["show_max_ms"] = appendMax;
        state.counters["shows"] = static_cast<double>(batches.size());
        state.counters["event_max_ms"] = App()->eventMaxMs;
        state.counters["event_max_type"] = App()->eventMaxType;
        SetMemoryCounters(state, live0, peak, held, static_cast<long long>(at), rss0, peakRss);
        edit.reset();
        Settle();
    }
}
BENCHMARK(BM_PlainMemoFloor)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- for comparison: what a memo built on a text document costs (the
// window's memo before it drew the lines from the line list), and what
// slicing its hand-outs gave ----


// The memo writer's format for KLEN text: Courier New 8, no style.
QTextCharFormat KlenFormat(const QPlainTextEdit& memo) {
    QTextCharFormat f;
    f.setFontWeight(QFont::Normal);
    f.setForeground(memo.palette().color(QPalette::Text));
    f.setFontPointSize(8);
    f.setFontFamilies(QStringList{QStringLiteral("Courier New"),
                                  QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    f.setFontStyleHint(QFont::Monospace);
    f.setFontFixedPitch(true);
    return f;
}

// The memo as the window sets it up.
std::unique_ptr<QPlainTextEdit> WindowLikeMemo() {
    auto memo = std::make_unique<QPlainTextEdit>();
    memo->setReadOnly(true);
    memo->setUndoRedoEnabled(false);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->resize(1024, 700);
    return memo;
}

// One slice of lines, joined and inserted as the show request does it.
void InsertSlice(QTextDocument* doc, const QTextCharFormat& f, const std::vector<std::string>& lines,
                 std::size_t from, std::size_t to) {
    QByteArray utf8;
    for (std::size_t i = from; i < to; ++i) {
        utf8.append(lines[i].data(), static_cast<qsizetype>(lines[i].size()));
        utf8.append('\n');
    }
    QTextCursor c(doc);
    c.movePosition(QTextCursor::End);
    c.insertText(QString::fromUtf8(utf8), f);
}

// The window's memo fed in slices of at most range(0) lines, one slice per
// turn of the event loop (paints in between): the longest slice is what a
// show request would cost if it showed at most that many lines and posted
// the rest as a further request.
void BM_MemoSliced(benchmark::State& state) {
    const std::vector<std::string>& lines = Utf8Tape();
    const auto slice = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        auto memo = WindowLikeMemo();
        memo->show();
        Settle();
        const QTextCharFormat f = KlenFormat(*memo);
        App()->Reset();
        const std::int64_t live0 = bench::heap::Live();
        bench::heap::ResetPeak();
        bench::ResetPeakRss();
        const long rss0 = bench::RssKb();
        App()->recording = true;
        const auto t0 = SteadyClock::now();
        double sliceMax = 0;
        std::vector<double> sliceMs;
        for (std::size_t at = 0; at < lines.size(); at += slice) {
            const auto a0 = SteadyClock::now();
            InsertSlice(memo->document(), f, lines, at, std::min(lines.size(), at + slice));
            sliceMs.push_back(MsOf(SteadyClock::now() - a0));
            sliceMax = std::max(sliceMax, sliceMs.back());
            QCoreApplication::processEvents();
        }
        SetSpreadCounters(state, sliceMs);
        Settle();
        const double total = std::chrono::duration<double>(SteadyClock::now() - t0).count();
        App()->recording = false;
        state.SetIterationTime(total);
        state.counters["lines"] = static_cast<double>(lines.size());
        state.counters["total_s"] = total;
        state.counters["show_max_ms"] = sliceMax;
        state.counters["event_max_ms"] = App()->eventMaxMs;
        state.counters["event_max_type"] = App()->eventMaxType;
        SetMemoryCounters(state, live0, bench::heap::Peak(), bench::heap::Live(),
                          static_cast<long long>(lines.size()), rss0, bench::PeakRssKb());
        memo.reset();
        Settle();
    }
}
BENCHMARK(BM_MemoSliced)->Arg(250)->Arg(1000)->Arg(4000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The text document alone, without a view or a layout: the least any memo
// built on a text document can hold per line.
void BM_DocumentOnly(benchmark::State& state) {
    const std::vector<std::string>& lines = Utf8Tape();
    const auto kSlice = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        auto doc = std::make_unique<QTextDocument>();
        doc->setUndoRedoEnabled(false);
        QPlainTextEdit probe;  // only for the palette of the format
        const QTextCharFormat f = KlenFormat(probe);
        const std::int64_t live0 = bench::heap::Live();
        bench::heap::ResetPeak();
        bench::ResetPeakRss();
        const long rss0 = bench::RssKb();
        const auto t0 = SteadyClock::now();
        double sliceMax = 0;
        std::vector<double> sliceMs;
        double cpuMax = 0;
        for (std::size_t at = 0; at < lines.size(); at += kSlice) {
            const auto a0 = SteadyClock::now();
            const double c0 = bench::ThreadCpuSeconds();
            InsertSlice(doc.get(), f, lines, at, std::min(lines.size(), at + kSlice));
            cpuMax = std::max(cpuMax, (bench::ThreadCpuSeconds() - c0) * 1e3);
            sliceMs.push_back(MsOf(SteadyClock::now() - a0));
            sliceMax = std::max(sliceMax, sliceMs.back());
        }
        SetSpreadCounters(state, sliceMs);
        // The longest slice in the thread's own CPU time: a wall time far
        // above it was the scheduler's, not the document's.
        state.counters["show_max_cpu_ms"] = cpuMax;
        const double total = std::chrono::duration<double>(SteadyClock::now() - t0).count();
        state.SetIterationTime(total);
        state.counters["lines"] = static_cast<double>(lines.size());
        state.counters["total_s"] = total;
        state.counters["show_max_ms"] = sliceMax;
        SetMemoryCounters(state, live0, bench::heap::Peak(), bench::heap::Live(),
                          static_cast<long long>(lines.size()), rss0, bench::PeakRssKb());
    }
}
BENCHMARK(BM_DocumentOnly)->Arg(250)->Arg(4000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The proposed show request: it inserts slices of range(0) lines until a
// budget of 8 ms is spent, then posts itself again for the rest, so paints
// and input get their turn in between. Worst case: the whole tape is
// already waiting (the worker outran the memo).
class BudgetedShower : public QObject {
public:
    static constexpr int kBudgetMs = 8;
    BudgetedShower(QPlainTextEdit* memo, const std::vector<std::string>& lines, std::size_t slice)
        : memo_(memo), lines_(lines), slice_(slice), format_(KlenFormat(*memo)) {}
    static QEvent::Type ShowType() {
        static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
        return t;
    }
    bool Done() const { return at_ >= lines_.size(); }
    double eventMaxMs = 0;
    double eventMaxCpuMs = 0;  // the longest in the GUI thread's own CPU time
    int events = 0;
    std::vector<double> eventMs;

protected:
    bool event(QEvent* e) override {
        if (e->type() != ShowType()) return QObject::event(e);
        const auto t0 = SteadyClock::now();
        const double c0 = bench::ThreadCpuSeconds();
        while (!Done() && MsOf(SteadyClock::now() - t0) < kBudgetMs) {
            const std::size_t to = std::min(lines_.size(), at_ + slice_);
            InsertSlice(memo_->document(), format_, lines_, at_, to);
            at_ = to;
        }
        eventMs.push_back(MsOf(SteadyClock::now() - t0));
        eventMaxMs = std::max(eventMaxMs, eventMs.back());
        eventMaxCpuMs = std::max(eventMaxCpuMs, (bench::ThreadCpuSeconds() - c0) * 1e3);
        ++events;
        if (!Done()) QCoreApplication::postEvent(this, new QEvent(ShowType()));
        return true;
    }

private:
    QPlainTextEdit* memo_;
    const std::vector<std::string>& lines_;
    std::size_t slice_;
    QTextCharFormat format_;
    std::size_t at_ = 0;
};

void BM_MemoBudgeted(benchmark::State& state) {
    const std::vector<std::string>& lines = Utf8Tape();
    for (auto _ : state) {
        auto memo = WindowLikeMemo();
        memo->show();
        Settle();
        BudgetedShower shower(memo.get(), lines, static_cast<std::size_t>(state.range(0)));
        App()->Reset();
        App()->recording = true;
        const auto t0 = SteadyClock::now();
        QCoreApplication::postEvent(&shower, new QEvent(BudgetedShower::ShowType()));
        SpinUntil([&] { return shower.Done(); });
        Settle();
        const double total = std::chrono::duration<double>(SteadyClock::now() - t0).count();
        App()->recording = false;
        state.SetIterationTime(total);
        state.counters["lines"] = static_cast<double>(lines.size());
        state.counters["total_s"] = total;
        state.counters["show_max_ms"] = shower.eventMaxMs;
        state.counters["shows"] = shower.events;
        state.counters["show_max_cpu_ms"] = shower.eventMaxCpuMs;
        SetSpreadCounters(state, shower.eventMs);
        state.counters["event_max_ms"] = App()->eventMaxMs;
        state.counters["event_max_type"] = App()->eventMaxType;
        memo.reset();
        Settle();
    }
}
BENCHMARK(BM_MemoBudgeted)->Arg(250)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A compact line store, for comparison: the lines as the device sent them
// (Windows-1251, one byte a character) back to back in chunks of 1 MiB, and
// one 32-bit end offset per line within its chunk. This is what holding the
// tape needs at the least; the line list of the window holds one
// std::string per line.
void BM_CompactLineStore(benchmark::State& state) {
    fdsim::KlenTapeOptions opts;
    opts.lines = static_cast<int>(g_sim->TapeLines());
    const std::vector<fdsim::KlenLine> tape = fdsim::SimKlen::GenerateTape(opts);
    for (auto _ : state) {
        const std::int64_t live0 = bench::heap::Live();
        bench::heap::ResetPeak();
        bench::ResetPeakRss();
        const long rss0 = bench::RssKb();
        constexpr std::size_t kChunk = 1 << 20;
        std::vector<std::unique_ptr<char[]>> chunks;
        std::vector<std::uint32_t> ends;  // end of each line: chunk index * kChunk + offset
        std::size_t used = kChunk;
        const auto t0 = SteadyClock::now();
        for (const auto& l : tape) {
            if (used + l.text.size() > kChunk) {
                chunks.push_back(std::make_unique<char[]>(kChunk));
                used = 0;
            }
            std::memcpy(chunks.back().get() + used, l.text.data(), l.text.size());
            used += l.text.size();
            ends.push_back(static_cast<std::uint32_t>((chunks.size() - 1) * kChunk + used));
        }
        const double total = std::chrono::duration<double>(SteadyClock::now() - t0).count();
        state.SetIterationTime(total);
        state.counters["lines"] = static_cast<double>(ends.size());
        state.counters["total_s"] = total;
        SetMemoryCounters(state, live0, bench::heap::Peak(), bench::heap::Live(),
                          static_cast<long long>(ends.size()), rss0, bench::PeakRssKb());
        benchmark::DoNotOptimize(ends.data());
    }
}
BENCHMARK(BM_CompactLineStore)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The device first, while this process has no thread yet.
    bench::SimSetup opts;
    opts.type = "ETR";
    opts.version = "3.1811.0.0";
    bench::SimProcess sim(opts);
    g_sim = &sim;

    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimingApp app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("tape_lines", std::to_string(sim.TapeLines()));
    benchmark::AddCustomContext("tape_bytes", std::to_string(sim.TapeBytes()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
