#pragma once
// A GUI dispatcher for tests. The "GUI thread" is the thread that created
// the dispatcher (the test's own thread); it runs queued work only while it
// is inside RunUntil, which plays the GUI message loop. Every piece of work
// the dispatcher runs, and every mark a test sets, is recorded with the
// thread that ran it.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devicedata/GuiDispatcher.h"

class TestDispatcher : public GuiDispatcher {
public:
    struct Record {
        std::string what;
        std::thread::id thread;
    };

    TestDispatcher();
    // Keeps serving until no writer is left (bounded), so that a test that
    // failed half-way does not leave a worker waiting on a dead dispatcher.
    ~TestDispatcher() override;

    void invokeBlocking(const std::function<void()>& fn) override;
    void post(const std::function<void()>& fn) override;
    bool isGuiThread() const override { return std::this_thread::get_id() == gui_; }

    // The message loop: runs queued work in the calling (GUI) thread until
    // done() is true or the timeout passes; returns done().
    bool RunUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Runs the loop until every writer has been destroyed.
    bool RunUntilWritersGone(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    std::thread::id GuiThread() const { return gui_; }
    // Thread-safe log.
    void Mark(const std::string& what);
    std::vector<Record> Records() const;
    // The records with this text.
    std::vector<Record> Find(const std::string& what) const;
    int Count(const std::string& what) const { return static_cast<int>(Find(what).size()); }
    int BlockingCalls() const;

private:
    std::thread::id gui_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<Record> records_;
    int blockingCalls_ = 0;
};

// Scripted answers to the password question; records each question and the
// thread that asked it.
class ScriptedUi : public UiServices {
public:
    explicit ScriptedUi(TestDispatcher* recorder = nullptr) : recorder_(recorder) {}
    // Answers, each taken once from the front; nullopt = the user
    // cancelled. When none is left the answer is a cancel.
    std::deque<std::optional<std::string>> Answers;
    std::vector<std::string> Captions;
    std::vector<std::string> Prompts;
    std::vector<std::thread::id> Threads;

    std::optional<std::string> askPassword(const std::string& caption,
                                           const std::string& prompt) override;

private:
    TestDispatcher* recorder_;
};
