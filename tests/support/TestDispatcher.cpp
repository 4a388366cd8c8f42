/*
 * Runs queued work on the thread that created the dispatcher. Other threads queue work under one
 * mutex and wake the loop through a shared condition variable. RunUntil, called by the test
 * thread, pops one task at a time and runs it with the lock released. invokeBlocking queues a
 * wrapper and sleeps until it sets a done flag, and an exception thrown by the work is rethrown in
 * the caller. ScriptedUi hands out the queued answers in order.
 */
#include "TestDispatcher.h"

#include <exception>
#include <memory>

#include "devicedata/FDData.h"

TestDispatcher::TestDispatcher() : gui_(std::this_thread::get_id()) {}

TestDispatcher::~TestDispatcher() {
    // Only the creating thread serves the queue here, for at most 60 s; a destructor run on
    // another thread returns at once.
    if (isGuiThread()) RunUntilWritersGone(std::chrono::seconds(60));
}

void TestDispatcher::invokeBlocking(const std::function<void()>& fn) {
    // Queueing here would deadlock, since only this thread empties the queue, so fn runs directly
    // and is not counted.
    if (isGuiThread()) {
        fn();
        return;
    }
    struct Call {
        bool done = false;
        std::exception_ptr error;
    };
    auto call = std::make_shared<Call>();
    {
        std::lock_guard<std::mutex> lock(m_);
        ++blockingCalls_;
        queue_.push_back([this, call, fn] {
            try {
                fn();
            } catch (...) {
                call->error = std::current_exception();
            }
            // The flag is set under m_ so the waiter cannot check it and then sleep through the
            // notify that follows task().
            std::lock_guard<std::mutex> l(m_);
            call->done = true;
        });
    }
    cv_.notify_all();
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return call->done; });
    if (call->error) std::rethrow_exception(call->error);
}

void TestDispatcher::post(const std::function<void()>& fn) {
    {
        std::lock_guard<std::mutex> lock(m_);
        queue_.push_back(fn);
    }
    cv_.notify_all();
}

bool TestDispatcher::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(m_);
            // done() runs unlocked and only once the queue is empty, so queued work always drains
            // before the loop can end.
            if (queue_.empty()) {
                lock.unlock();
                if (done()) return true;
                lock.lock();
                // The deadline is checked only when the queue is empty, so a steady stream of
                // tasks can run past the timeout.
                if (std::chrono::steady_clock::now() >= deadline) return false;
                // Short waits: done() may change without a notification
                // (a writer destroying itself).
                cv_.wait_for(lock, std::chrono::milliseconds(2), [&] { return !queue_.empty(); });
                continue;
            }
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // Running without the lock lets a task post or Mark without deadlocking.
        task();
        cv_.notify_all();  // a blocking caller waits for its task's end
    }
}

bool TestDispatcher::RunUntilWritersGone(std::chrono::milliseconds timeout) {
    return RunUntil([] { return TFDDataWriter::LiveWriters() == 0; }, timeout);
}

void TestDispatcher::Mark(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_);
    records_.push_back({what, std::this_thread::get_id()});
}

std::vector<TestDispatcher::Record> TestDispatcher::Records() const {
    std::lock_guard<std::mutex> lock(m_);
    return records_;
}

std::vector<TestDispatcher::Record> TestDispatcher::Find(const std::string& what) const {
    std::vector<Record> out;
    std::lock_guard<std::mutex> lock(m_);
    for (const auto& r : records_)
        if (r.what == what) out.push_back(r);
    return out;
}

int TestDispatcher::BlockingCalls() const {
    std::lock_guard<std::mutex> lock(m_);
    return blockingCalls_;
}

std::optional<std::string> ScriptedUi::askPassword(const std::string& caption, const std::string& prompt) {
    Captions.push_back(caption);
    Prompts.push_back(prompt);
    Threads.push_back(std::this_thread::get_id());
    if (recorder_) recorder_->Mark("askPassword");
    // With Answers {"1234", nullopt}, the calls return "1234", then a cancel, then a cancel every
    // time after.
    if (Answers.empty()) return std::nullopt;
    std::optional<std::string> answer = std::move(Answers.front());
    Answers.pop_front();
    return answer;
}
