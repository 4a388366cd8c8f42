#include "devicedata/FDData.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "devicedata/FDDFile.h"

namespace {

std::mutex& CounterMutex() {
    static std::mutex m;
    return m;
}
std::condition_variable& CounterCv() {
    static std::condition_variable cv;
    return cv;
}
int g_liveWriters = 0;  // guarded by CounterMutex()

// The message of a caught failure; an exception that is not a
// std::exception has none of its own.
std::string MessageOf(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "Internal system error!";
    }
}

}  // namespace

TFDWriterCounter::TFDWriterCounter() {
    std::lock_guard<std::mutex> lock(CounterMutex());
    ++g_liveWriters;
}

TFDWriterCounter::~TFDWriterCounter() {
    std::lock_guard<std::mutex> lock(CounterMutex());
    --g_liveWriters;
    CounterCv().notify_all();
}

int TFDDataWriter::LiveWriters() {
    std::lock_guard<std::mutex> lock(CounterMutex());
    return g_liveWriters;
}

bool TFDDataWriter::WaitForAllWriters(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(CounterMutex());
    return CounterCv().wait_for(lock, timeout, [] { return g_liveWriters == 0; });
}

TFDDataWriter::TFDDataWriter(std::uint8_t mode, std::string fileName, GuiDispatcher* gui,
                             UiServices* ui)
    : Mode(mode), FileName(std::move(fileName)), Gui(gui), Ui(ui) {}

TFDDataWriter::~TFDDataWriter() = default;

void TFDDataWriter::AddData(std::unique_ptr<TFDData> data) {
    if (data) Items.push_back(std::move(data));
}

TFDData* TFDDataWriter::GetData(std::int32_t index) const {
    if (index < 0 || index >= DataCount()) return nullptr;
    return Items[static_cast<std::size_t>(index)].get();
}

void TFDDataWriter::StepIt() {
    ++StepNo;
    if (OnProgress) OnProgress(this);
    if (Cancelled) throw EAbort(kCancelText);
}

void TFDDataWriter::DoError() {
    if (OnError) OnError(this);
}

void TFDDataWriter::DoDone() {
    if (OnDone) OnDone(this);
}

void TFDDataWriter::Start() {
    if (started_) return;  // a writer runs once
    started_ = true;
    Cancelled = false;
    // The first step runs here, in the caller's thread. Whatever it raises
    // (a cancel asked for inside the handler, a failing handler) must not
    // leave the writer half-started: nobody would ever free it or fire its
    // last event. The worker reports it instead.
    try {
        StepIt();
    } catch (...) {
        startFailure_ = std::current_exception();
    }
    try {
        std::thread(&TFDDataWriter::ThreadMain, this).detach();
    } catch (const std::exception& e) {
        // No thread could be made: report here, the only thread there is,
        // and free the writer as its thread would have done.
        FireError(e.what());
        delete this;
    }
}

void TFDDataWriter::ThreadMain() {
    if (startFailure_) {
        FireError(MessageOf(startFailure_));
    } else {
        try {
            Execute();
        } catch (...) {
            // Execute reports its own failures; should one slip through,
            // the job still ends with its one event.
            if (!eventFired_) FireError(MessageOf(std::current_exception()));
        }
    }
    delete this;  // free-on-terminate: the link and the containers go with it, in this thread
}

void TFDDataWriter::Synchronize(const std::function<void()>& fn) {
    if (Gui)
        Gui->invokeBlocking(fn);
    else
        fn();
}

void TFDDataWriter::FireError(const std::string& message) {
    ErrorText = message;
    eventFired_ = true;
    try {
        Synchronize([this] { DoError(); });
    } catch (...) {
        // A failing error handler has nowhere to report to; the thread must
        // still end and free the writer.
    }
}

void TFDDataWriter::RunJob(const std::function<void()>& body) {
    try {
        body();
        // A completion handler that raises is followed by the error event
        // with its message.
        Synchronize([this] { DoDone(); });
        eventFired_ = true;
    } catch (...) {
        FireError(MessageOf(std::current_exception()));
    }
}

void TFDDataWriter::Execute() {
    RunJob([this] { ExecuteFileMode(); });
}

void TFDDataWriter::ExecuteFileMode() {
    switch (Mode) {
    case wmLoadFile: {
        if (FileName.empty()) throw EAbort("Не е зададен файл!");
        if (!fddfile::FileExists(FileName)) throw EAbort("Файла не съществува!\r\n" + FileName);
        LoadFromFile(FileName);
        break;
    }
    case wmSaveFile:
        if (FileName.empty()) throw EAbort("Не е зададен файл!");
        SaveToFile(FileName);
        break;
    default:
        throw EAbort("Internal system error!\r\nOperation not sypported by thi sclass!!!");
    }
}

// The device-data file methods are in FDDFile.cpp.
