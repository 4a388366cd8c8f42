// Reads who a fiscal device is with the device link, then reads its KLEN
// with the KLEN job and prints the lines.
//
//   klen_dump PORT [FROM TO]
//
// PORT is a device path (/dev/ttyUSB0, or the pseudo-terminal fdsim shows);
// FROM and TO bound the tape by date and time, as 2024-01-31T00:00:00
// (default: the whole tape).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "devicedata/FDDJournal.h"
#include "devicedata/FDDataWriterRS.h"
#include "devicelink/FDCommUnit.h"

namespace {

// The job runs in a worker thread and hands its events to one "GUI" thread.
// Here that is main's thread: it runs what the worker queues until the job
// has ended.
class MainThreadDispatcher : public GuiDispatcher {
public:
    void invokeBlocking(const std::function<void()>& fn) override {
        if (isGuiThread()) {
            fn();
            return;
        }
        bool done = false;
        std::exception_ptr error;
        post([&] {
            try {
                fn();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(mutex_);
            done = true;
        });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done; });
        if (error) std::rethrow_exception(error);
    }

    void post(const std::function<void()>& fn) override {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(fn);
        }
        changed_.notify_all();
    }

    bool isGuiThread() const override { return std::this_thread::get_id() == main_; }

    // Runs the queued work until the job's writer has freed itself.
    void RunUntilJobEnds() {
        while (TFDDataWriter::LiveWriters() > 0 || !QueueEmpty()) {
            std::unique_lock lock(mutex_);
            // The writer's end is not announced: look again now and then.
            if (!changed_.wait_for(lock, std::chrono::milliseconds(10), [&] { return !queue_.empty(); }))
                continue;
            std::function<void()> fn = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            fn();
            changed_.notify_all();  // the worker waits for its call's end
        }
    }

private:
    bool QueueEmpty() {
        std::lock_guard lock(mutex_);
        return queue_.empty();
    }

    const std::thread::id main_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
};

// A modem with a password asks for it; this program has no one to ask, so
// such a job ends as cancelled.
class NoPasswordUi : public UiServices {
public:
    std::optional<std::string> askPassword(const std::string&, const std::string&) override {
        return std::nullopt;
    }
};

bool PrintIdentity(const std::string& port) {
    TFDComm link(port, 0);  // speed 0: tried from 115200 downwards
    bool needPassword = false;
    if (!link.AutoConnect(needPassword, /*closeAfter=*/false)) {
        std::cerr << "No device answers on " << port << ". " << link.LastError << "\n";
        return false;
    }
    std::string serial;
    std::string model;
    std::uint8_t lineLength = 0;
    const bool ok = !needPassword && link.ReadDeviceType() && link.ReadFDSerial(serial) &&
                    link.ReadDeviceInfo(link.DeviceType, model, lineLength);
    if (ok) {
        std::cout << "Device type " << int(link.DeviceType) << ", serial " << serial << ", model " << model
                  << ", " << int(lineLength) << " characters a line\n";
    } else {
        std::cerr << (needPassword ? "The modem asks for a password." : link.LastError) << "\n";
    }
    link.ClosePort();
    return ok;
}

bool PrintKlen(const std::string& port, const std::string& from, const std::string& to) {
    MainThreadDispatcher gui;
    NoPasswordUi ui;
    bool ok = true;
    auto* writer = new TFDDataWriterRS(port, TFDDataWriter::wmRead, "", &gui, &ui);
    // During the read the progress event runs in the worker thread; the
    // lines left at the end come with the completion event.
    const auto printLines = [](TFDDataWriter* sender) {
        for (const std::string& line : sender->FindData<TFDD_Journal>()->TakeLines()) std::cout << line << "\n";
    };
    writer->OnProgress = printLines;
    writer->OnDone = printLines;
    writer->OnError = [&ok](TFDDataWriter* sender) {
        std::cerr << sender->ErrorText << "\n";
        ok = false;
    };
    writer->AddData(std::make_unique<TFDD_Journal>(TFDD_Journal::jkKlen, from + " " + to + " "));
    writer->Start();  // from here on the writer frees itself
    gui.RunUntilJobEnds();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::cerr << "usage: klen_dump PORT [FROM TO]\n";
        return 2;
    }
    const std::string port = argv[1];
    const std::string from = argc == 4 ? argv[2] : "2000-01-01T00:00:00";
    const std::string to = argc == 4 ? argv[3] : "2099-12-31T23:59:59";
    if (!PrintIdentity(port)) return 1;
    return PrintKlen(port, from, to) ? 0 : 1;
}
